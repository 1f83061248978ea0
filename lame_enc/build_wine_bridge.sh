#!/usr/bin/env bash
# Builds lame_enc.dll for Wine (winelib, over the system's 32-bit libmp3lame) and its five test variants.
# usage: build_wine_bridge.sh [OUTPUT_DIR]   (default: <repo>/build/lame; the variants in subfolders)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../build/lame}

fail() { echo "lame bridge build: $*" >&2; exit 1; }
command -v winegcc >/dev/null || fail "winegcc not found (run scripts/setup.sh)"
[ -f /usr/include/lame/lame.h ] || fail "lame.h not found (libmp3lame-dev:i386)"
[ -e /usr/lib/i386-linux-gnu/libmp3lame.so ] || fail "32-bit libmp3lame not found (libmp3lame-dev:i386)"

mkdir -p "$out/noversion" "$out/failinit" "$out/failencode" "$out/hugechunk" "$out/overreport"
out=$(cd "$out" && pwd)

# Built again only when a source, this script or a compiler changes (every build and the release run this).
stamp=$(cat "$0" "$here/lame_enc.c" "$here/lame_enc.def" "$here/noversion.def" /usr/include/lame/lame.h |
          sha256sum | cut -d' ' -f1)
stamp="$stamp $(winegcc --version 2>/dev/null | head -1)"
if [ "$(cat "$out/.bridge.stamp" 2>/dev/null)" = "$stamp" ] && [ -f "$out/overreport/lame_enc.dll" ]; then
  echo "lame bridge up to date in $out"
  exit 0
fi
rm -f "$out/.bridge.stamp"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cflags=(-m32 -shared -O2 -Wall -Wextra -Werror)

# winegcc writes NAME.dll.so; Wine loads it from beside the .exe under the plain DLL name.
bridge() {  # $1 destination folder, $2 export list (.def, module lame_enc), rest: extra compiler flags
  local dest=$1 exports=$2
  shift 2
  local so="$work/$(basename "$dest")/lame_enc.dll.so"
  mkdir -p "$(dirname "$so")"
  winegcc "${cflags[@]}" "$@" -o "$so" "$here/lame_enc.c" "$here/$exports" -lmp3lame
  cp "$so" "$dest/lame_enc.dll"
}

bridge "$out" lame_enc.def
bridge "$out/noversion" noversion.def
bridge "$out/failinit" lame_enc.def -DLAME_BRIDGE_FAIL_INIT
bridge "$out/failencode" lame_enc.def -DLAME_BRIDGE_FAIL_ENCODE
bridge "$out/hugechunk" lame_enc.def -DLAME_BRIDGE_HUGE_CHUNK
bridge "$out/overreport" lame_enc.def -DLAME_BRIDGE_OVERREPORT
echo "$stamp" >"$out/.bridge.stamp"
echo "lame bridge built in $out"
