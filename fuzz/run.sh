#!/usr/bin/env bash
# fuzz/run.sh BUILD-DIR: makes the seed corpora, replays every saved crash in
# fuzz/regressions/, then runs each fuzzer for FUZZ_SECONDS (default 60).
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
    grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Test unit written' "$log" || true
    if [ "$status" -ne 0 ]; then
        tail -40 "$log" >&2
        echo "$name failed (status $status); see $log" >&2
        exit 1
    fi
done
