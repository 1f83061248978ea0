#!/usr/bin/env bash
# The benchmark command: builds what it needs (Release, no sanitizers, in build/bench), then runs the
# recorder's core and encoder bridge beside sox and lame, the .exe listening and playing under Wine beside
# the floor programs of bench/floor, sox, parec and paplay, its start against a plain window's, the 24-hour soak and
# the fuzz targets.
# Progress lines while it runs; tables of medians at the end.
# usage: bench.sh [--rounds N] [--listen SECONDS] [--skip-wine] [--wine-only] [--playback-only] [--calls-only]
#                 [--before OLD_SOLMETO_EXE] [--quick]
# --wine-only: only the .exe under Wine (listening, calls, playback), no native runs, soak or fuzzing;
# --playback-only: of that, only the recordings window and playback; --calls-only: only the call rows;
# --before: an older solmeto.exe measured beside this one on the quiet line and in the calls.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
rounds=3 listen=60 wine=1 wine_only=0 playback_only=0 calls_only=0 before= soak_hours=24 fuzz_runs=10000000 fuzz_seconds=5400
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift ;;
    --listen) listen=$2; shift ;;
    --skip-wine) wine=0 ;;
    --wine-only) wine_only=1 ;;
    --playback-only) wine_only=1 playback_only=1 ;;
    --calls-only) wine_only=1 calls_only=1 ;;
    --before) before=$(realpath "$2"); shift ;;
    --quick) rounds=1 listen=20 soak_hours=2 fuzz_runs=0 fuzz_seconds=20 ;;
  esac
  shift
done

missing=()
for tool in sox:sox lame:lame parec:pulseaudio-utils; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
# A recorded human voice for a call row: the speaker-test words of alsa-utils.
[ -e /usr/share/sounds/alsa/Front_Center.wav ] || missing+=(alsa-utils)
# sox listens to PulseAudio only with its pulse format handler.
sox -h 2>/dev/null | grep -q 'DRIVERS:.*pulseaudio' || missing+=(libsox-fmt-pulse)
if [ ${#missing[@]} -gt 0 ]; then
  echo "[bench] installing ${missing[*]}"
  apt-get install -y -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
fi

if [ "$wine_only" = 0 ]; then
  echo "[bench] building (Release, no sanitizers) in build/bench, and the Windows program"
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSANITIZE=OFF -DCALLREC_BENCH=ON >/dev/null
  ninja -C build/bench bench_engine soak >/dev/null
fi
if [ "$wine" = 1 ]; then
  bash scripts/build.sh >/dev/null
  # The floor programs, with the program's toolchain and flags.
  cmake -S bench/floor -B build/bench/floor -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C build/bench/floor >/dev/null
fi

args=(--rounds "$rounds" --listen "$listen")
[ "$wine" = 1 ] || args+=(--skip-wine)
[ "$wine_only" = 0 ] || args+=(--skip-native)
[ "$playback_only" = 0 ] || args+=(--playback-only)
[ "$calls_only" = 0 ] || args+=(--calls-only)
[ -z "$before" ] || args+=(--before "$before")
/usr/bin/python3 bench/bench.py build "${args[@]}"
# Start to the main window against the plain window, 15 alternating rounds, with few and with many recordings.
if [ "$wine" = 1 ] && [ "$playback_only" = 0 ]; then /usr/bin/python3 bench/start.py build; fi
# How well a spoken call is kept at each MP3 bitrate, beside lame.
if [ "$wine" = 1 ] && [ "$playback_only" = 0 ] && [ "$calls_only" = 0 ]; then /usr/bin/python3 bench/quality.py build; fi
[ "$wine_only" = 0 ] || exit 0

echo
echo "[bench] soak: $soak_hours h of simulated line (Release)"
build/bench/tests/soak/soak --hours "$soak_hours" | tail -2
if [ "$fuzz_runs" -gt 0 ]; then
  echo "[bench] fuzzing: each target to $fuzz_runs executions or $fuzz_seconds s, on $(( $(nproc) - 2 )) workers"
else
  echo "[bench] fuzzing: each target for $fuzz_seconds s"
fi
bash tests/fuzz/run.sh "$fuzz_seconds" "$fuzz_runs" "$(( $(nproc) - 2 ))"
