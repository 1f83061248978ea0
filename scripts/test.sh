#!/usr/bin/env bash
# The whole test run: installs what is missing, builds everything, runs the unit tests natively and, as
# the product's toolchain built them, under Wine, the encoder bridge test, the end-to-end tests of the
# Windows program under Wine and the fuzz targets. Ends with one line that sums them all up.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh || { echo "setup failed"; exit 1; }
bash scripts/build.sh || { echo "build failed"; exit 1; }
bash scripts/package.sh || echo "package failed: the release tests under Wine will fail"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
(cd build/native && ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)") 2>&1 | tee "$logs/unit" || status=1
/usr/bin/python3 tests/unit/run_wine.py build/win32 2>&1 | tee "$logs/unit-win32" || status=1
/usr/bin/python3 engine/lame_bridge/test_bridge.py 2>&1 | tee "$logs/bridge" || status=1
/usr/bin/python3 tests/wine/run_tests.py "$root/build" --timeout 2700 2>&1 | tee "$logs/wine" || status=1
bash tests/fuzz/run.sh 10 2>&1 | tee "$logs/fuzz" || status=1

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
echo "all: $passed passed, $failed failed"
exit "$status"
