#!/usr/bin/env bash
# Builds the demo and runs it in build/run, a folder that holds only Data.zip,
# so the assets come from the archive. With --loose the folder holds the loose
# files under Data/ instead.
# With no display it runs on Xvfb, saves a screenshot after a few seconds and
# ends the demo with Escape; with no sound device the music goes to a WAV file.
# SFML_DIR=/path/to/lib/cmake/SFML builds against that SFML install (SFML 3).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
. "$ROOT/scripts/common.sh"

# shellcheck disable=SC2086
ensure_packages $PACKAGES
BUILD="$ROOT/build"
build_project "$BUILD" ${SFML_DIR:+-DSFML_DIR="$SFML_DIR"}
SFML_MAJOR=$(sed -n 's/^ASSET_DEMO_SFML_MAJOR:INTERNAL=//p' "$BUILD/CMakeCache.txt")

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

# Processes started here, stopped on the way out, last first (parec completes
# the WAV file when it is stopped, before its sound server goes).
PIDS=()
cleanup() {
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
        kill "${PIDS[i]}" 2>/dev/null || true
        wait "${PIDS[i]}" 2>/dev/null || true
    done
}
trap cleanup EXIT

if ! ls /dev/snd/pcm* >/dev/null 2>&1 && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" ] &&
    [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/pipewire-0" ]; then
    WAV="$BUILD/demo-music.wav"
    rm -f "$WAV"
    if [ "$SFML_MAJOR" -ge 3 ]; then
        # SFML 3 plays through miniaudio: a PulseAudio daemon of our own with
        # a null sink takes the sound, and parec records what it plays.
        ensure_packages pulseaudio pulseaudio-utils
        PULSE="$BUILD/pulse"
        rm -rf "$PULSE"
        mkdir -p "$PULSE"
        export PULSE_RUNTIME_PATH="$PULSE" PULSE_STATE_PATH="$PULSE" PULSE_COOKIE="$PULSE/cookie"
        export PULSE_SERVER="unix:$PULSE/native"
        pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --realtime=no --high-priority=no \
            -L "module-null-sink sink_name=capture rate=44100 channels=2" \
            -L "module-native-protocol-unix auth-anonymous=1 socket=$PULSE/native" 2>"$PULSE/pulseaudio.log" &
        PIDS+=($!)
        for _ in $(seq 100); do [ -S "$PULSE/native" ] && break; sleep 0.1; done
        parec --device=capture.monitor --format=s16le --rate=44100 --channels=2 --file-format=wav "$WAV" \
            2>"$PULSE/parec.log" &
        PIDS+=($!)
        for _ in $(seq 100); do [ "$(stat -c %s "$WAV" 2>/dev/null || echo 0)" -gt 1024 ] && break; sleep 0.1; done
    else
        printf '[general]\ndrivers = wave\n[wave]\nfile = %s\n' "$WAV" >"$BUILD/alsoft.conf"
        export ALSOFT_CONF="$BUILD/alsoft.conf"
    fi
    echo "No sound device: the music goes to $WAV"
fi

DEMO="$BUILD/src/app/asset-demo"
XDRIVE="$BUILD/tests/e2e/xdrive"
if [ -n "${DISPLAY:-}" ] && "$XDRIVE" probe 2>/dev/null; then
    STATUS=0
    (cd "$RUN" && exec "$DEMO") || STATUS=$?
    exit "$STATUS"
fi

echo "No display: running the demo on Xvfb for a few seconds"
exec 3< <(Xvfb -displayfd 1 -screen 0 1600x1200x24 -nolisten tcp -noreset 2>/dev/null)
PIDS+=($!)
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
