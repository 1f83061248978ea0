"""The platform's floor under Wine: tiny Win32 programs (bench/floor/, built by scripts/bench.sh with the recorder's
toolchain) that do the least of the recorder's work, run in the same harness, PulseAudio and latency as it; the time
from start to a window on the screen; and the table of the recorder's rows as ratios to their floors."""
import ctypes
import ctypes.util
import statistics
import time
from pathlib import Path

# Each floor program by its short name in the tables: (its .exe, what it is, whether it has a window, whether it
# plays the recording).
PROGRAMS = {
    "a": ("floorcap.exe", "bare capture loop", False, False),
    "b": ("floorcapwin.exe", "capture loop with a window and a message loop", True, False),
    "m": ("floormeter.exe", "the same with a level meter moved per block as the recorder's", True, False),
    "c": ("floorplay.exe", "bare DirectShow player", False, True),
    "c'": ("floorturn.exe", "player with the recordings window's turn, holding a stopped capture buffer", True, True),
    "w": ("floorwin.exe", "plain window program", True, False),
}
# The recorder's rows and the floors each is set against: the floor doing the same visible work first, then the bare
# ones. During a call the meter moves, so (m) is the call's floor and (b) the floor without the meter.
AGAINST = {
    "Auto, call of generated speech": ("m", "b", "a"),
    "Auto, call of a recorded voice": ("m", "b", "a"),
    "Stopped, quiet line": ("b", "a"),
    "playing a recording": ("c'", "c"),
}
BEFORE = "recorder before"
START = "start to main window"


def name(key):
    return f"floor ({key}): {PROGRAMS[key][1]}"


class _ClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class Screen:
    """The harness's X display, asked directly (no process per look) whether a program shows a window yet. Wine
    names each top-level X window's class after the program's .exe; the harness's windows are unmanaged, so a
    window counts from the moment it is mapped."""

    VIEWABLE = 2

    def __init__(self, display):
        x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_ClassHint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_Attributes)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window may go between the listing and the look at it (a program ending, the driver's own windows):
        # libX11's default handler would end this process at the BadWindow that follows.
        handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._ignore_errors = handler(lambda display, event: 0)
        x.XSetErrorHandler.argtypes = [handler]
        x.XSetErrorHandler(self._ignore_errors)
        self.x = x
        self.display = x.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open the X display {display}")
        self.root = x.XDefaultRootWindow(self.display)

    def shows(self, exe):
        x, root, parent = self.x, ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                            ctypes.byref(count)):
            return False
        try:
            for i in range(count.value):
                hint, attributes = _ClassHint(), _Attributes()
                if not x.XGetClassHint(self.display, children[i], ctypes.byref(hint)):
                    continue
                name = ctypes.string_at(hint.res_name) if hint.res_name else b""
                for text in (hint.res_name, hint.res_class):
                    if text:
                        x.XFree(text)
                ours = name.decode(errors="replace").lower() == exe.lower()
                if ours and x.XGetWindowAttributes(self.display, children[i], ctypes.byref(attributes)) and \
                        attributes.map_state == self.VIEWABLE:
                    return True
            return False
        finally:
            if children:
                x.XFree(children)

    def wait_shown(self, exe, since, timeout=20.0):
        """Seconds from `since` (time.monotonic()) until a window of that .exe is on the screen."""
        while not self.shows(exe):
            if time.monotonic() - since > timeout:
                raise RuntimeError(f"{exe} showed no window within {timeout:.0f} s")
            time.sleep(0.002)
        return time.monotonic() - since

    def close(self):
        if self.display:
            self.x.XCloseDisplay(self.display)
            self.display = None


def run(h, screen, key, measure, find_pids, recording=None, settle=3.0):
    """One floor program alone, started in a folder of its own with the harness's environment (its audio latency
    included); `measure(pids)` from `settle` s after its window showed (or after its start)."""
    exe, _, has_window, plays = PROGRAMS[key]
    files = {exe: h.build_dir / "bench" / "floor" / exe}
    args = ()
    if plays:
        files["recording.wav"] = recording
        args = ("recording.wav",)
    work = h.make_workdir(f"floor-{exe}-{time.monotonic_ns()}", files)
    started = time.monotonic()
    app = h.start(work / exe, work, args=args)
    try:
        if has_window:
            screen.wait_shown(exe, started)
        time.sleep(settle)
        pids = find_pids(exe, h.prefix)
        if not pids:
            raise RuntimeError(f"{exe} is not running; see {app.log}")
        return measure(pids)
    finally:
        if app.popen.poll() is not None:
            raise RuntimeError(f"{exe} stopped early (exit {app.popen.returncode}); see {app.log}")
        h.stop(app)


def start_time(h, screen, key="w"):
    """Seconds from start to the plain window program's window on the screen."""
    exe = PROGRAMS[key][0]
    work = h.make_workdir(f"floor-{exe}-{time.monotonic_ns()}", {exe: h.build_dir / "bench" / "floor" / exe})
    started = time.monotonic()
    app = h.start(work / exe, work)
    try:
        return screen.wait_shown(exe, started)
    finally:
        h.stop(app)


def _median(values):
    return statistics.median(values) if values else float("nan")


def _ratio(a, b):
    return f"{a / b:.2f}x" if b and a == a and b == b else "-"


def report(rows, starts, lever, audio=None):
    """The recorder with the run script's latency against its floors: ratios of the medians of the same run; a
    recorder measured as before (bench.py --before) in rows of its own beside it."""
    who = f"recorder, PULSE_LATENCY_MSEC={lever}"
    out = [f"\nThe recorder (PULSE_LATENCY_MSEC={lever}) against the floor programs in the same run: own process CPU "
           "% of one core and peak RSS, ratios of the medians"]
    for situation, text in (audio or {}).items():
        out.append(f"- {situation}: {text}")
    out.append("| situation | recorder % | floor | floor % | ratio | peak MB, recorder / floor |")
    out.append("|---|---|---|---|---|---|")
    for situation, keys in AGAINST.items():
        contenders = rows.get(situation, {})
        for recorder in (who, f"{BEFORE}, PULSE_LATENCY_MSEC={lever}"):
            if recorder not in contenders:
                continue
            mine = contenders[recorder]
            own, peak = _median([w.own for w in mine]), max(w.peak for w in mine)
            label = situation if recorder == who else f"{situation}, {BEFORE}"
            for key in keys:
                floor = contenders.get(name(key), [])
                if not floor:
                    continue
                floor_own, floor_peak = _median([w.own for w in floor]), max(w.peak for w in floor)
                out.append(f"| {label} | {own:.2f} ({' '.join('%.2f' % w.own for w in mine)}) | ({key}) "
                           f"{PROGRAMS[key][1]} | {floor_own:.2f} ({' '.join('%.2f' % w.own for w in floor)}) | "
                           f"{_ratio(own, floor_own)} | {peak:.0f} / {floor_peak:.0f} = {_ratio(peak, floor_peak)} |")
    mine, floor = starts.get(who, []), starts.get(name("w"), [])
    if mine and floor:
        out.append(f"| {START} (s) | {_median(mine):.3f} ({' '.join('%.2f' % s for s in mine)}) | (w) "
                   f"{PROGRAMS['w'][1]} | {_median(floor):.3f} ({' '.join('%.2f' % s for s in floor)}) | "
                   f"{_ratio(_median(mine), _median(floor))} | |")
    return "\n".join(out)
