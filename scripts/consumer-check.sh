#!/usr/bin/env bash
# CI: the loader taken into another project every way the docs give.
# tests/consumer is built and run with add_subdirectory(src/resource), then
# with find_package after the loader alone has been built and installed with
# cmake --install, then without CMake by the command line in docs/platforms.md.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/common.sh"
ensure_packages build-essential cmake pkg-config libminizip-dev zlib1g-dev libdeflate-dev libisal-dev \
    libbz2-dev liblzma-dev libzstd-dev

WORK=${1:-$ROOT/build-consumer}
rm -rf "$WORK"
mkdir -p "$WORK"
JOBS=$(nproc)

echo "--- add_subdirectory(src/resource)"
timeout 300 cmake -S "$ROOT/tests/consumer" -B "$WORK/subdirectory" -DASSET_LOADER_SOURCE="$ROOT/src/resource" \
    -DASSET_LOADER_WARNINGS=ON -DASSET_LOADER_WERROR=ON >/dev/null
timeout 600 cmake --build "$WORK/subdirectory" -j "$JOBS" >/dev/null
(cd "$WORK/subdirectory" && timeout 60 ./consumer)

echo "--- cmake --install, then find_package(AssetLoader)"
timeout 300 cmake -S "$ROOT/src/resource" -B "$WORK/loader" -DASSET_LOADER_WERROR=ON >/dev/null
timeout 600 cmake --build "$WORK/loader" -j "$JOBS" >/dev/null
timeout 300 cmake --install "$WORK/loader" --prefix "$WORK/prefix" >/dev/null
(cd "$WORK/prefix" && find . -type f | sort)
python3 "$ROOT/scripts/check-symbols.py" "$WORK/prefix/lib/libassetloader.a"
timeout 300 cmake -S "$ROOT/tests/consumer" -B "$WORK/package" -DCMAKE_PREFIX_PATH="$WORK/prefix" >/dev/null
timeout 600 cmake --build "$WORK/package" -j "$JOBS" >/dev/null
(cd "$WORK/package" && timeout 60 ./consumer)

echo "--- without CMake: the command line docs/platforms.md gives, exactly"
# The first sh block under "## Without CMake", its continued lines joined.
LINE=$(awk '/^## Without CMake/ { section = 1; next }
            /^## / { section = 0 }
            section && /^```sh$/ { block = 1; next }
            block && /^```$/ { exit }
            block { print }' "$ROOT/docs/platforms.md" | sed -e ':a' -e '/\\$/N; s/\\\n//; ta')
if [ -z "$LINE" ] || [ "$(printf '%s\n' "$LINE" | wc -l)" -ne 1 ]; then
    echo "docs/platforms.md: no one command under \"## Without CMake\"" >&2
    exit 1
fi
echo "$LINE"
# Run where the page says, the folder that holds src/, with the consumer as game.cpp.
mkdir -p "$WORK/no-cmake"
ln -s "$ROOT/src" "$WORK/no-cmake/src"
cp "$ROOT/tests/consumer/main.cpp" "$WORK/no-cmake/game.cpp"
(cd "$WORK/no-cmake" && timeout 900 bash -euo pipefail -c "$LINE" && timeout 60 ./game)
