#!/usr/bin/env bash
# The whole test run: installs what is missing, builds everything, runs the unit tests natively and, as
# the product's toolchain built them, under Wine, the encoder bridge test, the end-to-end tests of the
# Windows program under Wine and the fuzz targets. Ends with one line that sums them all up.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cpus=$(nproc 2>/dev/null || echo 2)
begun=$SECONDS
steps=()

timed() {  # NAME CMD...: runs it, notes how long it took
  local name=$1 t=$SECONDS rc
  shift
  "$@"
  rc=$?
  steps+=("$name $((SECONDS - t)) s")
  return "$rc"
}

timed setup bash scripts/setup.sh || { echo "setup failed"; exit 1; }
timed build bash scripts/build.sh || { echo "build failed"; exit 1; }
timed package bash scripts/package.sh || echo "package failed: the release tests under Wine will fail"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0

ctest_native() { (cd build/native && ctest --output-on-failure -j "$cpus"); }
unit_win32() { /usr/bin/python3 tests/unit/run_wine.py build/win32; }
bridge() { /usr/bin/python3 lame_enc/test_bridge.py; }
fuzz() { bash tests/fuzz/run.sh 10; }
short=(unit:ctest_native unit-win32:unit_win32 bridge:bridge fuzz:fuzz)

# The short steps side by side with the Wine tests when there are cores for it: the Wine tests that measure real
# time start only once these have ended. On a small machine they run first, one after another.
pids=()
if [ "$cpus" -ge 8 ]; then
  echo "test: ctest, the unit tests under Wine, the bridge test and fuzzing run beside the Wine tests;" \
       "their output follows the Wine tests'"
  for s in "${short[@]}"; do
    name=${s%%:*}
    ( t=$SECONDS; "${s#*:}" >"$logs/$name" 2>&1; rc=$?; echo "$((SECONDS - t))" >"$logs/$name.s"; exit "$rc" ) &
    pids+=($!)
  done
else
  for s in "${short[@]}"; do
    t=$SECONDS
    "${s#*:}" 2>&1 | tee "$logs/${s%%:*}"
    [ "${PIPESTATUS[0]}" = 0 ] || status=1
    steps+=("${s%%:*} $((SECONDS - t)) s")
  done
fi
after=()
for pid in "${pids[@]}"; do after+=(--real-time-after "$pid"); done
t=$SECONDS
/usr/bin/python3 tests/wine/run_tests.py "$root/build" --timeout 2700 "${after[@]}" 2>&1 | tee "$logs/wine"
[ "${PIPESTATUS[0]}" = 0 ] || status=1
steps+=("wine $((SECONDS - t)) s")
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
  name=${short[$i]%%:*}
  echo "---- $name ----"
  cat "$logs/$name"
  steps+=("$name $(cat "$logs/$name.s" 2>/dev/null || echo '?') s (beside the Wine tests)")
done

# ctest: "N% tests passed, F tests failed out of T"; the others: "NAME: P passed, F failed".
read -r unit_failed unit_total < <(sed -n 's/.* \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$logs/unit" | tail -1)
passed=$(( ${unit_total:-0} - ${unit_failed:-0} ))
failed=${unit_failed:-1}
for log in "$logs/unit-win32" "$logs/bridge" "$logs/wine" "$logs/fuzz"; do
  line=$(grep -E '^[a-z0-9 -]+: [0-9]+ passed, [0-9]+ failed' "$log" | tail -1)
  if [ -z "$line" ]; then failed=$((failed + 1)); status=1; continue; fi
  p=$(sed -E 's/.*: ([0-9]+) passed.*/\1/' <<<"$line")
  f=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")
  passed=$((passed + p)); failed=$((failed + f))
done
[ "$failed" = 0 ] || status=1
summary=$(printf '%s, ' "${steps[@]}")
echo "test: $((SECONDS - begun)) s in all on $cpus cores (${summary%, })"
echo "all: $passed passed, $failed failed"
exit "$status"
