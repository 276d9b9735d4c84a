#!/usr/bin/env bash
# fuzz/run.sh BUILD-DIR: makes the seed corpora, replays every saved crash in
# fuzz/regressions/, then runs each fuzzer for FUZZ_SECONDS (default 60), and
# at last asset-tool check over every seed, regression and corpus file.
# Crashes land in BUILD-DIR/fuzz-crashes/; minimise one with
#   BUILD-DIR/fuzz/NAMEFuzzer -minimize_crash=1 -runs=10000 CRASH
# and commit the result under fuzz/regressions/NAME/ so that CI replays it.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
SECONDS_EACH=${FUZZ_SECONDS:-60}

rm -rf "$BUILD/fuzz-seeds"
"$BUILD/fuzz/fuzz-seeds" "$BUILD/fuzz-seeds"
mkdir -p "$BUILD/fuzz-crashes"

for pair in StructuredArchive:structured RawArchive:raw NormalizeArchivePath:names Stream:raw; do
    name=${pair%%:*}
    seeds=${pair##*:}
    fuzzer="$BUILD/fuzz/${name}Fuzzer"
    if compgen -G "$HERE/regressions/$name/*" >/dev/null; then
        echo "Replaying fuzz/regressions/$name"
        "$fuzzer" "$HERE"/regressions/"$name"/*
    fi
    corpus="$BUILD/fuzz-corpus/$name"
    mkdir -p "$corpus"
    echo "Fuzzing $name for ${SECONDS_EACH}s"
    log="$BUILD/fuzz-$name.log"
    status=0
    "$fuzzer" -max_total_time="$SECONDS_EACH" -timeout=5 -print_final_stats=1 \
        -artifact_prefix="$BUILD/fuzz-crashes/$name-" "$corpus" "$BUILD/fuzz-seeds/$seeds" >"$log" 2>&1 ||
        status=$?
    grep -E 'stat::number_of_executed_units|compared with libzip|ERROR|SUMMARY|Test unit written' "$log" || true
    if [ "$status" -ne 0 ]; then
        tail -40 "$log" >&2
        echo "$name failed (status $status); see $log" >&2
        exit 1
    fi
done

# check must end with a status of its own (0, 1 or 2) on every hostile archive,
# never a crash, a sanitizer's report or a hang.
echo "asset-tool check over the seeds, the regressions and the corpora"
checked=0
while IFS= read -r -d '' file; do
    status=0
    timeout 10 "$BUILD/tools/asset-tool/asset-tool" check "$file" >/dev/null 2>"$BUILD/fuzz-check.err" || status=$?
    if [ "$status" -gt 2 ]; then
        cat "$BUILD/fuzz-check.err" >&2
        echo "asset-tool check $file: status $status" >&2
        exit 1
    fi
    checked=$((checked + 1))
done < <(find "$BUILD/fuzz-seeds" "$HERE/regressions" "$BUILD/fuzz-corpus" -type f -print0)
echo "asset-tool check: $checked files, each ended with 0, 1 or 2"
