#!/usr/bin/env bash
# Builds the demo and runs it in build/run, a folder that holds only Data.zip,
# so the assets come from the archive. With --loose the folder holds the loose
# files under Data/ instead.
# With no display it runs on Xvfb, saves a screenshot after a few seconds and
# ends the demo with Escape; with no sound device the music goes to a WAV file.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
. "$ROOT/scripts/common.sh"

# shellcheck disable=SC2086
ensure_packages $PACKAGES
BUILD="$ROOT/build"
build_project "$BUILD"

RUN="$BUILD/run"
rm -rf "$RUN"
mkdir -p "$RUN"
if [ "${1:-}" = "--loose" ]; then
    cp -r "$BUILD/assets/Data" "$RUN/"
    echo "Running from loose files in $RUN/Data"
else
    cp "$BUILD/assets/Data.zip" "$RUN/"
    echo "Running from $RUN/Data.zip"
fi

if ! ls /dev/snd/pcm* >/dev/null 2>&1 && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" ] &&
    [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pipewire-0" ]; then
    WAV="$BUILD/demo-music.wav"
    printf '[general]\ndrivers = wave\n[wave]\nfile = %s\n' "$WAV" >"$BUILD/alsoft.conf"
    export ALSOFT_CONF="$BUILD/alsoft.conf"
    echo "No sound device: the music goes to $WAV"
fi

DEMO="$BUILD/src/app/asset-demo"
XDRIVE="$BUILD/tests/xdrive"
if [ -n "${DISPLAY:-}" ] && "$XDRIVE" probe 2>/dev/null; then
    cd "$RUN" && exec "$DEMO"
fi

echo "No display: running the demo on Xvfb for a few seconds"
exec 3< <(Xvfb -displayfd 1 -screen 0 1600x1200x24 -nolisten tcp -noreset 2>/dev/null)
XVFB_PID=$!
trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
read -r -t 20 NUMBER <&3
export DISPLAY=":$NUMBER"
(cd "$RUN" && exec "$DEMO") &
DEMO_PID=$!
sleep 5
SHOT="$BUILD/demo-screenshot.png"
"$XDRIVE" screenshot "$SHOT"
"$XDRIVE" key Escape
STATUS=0
wait "$DEMO_PID" || STATUS=$?
echo "Screenshot: $SHOT"
[ -n "${WAV:-}" ] && echo "Music: $WAV"
echo "The demo ended with status $STATUS"
exit "$STATUS"
