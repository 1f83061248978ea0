"""A time-coded feed and the checker that places every stretch of a recording of it back in the feed.

Each half second of the feed is a tone of its own frequency (CODES, cycling every CYCLE_S), so any piece of a
recording tells which half second of the feed it came from. `place` finds where the recording's tone changes and
turns each change into the feed time it stands for; a stretch is a run of the recording whose feed time keeps
step with it. A gap, a repeat or a reorder starts a new stretch; a half second heard for longer than it lasts is
a repeat too. Works on 8000 Hz and 4000 Hz recordings (WAV samples or decoded MP3); placement is unambiguous
for jumps of less than half a cycle either way.

    samples = time_coded.feed(40.0)
    ...record it...
    stretches = time_coded.place(wav.samples, wav.rate)
    problems = time_coded.problems(stretches, gaps=1)   # [] when the feed is there once, in order, one cut
"""
import array
import math
import sys

RATE = 8000
SEGMENT_S = 0.5
CODES = [300 + 20 * i for i in range(50)]   # Hz; below what an 8 kbps MP3 keeps and a 4000 Hz file can hold
CYCLE_S = SEGMENT_S * len(CODES)
WINDOW_S = 0.125
HOP_S = 0.03125
TOLERANCE_S = 0.08   # where a change of tone is found, about half a window either way


def feed(seconds, amplitude=12000):
    """s16le mono 8000 Hz: segment k (k * 0.5 s onwards) is a tone of CODES[k % len(CODES)], phase continuous."""
    n = round(seconds * RATE)
    per_segment = round(SEGMENT_S * RATE)
    out = array.array("h", bytes(2 * n))
    phase = 0.0
    for i in range(n):
        f = CODES[(i // per_segment) % len(CODES)]
        out[i] = round(amplitude * math.sin(phase))
        phase += 2 * math.pi * f / RATE
    if sys.byteorder != "little":
        out.byteswap()
    return out.tobytes()


def _code_of(window, rate):
    """The code whose tone holds at least half of the window's energy, or None (quiet, or two tones mixed)."""
    energy = sum(v * v for v in window)
    n = len(window)
    if energy < n * 200.0 ** 2:
        return None
    # Zero crossings give a rough frequency; the Goertzel power of the codes near it decides.
    crossings = sum(1 for a, b in zip(window, window[1:]) if (a < 0) != (b < 0))
    rough = crossings * rate / (2 * n)
    best, best_power = None, 0.0
    for c, f in enumerate(CODES):
        if abs(f - rough) > 150:
            continue
        w = 2 * math.pi * f / rate
        coeff = 2 * math.cos(w)
        s1 = s2 = 0.0
        for v in window:
            s1, s2 = v + coeff * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - coeff * s1 * s2
        if power > best_power:
            best, best_power = c, power
    # A pure tone gives power = energy * n / 2.
    return best if best is not None and best_power >= 0.5 * energy * n / 2 else None


def _runs(samples, rate):
    """[code, first window start, last window end] of each run of windows that heard the same code."""
    n, hop = round(WINDOW_S * rate), round(HOP_S * rate)
    runs, open_run = [], False
    for start in range(0, len(samples) - n + 1, hop):
        code = _code_of(samples[start:start + n], rate)
        if code is None:
            open_run = False   # a quiet or mixed window ends the run
        elif open_run and runs[-1][0] == code:
            runs[-1][2] = (start + n) / rate
        else:
            runs.append([code, start / rate, (start + n) / rate])
            open_run = True
    return runs


class Stretch:
    """A stretch of the recording (rec_start..rec_end, seconds) that is the feed from feed_start to feed_end;
    `runs` are its (segment, rec_start, rec_end) as heard."""

    def __init__(self, offset, runs):
        self.offset, self.runs = offset, runs   # offset: feed time minus recording time

    rec_start = property(lambda self: self.runs[0][1])
    rec_end = property(lambda self: self.runs[-1][2])
    feed_start = property(lambda self: self.rec_start + self.offset)
    feed_end = property(lambda self: self.rec_end + self.offset)

    def __repr__(self):
        return (f"rec {self.rec_start:.2f}-{self.rec_end:.2f} s = feed {self.feed_start:.2f}-{self.feed_end:.2f} s"
                f" (segments {self.runs[0][0]}..{self.runs[-1][0]})")


# How far past a change of tone a window can still be heard as one code (half its energy from the other tone).
_EDGE_S = WINDOW_S * (1 - math.sqrt(0.5))


def place(samples, rate, first_segment=0):
    """The stretches of a recording (array of samples at `rate`) in the feed, in recording order. The first tone
    heard is taken as the segment nearest to `first_segment` with its code."""
    runs = _runs(samples, rate)
    cycle = len(CODES)
    # Unwrap the cycling codes: each run is the segment with its code nearest to the one after the previous run.
    heard, expected = [], first_segment
    for code, a, b in runs:
        k = expected + (code - expected) % cycle
        if k - expected > cycle // 2:
            k -= cycle
        if heard and heard[-1][0] == k and b - heard[-1][1] <= SEGMENT_S + 2 * _EDGE_S:
            heard[-1][2] = b   # one half second, broken by a window that heard noise
        else:
            heard.append([k, a, b])
        expected = k + 1

    def change(i):
        """The recording time where run i-1 turned into run i, when run i is the next segment and follows on."""
        if i <= 0 or i >= len(heard) or heard[i - 1][0] != heard[i][0] - 1:
            return None
        if abs(heard[i][1] - heard[i - 1][2]) > WINDOW_S:
            return None
        return (heard[i - 1][2] + heard[i][1]) / 2

    stretches = []
    for i, (k, a, b) in enumerate(heard):
        at = change(i)
        if at is not None and stretches:
            offset = k * SEGMENT_S - at
            if abs(offset - stretches[-1].offset) <= TOLERANCE_S:
                stretches[-1].runs.append((k, a, b))
                continue
        if at is not None:
            offset = k * SEGMENT_S - at
        elif change(i + 1) is not None:
            offset = (k + 1) * SEGMENT_S - change(i + 1)
        else:
            # A lone piece: only known to lie inside segment k; taken as its end.
            offset = (k + 1) * SEGMENT_S - (b - _EDGE_S)
        stretches.append(Stretch(offset, [(k, a, b)]))
    return stretches


def problems(stretches, gaps=0):
    """What is wrong with the stretches of a recording that should hold the feed once, in order, with exactly
    `gaps` cuts (feed missing from the recording): repeats, reorders, a half second heard for longer than it
    lasts, something else between two stretches, a wrong number of cuts. Empty when all is well. Where the
    recording starts and ends in the feed is the caller's to check (stretches[0].feed_start, [-1].feed_end)."""
    out = []
    for s in stretches:
        for k, a, b in s.runs:
            if b - a > SEGMENT_S + 2 * _EDGE_S + HOP_S:
                out.append(f"segment {k} (feed {k * SEGMENT_S:.1f} s) heard for {b - a:.2f} s at rec {a:.2f} s: "
                           "a repeat")
    for prev, s in zip(stretches, stretches[1:]):
        if s.feed_start < prev.feed_end - TOLERANCE_S:
            out.append(f"repeat or reorder: {s!r} after {prev!r}")
        if s.rec_start - prev.rec_end > WINDOW_S:
            out.append(f"rec {prev.rec_end:.2f}-{s.rec_start:.2f} s holds no part of the feed (silence, noise)")
    if len(stretches) != gaps + 1:
        out.append(f"{len(stretches)} stretches where {gaps + 1} were expected: {stretches!r}")
    return out
