#!/usr/bin/env bash
# Builds the native core with its unit tests, the Windows program (mingw, i686), the Wine encoder
# bridge with the probe that tests it, and the default setting.ini. Everything lands under build/.
# usage: build.sh [--release]   (--release: only what the release zip holds: solmeto.exe and setting.ini)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
native_targets=() win32_targets=()
if [ "${1:-}" = --release ]; then
  native_targets=(make_default_settings) win32_targets=(solmeto)
fi

# Warnings in the program's own sources are errors here, so a new one fails the build and the tests. It changes
# no byte of what is built.
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCALLREC_WERROR=ON >/dev/null
ninja -C build/native -j "$jobs" "${native_targets[@]}"

cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCALLREC_WERROR=ON >/dev/null
ninja -C build/win32 -j "$jobs" "${win32_targets[@]}"

build/native/make_default_settings build/setting.ini

if [ "${1:-}" != --release ]; then
  bash lame_enc/build_wine_bridge.sh build/lame
  bash lame_enc/build_probe.sh build/lame
fi
