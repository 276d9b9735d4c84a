#!/usr/bin/env bash
# asset-tool check against unzip -tq on an archive of 10,000 entries (small
# text files deflated, small images stored, as a game's folder holds them): the
# two run in alternation, the first of each round switching, over ROUNDS
# rounds (default 7), from a warm page cache. Prints each run, the medians and
# their ratio; writes bench/results/check.json.
#
# usage: bench/check.sh [BUILD-FOLDER]   (default build/; asset-tool is built there)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/common.sh"
ensure_packages unzip python3

BUILD=$(cd "${1:-$ROOT/build}" && pwd)
ROUNDS=${ROUNDS:-7}
WORK=$BUILD/bench-check
cmake --build "$BUILD" -j "$(nproc)" --target asset-tool >/dev/null
TOOL=$BUILD/tools/asset-tool/asset-tool

mkdir -p "$WORK"
cd "$WORK"
if [ ! -f entries.zip ]; then
    python3 - <<'PY'
import os, random, zipfile
random.seed(10000)
os.makedirs("Data", exist_ok=True)
with zipfile.ZipFile("entries.zip", "w") as archive:
    for i in range(10000):
        if i % 4 == 0:
            data = b"\x89PNG\r\n\x1a\n" + random.randbytes(random.randint(500, 8000))
            archive.writestr(f"Data/images/{i:05}.png", data, zipfile.ZIP_STORED)
        else:
            words = [random.choice(["vertex", "normal", "face", "colour", "spawn", "door"]) for _ in range(400)]
            text = " ".join(f"{w} {random.randint(0, 999)}" for w in words).encode()
            archive.writestr(f"Data/levels/{i:05}.txt", text, zipfile.ZIP_DEFLATED)
PY
fi
echo "$(unzip -Z1 entries.zip | wc -l) entries, $(stat -c %s entries.zip) bytes"

now() { date +%s.%N; }
since() { awk "BEGIN { printf \"%.4f\", $(now) - $1 }"; }
declare -a tool_times unzip_times
run_tool() {
    local start
    start=$(now)
    "$TOOL" check entries.zip >/dev/null
    tool_times+=("$(since "$start")")
}
run_unzip() {
    local start
    start=$(now)
    unzip -tq entries.zip >/dev/null
    unzip_times+=("$(since "$start")")
}

run_tool
run_unzip
tool_times=()
unzip_times=()
for round in $(seq 1 "$ROUNDS"); do
    if [ $((round % 2)) -eq 1 ]; then run_tool; run_unzip; else run_unzip; run_tool; fi
    echo "round $round: asset-tool check ${tool_times[-1]} s, unzip -tq ${unzip_times[-1]} s"
done

python3 - "$ROOT/bench/results/check.json" "${tool_times[*]}" "${unzip_times[*]}" <<'PY'
import json, statistics, sys
tool = statistics.median(float(t) for t in sys.argv[2].split())
unzip = statistics.median(float(t) for t in sys.argv[3].split())
json.dump({"asset-tool check": tool, "unzip -tq": unzip, "ratio": tool / unzip}, open(sys.argv[1], "w"), indent=2)
print(f"median: asset-tool check {tool:.3f} s, unzip -tq {unzip:.3f} s, ratio {tool / unzip:.2f}")
PY
