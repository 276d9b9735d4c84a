#!/usr/bin/env python3
"""Turns the benchmarks' JSON output into an SVG plot of lookup time against
entry count (log-log, one line per contender: solid for calls interleaved as a
game makes them, dashed for the tight loop) and prints Markdown tables of the
figures and the ratios the targets are stated in.

With LEVEL.svg, also a plot and a table of the level loaded on 1 to 8
threads, from the interleaved run's level cases.

usage: plot.py TIGHT.json INTERLEAVED.json PLOT.svg [LEVEL.svg]
"""
import json
import math
import sys

# (tight-loop benchmark, interleaved contender, label, colour)
CONTENDERS = [
    ("LookupOpenFile", "OpenFile", "OpenFile (this loader)", "#d62728"),
    ("LookupPhysFS", "PhysicsFS", "PhysicsFS, after one mount", "#1f77b4"),
    ("LookupStockMinizip", "stock minizip", "stock minizip per call", "#7f7f7f"),
]
COUNTS = (10, 1000, 10000, 50000)
SCALE = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def medians(results):
    """Median real time in microseconds, by run name."""
    times = {}
    for bench in results["benchmarks"]:
        if bench.get("run_type") == "aggregate" and bench.get("aggregate_name") != "median":
            continue
        times[bench["run_name"]] = bench["real_time"] * SCALE[bench["time_unit"]]
    return times


def interleaved_times(results):
    """The interleaved run's medians, named like the tight loop's."""
    times = {}
    for tight, contender, _, _ in CONTENDERS:
        for count in COUNTS:
            times[f"{tight}/{count}"] = results[f"lookup/{count}"][contender]
    return times


def plot(tight, interleaved, path):
    width, height, left, right, top, bottom = 680, 420, 70, 240, 20, 50
    values = [t for name, t in tight.items() if name.startswith("Lookup")] + list(interleaved.values())
    x0, x1 = math.log10(COUNTS[0]), math.log10(COUNTS[-1])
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
        label = f"{10 ** decade / 1e6:g} s" if decade >= 6 else label
        out.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{label}</text>')
    for count in COUNTS:
        x = px(count)
        out.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{height - bottom}" stroke="#eee"/>')
        out.append(f'<text x="{x:.1f}" y="{height - bottom + 16}" text-anchor="middle">{count:,}</text>')
    out.append(f'<text x="{(left + width - right) / 2}" y="{height - 12}" text-anchor="middle">'
               'entries in the archive (the 100 KB entry stands last)</text>')
    out.append(f'<text x="16" y="{(top + height - bottom) / 2}" text-anchor="middle" '
               f'transform="rotate(-90 16 {(top + height - bottom) / 2})">time per lookup and read</text>')
    row = 0
    for times, dash, mode in ((interleaved, "", "interleaved"), (tight, ' stroke-dasharray="5,4"', "tight loop")):
        for prefix, _, label, colour in CONTENDERS:
            points = [(px(c), py(times[f"{prefix}/{c}"])) for c in COUNTS]
            path_data = " ".join(f"{x:.1f},{y:.1f}" for x, y in points)
            out.append(f'<polyline points="{path_data}" fill="none" stroke="{colour}" stroke-width="2"{dash}/>')
            out += [f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3" fill="{colour}"/>' for x, y in points]
            ly = top + 20 + row * 20
            row += 1
            out.append(f'<line x1="{width - right + 12}" y1="{ly}" x2="{width - right + 32}" y2="{ly}" '
                       f'stroke="{colour}" stroke-width="2"{dash}/>')
            out.append(f'<text x="{width - right + 38}" y="{ly + 4}">{label.split(" (")[0]}, {mode}</text>')
    out.append("</svg>")
    with open(path, "w") as svg:
        svg.write("\n".join(out) + "\n")


def table(tight, interleaved, raw):
    print("| archive entries | OpenFile | PhysicsFS | stock minizip | OpenFile ÷ PhysicsFS | minizip ÷ OpenFile "
          "| minizip's unzOpen alone |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for count in COUNTS:
        for times, mode in ((interleaved, "interleaved"), (tight, "tight loop")):
            ours, physfs, stock = (times[f"{prefix}/{count}"] for prefix, _, _, _ in CONTENDERS)
            opened = f"{raw[f'lookup/{count}']['stock minizip unzOpen'] / 1000:.3f} ms" if mode == "interleaved" else ""
            print(f"| {count:,}, {mode} | {ours / 1000:.3f} ms | {physfs / 1000:.3f} ms | {stock / 1000:.3f} ms | "
                  f"{ours / physfs:.2f} | {stock / ours:.1f} | {opened} |")
    print()
    print("| read | OpenFile | baseline | ratio |")
    print("|---|---:|---:|---:|")
    rows = [(f"disk/{size}", f"DiskOpenFile/{size}", f"DiskFread/{size}", "fopen/fread", f"{label} file")
            for size, label in ((1024, "1 KiB"), (1048576, "1 MiB"), (67108864, "64 MiB"))]
    rows.append(("inflate/64MiB", "ArchiveOpenFile64MiB", "ZlibInflate64MiB", "zlib inflate + CRC-32",
                 "64 MiB deflated entry"))
    for case, ours_name, base_name, base_label, label in rows:
        base_key = next(k for k in raw[case] if k != "OpenFile")
        for ours, base, mode in ((raw[case]["OpenFile"], raw[case][base_key], "interleaved"),
                                 (tight[ours_name], tight[base_name], "tight loop")):
            print(f"| {label}, {mode} ({base_label}) | {ours / 1000:.3f} ms | {base / 1000:.3f} ms | "
                  f"{ours / base:.2f} |")
    # Interleaved only: the tight loop does not run these.
    if "stored/64MiB" in raw:
        ours, base = raw["stored/64MiB"]["OpenFile"], raw["stored/64MiB"]["OpenFile, loose"]
        print(f"| 64 MiB stored entry, interleaved (OpenFile of the same bytes loose) | {ours / 1000:.3f} ms | "
              f"{base / 1000:.3f} ms | {ours / base:.2f} |")
    if "inflate/256MiB" in raw:
        ours, base = raw["inflate/256MiB"]["OpenFile"], raw["inflate/256MiB"]["zlib inflate + CRC-32"]
        print(f"| 256 MiB deflated entry, interleaved (zlib inflate + CRC-32) | {ours / 1000:.3f} ms | "
              f"{base / 1000:.3f} ms | {ours / base:.2f} |")


# (interleaved contender, colour)
LEVEL_CONTENDERS = [
    ("LoadAsset", "#d62728"),
    ("LoadAssets", "#ff7f0e"),
    ("OpenFile", "#8c564b"),
    ("PhysicsFS", "#1f77b4"),
    ("floor", "#2ca02c"),
]


def level_cases(raw):
    """{threads: {contender: microseconds}} of the level cases present."""
    return {int(name.rsplit("-", 1)[1]): times for name, times in raw.items() if name.startswith("level/threads-")}


def plot_level(raw, path):
    """Level load time against threads, log-log, one line per contender."""
    level = level_cases(raw)
    threads = sorted(level)
    width, height, left, right, top, bottom = 560, 360, 70, 150, 20, 50
    values = [t for times in level.values() for t in times.values()]
    x0, x1 = math.log2(threads[0]), math.log2(max(threads[-1], 2))
    y0, y1 = math.log10(min(values)) - 0.05, math.log10(max(values)) + 0.05
    px = lambda n: left + (math.log2(n) - x0) / (x1 - x0) * (width - left - right)
    py = lambda t: top + (y1 - math.log10(t)) / (y1 - y0) * (height - top - bottom)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>']
    for ms in (5, 10, 20, 50, 100, 200, 500):
        if y0 <= math.log10(ms * 1000) <= y1:
            y = py(ms * 1000)
            out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{width - right}" y2="{y:.1f}" stroke="#ddd"/>')
            out.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{ms} ms</text>')
    for n in threads:
        x = px(n)
        out.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{height - bottom}" stroke="#eee"/>')
        out.append(f'<text x="{x:.1f}" y="{height - bottom + 16}" text-anchor="middle">{n}</text>')
    out.append(f'<text x="{(left + width - right) / 2}" y="{height - 12}" text-anchor="middle">'
               'threads loading the level (400 assets of 100 KB)</text>')
    for row, (contender, colour) in enumerate(LEVEL_CONTENDERS):
        points = [(px(n), py(level[n][contender])) for n in threads if contender in level[n]]
        out.append(f'<polyline points="{" ".join(f"{x:.1f},{y:.1f}" for x, y in points)}" fill="none" '
                   f'stroke="{colour}" stroke-width="2"/>')
        out += [f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3" fill="{colour}"/>' for x, y in points]
        ly = top + 20 + row * 20
        out.append(f'<line x1="{width - right + 12}" y1="{ly}" x2="{width - right + 32}" y2="{ly}" '
                   f'stroke="{colour}" stroke-width="2"/>')
        out.append(f'<text x="{width - right + 38}" y="{ly + 4}">{contender}</text>')
    out.append("</svg>")
    with open(path, "w") as svg:
        svg.write("\n".join(out) + "\n")


def level_table(raw):
    level = level_cases(raw)
    one = level[min(level)]
    print("| threads | LoadAsset | LoadAssets | OpenFile | PhysicsFS | floor | LoadAsset ÷ PhysicsFS "
          "| LoadAsset ÷ floor | LoadAsset's speed-up ÷ the floor's |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n in sorted(level):
        t = level[n]
        speedup = (one["LoadAsset"] / t["LoadAsset"]) / (one["floor"] / t["floor"])
        print(f"| {n} | " + " | ".join(f"{t[c] / 1000:.1f} ms" for c, _ in LEVEL_CONTENDERS) +
              f" | {t['LoadAsset'] / t['PhysicsFS']:.2f} | {t['LoadAsset'] / t['floor']:.2f} | {speedup:.2f} |")


if __name__ == "__main__":
    with open(sys.argv[1]) as tight_file:
        tight_times = medians(json.load(tight_file))
    with open(sys.argv[2]) as interleaved_file:
        raw_interleaved = json.load(interleaved_file)
    plot(tight_times, interleaved_times(raw_interleaved), sys.argv[3])
    table(tight_times, interleaved_times(raw_interleaved), raw_interleaved)
    if len(sys.argv) > 4 and level_cases(raw_interleaved):
        print()
        plot_level(raw_interleaved, sys.argv[4])
        level_table(raw_interleaved)
