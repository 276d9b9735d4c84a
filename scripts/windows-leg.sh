#!/usr/bin/env bash
# CI's Windows leg: cross-compiles the loader and its tests (tests/loader) for
# 64-bit Windows with MinGW-w64, statically linked, and runs every loader test
# under Wine. minizip (reader and writer), libdeflate, libbz2, liblzma and
# libzstd are built from ../shared/third-party and GoogleTest from Debian's
# googletest sources, all in the build folder (default build-windows/), where
# the loader finds them as on Linux: zstd by its own CMake package, minizip
# and libdeflate by pkg-config, the rest by CMake's modules. Then the loader
# is installed and tests/consumer built against it with find_package and run
# too. About 3 minutes here, most of it GoogleTest and Wine's first start.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/common.sh"
ensure_packages cmake make pkg-config g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 googletest

THIRD_PARTY=${THIRD_PARTY:-$ROOT/../shared/third-party}
WORK=$(mkdir -p "${1:-$ROOT/build-windows}" && cd "${1:-$ROOT/build-windows}" && pwd)
PREFIX=$WORK/prefix
TOOLCHAIN=$ROOT/cmake/MinGW-w64.cmake
CC=x86_64-w64-mingw32-gcc-posix
AR=x86_64-w64-mingw32-ar
MINGW_ROOT=/usr/x86_64-w64-mingw32
JOBS=$(nproc)
export WINEPREFIX=$WORK/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$PREFIX/include/minizip" "$PREFIX/lib/pkgconfig"

echo "--- minizip 1.1 (zlib 1.2.13's contrib/minizip), libdeflate 1.14, bzip2 1.0.8, xz 5.4.1, zstd 1.5.4, GoogleTest"
if [ ! -f "$PREFIX/lib/libminizip.a" ]; then
    tar -xzf "$THIRD_PARTY/minizip-1.2.13.tar.gz" -C "$WORK"
    M=$WORK/minizip-1.2.13/contrib/minizip
    mkdir -p "$WORK/minizip-build"
    (cd "$WORK/minizip-build" &&
        timeout 300 $CC -O2 -w -c "$M/unzip.c" "$M/zip.c" "$M/ioapi.c" "$M/iowin32.c" -I"$M" &&
        $AR rcs "$PREFIX/lib/libminizip.a" unzip.o zip.o ioapi.o iowin32.o)
    cp "$M"/*.h "$PREFIX/include/minizip/"
fi
if [ ! -f "$PREFIX/lib/pkgconfig/minizip.pc" ]; then
    # The folder above the headers for <minizip/unzip.h>, theirs for "unzip.h" as Debian's .pc gives it.
    cat >"$PREFIX/lib/pkgconfig/minizip.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: minizip
Description: zlib 1.2.13's contrib/minizip, built by the Windows leg
Version: 1.2.13
Libs: -L\${libdir} -lminizip
Cflags: -I\${includedir} -I\${includedir}/minizip
EOF
fi
if [ ! -f "$PREFIX/lib/libdeflate.a" ]; then
    tar -xzf "$THIRD_PARTY/libdeflate-1.14.tar.gz" -C "$WORK"
    D=$WORK/libdeflate-1.14
    timeout 600 make -s -C "$D" -j "$JOBS" CC=$CC AR=$AR libdeflatestatic.lib >/dev/null
    cp "$D/libdeflatestatic.lib" "$PREFIX/lib/libdeflate.a"
    cp "$D/libdeflate.h" "$PREFIX/include/"
fi
if [ ! -f "$PREFIX/lib/pkgconfig/libdeflate.pc" ]; then
    # libdeflate's own .pc, filled in as its Makefile's install does.
    tar -xzf "$THIRD_PARTY/libdeflate-1.14.tar.gz" -C "$WORK" libdeflate-1.14/libdeflate.pc.in
    sed -e "s|@PREFIX@|$PREFIX|" -e "s|@LIBDIR@|$PREFIX/lib|" -e "s|@INCDIR@|$PREFIX/include|" -e "s|@VERSION@|1.14|" \
        "$WORK/libdeflate-1.14/libdeflate.pc.in" >"$PREFIX/lib/pkgconfig/libdeflate.pc"
fi
if [ ! -f "$PREFIX/lib/libbz2.a" ]; then
    tar -xzf "$THIRD_PARTY/bzip2-1.0.8.tar.gz" -C "$WORK"
    (cd "$WORK/bzip2-1.0.8" &&
        timeout 300 $CC -O2 -w -c blocksort.c huffman.c crctable.c randtable.c compress.c decompress.c bzlib.c &&
        $AR rcs "$PREFIX/lib/libbz2.a" blocksort.o huffman.o crctable.o randtable.o compress.o decompress.o bzlib.o)
    cp "$WORK/bzip2-1.0.8/bzlib.h" "$PREFIX/include/"
fi
if [ ! -f "$PREFIX/lib/cmake/zstd/zstdConfig.cmake" ]; then
    # Its CMake project, for the CMake package it installs with the static library.
    tar -xzf "$THIRD_PARTY/zstd-1.5.4.tar.gz" -C "$WORK"
    timeout 300 cmake -S "$WORK/zstd-1.5.4/build/cmake" -B "$WORK/zstd-build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DASSET_MINGW_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF >/dev/null
    timeout 600 cmake --build "$WORK/zstd-build" -j "$JOBS" >/dev/null
    timeout 300 cmake --install "$WORK/zstd-build" >/dev/null
fi
if [ ! -f "$PREFIX/lib/liblzma.a" ]; then
    tar -xzf "$THIRD_PARTY/xz-5.4.1.tar.gz" -C "$WORK"
    timeout 300 cmake -S "$WORK/xz-5.4.1" -B "$WORK/xz-build" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=$CC \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF >/dev/null
    timeout 600 cmake --build "$WORK/xz-build" --target liblzma -j "$JOBS" >/dev/null
    cp "$(find "$WORK/xz-build" -name "liblzma.a" | head -1)" "$PREFIX/lib/liblzma.a"
    cp -r "$WORK/xz-5.4.1/src/liblzma/api/lzma.h" "$WORK/xz-5.4.1/src/liblzma/api/lzma" "$PREFIX/include/"
fi
if [ ! -f "$PREFIX/lib/libgtest.a" ]; then
    timeout 300 cmake -S /usr/src/googletest -B "$WORK/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$PREFIX" >/dev/null
    timeout 900 cmake --build "$WORK/googletest-build" -j "$JOBS" >/dev/null
    timeout 300 cmake --install "$WORK/googletest-build" >/dev/null
fi

echo "--- the loader and its tests"
# zlib: the static library, not the import library of zlib1.dll.
timeout 300 cmake -S "$ROOT/tests/loader" -B "$WORK/tests" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DASSET_MINGW_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DASSET_DEMO_WERROR=ON \
    -DZLIB_LIBRARY="$MINGW_ROOT/lib/libz.a" -DZLIB_INCLUDE_DIR="$MINGW_ROOT/include" >/dev/null
# The Wine prefix is made once (a few seconds); test discovery runs the tests.
[ -d "$WINEPREFIX" ] || timeout 300 wine wineboot --init
timeout 1200 cmake --build "$WORK/tests" -j "$JOBS"

echo "--- every loader test under Wine"
failed=0
# One wineserver for the whole run, started and waited for before the first
# test: otherwise the first test's process pays for Wine starting up (seen
# here taking from 3 s to over the test's 120 s timeout).
wineserver -p
timeout 300 wine cmd /c exit >/dev/null 2>&1 || true
(cd "$WORK/tests" && timeout 1200 ctest --output-on-failure --no-tests=error -j "$JOBS") || failed=1

echo "--- the installed loader in another project (find_package)"
timeout 300 cmake -S "$ROOT/src/resource" -B "$WORK/loader" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DASSET_MINGW_PREFIX="$PREFIX" -DASSET_LOADER_WERROR=ON \
    -DZLIB_LIBRARY="$MINGW_ROOT/lib/libz.a" -DZLIB_INCLUDE_DIR="$MINGW_ROOT/include" >/dev/null
timeout 600 cmake --build "$WORK/loader" -j "$JOBS" >/dev/null
timeout 300 cmake --install "$WORK/loader" --prefix "$PREFIX" >/dev/null
timeout 300 cmake -S "$ROOT/tests/consumer" -B "$WORK/consumer" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DASSET_MINGW_PREFIX="$PREFIX" \
    -DZLIB_LIBRARY="$MINGW_ROOT/lib/libz.a" -DZLIB_INCLUDE_DIR="$MINGW_ROOT/include" >/dev/null
timeout 600 cmake --build "$WORK/consumer" -j "$JOBS" >/dev/null
(cd "$WORK/consumer" && timeout 120 wine consumer.exe | tr -d "\r")
wineserver -k || true
exit "$failed"
