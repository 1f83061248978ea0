#!/usr/bin/python3
"""The PulseAudio client latency (PULSE_LATENCY_MSEC) that the recorder runs with under Wine, from the default
capture source's format; the one rule used by the run script, the demonstration, the Wine tests and the benchmark.

Wine's audio driver wakes once per device period, and DirectSound capture asks it for the default period; with
PULSE_LATENCY_MSEC = L set, winepulse's period is max(10 ms, L x 96000 / (source rate x channels)) (measured from
outside, Wine 8). Unset, the period is 3 to 10 ms: some 300 wake-ups a second of Wine's audio threads for the two
notifications a second that the recorder needs. A period near a quarter of a second keeps that to a few a second;
longer than half of the one-second capture buffer breaks capture, and below 20 a playback stream stalls.

usage: pulse_latency.py            prints L for the default source of the running server, or nothing
"""
import subprocess
import sys

PERIOD_S = 0.24           # the period aimed at
MAX_PERIOD_S = 0.5        # half of the capture buffer
MIN_LATENCY_MS = 20       # below this a playback stream stalls


def period_s(latency_ms, rate, channels):
    """winepulse's device period for PULSE_LATENCY_MSEC = latency_ms on a source of that format."""
    return max(0.010, latency_ms * 96000 / (rate * channels) / 1000)


def latency_ms(rate, channels):
    """L for a source of `rate` Hz and `channels`; None when no L gives a period within half the buffer."""
    value = max(MIN_LATENCY_MS, round(PERIOD_S * rate * channels / 96))
    return value if period_s(value, rate, channels) <= MAX_PERIOD_S else None


def default_source_format(env=None):
    """(rate, channels) of the server's default source through pactl; None without a server or source."""
    def pactl(*args):
        r = subprocess.run(["pactl", *args], capture_output=True, text=True, timeout=10, env=env)
        return r.stdout if r.returncode == 0 else ""
    try:
        name = pactl("get-default-source").strip()
        listing = pactl("list", "short", "sources") if name else ""
    except (OSError, subprocess.TimeoutExpired):
        return None
    for line in listing.splitlines():
        fields = line.split("\t")
        if len(fields) >= 4 and fields[1] == name:
            sample_format = fields[3].split()   # e.g. "s16le 1ch 8000Hz"
            try:
                return int(sample_format[2].rstrip("Hz")), int(sample_format[1].rstrip("ch"))
            except (IndexError, ValueError):
                return None
    return None


def for_default_source(env=None):
    """L for the default source of the server that `env` points at, or None."""
    fmt = default_source_format(env)
    return latency_ms(*fmt) if fmt else None


if __name__ == "__main__":
    value = for_default_source()
    if value is not None:
        print(value)
    sys.exit(0)
