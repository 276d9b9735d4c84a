#!/usr/bin/env python3
"""CI: the loader library defines no global name but its public API.

Lists the external symbols a static library defines (nm -C --defined-only) and
fails, naming them, when one is neither the public API at global scope nor
inside namespace assetloader. Weak instantiations of the standard library's
templates are the compiler's, not ours, and are let through.

usage: check-symbols.py LIBRARY.a
"""
import re
import subprocess
import sys

# The design's names, global as games call them.
PUBLIC = re.compile(r"^(ArchivePath|ResourceMutex)$|^(OpenFile|NormalizeArchivePath)\(|^FileData::")
OURS = re.compile(r"^(assetloader)::")
# A template function's demangled name starts with its return type.
STANDARD = re.compile(r"^([\w:]+(<.*?>)?[ *&]*\s)?(std|__gnu_cxx)::")
COMPILER = re.compile(r"^DW\.ref\.")
PREFIXES = ("typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ", "guard variable for ")


def main(library):
    listing = subprocess.run(["nm", "-C", "--defined-only", "-g", library], check=True,
                             capture_output=True, text=True).stdout
    stray = []
    for line in listing.splitlines():
        parts = line.split(" ", 2)
        if len(parts) != 3 or len(parts[1]) != 1:
            continue  # a member's heading or a blank line
        kind, name = parts[1], parts[2]
        for prefix in PREFIXES:
            if name.startswith(prefix):
                name = name[len(prefix):]
        if PUBLIC.search(name) or OURS.search(name) or COMPILER.search(name):
            continue
        if STANDARD.search(name) and kind in "WVu":
            continue
        stray.append(f"{kind} {name}")
    if stray:
        print(f"{library}: {len(stray)} external symbols are neither the public API nor in namespace assetloader:")
        for name in sorted(set(stray)):
            print("  " + name)
        return 1
    print(f"{library}: every external symbol is the public API or in namespace assetloader")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    sys.exit(main(sys.argv[1]))
