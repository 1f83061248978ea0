#!/usr/bin/env bash
# The whole test run: installs what is missing, builds everything, runs the native unit tests and the
# end-to-end tests of the Windows program under Wine. Ends with one summary line.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh || { echo "setup failed"; exit 1; }
bash scripts/build.sh || { echo "build failed"; exit 1; }

status=0
(cd build/native && ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)") || status=1

if [ -f engine/lame_bridge/test_bridge.py ]; then
  /usr/bin/python3 engine/lame_bridge/test_bridge.py || status=1
fi

if [ -f tests/wine/run_tests.py ]; then
  CALLREC_ROOT="$root" /usr/bin/python3 tests/wine/run_tests.py "$root/build" || status=1
fi

if [ "$status" = 0 ]; then echo "all test suites passed"; else echo "some test suites FAILED"; fi
exit "$status"
