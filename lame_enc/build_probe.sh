#!/usr/bin/env bash
# Builds probe.exe, which drives a lame_enc.dll as the recorder does, for the bridge's test.
# usage: build_probe.sh [OUTPUT_DIR]   (default: <repo>/build/lame)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../build/lame}
cxx=i686-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "probe build: $cxx not found (run scripts/setup.sh)" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Built again only when its source, this script or the compiler changes.
stamp="$(cat "$0" "$here/probe.cpp" | sha256sum | cut -d' ' -f1) $($cxx -dumpversion)"
if [ "$(cat "$out/.probe.stamp" 2>/dev/null)" = "$stamp" ] && [ -f "$out/probe.exe" ]; then
  echo "probe.exe up to date in $out"
  exit 0
fi
rm -f "$out/.probe.stamp"
"$cxx" -std=c++17 -O2 -Wall -Wextra -Werror -static -o "$out/probe.exe" "$here/probe.cpp"
echo "$stamp" >"$out/.probe.stamp"
echo "probe.exe built in $out"
