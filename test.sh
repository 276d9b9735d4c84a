#!/usr/bin/env bash
# Builds the project and runs its whole test suite.
# Set ASSET_DEMO_WERROR=ON to make compiler warnings errors, and
# SFML_DIR=/path/to/lib/cmake/SFML to build against that SFML install (SFML 3).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
. "$ROOT/scripts/common.sh"

# shellcheck disable=SC2086
ensure_packages $PACKAGES
build_project "$ROOT/build" -DASSET_DEMO_WERROR="${ASSET_DEMO_WERROR:-OFF}" ${SFML_DIR:+-DSFML_DIR="$SFML_DIR"}
# On SFML 3 the demo tests hear the music through a PulseAudio daemon of their own.
if [ "$(sed -n 's/^ASSET_DEMO_SFML_MAJOR:INTERNAL=//p' "$ROOT/build/CMakeCache.txt")" -ge 3 ]; then
    ensure_packages pulseaudio pulseaudio-utils
fi
cd "$ROOT/build"
ctest --output-on-failure --no-tests=error -j "$(nproc)"
