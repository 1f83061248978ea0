#!/usr/bin/env bash
# Rebuilds lame_enc.dll from the files beside it: LAME's Debian source package in lame/, the bridge in bridge/.
# usage: build_lame_enc.sh [WORK_DIR]   (default: ./work beside this script; writes WORK_DIR/lame_enc.dll)
# Needs bash, tar (with xz), patch, make and mingw-w64 for i686 (gcc and windres). The same files and the same
# compiler give the same bytes as the released lame_enc.dll, wherever they are unpacked. To use a changed LAME,
# edit WORK_DIR/lame-*/ after the first run, remove WORK_DIR/libmp3lame/ and run this again.
set -euo pipefail
# configure would take these from the shell and build another DLL.
unset CC CPP CFLAGS CPPFLAGS LDFLAGS LIBS

here=$(cd "$(dirname "$0")" && pwd)
work=${1:-$here/work}
mkdir -p "$work"
work=$(cd "$work" && pwd)

fail() { echo "build_lame_enc.sh: $*" >&2; exit 1; }
# Not $CC: a shell's CC names the machine's own compiler. The released DLL was built with the posix flavour.
cc=i686-w64-mingw32-gcc-posix
command -v "$cc" >/dev/null || cc=i686-w64-mingw32-gcc
windres=i686-w64-mingw32-windres
for tool in "$cc" "$windres" tar patch make; do
  command -v "$tool" >/dev/null || fail "$tool not found"
done

dsc=$(ls "$here"/lame/lame_*.dsc | sort -V | tail -1)
debian_version=$(basename "$dsc" .dsc)
debian_version=${debian_version#lame_}
tree=$work/lame-$debian_version

# 1. The source as Debian builds it: the upstream tarball, Debian's folder over it, Debian's patches in order.
if [ ! -f "$tree/.unpacked" ]; then
  rm -rf "$tree" "$work/unpack"
  mkdir -p "$work/unpack"
  tar -xf "$here"/lame/lame_"${debian_version%-*}".orig.tar.* -C "$work/unpack"
  mv "$work/unpack"/* "$tree"
  rmdir "$work/unpack"
  rm -rf "$tree/debian"
  tar -xf "$here"/lame/lame_"$debian_version".debian.tar.* -C "$tree"
  if [ -f "$tree/debian/patches/series" ]; then
    sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$tree/debian/patches/series" | while read -r name level; do
      patch -d "$tree" -s -t -F 0 -N -E ${level:--p1} <"$tree/debian/patches/$name" || fail "patch $name does not apply"
    done
  fi
  touch "$tree/.unpacked"
fi

# 2. LAME's static library, built again only when the flags or the compiler change. Floating point in SSE2, as
#    in the program; no frontend, no decoder: the DLL only encodes. The prefix map keeps the folder this was
#    unpacked into out of the bytes (LAME's asserts name their source files). GCC tries the last map first, so
#    the work folder is mapped the same whether or not it lies inside this one.
cflags="-O2 -msse2 -mfpmath=sse"
prefix_map="-ffile-prefix-map=$here/= -ffile-prefix-map=$work/="
stamp="lame $debian_version; $cc $($cc -dumpversion); $cflags $prefix_map"
lib=$work/libmp3lame
if [ "$(cat "$lib/.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$lib" "$work/lame-objects"
  mkdir -p "$work/lame-objects"
  (cd "$work/lame-objects" &&
   "$tree/configure" --host=i686-w64-mingw32 --prefix="$lib" --enable-static --disable-shared \
     --disable-frontend --disable-decoder --disable-gtktest --disable-dependency-tracking \
     CC="$cc" CFLAGS="$cflags $prefix_map" >configure.log 2>&1 &&
   make -j "$(nproc 2>/dev/null || echo 2)" >make.log 2>&1 &&
   make install >install.log 2>&1) || fail "building LAME failed (logs in $work/lame-objects)"
  echo "$stamp" >"$lib/.stamp"
fi

# 3. The DLL: the bridge over the static library, with its version resource, linked statically, with no
#    link time in its headers. ld picks a DLL's load address from a hash of the output name as it is given,
#    so the DLL is linked under its bare name, not under the work folder's path.
"$windres" -O coff -o "$work/version.o" "$here/bridge/version.rc"
(cd "$work" &&
 "$cc" -shared -std=gnu11 $cflags $prefix_map -Wall -Wextra -Werror -I"$lib/include" -o lame_enc.dll \
   "$here/bridge/lame_enc.c" "$here/bridge/lame_enc.def" version.o -L"$lib/lib" -lmp3lame -static -s \
   -Wl,--no-insert-timestamp)
echo "$work/lame_enc.dll"
