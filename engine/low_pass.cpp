// The 4000 Hz WAV's low-pass: a symmetric FIR over the 8000 Hz samples, evaluated at the kept positions only.
#include "engine/low_pass.h"

#include <cstdint>
#include <cstring>

namespace {
constexpr int kHistory = kLowPassTaps - 1;
// Samples per pass; even, so the kept positions stay every second sample across passes.
constexpr uint32_t kPass = 2000;
int16_t history[kHistory];  // the last samples filtered, oldest first; zeros after a reset
int16_t window[kHistory + kPass];

// The worst case of a sum and its rounding fits 32 bits.
constexpr int64_t worstSum() {
  int64_t sum = 1 << 14;
  for (int16_t c : kLowPassCoefficients) sum += int64_t(c < 0 ? -c : c) * 32768;
  return sum;
}
static_assert(worstSum() <= INT32_MAX, "the filter's sums must fit 32 bits");

int16_t clampSample(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }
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
      // The output at window[kHistory + s]: the taps are symmetric, so they run forward over the window.
      // Summed modulo 2^32, which the true sum fits: exact, and without overflow checks in the way of
      // 16-bit multiply-adds.
      const int16_t* first = window + s;
      uint32_t sum = 1u << 14;
      for (int k = 0; k < kLowPassTaps; ++k) sum += uint32_t(int32_t(kLowPassCoefficients[k]) * int32_t(first[k]));
      int16_t y = clampSample(int32_t(sum) >> 15);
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
