"""Runs the core's unit tests as the product's toolchain built them (unit_tests.exe, mingw i686) under Wine.

usage: /usr/bin/python3 tests/unit/run_wine.py [WIN32_BUILD_DIR] [--timeout SECONDS]
One fresh prefix (about 20 s) and one run; no display and no audio server, the tests are a console program.
The last line printed is "unit-win32: P passed, F failed"; the exit status is 0 only when nothing failed.
Not run here: the sanitizers (mingw has no runtime for them) and the soak (tests/soak: it watches the heap and
the descriptors through glibc and /proc); the code they watch runs here in the same unit tests.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "wine"))

import harness  # noqa: E402


def counts(report):
    """(passed, failed) from GoogleTest's XML report."""
    passed = failed = 0
    # A failure's message holds the test's Shift-JIS bytes as they are, which the report calls UTF-8.
    text = report.read_bytes().decode("utf-8", errors="replace")
    for case in ET.fromstring(text).iter("testcase"):
        if case.find("failure") is not None:
            failed += 1
        elif case.get("status") == "run" and case.get("result", "completed") == "completed":
            passed += 1
    return passed, failed


def server_dir(prefix):
    """The socket folder of the prefix's wineserver (Debian's: /tmp/wine-XXXXXX/server-...), or None."""
    for pid in harness.prefix_processes(prefix):
        try:
            if b"wineserver" in Path(f"/proc/{pid}/cmdline").read_bytes():
                d = Path(os.readlink(f"/proc/{pid}/cwd"))
                if d.name.startswith("server-"):
                    return d
        except OSError:
            continue
    return None


def run(exe, timeout):
    tmp = Path(tempfile.mkdtemp(prefix="callrec-unit-wine-"))
    prefix = tmp / "prefix"
    for d in ("home", "logs"):
        (tmp / d).mkdir()
    env = harness.wine_env(prefix, {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(tmp / "home")})
    server = None
    try:
        t = time.monotonic()
        harness.boot_prefix(env, str(tmp), tmp / "logs")
        booted = time.monotonic() - t
        t = time.monotonic()
        code, out, err = harness._run_to_files(
            ["wine", str(exe), "--gtest_brief=1", "--gtest_output=xml:unit_tests.xml"], timeout,
            "unit_tests.exe under Wine", env, str(tmp), tmp / "logs")
        server = server_dir(prefix)
        # The tests print their Shift-JIS texts as they are.
        sys.stdout.write(out.decode("cp932", errors="replace"))
        sys.stdout.write(err.decode("cp932", errors="replace"))
        print(f"unit-win32: prefix {booted:.1f} s, run {time.monotonic() - t:.1f} s, exit code {code}")
        report = tmp / "unit_tests.xml"
        if not report.exists():
            print("unit-win32: no report: the run ended before its end")
            return 0, 1
        passed, failed = counts(report)
        if code != 0 and failed == 0:
            failed = 1  # it ended badly after the last test
        return passed, failed
    finally:
        server = server or server_dir(prefix)
        subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=20, check=False)
        harness.end_prefix_processes(prefix)
        if server and server.parent.name.startswith("wine-"):
            shutil.rmtree(server.parent, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build_dir", nargs="?", default=str(ROOT / "build" / "win32"))
    ap.add_argument("--timeout", type=float, default=300, help="bound for the test run, in seconds")
    opts = ap.parse_args()
    exe = Path(opts.build_dir) / "tests" / "unit" / "unit_tests.exe"
    if not exe.is_file():
        print(f"run_wine: {exe} is not there (built?)", file=sys.stderr)
        print("unit-win32: 0 passed, 1 failed")
        return 2
    print("unit-win32: every unit test; native only: the sanitizers (mingw has no runtime for them) and the soak "
          "(it watches the heap and descriptors through glibc and /proc)")
    try:
        passed, failed = run(exe.resolve(), opts.timeout)
    except harness.HarnessError as e:
        print(f"run_wine: {e}", file=sys.stderr)
        passed, failed = 0, 1
    print(f"unit-win32: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
