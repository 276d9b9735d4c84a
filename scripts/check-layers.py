#!/usr/bin/env python3
"""CI: the loader's folders include one another only downwards.

The folders of src/resource/ stand in layers, lowest first; folders on one
layer are peers and include none of each other. A file may include its own
folder's headers and those of the layers below, never a peer's or a layer's
above. Every `#include "FOLDER/..."` of a .cpp or .hpp in a folder is checked;
the public headers (include/AssetLoader/, included without a folder) are
everyone's. A folder not in the list fails too, so that a new one is placed.

usage: check-layers.py [SOURCE-FOLDER]   (default src/resource beside this script)
"""
import pathlib
import re
import sys

# Lowest first. docs/contributing.md says what each layer is for.
LAYERS = [
    ["platform", "checksum", "content", "pool"],
    ["decode", "zip"],
    ["place"],
    ["lookup"],
    ["stream", "report"],
]
# Not loader folders: the public headers and CMake's modules.
SKIPPED = {"include", "cmake"}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include\s+"([^"/]+)/[^"]*"', re.MULTILINE)


def main(root):
    level = {folder: i for i, layer in enumerate(LAYERS) for folder in layer}
    faults = []
    for folder in sorted(p for p in root.iterdir() if p.is_dir() and p.name not in SKIPPED):
        if folder.name not in level:
            faults.append(f"{folder.name}/: a folder in no layer (add it to LAYERS in {sys.argv[0]})")
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".cpp", ".hpp"):
                continue
            text = path.read_text(encoding="utf-8")
            for match in INCLUDE.finditer(text):
                included = match.group(1)
                if included == folder.name:
                    continue
                line = text.count("\n", 0, match.start()) + 1
                where = f"{path.relative_to(root)}:{line}"
                if included not in level:
                    faults.append(f'{where}: includes "{included}/", a folder in no layer')
                elif level[included] >= level[folder.name]:
                    kind = "a peer" if level[included] == level[folder.name] else "a layer above"
                    faults.append(f'{where}: {folder.name}/ includes "{included}/", {kind}')
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print("layers, lowest first: " + " | ".join(" ".join(layer) for layer in LAYERS))
    return 0


if __name__ == "__main__":
    default = pathlib.Path(__file__).resolve().parent.parent / "src" / "resource"
    sys.exit(main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default))
