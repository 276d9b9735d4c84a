#!/usr/bin/env bash
# Builds and runs the loader's benchmarks in one go: the interleaved run (calls
# alternating as a game makes them, with allocations between them) and the
# tight loop (Google Benchmark, five repetitions interleaved at random; medians).
# Writes bench/results/interleaved.json, bench/results/results.json and the plots
# bench/results/lookup.svg and level.svg, prints bench/README.md's tables, then
# measures the peak heap of reading one 64 MiB entry with massif. Last,
# AssetStream's targets (bench/results/stream.json and bench/README.md's
# "Streaming" table), the level loaded again and again, big assets in frames
# (bench/results/frames.json, the "Big assets in frames" table), and on Linux
# the watcher's (bench/results/watcher.json, the "Hot reload" table).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/common.sh"
# shellcheck disable=SC2086
ensure_packages $PACKAGES valgrind python3
build_project "$ROOT/build"

"$ROOT/build/bench/interleaved_benchmark" "$ROOT/bench/results/interleaved.json"
"$ROOT/build/bench/loader_benchmark" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$ROOT/bench/results/results.json" --benchmark_out_format=json
python3 "$ROOT/bench/plot.py" "$ROOT/bench/results/results.json" "$ROOT/bench/results/interleaved.json" \
    "$ROOT/bench/results/lookup.svg" "$ROOT/bench/results/level.svg"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$ROOT/build/bench/read-one" make "$WORK/big.zip"
valgrind --tool=massif --massif-out-file="$WORK/massif.out" "$ROOT/build/bench/read-one" read "$WORK/big.zip" \
    >/dev/null 2>&1
echo
awk -F= '/^mem_heap_B=/ { heap = $2 } /^mem_heap_extra_B=/ { if (heap + $2 > peak) peak = heap + $2 }
    END { printf "Peak heap reading a 64 MiB entry: %d bytes (%.2f MiB)\n", peak, peak / 1048576 }' "$WORK/massif.out"

echo
"$ROOT/build/bench/stream_benchmark" "$ROOT/bench/results/stream.json"

echo
"$ROOT/build/bench/loadjob_benchmark" "$ROOT/bench/results/loadjob.json"

if [ -x "$ROOT/build/bench/frame_benchmark" ]; then
    echo
    "$ROOT/build/bench/frame_benchmark" "$ROOT/bench/results/frames.json"
fi

if [ -x "$ROOT/build/bench/watcher_benchmark" ]; then
    echo
    "$ROOT/build/bench/watcher_benchmark" "$ROOT/bench/results/watcher.json"
fi
