#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan, UBSan) into build/fuzz. clang cannot compile narrow
# literals to code page 932, so the sources are first copied with those literals as byte escapes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/fuzz}
mkdir -p "$out"
cd "$root"

core=(engine/recorder.cpp engine/low_pass.cpp engine/writer.cpp engine/recovery.cpp engine/engine.cpp engine/naming.cpp engine/quality.cpp engine/sjis.cpp engine/encoder.cpp
      engine/capture_errors.cpp engine/capture_loop.cpp engine/capture_thread.cpp engine/block_queue.cpp engine/null_platform.cpp engine/held_boxes.cpp engine/paths.cpp
      settings/settings_file.cpp settings/settings_io.cpp
      appcontrol/stop_apps.cpp)
mapfile -t headers < <(git ls-files 'engine/*.h' 'settings/*.h' 'appcontrol/*.h' 'tests/sim/*.h')
own=(tests/sim/line_sim.cpp tests/fuzz/file_ops_memory.cpp tests/fuzz/fuzz_engine.cpp tests/fuzz/fuzz_settings.cpp
     tests/fuzz/fuzz_naming.cpp tests/fuzz/artifact_prefix.cpp)
python3 tests/fuzz/cp932_literals.py . "$out/src" "${core[@]}" "${headers[@]}" "${own[@]}"

flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I"$out/src" -Wall)
# The simulation and the oracle are not what is fuzzed: no coverage feedback and no sanitizer checks in
# their sample loops, which would otherwise take most of each run. ASan still checks what the engine hands
# them (its memcpy and friends are intercepted process-wide).
plain=(-std=c++20 -O2 -g -I"$out/src" -Wall)
src=$out/src
# Objects are kept between runs and rebuilt when their source changes; a change of this script (its flags)
# rebuilds them all.
signature=$(md5sum < "$root/tests/fuzz/build.sh")
if [ "$(cat "$out/build.signature" 2>/dev/null)" != "$signature" ]; then rm -rf "$out/obj"; fi
echo "$signature" > "$out/build.signature"
build() {  # $1 target, rest: sources under src/
  local target=$1
  shift
  local objects=()
  for f in "$@"; do
    local o="$out/obj/${f%.cpp}.o"
    mkdir -p "$(dirname "$o")"
    if [ ! -f "$o" ] || [ "$src/$f" -nt "$o" ] || [ -n "$(find "$src" -name '*.h' -newer "$o" -print -quit)" ]; then
      # The compiles run in the background and `wait` does not report their failures: a failed one must leave
      # no stale object behind for the link to take.
      rm -f "$o"
      case $f in
        tests/sim/*|tests/fuzz/file_ops_memory.cpp) clang++ "${plain[@]}" -c "$src/$f" -o "$o" & ;;
        # The 4000 Hz low-pass: fixed buffers, and what it computes is the oracle's check; instrumented,
        # its multiply-adds took more than the rest of an execution.
        engine/low_pass.cpp) clang++ "${plain[@]}" -c "$src/$f" -o "$o" & ;;
        # Its sample loops touch every sample: tracing their comparisons and stack depth, and checking
        # index arithmetic that ASan bounds anyway, cost more than they teach (1.5x the executions a second).
        engine/recorder.cpp) clang++ "${flags[@]}" -O2 -fno-sanitize-coverage=trace-cmp,stack-depth \
                               -fno-sanitize=pointer-overflow -c "$src/$f" -o "$o" & ;;
        *) clang++ "${flags[@]}" -c "$src/$f" -o "$o" & ;;
      esac
    fi
    objects+=("$o")
  done
  wait
  clang++ "${flags[@]}" -o "$out/$target" "${objects[@]}"
}
build fuzz_engine "${core[@]}" tests/sim/line_sim.cpp tests/fuzz/file_ops_memory.cpp tests/fuzz/fuzz_engine.cpp \
  tests/fuzz/artifact_prefix.cpp
build fuzz_settings "${core[@]}" tests/fuzz/file_ops_memory.cpp tests/fuzz/fuzz_settings.cpp tests/fuzz/artifact_prefix.cpp
build fuzz_naming "${core[@]}" tests/fuzz/file_ops_memory.cpp tests/fuzz/fuzz_naming.cpp tests/fuzz/artifact_prefix.cpp
echo "fuzz targets built in $out"
