#!/usr/bin/env bash
# OpenFile and AssetStream now against an earlier revision: builds the
# interleaved benchmark and the stream benchmark of REVISION in a worktree of
# its own, then runs the two builds in alternation, ROUNDS times each (default
# 3), the first of each round switching, and prints the loader's median per
# case for both and their ratio (medians of the runs' medians).
# The cases both builds have are run, and only those: a case that only the
# newer build has would leave its fixtures in memory and its files in the page
# cache for the other cases.
#
# usage: bench/compare.sh REVISION [BUILD-FOLDER]   (default build/)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
REVISION=$1
BUILD=$(cd "${2:-$ROOT/build}" && pwd)
ROUNDS=${ROUNDS:-3}
WORK=$BUILD/bench-compare
mkdir -p "$WORK"

if [ ! -d "$WORK/then" ]; then
    git -C "$ROOT" worktree add -q --detach "$WORK/then" "$REVISION"
fi
cmake -S "$WORK/then" -B "$WORK/then-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$WORK/then-build" -j "$(nproc)" --target interleaved_benchmark stream_benchmark >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target interleaved_benchmark stream_benchmark >/dev/null

for round in $(seq 1 "$ROUNDS"); do
    if [ $((round % 2)) -eq 1 ]; then order="then now"; else order="now then"; fi
    for which in $order; do
        if [ "$which" = then ]; then
            "$WORK/then-build/bench/interleaved_benchmark" "$WORK/then-$round.json" lookup disk inflate/64MiB
            "$WORK/then-build/bench/stream_benchmark" "$WORK/then-stream-$round.json" --no-640 >/dev/null
        else
            "$BUILD/bench/interleaved_benchmark" "$WORK/now-$round.json" lookup disk inflate/64MiB
            "$BUILD/bench/stream_benchmark" "$WORK/now-stream-$round.json" --no-640 >/dev/null
        fi
        echo "round $round: $which done"
    done
done

python3 - "$WORK" "$ROUNDS" "$REVISION" <<'PY'
import json, statistics, sys
work, rounds, revision = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def load(kind):
    return {w: [json.load(open(f"{work}/{w}{kind}-{r}.json")) for r in range(1, rounds + 1)] for w in ("then", "now")}
print(f"| case | at {revision} | now | now ÷ then |")
print("|---|---:|---:|---:|")
for kind, scale, contenders in (("", 1000, ("OpenFile",)), ("-stream", 1, ("AssetStream", "AssetStream Open", "AssetStream Open + Read"))):
    runs = load(kind)
    for case, results in runs["then"][0].items():
        if case == "heap" or case not in runs["now"][0]:
            continue
        for contender in contenders:
            if contender not in results:
                continue
            then = statistics.median(run[case][contender] for run in runs["then"])
            now = statistics.median(run[case][contender] for run in runs["now"])
            print(f"| {contender}: {case} | {then / scale:.3f} ms | {now / scale:.3f} ms | {now / then:.2f} |")
PY
