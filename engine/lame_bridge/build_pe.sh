#!/usr/bin/env bash
# Builds the Windows lame_enc.dll of the release: LAME from Debian's source package, cross-built with mingw, under the bridge.
# usage: build_pe.sh [OUTPUT_DIR]   (default: <repo>/build/lame-pe)
# The source package and the built library stay in OUTPUT_DIR, so later runs only relink the DLL.
# Writes OUTPUT_DIR/lame_enc.dll (32-bit, static: only system DLLs), LAME-COPYING.txt and lame-source.txt.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build/lame-pe}
mkdir -p "$out/source"
out=$(cd "$out" && pwd)

fail() { echo "lame_enc.dll (Windows) build: $*" >&2; exit 1; }
cc=i686-w64-mingw32-gcc-posix
for tool in "$cc" i686-w64-mingw32-windres i686-w64-mingw32-objdump make dpkg-source; do
  command -v "$tool" >/dev/null || fail "$tool not found (run scripts/setup.sh)"
done

# 1. Debian's LAME source package, fetched once (apt-get source needs a deb-src entry: scripts/setup.sh).
if ! ls "$out"/source/lame_*.dsc >/dev/null 2>&1; then
  (cd "$out/source" && apt-get source --download-only lame) || fail "apt-get source lame failed"
fi
dsc=$(ls "$out"/source/lame_*.dsc | sort -V | tail -1)
debian_version=$(basename "$dsc" .dsc)
debian_version=${debian_version#lame_}
tree=$out/source/lame-$debian_version
if [ ! -f "$tree/.unpacked" ]; then
  rm -rf "$tree"
  dpkg-source --no-check -x "$dsc" "$tree" >/dev/null   # apt already checked it against the signed index
  touch "$tree/.unpacked"
fi

# 2. The static library, built again only when the source, the flags or the compiler change. Same
#    floating-point flags as the program's; no frontend, no decoder: the DLL only encodes.
cflags="-O2 -msse2 -mfpmath=sse"
stamp="lame $debian_version; $cc $($cc -dumpversion); $cflags"
lib=$out/libmp3lame
if [ "$(cat "$lib/.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$lib" "$out/lame-objects"
  mkdir -p "$out/lame-objects"
  (cd "$out/lame-objects" &&
   "$tree/configure" --host=i686-w64-mingw32 --prefix="$lib" --enable-static --disable-shared \
     --disable-frontend --disable-decoder --disable-gtktest --disable-dependency-tracking \
     CC="$cc" CFLAGS="$cflags" >configure.log 2>&1 &&
   make -j "$(nproc 2>/dev/null || echo 2)" >make.log 2>&1 &&
   make install >install.log 2>&1) || fail "building LAME failed (logs in $out/lame-objects)"
  echo "$stamp" >"$lib/.stamp"
fi

# 3. The DLL: the bridge over the static library, with its version resource, linked statically.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/app/make_version_rc.py" "$root/VERSION" "$work/version.rc" lame_enc
i686-w64-mingw32-windres -O coff -o "$work/version.o" "$work/version.rc"
"$cc" -shared -std=gnu11 $cflags -Wall -Wextra -Werror -I"$lib/include" -o "$work/lame_enc.dll" \
  "$here/lame_enc.c" "$here/lame_enc.def" "$work/version.o" -L"$lib/lib" -lmp3lame -static -s

# Nothing but Windows' own DLLs may be needed on the user's machine.
imports=$(i686-w64-mingw32-objdump -p "$work/lame_enc.dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll|msvcrt.dll) ;;
    *) fail "lame_enc.dll imports $dll, which Windows does not ship" ;;
  esac
done

cp "$work/lame_enc.dll" "$out/lame_enc.dll"
cp "$tree/COPYING" "$out/LAME-COPYING.txt"
echo "$debian_version" >"$out/lame-source.txt"
echo "lame_enc.dll (Windows, LAME $debian_version) built in $out; imports: $(echo $imports)"
