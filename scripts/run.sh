#!/usr/bin/env bash
# Runs the recorder: installs what is missing, builds, puts the program with setting.ini (and the Wine
# encoder bridge) into run/, and starts it under Wine. Without a display it runs a demonstration instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh

mkdir -p run
cp build/win32/solmeto.exe run/
# setting.ini holds the user's settings once it is there: only a first run gets the shipped one.
[ -f run/setting.ini ] || cp build/setting.ini run/setting.ini
[ -f build/lame/lame_enc.dll ] && cp build/lame/lame_enc.dll run/

if [ -z "${DISPLAY:-}" ]; then
  exec /usr/bin/python3 scripts/demo.py
fi

export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-callrec}
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
[ -d "$WINEPREFIX" ] || { wineboot -u; wineserver -w; }
# Debian's Wine does not find fonts-wine's Marlett by itself; without it the buttons Wine draws read "0 1 r".
fonts="$WINEPREFIX/drive_c/windows/Fonts"
if [ -f /usr/share/wine/fonts/marlett.ttf ] && [ -d "$fonts" ] && [ ! -e "$fonts/marlett.ttf" ]; then
  cp /usr/share/wine/fonts/marlett.ttf "$fonts/"
fi
# Wine's audio threads wake once per device period, which follows the audio client's latency: matched to the
# default source's format, a period of about a quarter second (scripts/pulse_latency.py).
if [ -z "${PULSE_LATENCY_MSEC:-}" ]; then
  latency=$(/usr/bin/python3 scripts/pulse_latency.py || true)
  if [ -n "$latency" ]; then export PULSE_LATENCY_MSEC=$latency; fi
fi
cd run
exec wine solmeto.exe
