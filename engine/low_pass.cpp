// The 4000 Hz WAV's low-pass: a symmetric FIR over the 8000 Hz samples, evaluated at the kept positions only.
#include "engine/low_pass.h"

#include <cstring>

const int16_t kLowPassCoefficients[kLowPassTaps] = {
    16,    -30,  -37,   35,    68,   -30,  -108, 8,     152,   36,   -193, -107, 222,  208,  -226, -338,
    190,   493,  -96,   -665,  -77,  844,  361,  -1017, -810,  1170, 1567, -1290, -3152, 1367, 10324, 14998,
    10324, 1367, -3152, -1290, 1567, 1170, -810, -1017, 361,   844,  -77,  -665, -96,  493,  190,  -338,
    -226,  208,  222,   -107,  -193, 36,   152,  8,     -108,  -30,  68,   35,   -37,  -30,  16};

namespace {
constexpr int kHistory = kLowPassTaps - 1;
// Samples per pass; even, so the kept positions stay every second sample across passes.
constexpr uint32_t kPass = 2000;
int16_t history[kHistory];  // the last samples filtered, oldest first; zeros after a reset
int16_t window[kHistory + kPass];

int16_t clampSample(int64_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }
}  // namespace

uint32_t lowPassHalve(const uint8_t* in, uint32_t bytes, uint8_t* out) {
  uint32_t samples = bytes / 2, kept = bytes / 4, written = 0;
  for (uint32_t done = 0; done < samples;) {
    uint32_t pass = samples - done < kPass ? samples - done : kPass;
    memcpy(window, history, sizeof history);
    for (uint32_t s = 0; s < pass; ++s) {
      const uint8_t* p = in + 2 * (done + s);
      window[kHistory + s] = static_cast<int16_t>(p[0] | p[1] << 8);
    }
    for (uint32_t s = 0; s < pass && written < kept; s += 2) {
      // window[last] is the newest sample; the taps are symmetric, so pairs share a multiply.
      const int16_t* last = window + kHistory + s;
      int64_t sum = int64_t(kLowPassCoefficients[kHistory / 2]) * last[-kHistory / 2];
      for (int k = 0; k < kHistory / 2; ++k)
        sum += int64_t(kLowPassCoefficients[k]) * (int32_t(last[-k]) + int32_t(last[k - kHistory]));
      int16_t y = clampSample((sum + (1 << 14)) >> 15);
      out[2 * written] = static_cast<uint8_t>(y);
      out[2 * written + 1] = static_cast<uint8_t>(static_cast<uint16_t>(y) >> 8);
      ++written;
    }
    memcpy(history, window + pass, sizeof history);
    done += pass;
  }
  return written * 2;
}

void resetLowPass() { memset(history, 0, sizeof history); }
