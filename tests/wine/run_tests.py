"""Runs every tests/wine/test_*.py in parallel worker processes, each with a Wine harness of its own, within a time
bound, and sums them up in one line.

usage: /usr/bin/python3 tests/wine/run_tests.py [BUILD_DIR] [--timeout SECONDS] [-k PATTERN] [-j WORKERS] [-q]
BUILD_DIR holds driver.exe, the fixtures and solmeto.exe (default: $CALLREC_WIN32_BUILD). The last line printed is
"wine: N passed, N failed" (", N skipped" when some were); the exit status is 0 only when nothing failed.

A worker takes one test at a time (a class with class fixtures as a whole), longest first (the times of the last
run are kept in build/wine-test-times.json), and runs it on its own harness (Xvfb, PulseAudio, prefix). Classes
that set `real_time = True` and tests marked @harness.real_time hang on real-time pace (the capture pace, a
time-coded call heard whole): they run one at a time on cores of their own (lanes of 3 cores the other workers are
kept off: two from 14 cores, one from 8), after the processes named by --real-time-after, or, with fewer than 8
cores, alone at the end. One line per test as it ends; the failures in full at the end.

Every harness copies one template prefix instead of booting its own (wineboot -u, about 20 s). The template is kept
in build/wine-template/, keyed by the installed Wine and the harness's recipe, so a later run skips making it;
CALLREC_WINE_FRESH=1 makes a new one for this run only. CALLREC_WINE_KEEP=1 keeps every harness's temporary folder
(prefix, logs, work folders) and the workers' logs for a look afterwards.
"""

import argparse
import fnmatch
import hashlib
import inspect
import io
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))

import harness  # noqa: E402

CACHE = ROOT / "build"
TIMES = CACHE / "wine-test-times.json"
LANE_CORES = 3          # a real-time test's own cores: the recorder, its wineserver and PulseAudio, the driver
LANE_FROM = 8           # fewer cores than this: no lane, the real-time classes run alone at the end
TWO_LANES_FROM = 14     # from this many cores two lanes, each one real-time class at a time
UNKNOWN_TEST_S = 15.0   # the guess for a test with no time from an earlier run


class Interrupted(KeyboardInterrupt):
    """SIGTERM or SIGHUP: stop like Ctrl-C does, so harnesses are closed and the sum is still printed."""


def raise_interrupted(signum, frame):
    raise Interrupted(f"signal {signum}")


def ignore_signals():
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, signal.SIG_IGN)


# ---- the tests ----

def discover(patterns):
    loader = unittest.TestLoader()
    if patterns:
        loader.testNamePatterns = [f"*{p}*" for p in patterns]
    return list(flatten(loader.discover(str(HERE), pattern="test_*.py", top_level_dir=str(HERE))))


def flatten(suite):
    for t in suite:
        if isinstance(t, unittest.TestSuite):
            yield from flatten(t)
        else:
            yield t


def units_of(tests):
    """What one worker runs in one go: a class with class fixtures (setUpClass, tearDownClass) as a whole, its
    fixtures once; each test of any other class on its own."""
    units = {}
    for t in tests:
        cls = type(t)
        base = unittest.TestCase
        whole = (cls.setUpClass.__func__ is not base.setUpClass.__func__
                 or cls.tearDownClass.__func__ is not base.tearDownClass.__func__)
        key = f"{cls.__module__}.{cls.__qualname__}" if whole else t.id()
        marked = getattr(cls, "real_time", False) or getattr(getattr(t, t._testMethodName, None), "real_time", False)
        units.setdefault(key, {"name": key, "tests": [], "real_time": bool(marked)})
        units[key]["tests"].append(t.id())
    return list(units.values())


# ---- the template prefix ----

def template_key():
    """What the template depends on: the installed Wine (its packages' file lists change when they are installed or
    upgraded; a prefix made before wine32 was installed is broken after) and the harness's recipe."""
    h = hashlib.sha256()
    try:
        h.update(subprocess.run(["wine", "--version"], capture_output=True, timeout=30).stdout)
    except (OSError, subprocess.TimeoutExpired):
        h.update(b"no wine")
    info = Path("/var/lib/dpkg/info")
    paths = [Path("/usr/share/wine/wine.inf"), Path("/usr/lib/wine/wine"), Path("/usr/lib/wine/wine64"),
             *sorted(info.glob("*wine*.list"))]
    for p in paths:
        try:
            st = p.stat()
            h.update(f"{p} {st.st_mtime_ns} {st.st_size}\n".encode())
        except OSError:
            h.update(f"{p} -\n".encode())
    for f in (harness.make_template, harness._set_up_prefix, harness.boot_prefix, harness.install_marlett,
              harness.wine_env):
        h.update(inspect.getsource(f).encode())
    return h.hexdigest()[:16]


def template_prefix(run_tmp, fresh):
    """The prefix every harness of this run copies: the kept one when it matches, else a new one (about 20 s)."""
    if fresh:
        prefix = run_tmp / "template" / "prefix"
        harness.make_template(prefix, run_tmp / "template")
        return prefix, "made for this run"
    store = CACHE / "wine-template"
    key = template_key()
    prefix = store / key / "prefix"
    if (store / key / "complete").exists():
        return prefix, f"kept ({store / key})"
    store.mkdir(parents=True, exist_ok=True)
    making = Path(tempfile.mkdtemp(prefix="making-", dir=store))
    try:
        harness.make_template(making / "prefix", making)
        for d in ("logs", "home"):
            shutil.rmtree(making / d, ignore_errors=True)
        (making / "complete").write_text(key + "\n")
        try:
            making.rename(store / key)
        except OSError:
            pass  # another run made it at the same time: use that one
    finally:
        shutil.rmtree(making, ignore_errors=True)
    for old in store.iterdir():  # those of an earlier Wine or recipe
        if old.name != key and not old.name.startswith("making-"):
            shutil.rmtree(old, ignore_errors=True)
    return prefix, "made and kept"


# ---- a worker: one harness, the classes it is given ----

class WorkerResult(unittest.TestResult):
    """Sends each test's outcome, time and printed output to the runner as it ends."""

    def __init__(self, send, capture):
        super().__init__()
        self.send, self.capture = send, capture
        self.current = None

    def startTest(self, test):
        super().startTest(test)
        self.capture.take()
        self.current = {"test": test.id(), "started": time.monotonic(), "outcome": None, "detail": ""}

    def _outcome(self, outcome, detail=""):
        if self.current is None:
            return
        if self.current["outcome"] in (None, "ok"):  # an error in tearDown after a pass counts as the error
            self.current["outcome"], self.current["detail"] = outcome, detail
        else:
            self.current["detail"] += "\n" + detail

    def addSuccess(self, test):
        super().addSuccess(test)
        self._outcome("ok")

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._outcome("FAIL", self._exc_info_to_string(err, test))

    def addError(self, test, err):
        super().addError(test, err)
        if self.current is None or not isinstance(test, unittest.TestCase):
            # A class or module fixture (setUpClass, tearDownModule, ...): no test of its own.
            self.send(event="fixture-error", what=str(test), detail=self._exc_info_to_string(err, test),
                      output=self.capture.take())
            return
        self._outcome("ERROR", self._exc_info_to_string(err, test))

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self._outcome("skip", reason)

    def addExpectedFailure(self, test, err):
        super().addExpectedFailure(test, err)
        self._outcome("ok", "expected failure")

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self._outcome("FAIL", "unexpected success")

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            failed = issubclass(err[0], test.failureException)
            self._outcome("FAIL" if failed else "ERROR", f"{subtest}\n" + self._exc_info_to_string(err, test))

    def stopTest(self, test):
        super().stopTest(test)
        self.end_current()

    def end_current(self, interrupted=None):
        c, self.current = self.current, None
        if c is None:
            return
        if interrupted:
            c["outcome"], c["detail"] = "ERROR", (c["detail"] + "\n" if c["detail"] else "") + interrupted
        if c["outcome"] is None:
            c["outcome"], c["detail"] = "ERROR", c["detail"] or "ended without an outcome (interrupted)"
        self.send(event="end", test=c["test"], outcome=c["outcome"], detail=c["detail"],
                  seconds=round(time.monotonic() - c["started"], 2), output=self.capture.take())


class Capture(io.TextIOBase):
    """What the tests print (sys.stdout and sys.stderr), kept for the runner, test by test."""

    def __init__(self):
        self.parts = []

    def writable(self):
        return True

    def write(self, s):
        self.parts.append(s)
        return len(s)

    def take(self):
        s, self.parts = "".join(self.parts), []
        return s


def worker(opts):
    events = os.fdopen(opts.events_fd, "w", buffering=1)

    def send(**kw):
        events.write(json.dumps(kw) + "\n")

    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, raise_interrupted)
    if opts.cpus:
        os.sched_setaffinity(0, [int(c) for c in opts.cpus.split(",")])
    capture = Capture()
    sys.stdout = sys.stderr = capture
    result = WorkerResult(send, capture)
    try:
        tests = {t.id(): t for t in discover(opts.patterns)}
        try:
            h = harness.shared()
            pids = [p.pid for p in (h._xvfb, h._pulse, h._wineserver, h._line_keeper, h._speaker_keeper) if p]
            send(event="ready", timings=h.timings, prefix=str(h.prefix), pids=pids)
        except harness.HarnessError as e:
            # Each test that wants the shared harness tries again and fails with the reason.
            send(event="ready", timings={}, error=str(e))
        for line in os.fdopen(opts.commands_fd):
            cmd = json.loads(line)
            if cmd.get("quit"):
                break
            unittest.TestSuite(tests[i] for i in cmd["run"]).run(result)
            send(event="unit-done", output=capture.take())
    except KeyboardInterrupt as e:
        ignore_signals()  # a second one must not cut the harnesses' closing short
        result.end_current(interrupted=f"interrupted ({str(e) or 'Ctrl-C'})")
        send(event="interrupted", output=capture.take())
    except BaseException:
        send(event="crashed", detail=traceback.format_exc(), output=capture.take())
    finally:
        ignore_signals()
        harness.close_shared()
        send(event="closed", output=capture.take())
    return 0


# ---- the runner ----

class Worker:
    def __init__(self, name, cpus, lane, opts, env, logdir):
        self.name, self.cpus, self.lane = name, cpus, lane
        self.log = logdir / f"{name}.log"
        # Events and commands over pipes of their own: the tests' programs inherit stdin, stdout and stderr.
        r, w = os.pipe()
        cr, cw = os.pipe()
        cmd = [sys.executable, str(Path(__file__).resolve()), "--worker", "--events-fd", str(w), "--commands-fd",
               str(cr)]
        for p in opts.patterns or ():
            cmd += ["-k", p]
        if cpus:
            cmd += ["--cpus", ",".join(map(str, cpus))]
        with open(self.log, "wb") as log:
            self.popen = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                          pass_fds=(w, cr), env=env)
        os.close(w)
        os.close(cr)
        self.events = r
        self.commands = os.fdopen(cw, "w", buffering=1)
        self.buffer = b""
        self.state = "starting"   # starting, idle, busy, held (waits to run the real-time classes alone), closing
        self.unit = None
        self.pending = []         # tests of its unit not reported yet
        self.prefix, self.pids, self.bringup = None, [], {}
        self.closed = False

    def send(self, **cmd):
        try:
            self.commands.write(json.dumps(cmd) + "\n")
        except (BrokenPipeError, ValueError):
            pass

    def run(self, unit):
        self.unit, self.pending, self.state = unit, list(unit["tests"]), "busy"
        self.unit_started = time.monotonic()
        self.send(run=unit["tests"])

    def quit(self):
        if self.state != "closing":
            self.state = "closing"
            self.send(quit=True)
            try:
                self.commands.close()
            except (BrokenPipeError, ValueError):
                pass

    def read(self):
        """The events that came in; [] and None at end of file."""
        chunk = os.read(self.events, 65536)
        if not chunk:
            return None
        self.buffer += chunk
        *lines, self.buffer = self.buffer.split(b"\n")
        return [json.loads(line) for line in lines if line.strip()]

    def tail(self, n=30):
        try:
            return "\n".join(self.log.read_text(errors="replace").splitlines()[-n:])
        except OSError:
            return ""

    def clean_up_after_death(self):
        """A worker killed before closing its harness leaves its helpers and Wine processes: end them."""
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if self.prefix:
            harness.end_prefix_processes(self.prefix)


class Run:
    def __init__(self, opts, units, total):
        self.opts, self.total = opts, total
        self.started = time.monotonic()
        self.passed, self.skipped, self.failures, self.fixture_errors = [], [], [], []
        self.times, self.class_times = {}, {}
        self.reported = set()
        self.workers, self.retired = [], []
        self.real_time = [u for u in units if u["real_time"]]
        self.parallel = [u for u in units if not u["real_time"]]
        self.after = set(opts.real_time_after or ())
        self.stopped_by = None
        self.restarts = 0

    # -- printing --

    def line(self, text):
        print(text, file=sys.stderr, flush=True)

    def report(self, w, ev):
        test, outcome = ev["test"], ev["outcome"]
        if test in w.pending:
            w.pending.remove(test)
        self.reported.add(test)
        self.times[test] = ev["seconds"]
        if outcome == "ok":
            self.passed.append(test)
        elif outcome == "skip":
            self.skipped.append(test)
        else:
            self.failures.append((outcome, test, w.name, ev["seconds"], ev["detail"], ev["output"]))
        if self.opts.quiet and outcome in ("ok", "skip"):
            return
        done = len(self.reported)
        extra = f"  ({ev['detail']})" if outcome == "skip" else ""
        self.line(f"{outcome:<5} {ev['seconds']:6.1f} s  {w.name:<4} [{done}/{self.total}] {test}{extra}")
        if ev["output"].strip() and not self.opts.quiet:
            for text in ev["output"].strip("\n").splitlines():
                self.line(f"          {text.strip()}")

    def did_not_run(self, w, why):
        for test in w.pending:
            self.reported.add(test)
            self.failures.append(("ERROR", test, w.name, 0.0, f"did not run: {why}", ""))
            self.line(f"{'ERROR':<5} {0.0:6.1f} s  {w.name:<4} [{len(self.reported)}/{self.total}] {test} "
                      f"(did not run: {why})")
        w.pending = []

    # -- scheduling --

    def schedule(self):
        """Hands each idle worker its next class, holds it back, or lets it go."""
        waits = bool(self.after) and any(pid_alive(p) for p in self.after)
        lane = any(x.lane for x in self.workers)
        for w in list(self.workers):
            if w.state not in ("idle", "held"):
                continue
            if w.lane:
                # The lane's cores are kept for the real-time classes (and wait for the other steps of the test
                # command to end); then the lane helps with the rest.
                if self.real_time:
                    if not waits:
                        w.run(self.real_time.pop(0))
                elif self.parallel:
                    w.run(self.parallel.pop(0))
                else:
                    w.quit()
            elif self.parallel:
                w.run(self.parallel.pop(0))
            elif self.real_time and not lane and all(x.state != "held" or x is w for x in self.workers):
                # No lane: the real-time classes run at the end on the one worker left, once it is alone.
                w.state = "held"
                if len(self.workers) == 1 and not waits:
                    w.run(self.real_time.pop(0))
            else:
                w.quit()

    # -- the loop --

    def handle(self, w, ev):
        kind = ev["event"]
        if kind == "ready":
            w.prefix, w.pids, w.bringup = ev.get("prefix"), ev.get("pids", []), ev.get("timings", {})
            if ev.get("error"):
                self.line(f"{w.name}: harness bring-up failed: {ev['error']}")
            w.state = "idle"
        elif kind == "end":
            self.report(w, ev)
        elif kind == "fixture-error":
            self.fixture_errors.append((ev["what"], w.name, ev["detail"], ev["output"]))
            self.line(f"ERROR          {w.name:<4} {ev['what']}")
        elif kind == "unit-done":
            if ev["output"].strip() and not self.opts.quiet:
                for text in ev["output"].strip("\n").splitlines():
                    self.line(f"          {w.name}: {text.strip()}")
            self.did_not_run(w, "its class's set-up failed")
            if w.unit is not None:
                self.class_times[w.unit["name"]] = round(time.monotonic() - w.unit_started, 2)
            w.unit = None
            if w.state == "busy":
                w.state = "idle"
        elif kind in ("interrupted", "crashed"):
            if kind == "crashed":
                self.fixture_errors.append((f"worker {w.name}", w.name, ev["detail"], ev["output"]))
            self.did_not_run(w, f"worker {w.name} was {kind}")
        elif kind == "closed":
            w.closed = True
            if ev["output"].strip() and not self.opts.quiet:
                for text in ev["output"].strip("\n").splitlines():
                    self.line(f"          {w.name}: {text.strip()}")

    def ended(self, w):
        """A worker's events ended: it quit, or it died (its class's tests left are failures)."""
        code = w.popen.wait()
        if w.pending:
            self.did_not_run(w, f"worker {w.name} exited with code {code}:\n{w.tail()}")
        if not w.closed:
            w.clean_up_after_death()
        self.workers.remove(w)
        self.retired.append(w)
        return w.state != "closing"

    def loop(self, spawn):
        deadline = self.started + self.opts.timeout
        while self.workers:
            if time.monotonic() >= deadline and not self.stopped_by:
                self.stopped_by = f"the whole run's time bound of {self.opts.timeout:.0f} s ran out"
                self.stop_all()
            if self.stopped_by and time.monotonic() >= deadline + 90:
                for w in self.workers:
                    if w.popen.poll() is None:
                        w.popen.kill()
            self.schedule()
            fds = {w.events: w for w in self.workers}
            ready, _, _ = select.select(list(fds), [], [], 0.5)
            for fd in ready:
                w = fds[fd]
                evs = w.read()
                if evs is None:
                    os.close(w.events)
                    died = self.ended(w)
                    if died and not self.stopped_by and (self.parallel or self.real_time) and self.restarts < 3:
                        self.restarts += 1
                        spawn(w.lane, w.cpus)
                    continue
                for ev in evs:
                    self.handle(w, ev)

    def stop_all(self, signal_them=True):
        self.parallel, self.real_time = [], []
        for w in self.workers:
            if signal_them and w.popen.poll() is None:
                w.popen.send_signal(signal.SIGTERM)


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A finished child of the test command that it has not reaped yet is a zombie, and done.
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def load_times():
    """{"tests": {id: seconds}, "classes": {name: seconds, set-up included}} of the runs before."""
    try:
        kept = json.loads(TIMES.read_text())
        return {"tests": dict(kept["tests"]), "classes": dict(kept["classes"])}
    except (OSError, ValueError, KeyError, TypeError):
        return {"tests": {}, "classes": {}}


def save_times(run):
    try:
        TIMES.parent.mkdir(parents=True, exist_ok=True)
        kept = load_times()
        kept["tests"].update(run.times)
        kept["classes"].update(run.class_times)
        tmp = TIMES.with_name(TIMES.name + f".{os.getpid()}")
        tmp.write_text(json.dumps(kept, indent=0, sort_keys=True) + "\n")
        tmp.replace(TIMES)
    except OSError:
        pass


def lanes(jobs, units):
    """(pool cores or None, number of pool workers, [cores of each real-time lane])."""
    cpus = sorted(os.sched_getaffinity(0))
    real_time = sum(1 for u in units if u["real_time"])
    parallel = sum(1 for u in units if not u["real_time"])
    if jobs == 1 or len(cpus) < LANE_FROM or not real_time:
        n = jobs or len(cpus)
        return None, max(1, min(n, parallel or 1)), []
    count = min(real_time, 2 if len(cpus) >= TWO_LANES_FROM else 1)
    pool = cpus[:len(cpus) - count * LANE_CORES]
    lane = [cpus[len(pool) + i * LANE_CORES:len(pool) + (i + 1) * LANE_CORES] for i in range(count)]
    n = jobs or len(pool)
    return pool, max(0, min(n, parallel)), lane


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build_dir", nargs="?", default=os.environ.get(harness.BUILD_ENV))
    ap.add_argument("--timeout", type=float, default=900, help="bound for the whole run, in seconds")
    ap.add_argument("-k", dest="patterns", action="append",
                    help="only tests whose module.Class.test name contains this (a file: -k test_mp3., a class: "
                         "-k Mp3Recordings)")
    ap.add_argument("-j", dest="jobs", type=int, default=0,
                    help="workers besides the real-time lane (default: one a core left beside the lane; 1: every "
                         "class one after another in one worker)")
    ap.add_argument("-q", dest="quiet", action="store_true", help="only the failing tests' lines and the sum")
    ap.add_argument("--list", action="store_true", help="print the classes and tests that would run, and stop")
    ap.add_argument("--real-time-after", type=int, action="append", metavar="PID",
                    help="start the real-time classes once this process (another step of the test command) ended")
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--events-fd", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--commands-fd", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--cpus", help=argparse.SUPPRESS)
    opts = ap.parse_args()
    if opts.worker:
        return worker(opts)
    if not opts.build_dir or not Path(opts.build_dir).is_dir():
        print(f"run_tests: no build folder (argument or {harness.BUILD_ENV}): {opts.build_dir!r}", file=sys.stderr)
        print("wine: 0 passed, 1 failed")
        return 2
    os.environ[harness.BUILD_ENV] = str(Path(opts.build_dir).resolve())

    tests = discover(opts.patterns)
    # A mistyped -k would otherwise run nothing and look green.
    unmatched = [p for p in opts.patterns or () if not any(fnmatch.fnmatchcase(t.id(), f"*{p}*") for t in tests)]
    if unmatched:
        print(f"run_tests: no test matches -k {', -k '.join(unmatched)}", file=sys.stderr)
        print("wine: 0 passed, 1 failed")
        return 2
    units = units_of(tests)
    known = load_times()
    for u in units:
        u["cost"] = sum(known["tests"].get(t, UNKNOWN_TEST_S) for t in u["tests"])
        if not opts.patterns and u["name"] in known["classes"]:
            u["cost"] = known["classes"][u["name"]]
    units.sort(key=lambda u: -u["cost"])
    if opts.list:
        for u in units:
            print(f"{u['name']}  ({len(u['tests'])} tests, {u['cost']:.0f} s last time"
                  f"{', real time' if u['real_time'] else ''})")
            for t in u["tests"]:
                print(f"    {t}")
        return 0

    keep = os.environ.get("CALLREC_WINE_KEEP") == "1"
    run_tmp = Path(tempfile.mkdtemp(prefix="callrec-wine-run-"))
    run = Run(opts, units, len(tests))
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, raise_interrupted)
    names = iter(range(1, 1000))

    def spawn(lane, cpus):
        w = Worker(f"{'rt' if lane else 'w'}{next(names)}", cpus, lane, opts, env, run_tmp)
        run.workers.append(w)

    try:
        t = time.monotonic()
        template, how = template_prefix(run_tmp, os.environ.get("CALLREC_WINE_FRESH") == "1")
        run.line(f"run_tests: template prefix {how}, {time.monotonic() - t:.1f} s")
        env = {**os.environ, harness.TEMPLATE_ENV: str(template)}
        pool, n, lane = lanes(opts.jobs, units)
        run.line(f"run_tests: {len(tests)} tests in {len(units)} parts; {n} workers"
                 + (f" on cores {fmt_cpus(pool)}, the real-time classes one at a time on cores "
                    + " and ".join(fmt_cpus(c) for c in lane)
                    if lane else ", the real-time classes alone at the end" if run.real_time else ""))
        for cores in lane:
            spawn(True, cores)
        for _ in range(n):
            spawn(False, pool)
        run.loop(spawn)
    except KeyboardInterrupt as e:
        run.stopped_by = f"interrupted ({str(e) or 'Ctrl-C'})"
        # Ctrl-C reached the workers too (one process group); a signal to the runner alone is passed on.
        run.stop_all(signal_them=isinstance(e, Interrupted))
        try:
            ignore_signals()
            run.loop(spawn)
        finally:
            for w in run.workers:
                w.popen.kill()
                w.popen.wait()
                w.clean_up_after_death()
    except harness.HarnessError as e:
        run.stopped_by = f"no template prefix: {e}"
    finally:
        if keep:
            print(f"run_tests: kept the workers' logs in {run_tmp}", file=sys.stderr)
        else:
            shutil.rmtree(run_tmp, ignore_errors=True)
    save_times(run)
    return summary(run, opts)


def fmt_cpus(cpus):
    return f"{cpus[0]}-{cpus[-1]}" if cpus == list(range(cpus[0], cpus[-1] + 1)) else ",".join(map(str, cpus))


def summary(run, opts):
    out = sys.stderr

    def report(heading, detail, output):
        print("=" * 70, file=out)
        print(heading, file=out)
        print("-" * 70, file=out)
        print(detail.rstrip(), file=out)
        if output.strip():
            print("--- printed ---", file=out)
            print(output.rstrip(), file=out)

    for outcome, test, wname, seconds, detail, output in run.failures:
        report(f"{outcome}: {test}  ({wname}, {seconds:.1f} s)", detail, output)
    for what, wname, detail, output in run.fixture_errors:
        report(f"ERROR: {what}  ({wname})", detail, output)
    if run.failures or run.fixture_errors:
        print("=" * 70, file=out)
    bringups = [w.bringup for w in run.retired if w.bringup]
    if bringups:
        steps = sorted({k for b in bringups for k in b})
        parts = []
        for k in steps:
            v = sorted(b[k] for b in bringups if k in b)
            parts.append(f"{k} {v[len(v) // 2]:.1f} s (at most {v[-1]:.1f})")
        print(f"harness bring-up, median of {len(bringups)} workers: {', '.join(parts)}", file=out)
    passed, skipped = len(run.passed), len(run.skipped)
    failed = run.total - passed - skipped
    if failed == 0 and run.fixture_errors:
        failed = len(run.fixture_errors)
    if run.stopped_by:
        print(f"run_tests: stopped: {run.stopped_by}; {run.total - len(run.reported)} tests did not run", file=out)
    wall = time.monotonic() - run.started
    in_tests = sum(run.times.values())
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"run_tests: {wall:.1f} s; {in_tests:.1f} s in the tests themselves over {len(run.retired)} workers "
          f"({in_tests / wall if wall else 0:.1f} at once on average); load average now {load}", file=out)
    line = f"wine: {passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line, flush=True)
    if run.stopped_by and run.stopped_by.startswith("interrupted"):
        return 130
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
