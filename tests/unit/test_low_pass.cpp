// The 4000 Hz WAV's low-pass: its response, and that it filters one line across calls, pieces and resets.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/low_pass.h"
#include "tests/unit/test_support.h"

namespace {
double responseDb(double hz) {
  double re = 0, im = 0;
  for (int k = 0; k < kLowPassTaps; ++k) {
    re += kLowPassCoefficients[k] * cos(2 * M_PI * hz / 8000 * k);
    im += kLowPassCoefficients[k] * sin(2 * M_PI * hz / 8000 * k);
  }
  return 20 * log10(hypot(re, im) / 32768);
}

std::vector<uint8_t> le(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) out.push_back(uint8_t(s)), out.push_back(uint8_t(uint16_t(s) >> 8));
  return out;
}
}  // namespace

TEST(LowPass, FlatToTheBandEdgeAndFortyDecibelsDownWhereHalvingWouldFold) {
  int sum = 0;
  for (int k = 0; k < kLowPassTaps; ++k) {
    sum += kLowPassCoefficients[k];
    EXPECT_EQ(kLowPassCoefficients[k], kLowPassCoefficients[kLowPassTaps - 1 - k]) << "linear phase, tap " << k;
  }
  EXPECT_EQ(sum, 32768);  // unity at 0 Hz
  for (int hz = 0; hz <= 1600; hz += 10) {
    EXPECT_GT(responseDb(hz), -0.5) << hz << " Hz";
    EXPECT_LT(responseDb(hz), 0.5) << hz << " Hz";
  }
  EXPECT_GT(responseDb(1800), -6.0);  // the top of the band still there, at its own frequency
  for (int hz = 2000; hz <= 4000; hz += 5) EXPECT_LT(responseDb(hz), -40.0) << hz << " Hz";
}

TEST(LowPass, OneLineAcrossCallsAndPiecesAndSilenceAfterAReset) {
  std::mt19937 random(23);
  std::vector<std::vector<int16_t>> run(3, std::vector<int16_t>(4000));
  for (auto& block : run)
    for (int16_t& s : block) s = int16_t(std::uniform_int_distribution<int>(-32768, 32767)(random));
  // Full scale noise: the sums pass 16 bits and must be clamped, not wrapped.
  for (int split : {0, 6000, 4, 7996}) {
    SCOPED_TRACE(split);
    resetLowPass();
    for (size_t n = 0; n < run.size(); ++n) {
      std::vector<uint8_t> in = le(run[n]), out(4000);
      uint32_t first = split ? uint32_t(split) : 8000;
      uint32_t got = lowPassHalve(in.data(), first, out.data());
      if (split) got += lowPassHalve(in.data() + first, 8000 - first, out.data() + got);
      ASSERT_EQ(got, 4000u);
      EXPECT_EQ(out, lowPassedHalves(run, n, n)) << "block " << n;
    }
  }
  // After a reset the line before is silence again.
  resetLowPass();
  std::vector<uint8_t> in = le(run[2]), out(4000);
  lowPassHalve(in.data(), 8000, out.data());
  EXPECT_EQ(out, lowPassedHalves({run[2]}, 0, 0));
}
