#!/usr/bin/env bash
# Builds the project and runs its whole test suite.
# Set ASSET_DEMO_WERROR=ON to make compiler warnings errors.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
. "$ROOT/scripts/common.sh"

# shellcheck disable=SC2086
ensure_packages $PACKAGES
build_project "$ROOT/build" -DASSET_DEMO_WERROR="${ASSET_DEMO_WERROR:-OFF}"
cd "$ROOT/build"
ctest --output-on-failure --no-tests=error -j "$(nproc)"
