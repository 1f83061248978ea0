#!/usr/bin/env bash
# Installs every Debian package that the builds, the tests and the demonstration need (run as root).
set -euo pipefail

native=(cmake ninja-build g++ libgtest-dev clang libclang-rt-14-dev)
# googletest: the sources that the Windows build of the unit tests compiles with the cross compiler.
cross=(g++-mingw-w64-i686-posix mingw-w64-i686-dev googletest)
wine_run=(wine wine32:i386 wine64-tools libwine-dev:i386 gcc-multilib libmp3lame-dev:i386
          gstreamer1.0-plugins-good:i386 locales fonts-ipafont-gothic fonts-wine xvfb xauth)
audio=(python3 pulseaudio pulseaudio-utils sox libsox-fmt-mp3 mpg123 lame espeak-ng imagemagick file)
package=(dpkg-dev make patch xz-utils unzip fonts-wine)
# A save folder whose writes stall, for the Wine tests: a FUSE file system of their own (and fusermount3).
stalling=(python3-fusepy fuse3)

missing() {
  local p out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || out+=("$p")
  done
  # Nothing at all when nothing is missing: an empty line would read as one package, and cost an apt-get update.
  [ "${#out[@]}" -eq 0 ] || printf '%s\n' "${out[@]}"
}

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi

mapfile -t need < <(missing "${native[@]}" "${cross[@]}" "${wine_run[@]}" "${audio[@]}" "${package[@]}" "${stalling[@]}")
if [ "${#need[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${need[@]}"
fi

# Code page 932 for the ANSI calls under Wine comes from the Japanese locale.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  as_root sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen
fi
# The release test also starts the program on an English locale, as a user of a non-Japanese system would.
# localedef adds the one locale; locale-gen would rebuild the whole archive under running programs.
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
  as_root sed -i 's/^# *\(en_US.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  as_root localedef -i en_US -c -f UTF-8 -A /usr/share/locale/locale.alias en_US.UTF-8
fi

# The release's lame_enc.dll is built from Debian's LAME source package: `apt-get source` needs deb-src
# entries, which a fresh machine often lacks. They are derived from the configured Debian deb entries.
if ! apt-cache showsrc lame 2>/dev/null | grep -q '^Package: lame'; then
  src_list=/etc/apt/sources.list.d/solmeto-deb-src.list
  {
    [ -f /etc/apt/sources.list ] && sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' /etc/apt/sources.list
    for f in /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] && [ "$f" != "$src_list" ] && sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$f"
    done
    # deb822 stanzas: one deb-src line per URI and suite of each stanza that has deb in its Types.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && awk '
        function flush(   i, j, nu, ns, u, su) {
          if (types ~ /(^| )deb( |$)/ && uris != "" && suites != "") {
            nu = split(uris, u, " "); ns = split(suites, su, " ")
            for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
              print "deb-src " (signed != "" ? "[signed-by=" signed "] " : "") u[i] " " su[j] " " comps
          }
          types = uris = suites = comps = signed = ""; enabled = 1
        }
        /^[[:space:]]*$/ { flush(); next }
        /^[[:space:]]*#/ { next }
        { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "") }
        key == "types" { types = $0 } key == "uris" { uris = $0 } key == "suites" { suites = $0 }
        key == "components" { comps = $0 } key == "signed-by" { signed = $0 }
        key == "enabled" && tolower($0) == "no" { types = "" }
        END { flush() }' "$f"
    done
  } | grep -i 'debian' | sort -u | as_root tee "$src_list" >/dev/null
  as_root apt-get update -q
fi
