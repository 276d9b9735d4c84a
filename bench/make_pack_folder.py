#!/usr/bin/env python3
"""Writes a folder of game assets for bench/pack.sh: about 200 MB of PNG, Ogg,
TTF, text and meshes, the same bytes on every run.

PNG and Ogg files carry their formats' magic bytes around random data, as
compressed data looks to deflate. Fonts are Debian's DejaVu files, copied.
Text (levels, scripts, shaders, translations) and meshes (OBJ text and binary
vertex buffers of smooth surfaces) deflate as real ones do, to between a
quarter and two thirds of their size.

usage: make_pack_folder.py FOLDER [MEGABYTES]
"""
import array
import glob
import math
import os
import random
import shutil
import struct
import sys
import zlib

MB = 1000 * 1000


def sizes(rng, total, low, high):
    """File sizes between low and high bytes, log-uniform, adding up to about total."""
    out = []
    while sum(out) < total:
        out.append(int(math.exp(rng.uniform(math.log(low), math.log(high)))))
    return out


def png(rng, size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = chunk(b"IHDR", struct.pack(">IIBBBBB", 512, 512, 8, 6, 0, 0, 0))
    body = rng.randbytes(max(0, size - 8 - len(header) - 24))
    return b"\x89PNG\r\n\x1a\n" + header + chunk(b"IDAT", body) + chunk(b"IEND", b"")


def ogg(rng, size):
    pages = []
    written = 0
    sequence = 0
    while written < size:
        payload = rng.randbytes(min(4096, size - written))
        page = b"OggS\0\0" + struct.pack("<QIII", sequence * 1024, 1, sequence, 0) + b"\x10" + payload
        pages.append(page)
        written += len(page)
        sequence += 1
    return b"".join(pages)[:size]


WORDS = None


def words(rng):
    global WORDS
    if WORDS is None:
        letters = "etaoinshrdlucmfwypvbgkqjxz"
        WORDS = ["".join(rng.choices(letters, weights=range(26, 0, -1), k=rng.randint(2, 9))) for _ in range(3000)]
    return WORDS


def zipf(n):
    return [1.0 / (rank + 1) for rank in range(n)]


def text(rng, size, kind):
    vocabulary = words(rng)
    weights = zipf(len(vocabulary))
    lines = []
    length = 0
    while length < size:
        chosen = rng.choices(vocabulary, weights=weights, k=12)
        if kind == "json":
            line = '  {"id": %d, "name": "%s", "tags": ["%s", "%s"], "x": %.3f, "y": %.3f},' % (
                rng.randint(0, 99999), chosen[0], chosen[1], chosen[2], rng.uniform(-500, 500), rng.uniform(-500, 500))
        elif kind == "lua":
            line = "local %s = %s(%s, %d) -- %s" % (chosen[0], chosen[1], chosen[2], rng.randint(0, 999),
                                                   " ".join(chosen[3:9]))
        elif kind == "glsl":
            line = "    vec4 %s = texture(%s, uv * %.2f) * %s;" % (chosen[0], chosen[1], rng.uniform(0, 4), chosen[2])
        else:
            line = "%s = %s." % (chosen[0].upper(), " ".join(chosen[1:]).capitalize())
        lines.append(line)
        length += len(line) + 1
    return ("\n".join(lines) + "\n").encode()[:size]


def surface(rng, count):
    """Points on a bumpy sphere, in order, with a little noise."""
    a, b = rng.uniform(2, 6), rng.uniform(2, 6)
    side = int(math.sqrt(count)) + 1
    for i in range(count):
        u = (i % side) / side * 2 * math.pi
        v = (i // side) / side * math.pi
        r = 1 + 0.1 * math.sin(a * u) * math.sin(b * v) + rng.gauss(0, 0.002)
        yield r * math.cos(u) * math.sin(v), r * math.sin(u) * math.sin(v), r * math.cos(v), u, v


def obj(rng, size):
    lines = []
    length = 0
    vertices = 0
    for x, y, z, u, v in surface(rng, size // 40):
        lines.append("v %.6f %.6f %.6f\nvt %.4f %.4f" % (x, y, z, u / (2 * math.pi), v / math.pi))
        length += len(lines[-1]) + 1
        vertices += 1
        if vertices > 2:
            lines.append("f %d/%d %d/%d %d/%d" % (vertices - 2, vertices - 2, vertices - 1, vertices - 1, vertices,
                                                 vertices))
            length += len(lines[-1]) + 1
        if length >= size:
            break
    return ("\n".join(lines) + "\n").encode()[:size]


def mesh(rng, size):
    """A binary vertex buffer: position, normal and texture coordinates as floats, then 32-bit indices."""
    count = size // (8 * 4 + 12)
    values = array.array("f")
    for x, y, z, u, v in surface(rng, count):
        values.extend((x, y, z, x, y, z, u / (2 * math.pi), v / math.pi))
    indices = array.array("I", (i + k for i in range(count) for k in (0, 1, 2)))
    data = values.tobytes() + indices.tobytes()
    return data[:size]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip().splitlines()[-1])
    folder = sys.argv[1]
    total = float(sys.argv[2]) * MB if len(sys.argv) == 3 else 200 * MB
    rng = random.Random(15)
    shutil.rmtree(folder, ignore_errors=True)

    def write(name, data):
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)

    for i, size in enumerate(sizes(rng, 0.35 * total, 20000, 1500000)):
        write("textures/%03d/t%04d.png" % (i // 50, i), png(rng, size))
    for i, size in enumerate(sizes(rng, 0.25 * total, 200000, 4000000)):
        write("music/m%03d.ogg" % i, ogg(rng, size))
    fonts = sorted(glob.glob("/usr/share/fonts/truetype/dejavu/*.ttf"))
    written = 0
    copy = 0
    while fonts and written < 0.05 * total:
        for font in fonts:
            with open(font, "rb") as source:
                data = source.read()
            write("fonts/%s-%d.ttf" % (os.path.basename(font)[:-4], copy), data)
            written += len(data)
        copy += 1
    kinds = ["json", "lua", "glsl", "txt"]
    for i, size in enumerate(sizes(rng, 0.17 * total, 2000, 400000)):
        kind = kinds[i % len(kinds)]
        write("text/%s/f%04d.%s" % (kind, i, kind), text(rng, size, kind))
    for i, size in enumerate(sizes(rng, 0.08 * total, 50000, 3000000)):
        write("meshes/obj/s%03d.obj" % i, obj(rng, size))
    for i, size in enumerate(sizes(rng, 0.10 * total, 50000, 3000000)):
        write("meshes/bin/s%03d.mesh" % i, mesh(rng, size))


if __name__ == "__main__":
    main()
