#!/usr/bin/env bash
# Builds the Windows lame_enc.dll of the release: LAME from Debian's source package, cross-built with mingw, under the bridge.
# usage: build_release_dll.sh [OUTPUT_DIR]   (default: <repo>/build/lame-pe)
# The source package and the built library stay in OUTPUT_DIR, so later runs only relink the DLL.
# Writes OUTPUT_DIR/lame_enc.dll (32-bit, static: only system DLLs), LAME-COPYING.txt, lame-source.txt and
# OUTPUT_DIR/lame-source/, the folder that rebuilds the DLL (the release's second archive).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=${1:-$root/build/lame-pe}
mkdir -p "$out/source"
out=$(cd "$out" && pwd)

fail() { echo "lame_enc.dll (Windows) build: $*" >&2; exit 1; }
cc=i686-w64-mingw32-gcc-posix
for tool in "$cc" i686-w64-mingw32-windres i686-w64-mingw32-objdump make patch; do
  command -v "$tool" >/dev/null || fail "$tool not found (run scripts/setup.sh)"
done

# 1. Debian's LAME source package, fetched once (apt-get source needs a deb-src entry: scripts/setup.sh).
if ! ls "$out"/source/lame_*.dsc >/dev/null 2>&1; then
  (cd "$out/source" && apt-get source --download-only lame) || fail "apt-get source lame failed"
fi
dsc=$(ls "$out"/source/lame_*.dsc | sort -V | tail -1)
debian_version=$(basename "$dsc" .dsc)
debian_version=${debian_version#lame_}
rm -rf "$out"/source/lame-*/ "$out/lame-objects" "$out/libmp3lame"   # an earlier layout's tree and objects

# 2. What the LGPL asks for beside the DLL, staged in OUTPUT_DIR/lame-source: the source package's own files,
#    the bridge, its version resource and the script that turns them into the DLL. The release's DLL is built by
#    that very script from that very folder, so the folder rebuilds it.
stage=$out/lame-source
rm -rf "$stage"
mkdir -p "$stage/lame" "$stage/bridge"
cp "$dsc" "$stage/lame/"
for f in $(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ [0-9a-f]\{64\} [0-9]* //p' "$dsc"); do
  cp "$out/source/$f" "$stage/lame/"
done
(cd "$out/source" && sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) [0-9]* /\1  /p' "$dsc" |
  sha256sum --quiet -c -) || fail "the source package does not match $dsc"
cp "$here/lame_enc.c" "$here/lame_enc.def" "$stage/bridge/"
python3 "$root/app/make_version_rc.py" "$root/VERSION" "$stage/bridge/version.rc" lame_enc
cp "$here/build_lame_enc.sh" "$stage/"
sed -e "s/@VERSION@/$(cat "$root/VERSION")/g" -e "s/@LAME_VERSION@/$debian_version/g" \
  "$here/lame_source_readme.txt" | sed 's/$/\r/' >"$stage/README.txt"   # CRLF: read on Windows too

# 3. The DLL, its LAME built once into OUTPUT_DIR/work and then only relinked.
dll=$(bash "$stage/build_lame_enc.sh" "$out/work" | tail -1)

# Nothing but Windows' own DLLs may be needed on the user's machine.
imports=$(i686-w64-mingw32-objdump -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
for dll_name in $imports; do
  case "${dll_name,,}" in
    kernel32.dll|msvcrt.dll) ;;
    *) fail "lame_enc.dll imports $dll_name, which Windows does not ship" ;;
  esac
done

cp "$dll" "$out/lame_enc.dll"
cp "$out/work/lame-$debian_version/COPYING" "$out/LAME-COPYING.txt"
echo "$debian_version" >"$out/lame-source.txt"
echo "lame_enc.dll (Windows, LAME $debian_version) built in $out; imports: $(echo $imports)"
