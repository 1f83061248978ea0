"""A time-coded feed (each half second of it its own tone) and the checker that reads back which half seconds a
recording holds, in which order, and for how long: a lost block shows as a skipped code, a block written twice as a
code repeated or held twice as long, a block of zeros as a quiet piece inside the call."""
import array
import sys

from harness import RATE, tone

HALF = 0.5
CHUNK = 0.05


def code_freq(i):
    """The tone of half second i: 400 Hz and 40 Hz more for each, up to 1960 Hz for i = 39."""
    return 400 + 40 * i


def feed(halves, amplitude):
    return b"".join(tone(HALF, amplitude, code_freq(i)) for i in range(halves))


def _chunks(samples):
    """(peak, frequency) of each 50 ms of the signal, the frequency from the median spacing of its zero crossings."""
    a = array.array("h", samples[: len(samples) // 2 * 2])
    if sys.byteorder != "little":
        a.byteswap()
    n = int(CHUNK * RATE)
    out = []
    for i in range(0, len(a) - n + 1, n):
        c = a[i:i + n]
        at = [j - 1 + c[j - 1] / (c[j - 1] - c[j]) for j in range(1, n) if (c[j - 1] < 0) != (c[j] < 0)]
        spacing = sorted(b - x for x, b in zip(at, at[1:]))
        out.append((max(abs(v) for v in c), RATE / 2 / spacing[len(spacing) // 2] if spacing else 0.0))
    return out


def problems(samples, halves, amplitude):
    """What is wrong with a recording of the feed (empty when it holds every half second once, in order, whole).
    The recording may begin and end with quiet; the call in it must be one unbroken run of the codes."""
    chunks = _chunks(samples)
    loud = [i for i, (p, _) in enumerate(chunks) if p > amplitude / 2]
    if not loud:
        return ["no fed sound in the recording"]
    out = []
    first, last = loud[0], loud[-1]
    quiet = [round(i * CHUNK, 2) for i in range(first, last + 1) if chunks[i][0] <= amplitude / 2]
    if quiet:
        out.append(f"quiet 50 ms pieces inside the call at {quiet[:10]} s")
    # Runs of one code over at least three chunks; chunks across a change of tone are dropped.
    runs = []
    for i in range(first, last + 1):
        f = chunks[i][1]
        code = min(range(halves), key=lambda k: abs(code_freq(k) - f))
        code = code if abs(code_freq(code) - f) < 12 else None
        if runs and runs[-1][0] == code:
            runs[-1][1] += 1
        else:
            runs.append([code, 1])
    runs = [(c, n) for c, n in runs if c is not None and n >= 3]
    codes = [c for c, _ in runs]
    if codes != list(range(halves)):
        out.append(f"half seconds heard in the order {codes}, not 0..{halves - 1}")
    long = [(c, round(n * CHUNK, 2)) for c, n in runs if n * CHUNK > HALF + 0.15]
    if long:
        out.append(f"half seconds held too long (repeated): {long}")
    length = (last - first + 1) * CHUNK
    if abs(length - halves * HALF) > 0.15:
        out.append(f"the call lasts {length:.2f} s in the recording, not {halves * HALF:.2f} s")
    return out
