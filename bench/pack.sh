#!/usr/bin/env bash
# asset-tool pack against zip -q -r (its default level) on a 200 MB folder of
# mixed assets made by bench/make_pack_folder.py: the two run in alternation,
# the first of each round switching, over ROUNDS rounds (default 5), both from
# a warm page cache. Prints each run, the median times, the time ratio and the
# size ratio, and a bench/README.md table line; writes bench/results/pack.json.
#
# usage: bench/pack.sh [BUILD-FOLDER]   (default build/; asset-tool is built there)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/common.sh"
ensure_packages zip python3 fonts-dejavu-core

BUILD=$(cd "${1:-$ROOT/build}" && pwd)
ROUNDS=${ROUNDS:-5}
WORK=$BUILD/bench-pack
cmake --build "$BUILD" -j "$(nproc)" --target asset-tool >/dev/null
TOOL=$BUILD/tools/asset-tool/asset-tool

mkdir -p "$WORK"
if [ ! -f "$WORK/made" ]; then
    echo "Making the folder (about half a minute)"
    python3 "$ROOT/bench/make_pack_folder.py" "$WORK/Data"
    touch "$WORK/made"
fi
cd "$WORK"
echo "$(find Data -type f | wc -l) files, $(du -sb Data | cut -f1) bytes, $(nproc) cores"

now() { date +%s.%N; }
since() { awk "BEGIN { printf \"%.3f\", $(now) - $1 }"; }
declare -a tool_times zip_times
run_tool() {
    rm -f tool.zip
    local start
    start=$(now)
    "$TOOL" pack Data -o tool.zip >/dev/null
    tool_times+=("$(since "$start")")
}
run_zip() {
    rm -f zip.zip # zip adds to an archive that is there
    local start
    start=$(now)
    zip -q -r zip.zip Data
    zip_times+=("$(since "$start")")
}

# A warm-up run of each, not counted, so both start from the page cache.
"$TOOL" pack Data -o tool.zip >/dev/null
zip -q -r warm.zip Data && rm -f warm.zip
for round in $(seq 1 "$ROUNDS"); do
    if [ $((round % 2)) -eq 1 ]; then run_tool; run_zip; else run_zip; run_tool; fi
    echo "round $round: asset-tool ${tool_times[-1]} s, zip ${zip_times[-1]} s"
done

python3 - "$ROOT/bench/results/pack.json" "$(stat -c %s tool.zip)" "$(stat -c %s zip.zip)" \
    "${tool_times[*]}" "${zip_times[*]}" <<'EOF'
import json, statistics, sys
out, tool_size, zip_size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
tool = [float(t) for t in sys.argv[4].split()]
zipped = [float(t) for t in sys.argv[5].split()]
t, z = statistics.median(tool), statistics.median(zipped)
result = {"asset_tool_seconds": tool, "zip_seconds": zipped, "asset_tool_median": t, "zip_median": z,
          "time_ratio": t / z, "asset_tool_bytes": tool_size, "zip_bytes": zip_size,
          "size_ratio": tool_size / zip_size}
json.dump(result, open(out, "w"), indent=2)
print("median: asset-tool %.2f s, zip %.2f s; time %.2f x, size %.3f x (%d against %d bytes)"
      % (t, z, t / z, tool_size / zip_size, tool_size, zip_size))
print("| `pack` of a 200 MB folder of mixed assets | %.2f s | `zip -q -r` %.2f s | %.2f× the time | "
      "%.3f× the size |" % (t, z, t / z, tool_size / zip_size))
EOF
