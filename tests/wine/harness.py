"""Runs Win32 programs for real under Wine for the end-to-end tests: own Xvfb, own PulseAudio line, fresh prefix.

One Harness per test process (harness.shared()), many tests on it; the runner starts several such processes.
Everything it starts is ended when it closes, also on a failing or interrupted run (atexit and SIGTERM/SIGHUP).
Every wait is bounded and says what it waited for.

    h = harness.shared()                      # build folder from $CALLREC_WIN32_BUILD
    work = h.make_workdir("save", {"solmeto.exe": h.exe("solmeto.exe"), "setting.ini": ini_bytes})
    app = h.start(work / "solmeto.exe", work)  # audio=False: no audio server at all
    h.driver("wait-window", "ソルメト")
    h.feed(tone(2, 8000, 440))                 # into the "line", whose monitor is the default capture source
    box = h.answer_msgbox("yes")               # box.caption, box.text, box.buttons
    h.stop(app)                                # Stopped(exit_code, how="closed"|"killed"|"exited")

What Wine and PulseAudio do here that shapes it: a null sink sleeps up to 2 s when idle, so streams of zeros are
kept playing into the line and the output sink (captures then start within a device period or two of Start(),
playback is heard at once); with no window manager Wine waits 2 s at
every hide of a managed window, so windows are unmanaged (HKCU\Software\Wine\X11 Driver Managed=N); Wine's system
processes inherit the output of whatever wine command starts them, so wine commands write to files, not pipes.
Wine programs run with the PulseAudio client latency that the run script gives them (scripts/pulse_latency.py),
derived from the line's format, so what is tested is what runs.
"""

import array
import atexit
import math
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import pulse_latency  # noqa: E402

RATE = 8000
MAIN_CLASS = "ソルメト"
BUILD_ENV = "CALLREC_WIN32_BUILD"
TEMPLATE_ENV = "CALLREC_WINE_TEMPLATE"  # a prefix made by make_template, copied instead of booting a fresh one


class HarnessError(RuntimeError):
    """Something the harness waited for or ran did not happen; the message says what."""


class DriverError(HarnessError):
    def __init__(self, args, code, stdout, stderr):
        self.command, self.code, self.stdout, self.stderr = args, code, stdout, stderr
        super().__init__(f"driver {' '.join(args)} exited {code}: {stderr.strip() or stdout.strip()}")


# ---- test signals (signed 16-bit little-endian mono at 8000 Hz) ----

def silence(seconds):
    return bytes(2 * round(seconds * RATE))


def tone(seconds, amplitude, freq=440.0):
    n = round(seconds * RATE)
    a = array.array("h", (round(amplitude * math.sin(2 * math.pi * freq * i / RATE)) for i in range(n)))
    if sys.byteorder != "little":
        a.byteswap()
    return a.tobytes()


def speech(text, seconds=None, voice=None):
    """Says text with espeak-ng, at 8000 Hz mono; padded with silence or cut to `seconds` when given."""
    voice = voice or ("ja" if any(ord(c) > 127 for c in text) else "en")
    wav = _run(["espeak-ng", "-v", voice, "--stdout", text], timeout=60, what="espeak-ng").stdout
    raw = _run(["sox", "-t", "wav", "-", "-t", "raw", "-r", str(RATE), "-c", "1", "-e", "signed", "-b", "16",
                "-L", "-"], input=wav, timeout=60, what="sox resampling").stdout
    if seconds is not None:
        want = 2 * round(seconds * RATE)
        raw = raw[:want] + bytes(max(0, want - len(raw)))
    return raw


def peak(samples):
    a = array.array("h", samples[: len(samples) // 2 * 2])
    if sys.byteorder != "little":
        a.byteswap()
    return max((abs(v) for v in a), default=0)


def _run(cmd, timeout, what, env=None, input=None, cwd=None):
    try:
        r = subprocess.run(cmd, input=input, capture_output=True, timeout=timeout, env=env, cwd=cwd)
    except subprocess.TimeoutExpired:
        raise HarnessError(f"{what}: no end within {timeout} s ({' '.join(map(str, cmd))})") from None
    if r.returncode != 0:
        raise HarnessError(f"{what} failed with exit code {r.returncode}: "
                           f"{r.stderr.decode(errors='replace').strip()[-2000:]}")
    return r


def _run_to_files(cmd, timeout, what, env, cwd, logdir, stdin=subprocess.DEVNULL):
    """Runs a wine command with its output in files: Wine's system processes (services.exe, explorer.exe) that a
    command happens to start inherit its stdout and stderr and live on, so pipes would never reach end of file."""
    out, err = tempfile.TemporaryFile(dir=logdir), tempfile.TemporaryFile(dir=logdir)
    with out, err:
        p = subprocess.Popen(cmd, stdin=stdin, stdout=out, stderr=err, env=env, cwd=cwd, start_new_session=True)
        try:
            code = p.wait(timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(5)
            raise HarnessError(f"{what}: no end within {timeout} s ({' '.join(map(str, cmd))})") from None
        out.seek(0)
        err.seek(0)
        return code, out.read(), err.read()


def _wait_until(what, timeout, check, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() >= deadline:
            raise HarnessError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def _end(popen, grace=3.0):
    """Ends a process of the harness's own: SIGTERM, then SIGKILL; always reaps it."""
    if popen.poll() is not None:
        return popen.returncode
    try:
        popen.terminate()
        return popen.wait(grace)
    except subprocess.TimeoutExpired:
        popen.kill()
        return popen.wait(5)


def wine_env(prefix, base=None):
    """What every wine command here runs with: its own prefix, quiet, no Mono or Gecko prompts, code page 932."""
    e = dict(os.environ if base is None else base)
    e.update({"WINEPREFIX": str(prefix), "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=",
              "LANG": "ja_JP.UTF-8", "LC_ALL": "ja_JP.UTF-8"})
    return e


def boot_prefix(env, cwd, logdir):
    """Makes the fresh prefix of `env` (about 20 s) and waits until wineboot's processes are done."""
    for cmd, timeout, what in ((["wineboot", "-u"], 180, "wineboot -u (making the Wine prefix)"),
                               (["wineserver", "-w"], 120, "wineserver -w (waiting for wineboot's processes)")):
        code, out, err = _run_to_files(cmd, timeout, what, env, cwd, logdir)
        if code != 0:
            raise HarnessError(f"{what} failed with exit code {code}: {err.decode(errors='replace').strip()[-2000:]}")


def _set_up_prefix(env, cwd, logdir):
    """What every harness's prefix gets once booted: the PulseAudio driver and unmanaged windows."""
    for value, what in ((["Drivers", "Audio", "pulse"], "Audio=pulse"), (["X11 Driver", "Managed", "N"], "Managed=N")):
        key, name, data = value
        code, out, err = _run_to_files(["wine", "reg", "add", rf"HKCU\Software\Wine\{key}", "/v", name, "/d", data,
                                        "/f"], 60, f"wine reg add ({what})", env, cwd, logdir)
        if code != 0:
            raise HarnessError(f"wine reg add ({what}) failed with exit code {code}: "
                               f"{err.decode(errors='replace').strip()[-2000:]}")


def make_template(prefix, workdir):
    """Boots a prefix as every harness wants it (about 20 s), to be copied by harnesses instead of booting their
    own: Harness copies the prefix named by $CALLREC_WINE_TEMPLATE. Its home (see copy_prefix) and the logs are
    in workdir."""
    workdir = Path(workdir)
    home = workdir / "home"
    for d in (home, workdir / "logs"):
        d.mkdir(parents=True, exist_ok=True)
    (Path(prefix).parent / "made-with-home").write_text(str(home))
    env = wine_env(prefix, {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home)})
    boot_prefix(env, str(workdir), workdir / "logs")
    install_marlett(prefix)
    # Without a display: the registry only. The server saves it to the prefix's files as it exits.
    _set_up_prefix(env, str(workdir), workdir / "logs")
    code, out, err = _run_to_files(["wineserver", "-w"], 120, "wineserver -w (saving the template's registry)", env,
                                   str(workdir), workdir / "logs")
    end_prefix_processes(prefix)
    _remove_server_folder(prefix)


def _remove_server_folder(prefix):
    """Debian's Wine names the prefix's socket folder (/tmp/wine-XXXXXX) in the file "wineserver" of the prefix;
    once its server has ended nothing else uses it."""
    try:
        name = (Path(prefix) / "wineserver").read_text().strip()
    except OSError:
        return
    if name.startswith("wine-") and "/" not in name:
        shutil.rmtree(Path(tempfile.gettempdir()) / name, ignore_errors=True)


def copy_prefix(template, prefix, home):
    """A fresh prefix as a copy of a template (under a second for its 590 MB, from the page cache), as if booted
    with this HOME. The file naming the template's socket folder stays behind, so the copy's server makes a folder
    of its own."""
    r = subprocess.run(["cp", "-a", "--", str(template), str(prefix)], capture_output=True, timeout=300)
    if r.returncode != 0:
        raise HarnessError(f"copying the template prefix {template} failed: {r.stderr.decode(errors='replace')}")
    try:
        (Path(prefix) / "wineserver").unlink()
    except FileNotFoundError:
        pass
    # wineboot links the user's Desktop, Documents, ... to $HOME (its XDG folders when there are any): the
    # template's home, which the file dialogs would open on.
    old_home = (Path(template).parent / "made-with-home").read_text()
    for link in (Path(prefix) / "drive_c" / "users").glob("*/*"):
        if link.is_symlink():
            target = os.readlink(link)
            if target == old_home or target.startswith(old_home + "/"):
                link.unlink()
                link.symlink_to(str(home) + target[len(old_home):])


def prefix_processes(prefix):
    """The ids of the processes that run with this Wine prefix."""
    mark = f"WINEPREFIX={prefix}".encode()
    found = []
    for d in Path("/proc").iterdir():
        if not d.name.isdigit() or int(d.name) == os.getpid():
            continue
        try:
            if mark in (d / "environ").read_bytes().split(b"\0"):
                found.append(int(d.name))
        except OSError:
            continue
    return found


def end_prefix_processes(prefix):
    """Kills the Wine processes of a prefix that outlived their server (seen when a server dies first)."""
    for _ in range(2):
        found = prefix_processes(prefix)
        for pid in found:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if not found:
            return
        time.sleep(0.5)


def install_marlett(prefix):
    """Debian's Wine looks for its own fonts beside the system's (/usr/share/fonts), not where fonts-wine puts them
    (/usr/share/wine/fonts); without Marlett the title-bar buttons that Wine draws itself (no window manager) read
    "0 1 r". A font in the prefix's Fonts folder is found by every program started afterwards."""
    font = Path("/usr/share/wine/fonts/marlett.ttf")
    fonts = Path(prefix) / "drive_c" / "windows" / "Fonts"
    if font.is_file() and fonts.is_dir() and not (fonts / font.name).exists():
        shutil.copyfile(font, fonts / font.name)


def wine_path(path):
    """Windows form of a Linux path: Wine maps the Linux root to Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


class MsgBox:
    """A message box as the driver read it: caption, text (real newlines), button ids (1 OK, 6 Yes, 7 No), and its
    owner window as (class, caption), or None when it has no owner."""

    def __init__(self, out):
        lines = out.split("\n")
        if len(lines) < 4:
            raise HarnessError(f"driver printed no message box: {out!r}")
        self.caption = lines[0]
        self.text = _unescape(lines[1])
        self.buttons = [int(b) for b in lines[2].split()]
        owner = lines[3].split("\t", 1)
        self.owner = None if owner == ["-"] else (owner[0], _unescape(owner[1]) if len(owner) > 1 else "")

    def __repr__(self):
        return f"MsgBox(caption={self.caption!r}, text={self.text!r}, buttons={self.buttons}, owner={self.owner!r})"


def _unescape(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            out.append({"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}.get(s[i + 1], s[i + 1]))
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


class Process:
    """A program started under Wine by Harness.start."""

    def __init__(self, popen, exe, workdir, log, tag):
        self.popen, self.exe, self.workdir, self.log, self.tag = popen, Path(exe), Path(workdir), Path(log), tag
        self.pid = popen.pid  # the Linux pid; Wine's loader execs in place, so it is the Windows process itself

    def running(self):
        return self.popen.poll() is None

    @property
    def returncode(self):
        return self.popen.poll()

    def wait(self, timeout):
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"{self.exe.name} still running after {timeout} s") from None

    def output(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def __repr__(self):
        return f"Process({self.exe.name}, pid={self.pid}, returncode={self.returncode})"


class Stopped:
    def __init__(self, exit_code, how):
        self.exit_code, self.how = exit_code, how  # how: "exited" before stop, "closed" by WM_CLOSE, "killed"

    def __repr__(self):
        return f"Stopped(exit_code={self.exit_code}, how={self.how!r})"


class Feed:
    """Samples being played into a sink; wait() blocks until pacat has drained them (played them out)."""

    def __init__(self, popen, samples, errors):
        self.popen, self.errors = popen, errors
        self.seconds = len(samples) / 2 / RATE
        self.started_at = time.time()  # wall clock, as the capture probe prints it
        self.ended_at = None
        self._thread = threading.Thread(target=self._play, args=(samples,), daemon=True)
        self._thread.start()

    def _play(self, samples):
        try:
            self.popen.stdin.write(samples)
            self.popen.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        self.popen.wait()
        self.ended_at = time.time()

    def wait(self, timeout=None):
        timeout = self.seconds + 10 if timeout is None else timeout
        self._thread.join(timeout)
        if self._thread.is_alive():
            _end(self.popen)
            raise HarnessError(f"feeding {self.seconds:.1f} s of samples did not end within {timeout} s")
        if self.popen.returncode != 0:
            self.errors.seek(0)
            raise HarnessError(f"pacat failed ({self.popen.returncode}): {self.errors.read().decode(errors='replace')}")
        return self


class ProbeRun:
    """capture_probe.exe recording under Wine; finish() gives its blocks (time, peak, half) and raw samples."""

    def __init__(self, proc, raw_path, seconds):
        self.proc, self.raw_path, self.seconds = proc, Path(raw_path), seconds
        self.start_time = self.hresult = None
        self.blocks = []

    def wait_started(self, timeout=30):
        """Waits until the probe has called Start() on its capture buffer; gives that (wall clock) time."""
        def started():
            self._parse()
            if self.hresult is not None or not self.proc.running() and self.start_time is None:
                raise HarnessError(f"capture probe failed before Start(): {self.proc.output().strip()}")
            return self.start_time
        return _wait_until("the capture probe to start capturing", timeout, started, 0.02)

    def finish(self, timeout=None):
        self.proc.wait(self.seconds + 20 if timeout is None else timeout)
        self._parse()
        return self

    @property
    def samples(self):
        return self.raw_path.read_bytes() if self.raw_path.exists() else b""

    def _parse(self):
        self.blocks = []
        for line in self.proc.output().splitlines():
            f = line.split()
            if f[:1] == ["start"]:
                self.start_time = float(f[1])
            elif f[:1] == ["block"]:
                self.blocks.append({"event": int(f[3]), "half": int(f[5]), "time": float(f[7]), "peak": int(f[9]),
                                    "capture": int(f[11]), "read": int(f[13])})
            elif "failed: hr=" in line:
                self.hresult = int(line.rsplit("hr=", 1)[1], 16)


class Harness:
    def __init__(self, build_dir=None, keep_temp=None, line_rate=RATE, line_channels=1, keep_speaker_awake=True,
                 keep_line_awake=True, screen="1024x768", speaker=True):
        build_dir = build_dir or os.environ.get(BUILD_ENV)
        if not build_dir:
            raise HarnessError(f"no build folder: pass it or set {BUILD_ENV}")
        self.build_dir = Path(build_dir).resolve()
        self.keep_temp = os.environ.get("CALLREC_WINE_KEEP") == "1" if keep_temp is None else keep_temp
        self.tmp = None
        self.display = None
        self.timings = {}
        # The line's own format: the recorder captures 8000 Hz mono from it whatever it is, resampled by the server.
        self.line_rate, self.line_channels = line_rate, line_channels
        # The output sink kept awake as a sound card's is (see _start_pulse); the benchmark leaves it idle, as a
        # desktop's sink with no other stream runs at the latency its one player asks for.
        self.keep_speaker_awake = keep_speaker_awake
        # False leaves the line idle between feeds, as a real sound card's input never is but an idle null sink is:
        # its monitor then delivers late and in bursts, which a recorder must survive (see _start_pulse).
        self.keep_line_awake = keep_line_awake
        # Xvfb's screen: a larger one holds the windows of a high DPI.
        self.screen_size = screen
        # False: the line is the server's only sink and source, as on a PC whose one input is a USB adapter, so that
        # taking it away leaves a capture stream nowhere to go (with a speaker its monitor would take the stream).
        self.speaker = speaker
        # PULSE_LATENCY_MSEC of the Wine programs, set once the line is up; None runs them without it.
        self.pulse_latency = None
        self._xvfb = self._pulse = self._wineserver = self._line_keeper = self._speaker_keeper = None
        self._processes = []
        self._feeds = []
        self._lock = threading.Lock()
        self._closed = False
        self._count = 0

    # ---- bring-up ----

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()

    def open(self):
        atexit.register(self.close)
        self._install_signal_handlers()
        try:
            self.tmp = Path(tempfile.mkdtemp(prefix="callrec-wine-"))
            for d in ("home", "xdg", "pulse", "logs", "work"):
                (self.tmp / d).mkdir(mode=0o700)
            self._timed("xvfb", self._start_xvfb)
            self._timed("pulseaudio", self._start_pulse)
            self._timed("prefix", self._make_prefix)
        except BaseException:
            self.close()
            raise
        return self

    def _timed(self, name, step):
        t = time.monotonic()
        step()
        self.timings[name] = time.monotonic() - t

    def _spawn(self, name, cmd, **kwargs):
        """Starts a helper of the harness's own, its output in logs/<name>.log, in a session of its own."""
        with open(self.tmp / "logs" / f"{name}.log", "ab") as log:
            return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                    start_new_session=True, **kwargs)

    def _start_xvfb(self):
        r, w = os.pipe()
        try:
            self._xvfb = self._spawn(
                "xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{self.screen_size}x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(w,))
            os.close(w)
            w = None
            got, deadline = b"", time.monotonic() + 15
            while not got.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([r], [], [], left)[0]:
                    raise HarnessError("timed out after 15 s waiting for Xvfb to report its display number")
                chunk = os.read(r, 64)
                if not chunk:
                    raise HarnessError(f"Xvfb exited before reporting its display: {self._tail('xvfb')}")
                got += chunk
            self.display = ":" + got.decode().strip()
        finally:
            os.close(r)
            if w is not None:
                os.close(w)

    def _pulse_env(self, socket):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.tmp / "home"),
                "XDG_RUNTIME_DIR": str(self.tmp / "xdg"), "PULSE_SERVER": f"unix:{socket}",
                "PULSE_CLIENTCONFIG": str(self.tmp / "pulse" / "client.conf")}

    def _line_sink(self):
        return (f"module-null-sink sink_name=line rate={self.line_rate} channels={self.line_channels} format=s16le "
                "sink_properties=device.description=line")

    def _start_pulse(self):
        d = self.tmp / "pulse"
        self.pulse_socket = d / "native"
        (d / "client.conf").write_text("autospawn = no\n")
        speaker = ("load-module module-null-sink sink_name=speaker sink_properties=device.description=speaker\n"
                   "set-default-sink speaker\n") if self.speaker else ""
        (d / "server.pa").write_text(
            f"load-module module-native-protocol-unix socket={self.pulse_socket} auth-anonymous=1\n"
            # The line is the recorder's microphone: whatever is played into it comes out of its clocked monitor,
            # silence when nothing plays. 8000 Hz mono like the capture by default, so nothing is resampled.
            f"load-module {self._line_sink()}\n"
            f"{speaker}"
            "set-default-source line.monitor\n")
        self._pulse = self._spawn(
            "pulseaudio", ["pulseaudio", "-n", "-F", str(d / "server.pa"), "--exit-idle-time=-1", "--daemonize=no",
                           "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr"],
            env=self._pulse_env(self.pulse_socket))

        def ready():
            if self._pulse.poll() is not None:
                raise HarnessError(f"pulseaudio exited ({self._pulse.returncode}): {self._tail('pulseaudio')}")
            if not self.pulse_socket.exists():
                return None
            r = subprocess.run(["pactl", "get-default-source"], capture_output=True, timeout=10,
                               env=self._pulse_env(self.pulse_socket))
            return r.returncode == 0 and r.stdout.decode().strip()

        source = _wait_until("pulseaudio to answer on its socket", 15, ready, 0.1)
        if source != "line.monitor":
            raise HarnessError(f"default source is {source!r}, not line.monitor")
        self.pulse_latency = pulse_latency.for_default_source(self._pulse_env(self.pulse_socket))
        # An idle null sink sleeps up to 2 s between wake-ups, so a new stream (a feed, Wine's capture) would start
        # up to 2 s late, by chance. A low-latency stream of zeros kept playing into the line keeps it awake;
        # mixed with a feed it adds nothing.
        self._keep_line_awake()
        # The same for the output sink, which a sound card's never does: with the run script's audio latency, a
        # playback resumed after a pause otherwise reached the sink's monitor only when the idle sink woke, 1.2 s on.
        if self.keep_speaker_awake and self.speaker:
            self._speaker_keeper = self._spawn(
                "speaker-keeper", ["pacat", "--playback", "--device=speaker", "--format=s16le", f"--rate={RATE}",
                                   "--channels=1", "--raw", "--latency-msec=20", "/dev/zero"],
                env=self._pulse_env(self.pulse_socket))

    def _keep_line_awake(self):
        if self.keep_line_awake:
            self._line_keeper = self._spawn(
                "line-keeper", ["pacat", "--playback", "--device=line", "--format=s16le", f"--rate={RATE}",
                                "--channels=1", "--raw", "--latency-msec=20", "/dev/zero"],
                env=self._pulse_env(self.pulse_socket))

    def _make_prefix(self):
        self.prefix = self.tmp / "prefix"
        env = self.env()
        template = os.environ.get(TEMPLATE_ENV)
        t = time.monotonic()
        if template:
            copy_prefix(template, self.prefix, self.tmp / "home")
            self.timings["prefix copy"] = time.monotonic() - t
        else:
            boot_prefix(env, str(self.tmp), self.tmp / "logs")
            self.timings["wineboot"] = time.monotonic() - t
            install_marlett(self.prefix)
        # A server of our own that never idles out, so Wine's system processes stay up between driver runs
        # instead of starting again for each (about a second each time).
        self._wineserver = self._spawn("wineserver", ["wineserver", "-f", "-p"], env=env)
        # Debian's wineserver keeps its socket in a fresh /tmp/wine-XXXXXX/server-<dev>-<inode>; it works there.
        def server_dir():
            if self._wineserver.poll() is not None:
                return True
            try:
                d = Path(os.readlink(f"/proc/{self._wineserver.pid}/cwd"))
            except OSError:
                return None
            return d.name.startswith("server-") and (d / "socket").exists() and d

        self._server_dir = _wait_until("the persistent wineserver's socket", 15, server_dir, 0.05)
        if self._wineserver.poll() is not None:
            raise HarnessError(f"wineserver -f -p exited ({self._wineserver.returncode}): {self._tail('wineserver')}")
        # With no window manager on the Xvfb, Wine waits 2 s for one at every hide of a managed window (a message
        # box being answered, a window closing). Unmanaged windows skip that, and Wine draws their frames itself.
        # A template has both already.
        if not template:
            _set_up_prefix(self.env(), str(self.tmp), self.tmp / "logs")
        # The first window enumeration starts the desktop (explorer.exe); let that happen here, not in a test.
        t = time.monotonic()
        self.driver("list-windows", timeout=60)
        self.timings["first driver run"] = time.monotonic() - t

    def _wine(self, cmd, timeout, what, audio=True):
        code, out, err = _run_to_files(cmd, timeout, what, self.env(audio), str(self.tmp), self.tmp / "logs")
        if code != 0:
            raise HarnessError(f"{what} failed with exit code {code}: {err.decode(errors='replace').strip()[-2000:]}")
        return out

    def set_dpi(self, dpi):
        r"""The display's DPI (100 % is 96) for the programs started from now on: Wine 8 reads LogPixels of
        HKCU\Control Panel\Desktop when a process starts, as Windows does at sign-in."""
        self._wine(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                    str(dpi), "/f"], 60, f"wine reg add (LogPixels={dpi})", audio=False)

    def set_managed_windows(self, managed):
        r"""Whether the programs started from now on get managed windows (HKCU\Software\Wine\X11 Driver Managed).
        With no window manager on the Xvfb, Wine then waits 2 s at every hide of one, in the thread that hides it."""
        self._wine(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d",
                    "Y" if managed else "N", "/f"], 60, f"wine reg add (Managed={'Y' if managed else 'N'})", audio=False)

    def _tail(self, name):
        p = self.tmp / "logs" / f"{name}.log"
        return p.read_text(errors="replace")[-2000:] if p.exists() else "(no log)"

    # ---- environment and files ----

    def env(self, audio=True):
        """Environment for a wine process; audio=False leaves it no audio server to find at all."""
        socket = self.pulse_socket if audio else self.tmp / "pulse" / "no-server-here"
        e = wine_env(self.prefix, self._pulse_env(socket))
        e["DISPLAY"] = self.display
        if self.pulse_latency is not None:
            e["PULSE_LATENCY_MSEC"] = str(self.pulse_latency)
        return e

    def capture_period(self):
        """Seconds of sound Wine hands to DirectSound capture at a time, with this harness's line and latency."""
        if self.pulse_latency is None:
            return 0.010
        return pulse_latency.period_s(self.pulse_latency, self.line_rate, self.line_channels)

    def exe(self, name):
        """A program of the build folder, found at its top, in tests/wine, or anywhere below."""
        for p in (self.build_dir / name, self.build_dir / "tests" / "wine" / name):
            if p.is_file():
                return p
        found = sorted(p for p in self.build_dir.rglob(name) if "CMakeFiles" not in p.parts)
        if not found:
            raise HarnessError(f"{name} is not in the build folder {self.build_dir} (built?)")
        return found[0]

    def make_workdir(self, name, files=None):
        """A fresh folder holding the given files: name -> bytes, or name -> path of a file to copy."""
        d = self.tmp / "work" / name
        if d.exists():
            raise HarnessError(f"work folder {name!r} was already made in this run")
        d.mkdir(parents=True)
        for fname, content in (files or {}).items():
            target = d / fname
            target.parent.mkdir(parents=True, exist_ok=True)
            if isinstance(content, (bytes, bytearray)):
                target.write_bytes(content)
            else:
                shutil.copyfile(content, target)
        return d

    # ---- programs ----

    def start(self, exe_path, workdir, audio=True, args=(), locale=None, dll_overrides=None):
        """Starts a program under Wine; `locale` (a Linux locale name) replaces the Japanese one for it alone;
        `dll_overrides` (as "dsound=n,b") is added to the harness's WINEDLLOVERRIDES for it alone."""
        exe_path = Path(exe_path).resolve()
        if not exe_path.is_file():
            raise HarnessError(f"no program at {exe_path}")
        with self._lock:
            self._count += 1
            tag = str(self._count)
        log = self.tmp / "logs" / f"{int(tag):03d}-{exe_path.stem}.log"
        with open(log, "wb") as out:
            # The tag lets the driver find this very process among others of the same exe (see stop).
            env = {**self.env(audio), "CALLREC_HARNESS_ID": tag}
            if locale:
                env.update(LANG=locale, LC_ALL=locale)
            if dll_overrides:
                env["WINEDLLOVERRIDES"] += ";" + dll_overrides
            popen = subprocess.Popen(["wine", str(exe_path), *map(str, args)], cwd=str(workdir),
                                     env=env, stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        p = Process(popen, exe_path, workdir, log, tag)
        self._processes.append(p)
        return p

    def stop(self, proc, timeout=10):
        """Ends a started program: WM_CLOSE to its windows, then a kill after `timeout` s; gives its exit code."""
        if proc.popen.poll() is not None:
            return Stopped(proc.popen.returncode, "exited")
        try:
            posted = int(self.driver("close", "--tag", proc.tag, timeout=30).strip() or 0)
        except DriverError:
            posted = 0
        if posted:
            try:
                return Stopped(proc.popen.wait(timeout), "closed")
            except subprocess.TimeoutExpired:
                pass
        if proc.popen.poll() is not None:
            return Stopped(proc.popen.returncode, "exited")
        proc.popen.kill()
        try:
            return Stopped(proc.popen.wait(10), "killed")
        except subprocess.TimeoutExpired:
            raise HarnessError(f"{proc.exe.name} (pid {proc.pid}) did not die within 10 s of SIGKILL") from None

    def start_probe(self, seconds, audio=True):
        """Starts capture_probe.exe recording `seconds` from the default capture device, in a folder of its own."""
        with self._lock:
            self._count += 1
            name = f"probe-{self._count}"
        work = self.make_workdir(name, {"capture_probe.exe": self.exe("capture_probe.exe")})
        proc = self.start(work / "capture_probe.exe", work, audio=audio, args=("capture.raw", seconds))
        return ProbeRun(proc, work / "capture.raw", seconds)

    def driver(self, *args, timeout=30):
        """Runs driver.exe with these arguments; its stdout (UTF-8), or DriverError with its stderr."""
        args = [str(a) for a in args]
        cmd = ["wine", str(self.exe("driver.exe")), *args]
        code, out, err = _run_to_files(cmd, timeout, f"driver {' '.join(args)}", self.env(), str(self.tmp),
                                       self.tmp / "logs")
        out, err = out.decode("utf-8", errors="replace"), err.decode("utf-8", errors="replace")
        if code != 0:
            raise DriverError(args, code, out, err)
        return out

    def wait_msgbox(self, timeout_ms=10000):
        return MsgBox(self.driver("wait-msgbox", "--timeout", timeout_ms, timeout=timeout_ms / 1000 + 30))

    def answer_msgbox(self, answer, timeout_ms=10000):
        return MsgBox(self.driver("answer-msgbox", answer, "--timeout", timeout_ms, timeout=timeout_ms / 1000 + 30))

    def get_text(self, control_id, cls=MAIN_CLASS):
        out = self.driver("get-text", control_id, "--class", cls)
        return out[:-1] if out.endswith("\n") else out

    def combo(self, control_id, cls=MAIN_CLASS):
        """A combo box as the driver read it: (selected index or -1, [items])."""
        lines = self.driver("combo", control_id, "--class", cls).split("\n")
        return int(lines[0]), [_unescape(t) for t in lines[1:-1]]

    # ---- sound ----

    def feed_async(self, samples, sink="line"):
        """Starts playing s16le mono 8000 Hz samples into a sink, at the real-time pace of the sink's clock."""
        errors = tempfile.TemporaryFile(dir=self.tmp / "logs")
        popen = subprocess.Popen(
            ["pacat", "--playback", f"--device={sink}", "--format=s16le", f"--rate={RATE}", "--channels=1",
             "--raw", "--latency-msec=50"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=errors,
            env=self._pulse_env(self.pulse_socket), start_new_session=True)
        f = Feed(popen, samples, errors)
        self._feeds.append(f)
        return f

    def feed(self, samples, sink="line"):
        return self.feed_async(samples, sink).wait()

    def record(self, seconds, source="speaker.monitor"):
        """Records s16le mono 8000 Hz from a source for `seconds` (e.g. what a program plays to the speaker)."""
        want = 2 * round(seconds * RATE)
        popen = subprocess.Popen(
            ["parec", f"--device={source}", "--format=s16le", f"--rate={RATE}", "--channels=1", "--raw",
             "--latency-msec=50"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self._pulse_env(self.pulse_socket),
            start_new_session=True)
        data, deadline = b"", time.monotonic() + seconds + 10
        try:
            while len(data) < want:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([popen.stdout], [], [], left)[0]:
                    raise HarnessError(f"recording {seconds} s from {source}: only {len(data)} bytes in time")
                chunk = os.read(popen.stdout.fileno(), want - len(data))
                if not chunk:
                    raise HarnessError(f"parec from {source} ended after {len(data)} bytes")
                data += chunk
        finally:
            _end(popen)
            popen.stdout.close()
        return data

    def take_audio_server_away(self):
        """Kills this harness's PulseAudio server (and the stream keeping its line awake), as an unplugged capture
        device would vanish. For a harness of its own: nothing of it can be fed or recorded afterwards."""
        for popen in (self._line_keeper, self._speaker_keeper, self._pulse):
            if popen is not None and popen.poll() is None:
                popen.kill()
                popen.wait(10)

    def audio_server_gone(self):
        """Why this harness's PulseAudio server is no longer running ("" while it runs): its exit code and log's end."""
        if self._pulse is None or self._pulse.poll() is None:
            return ""
        return f"pulseaudio exited ({self._pulse.returncode}): {self._tail('pulseaudio')}"

    def bring_audio_server_back(self):
        """Starts this harness's PulseAudio server again after take_audio_server_away: the same line, kept awake."""
        try:
            self.pulse_socket.unlink()  # a killed server leaves its socket behind
        except FileNotFoundError:
            pass
        self._start_pulse()

    def capture_streams(self):
        """How many capture streams the server has now (the recorder's, once it has opened its device)."""
        r = subprocess.run(["pactl", "list", "short", "source-outputs"], capture_output=True, timeout=10,
                           env=self._pulse_env(self.pulse_socket))
        return len(r.stdout.decode().splitlines()) if r.returncode == 0 else 0

    def _line_module(self):
        out = subprocess.run(["pactl", "list", "short", "modules"], capture_output=True, timeout=10,
                             env=self._pulse_env(self.pulse_socket)).stdout.decode()
        for line in out.splitlines():
            fields = line.split("\t")
            if len(fields) > 2 and fields[1] == "module-null-sink" and "sink_name=line " in fields[2] + " ":
                return fields[0]
        return None

    def _wait_for_line_module(self, seconds):
        end = time.monotonic() + seconds
        while True:
            if self._line_module() is not None:
                return True
            if time.monotonic() >= end:
                return False
            time.sleep(0.1)

    def line_loaded(self):
        """True while the line's sink is loaded in the running server."""
        return self._line_module() is not None

    def remove_line(self):
        """Takes the line's source away from a running server (a USB adapter pulled out), with what kept it awake."""
        for popen in (self._line_keeper,):
            if popen is not None and popen.poll() is None:
                popen.kill()
                popen.wait(10)
        # The server may still be settling a load of a moment ago (a flapping line): look again for a while.
        self._wait_for_line_module(2.0)
        module = self._line_module()
        if module is None:
            modules = subprocess.run(["pactl", "list", "short", "modules"], capture_output=True, timeout=10,
                                     env=self._pulse_env(self.pulse_socket))
            raise HarnessError(f"the line's null sink is not loaded: {modules.stdout.decode()!r} "
                               f"{modules.stderr.decode()!r}")
        _run(["pactl", "unload-module", module], 10, "pactl unload-module (the line)", env=self._pulse_env(self.pulse_socket))

    def restore_line(self):
        """Puts the line back after remove_line (the adapter plugged in again): the default source again, kept awake."""
        env = self._pulse_env(self.pulse_socket)
        # A load that comes right after the unload may be lost while the server is still tearing the old sink down
        # (seen with a line flapping every second or two): load until the server lists it.
        for _ in range(5):
            _run(["pactl", "load-module", *self._line_sink().split(" ", 1)[0:1], *self._line_sink().split(" ")[1:]],
                 10, "pactl load-module (the line)", env=env)
            if self._wait_for_line_module(1.0):
                break
        _run(["pactl", "set-default-source", "line.monitor"], 10, "pactl set-default-source", env=env)
        self._keep_line_awake()

    tone = staticmethod(tone)
    silence = staticmethod(silence)
    speech = staticmethod(speech)

    # ---- screen ----

    def screenshot(self, path):
        _run(["import", "-display", self.display, "-window", "root", str(path)], 30, "screenshot (import)",
             env={**self._pulse_env(self.pulse_socket), "DISPLAY": self.display})
        return Path(path)

    # ---- shutdown ----

    def close(self):
        with self._lock:
            if self._closed:
                return
            self._closed = True
        for f in self._feeds:
            _end(f.popen, 1)
            f.errors.close()
        for p in self._processes:
            if p.popen.poll() is None:
                p.popen.kill()
                try:
                    p.popen.wait(5)
                except subprocess.TimeoutExpired:
                    pass
        if self.tmp and getattr(self, "prefix", None) and self.prefix.exists():
            try:
                subprocess.run(["wineserver", "-k"], env=self.env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
            except subprocess.TimeoutExpired:
                pass
        for popen in (self._wineserver, self._line_keeper, self._speaker_keeper, self._pulse, self._xvfb):
            if popen is not None:
                _end(popen)
        if getattr(self, "prefix", None):
            self._kill_leftovers()
        server_dir = getattr(self, "_server_dir", None)
        if isinstance(server_dir, Path) and server_dir.parent.name.startswith("wine-"):
            shutil.rmtree(server_dir, ignore_errors=True)
            try:
                server_dir.parent.rmdir()
            except OSError:
                pass
        if self.tmp and not self.keep_temp:
            shutil.rmtree(self.tmp, ignore_errors=True)
        elif self.tmp:
            print(f"harness: kept {self.tmp}", file=sys.stderr)

    def _kill_leftovers(self):
        end_prefix_processes(self.prefix)

    def _install_signal_handlers(self):
        if threading.current_thread() is not threading.main_thread():
            return

        def handler(signum, frame):
            self.close()
            signal.signal(signum, signal.SIG_DFL)
            os.kill(os.getpid(), signum)

        for sig in (signal.SIGTERM, signal.SIGHUP):
            if signal.getsignal(sig) in (signal.SIG_DFL, None):
                signal.signal(sig, handler)


def real_time(test_method):
    """Marks a test whose outcome hangs on real-time pace (as a class does with `real_time = True`): the runner gives
    it cores of its own (tests/wine/run_tests.py)."""
    test_method.real_time = True
    return test_method


_shared = None


def shared():
    """The one Harness of this run, brought up on first use; closed at exit."""
    global _shared
    if _shared is None:
        _shared = Harness().open()
    return _shared


def close_shared():
    global _shared
    if _shared is not None:
        _shared.close()
        _shared = None
