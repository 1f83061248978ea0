#!/usr/bin/env bash
# Installs every Debian package that the builds, the tests and the demonstration need (run as root).
set -euo pipefail

native=(cmake ninja-build g++ libgtest-dev clang libclang-rt-14-dev)
cross=(g++-mingw-w64-i686-posix mingw-w64-i686-dev)
wine_run=(wine wine32:i386 wine64-tools libwine-dev:i386 gcc-multilib libmp3lame-dev:i386
          gstreamer1.0-plugins-good:i386 locales fonts-ipafont-gothic fonts-wine xvfb xauth)
audio=(python3 pulseaudio pulseaudio-utils sox libsox-fmt-mp3 mpg123 lame espeak-ng imagemagick file)

missing() {
  local p out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || out+=("$p")
  done
  printf '%s\n' "${out[@]}"
}

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi

mapfile -t need < <(missing "${native[@]}" "${cross[@]}" "${wine_run[@]}" "${audio[@]}")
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
