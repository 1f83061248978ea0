// The low-pass filter in front of the 4000 Hz WAV's halving: what reaches that file holds 0-2 kHz without folding.
#pragma once
#include <cstdint>

// Linear phase, 63 taps at 8000 Hz, in Q15, summing to 32768: within 0.05 dB to 1600 Hz, 3.9 dB down at
// 1800 Hz, at least 45 dB down from 2000 Hz. (A Kaiser-windowed sinc, cut-off 1830 Hz, beta 4, rounded.)
constexpr int kLowPassTaps = 63;
inline constexpr int16_t kLowPassCoefficients[kLowPassTaps] = {
    16,    -30,  -37,   35,    68,   -30,  -108, 8,     152,   36,   -193, -107, 222,  208,  -226, -338,
    190,   493,  -96,   -665,  -77,  844,  361,  -1017, -810,  1170, 1567, -1290, -3152, 1367, 10324, 14998,
    10324, 1367, -3152, -1290, 1567, 1170, -810, -1017, 361,   844,  -77,  -665, -96,  493,  190,  -338,
    -226,  208,  222,   -107,  -193, 36,   152,  8,     -108,  -30,  68,   35,   -37,  -30,  16};

// Filters `bytes` of 16-bit little-endian samples at 8000 Hz, carrying on from the samples of the calls
// before, and writes the filtered sample at every second position (0, 2, 4, ...; bytes / 4 of them) to
// `out`, as the halving keeps them. Integer arithmetic: the same bytes on every build. Returns the bytes
// written.
uint32_t lowPassHalve(const uint8_t* in, uint32_t bytes, uint8_t* out);

// The next call starts from silence: the samples before it are not the line's (a new run of capture).
void resetLowPass();
