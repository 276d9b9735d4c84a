#!/usr/bin/env bash
# OpenFile now against OpenFile at an earlier revision: builds the interleaved
# benchmark of REVISION in a worktree of its own, then runs the two builds in
# alternation, ROUNDS times each (default 3), the first of each round
# switching, and prints OpenFile's median per case for both and their ratio.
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
cmake --build "$WORK/then-build" -j "$(nproc)" --target interleaved_benchmark >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target interleaved_benchmark >/dev/null

for round in $(seq 1 "$ROUNDS"); do
    if [ $((round % 2)) -eq 1 ]; then order="then now"; else order="now then"; fi
    for which in $order; do
        if [ "$which" = then ]; then
            "$WORK/then-build/bench/interleaved_benchmark" "$WORK/then-$round.json"
        else
            "$BUILD/bench/interleaved_benchmark" "$WORK/now-$round.json" lookup disk inflate/64MiB
        fi
        echo "round $round: $which done"
    done
done

python3 - "$WORK" "$ROUNDS" "$REVISION" <<'PY'
import json, statistics, sys
work, rounds, revision = sys.argv[1], int(sys.argv[2]), sys.argv[3]
runs = {w: [json.load(open(f"{work}/{w}-{r}.json")) for r in range(1, rounds + 1)] for w in ("then", "now")}
print(f"| case | OpenFile at {revision} | OpenFile now | now ÷ then |")
print("|---|---:|---:|---:|")
for case in runs["then"][0]:
    if case not in runs["now"][0]:
        continue
    then = statistics.median(run[case]["OpenFile"] for run in runs["then"])
    now = statistics.median(run[case]["OpenFile"] for run in runs["now"])
    print(f"| {case} | {then / 1000:.3f} ms | {now / 1000:.3f} ms | {now / then:.2f} |")
PY
