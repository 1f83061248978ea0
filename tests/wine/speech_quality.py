"""How well a recording keeps a spoken call: decode, time-align with what was fed, signal-to-noise; lame as the yardstick."""
import array
import math
import subprocess
import sys
import tempfile
from pathlib import Path

RATE = 8000
# About 20 s of speech (espeak-ng), with the consonants that live in the upper band of the line.
CALL_TEXT = ("Hello, this is a test call for the recorder. Please listen to the consonants: six, fifty, "
             "church, street, shoes, thirty three, face, cheese. The line carries speech at eight thousand "
             "samples a second, and the file should keep what was said.")


def samples_of(raw):
    a = array.array("h", raw[: len(raw) // 2 * 2])
    if sys.byteorder != "little":
        a.byteswap()
    return a


def lame_encode(raw, kbps, old_configuration=False):
    """Debian's lame on the same samples: as 8000 Hz mono, or as the recorder once configured it (the 8000 Hz
    mono samples read as 4000 Hz stereo pairs). Returns the MP3 bytes."""
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = Path(tmp) / "in.raw", Path(tmp) / "out.mp3"
        src.write_bytes(raw)
        shape = ["-s", "4", "-m", "s"] if old_configuration else ["-s", "8", "-m", "m"]
        subprocess.run(["lame", "--quiet", "-r", *shape, "--bitwidth", "16", "--signed", "--little-endian",
                        "-b", str(kbps), "--cbr", "-t", "--noreplaygain", str(src), str(dst)], check=True, timeout=120,
                       stderr=subprocess.DEVNULL)
        return dst.read_bytes()


# Samples per MP3 frame at 8000 Hz (MPEG 2.5 layer III).
FRAME = 576


def lame_reference(raw, kbps, recording_lag):
    """lame on the same samples as 8000 Hz mono, placed on the frame grid where the recording placed them: a
    codec's signal-to-noise moves by over half a dB with where the speech falls in its frames (18.6 to 19.2 dB at
    32 kbps over six offsets), so the yardstick stands where the recording stands. Returns (MP3 bytes, SNR dB)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "lame.mp3"
        out.write_bytes(lame_encode(raw, kbps))
        own_lag = measure(raw, out)[1]
        pad = (recording_lag - own_lag) % FRAME
        out.write_bytes(lame_encode(bytes(2 * pad) + raw, kbps))
        return out.read_bytes(), measure(raw, out)[0]


def decode_as_heard(path):
    """The decoded recording as a player sounds it, 8000 Hz mono: a two-channel file of the old configuration
    (the line's even samples left, odd ones right, each as 4000 Hz) decodes at 8000 Hz, and its two channels
    are mixed, as both are heard."""
    out = subprocess.run(["mpg123", "-q", "-s", str(path)], capture_output=True, timeout=120, check=True).stdout
    a = samples_of(out)
    if Path(path).read_bytes()[3] >> 6 == 3:  # the first frame's channel mode: mono
        return a
    return array.array("h", ((l + r) // 2 for l, r in zip(a[0::2], a[1::2])))


def _envelope(a, step):
    return [sum(abs(v) for v in a[i:i + step]) for i in range(0, len(a) - step + 1, step)]


def align(fed, got, max_lag_s=30.0):
    """The lag (samples) at which `got` best matches `fed` (got[i + lag] ~ fed[i]): an envelope search over the
    whole range, then sample by sample around it on the loudest second of the speech."""
    step = 80
    ef, eg = _envelope(fed, step), _envelope(got, step)
    mf = sum(ef) / max(1, len(ef))
    ef = [v - mf for v in ef]
    best, coarse = None, 0
    for lag in range(0, min(len(eg), int(max_lag_s * RATE / step))):
        s = sum(a * b for a, b in zip(ef, eg[lag:]))
        if best is None or s > best:
            best, coarse = s, lag
    # The loudest second of what was fed.
    window = RATE
    loud = max(range(0, max(1, len(fed) - window), RATE // 4), key=lambda i: sum(abs(v) for v in fed[i:i + window:4]))
    seg = fed[loud:loud + window]
    best, lag_best = None, 0
    for lag in range(max(0, coarse * step - 2 * step), coarse * step + 2 * step + 1):
        part = got[loud + lag:loud + lag + window]
        if len(part) < len(seg):
            continue
        s = sum(a * b for a, b in zip(seg, part))
        if best is None or s > best:
            best, lag_best = s, lag
    return lag_best


def snr_db(fed, got, lag):
    """Signal-to-noise of `got` against `fed` over the whole of what was fed, `got` shifted by `lag`."""
    signal = noise = 0
    for i, x in enumerate(fed):
        j = i + lag
        y = got[j] if 0 <= j < len(got) else 0
        signal += x * x
        noise += (x - y) * (x - y)
    return 10 * math.log10(signal / max(noise, 1))


def band_db(a, lo, hi):
    """Energy of a signal between lo and hi Hz against its energy between 300 and 2000 Hz (dB), from a
    Goertzel scan in 50 Hz steps over 0.25 s frames."""
    frame = RATE // 4
    def power(f):
        total = 0.0
        w = 2 * math.cos(2 * math.pi * f / RATE)
        for start in range(0, len(a) - frame, frame):
            s1 = s2 = 0.0
            for v in a[start:start + frame]:
                s1, s2 = v + w * s1 - s2, s1
            total += s1 * s1 + s2 * s2 - w * s1 * s2
        return total
    upper = sum(power(f) for f in range(lo, hi + 1, 50))
    speech = sum(power(f) for f in range(300, 2001, 50))
    return 10 * math.log10(max(upper, 1e-9) / max(speech, 1e-9))


def measure(fed_raw, mp3_path):
    """(SNR dB, lag in samples) of a recording against what was fed."""
    fed, got = samples_of(fed_raw), decode_as_heard(mp3_path)
    lag = align(fed, got)
    return snr_db(fed, got, lag), lag
