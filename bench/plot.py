#!/usr/bin/env python3
"""Turns the benchmark's JSON output into an SVG plot of lookup time against
entry count (log-log, one line per contender) and prints a Markdown table of
the figures and the ratios the targets are stated in.

usage: plot.py RESULTS.json PLOT.svg
"""
import json
import math
import sys

CONTENDERS = [
    ("LookupOpenFile", "OpenFile (this loader)", "#d62728"),
    ("LookupPhysFS", "PhysicsFS, after one mount", "#1f77b4"),
    ("LookupStockMinizip", "stock minizip per call", "#7f7f7f"),
]
SCALE = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def medians(results):
    """Median real time in microseconds, by run name."""
    times = {}
    for bench in results["benchmarks"]:
        if bench.get("run_type") == "aggregate" and bench.get("aggregate_name") != "median":
            continue
        times[bench["run_name"]] = bench["real_time"] * SCALE[bench["time_unit"]]
    return times


def plot(times, path):
    width, height, left, right, top, bottom = 640, 400, 70, 200, 20, 50
    counts = sorted({int(name.split("/")[1]) for name in times if name.startswith("Lookup")})
    values = [t for name, t in times.items() if name.startswith("Lookup")]
    x0, x1 = math.log10(counts[0]), math.log10(counts[-1])
    y0, y1 = math.floor(math.log10(min(values))), math.ceil(math.log10(max(values)))
    px = lambda c: left + (math.log10(c) - x0) / (x1 - x0) * (width - left - right)
    py = lambda t: top + (y1 - math.log10(t)) / (y1 - y0) * (height - top - bottom)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>']
    for decade in range(y0, y1 + 1):
        y = py(10 ** decade)
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{width - right}" y2="{y:.1f}" stroke="#ddd"/>')
        label = f"{10 ** decade / 1000:g} ms" if decade >= 3 else f"{10 ** decade:g} µs"
        out.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{label}</text>')
    for count in counts:
        x = px(count)
        out.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{height - bottom}" stroke="#eee"/>')
        out.append(f'<text x="{x:.1f}" y="{height - bottom + 16}" text-anchor="middle">{count:,}</text>')
    out.append(f'<text x="{(left + width - right) / 2}" y="{height - 12}" text-anchor="middle">'
               'entries in the archive (the 100 KB entry stands last)</text>')
    out.append(f'<text x="16" y="{(top + height - bottom) / 2}" text-anchor="middle" '
               f'transform="rotate(-90 16 {(top + height - bottom) / 2})">time per lookup and read</text>')
    for row, (prefix, label, colour) in enumerate(CONTENDERS):
        points = [(px(c), py(times[f"{prefix}/{c}"])) for c in counts if f"{prefix}/{c}" in times]
        path_data = " ".join(f"{x:.1f},{y:.1f}" for x, y in points)
        out.append(f'<polyline points="{path_data}" fill="none" stroke="{colour}" stroke-width="2"/>')
        out += [f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3" fill="{colour}"/>' for x, y in points]
        ly = top + 20 + row * 20
        out.append(f'<line x1="{width - right + 12}" y1="{ly}" x2="{width - right + 32}" y2="{ly}" '
                   f'stroke="{colour}" stroke-width="2"/>')
        out.append(f'<text x="{width - right + 38}" y="{ly + 4}">{label}</text>')
    out.append("</svg>")
    with open(path, "w") as svg:
        svg.write("\n".join(out) + "\n")


def table(times):
    def ms(name):
        return f"{times[name] / 1000:.3f} ms"

    print("| archive entries | OpenFile | PhysicsFS | stock minizip | OpenFile ÷ PhysicsFS | minizip ÷ OpenFile |")
    print("|---:|---:|---:|---:|---:|---:|")
    for count in (10, 1000, 10000, 50000):
        ours, physfs, stock = (times[f"{p}/{count}"] for p, _, _ in CONTENDERS[:1] + CONTENDERS[1:2] + CONTENDERS[2:])
        print(f"| {count:,} | {ms(f'LookupOpenFile/{count}')} | {ms(f'LookupPhysFS/{count}')} | "
              f"{ms(f'LookupStockMinizip/{count}')} | {ours / physfs:.2f} | {stock / ours:.1f} |")
    print()
    print("| read | OpenFile | baseline | ratio |")
    print("|---|---:|---:|---:|")
    for size, label in ((1024, "1 KiB file"), (1048576, "1 MiB file"), (67108864, "64 MiB file")):
        ours, base = times[f"DiskOpenFile/{size}"], times[f"DiskFread/{size}"]
        print(f"| {label} (fopen/fread) | {ours / 1000:.3f} ms | {base / 1000:.3f} ms | {ours / base:.2f} |")
    ours, base = times["ArchiveOpenFile64MiB"], times["ZlibInflate64MiB"]
    print(f"| 64 MiB deflated entry (zlib inflate + CRC-32) | {ours / 1000:.1f} ms | {base / 1000:.1f} ms | "
          f"{ours / base:.2f} |")


if __name__ == "__main__":
    with open(sys.argv[1]) as results_file:
        results = medians(json.load(results_file))
    plot(results, sys.argv[2])
    table(results)
