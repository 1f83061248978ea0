"""Runs every tests/wine/test_*.py under one shared Wine harness, within a time bound, and sums them up in one line.

usage: /usr/bin/python3 tests/wine/run_tests.py [BUILD_DIR] [--timeout SECONDS] [-k PATTERN] [-q]
BUILD_DIR holds driver.exe, the fixtures and solmeto.exe (default: $CALLREC_WIN32_BUILD). The last line printed is
"wine: N passed, N failed" (", N skipped" when some were); the exit status is 0 only when nothing failed.
CALLREC_WINE_KEEP=1 keeps the harness's temporary folder (prefix, logs, work folders) for a look afterwards.
"""

import argparse
import os
import signal
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402


class RunTimeout(Exception):
    """The global time bound ran out (raised inside whatever test was running)."""


class Interrupted(KeyboardInterrupt):
    """SIGTERM or SIGHUP: stop like Ctrl-C does, so the harness is closed and the sum is still printed."""


class CountingResult(unittest.TextTestResult):
    current = None

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed = []
        CountingResult.current = self

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed.append(test)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build_dir", nargs="?", default=os.environ.get(harness.BUILD_ENV))
    ap.add_argument("--timeout", type=float, default=900, help="bound for the whole run, in seconds")
    ap.add_argument("-k", dest="patterns", action="append", help="only tests whose name contains this")
    ap.add_argument("-q", dest="quiet", action="store_true", help="less output")
    opts = ap.parse_args()
    if not opts.build_dir or not Path(opts.build_dir).is_dir():
        print(f"run_tests: no build folder (argument or {harness.BUILD_ENV}): {opts.build_dir!r}", file=sys.stderr)
        print("wine: 0 passed, 1 failed")
        return 2
    os.environ[harness.BUILD_ENV] = str(Path(opts.build_dir).resolve())

    loader = unittest.TestLoader()
    if opts.patterns:
        loader.testNamePatterns = [f"*{p}*" for p in opts.patterns]
    suite = loader.discover(str(HERE), pattern="test_*.py", top_level_dir=str(HERE))
    total = suite.countTestCases()

    runner = unittest.TextTestRunner(stream=sys.stderr, verbosity=1 if opts.quiet else 2, resultclass=CountingResult)

    def out_of_time(signum, frame):
        if CountingResult.current:
            CountingResult.current.stop()
        # A last resort if even the stopping hangs: clean up and leave.
        signal.signal(signal.SIGALRM, lambda *a: (harness.close_shared(), os._exit(3)))
        signal.alarm(120)
        raise RunTimeout(f"the whole run's time bound of {opts.timeout:.0f} s ran out")

    def interrupted(signum, frame):
        raise Interrupted(f"signal {signum}")

    signal.signal(signal.SIGALRM, out_of_time)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, interrupted)
    signal.setitimer(signal.ITIMER_REAL, opts.timeout)
    started = time.monotonic()
    stopped_by = None
    try:
        runner.run(suite)
    except KeyboardInterrupt as e:
        stopped_by = f"interrupted ({str(e) or 'Ctrl-C'})"
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        shared = harness._shared
        if shared is not None:
            timings = ", ".join(f"{k} {v:.1f} s" for k, v in shared.timings.items())
            print(f"harness bring-up: {timings}", file=sys.stderr)
        harness.close_shared()

    result = CountingResult.current
    passed = len(result.passed) if result else 0
    skipped = len(result.skipped) if result else 0
    failed = total - passed - skipped
    if failed == 0 and result and not result.wasSuccessful():
        failed = len(result.errors) + len(result.failures) + len(result.unexpectedSuccesses)
    if result and result.shouldStop and not stopped_by:
        stopped_by = "stopped by the time bound"
    if stopped_by:
        print(f"run_tests: {stopped_by}; {total - (result.testsRun if result else 0)} tests did not run",
              file=sys.stderr)
    print(f"run_tests: {time.monotonic() - started:.1f} s", file=sys.stderr)
    line = f"wine: {passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    if stopped_by and stopped_by.startswith("interrupted"):
        return 130
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
