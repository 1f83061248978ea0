// Tones through the block processing, the real writer and the real encoder (the bridge over libmp3lame), read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/encoder.h"
#include "engine/platform_types.h"
#include "lame_enc/lame_enc.h"
#include "engine/recorder.h"
#include "engine/writer.h"
#include "tests/unit/temp_folder.h"
#include "tests/unit/test_support.h"

namespace {
constexpr double kAmplitude = 16000;

struct ToneQuality {
  const char* name;
  bool mp3;
  int choice;  // the stored quality choice
  int fileRate;
  std::vector<int> tones;
};

// What the file holds, as a decoder gives it: mono samples at `rate`.
struct Sound {
  std::vector<double> samples;
  int rate = 0;
};

Sound readBack(const std::string& path, bool mp3) {
  Sound sound;
  std::vector<uint8_t> bytes;
  if (mp3) {
    // mpg123 writes the file's own channels and rate: a mono file gives mono samples.
    std::string command = "mpg123 -q -s '" + path + "'";
    FILE* decoder = popen(command.c_str(), "r");
    if (!decoder) return sound;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, decoder)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    if (pclose(decoder) != 0) return sound;
    sound.rate = 8000;
  } else {
    bytes = readWholeFile(path);
    if (bytes.size() < 44) return sound;
    sound.rate = bytes[24] | bytes[25] << 8;
    bytes.erase(bytes.begin(), bytes.begin() + 44);
  }
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) sound.samples.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
  return sound;
}

// Amplitude of the component at `hz` in samples [from, to): a Hann-windowed single-bin transform.
double amplitudeAt(const Sound& s, double hz, size_t from, size_t to) {
  double re = 0, im = 0, weights = 0;
  for (size_t n = from; n < to; ++n) {
    double w = 0.5 - 0.5 * cos(2 * M_PI * (n - from) / (to - from));
    re += w * s.samples[n] * cos(2 * M_PI * hz * n / s.rate);
    im += w * s.samples[n] * sin(2 * M_PI * hz * n / s.rate);
    weights += w;
  }
  return 2 * hypot(re, im) / weights;
}

double db(double ratio) { return 20 * log10(ratio > 1e-9 ? ratio : 1e-9); }

class ToneTable : public ::testing::Test {
 protected:
  void SetUp() override {
    installFakes(ui);
    recorder.threshold = 20;
  }
  void TearDown() override {
    if (encoder.encoderStreamOpen) shutdownEncoder();
  }
  // A manual call: one block to arm, `blocks` blocks of the tone, Stop and Yes. Returns the file's path.
  std::string record(double hz, int blocks) {
    recorder.requestedMode = Manual;
    int half = 1;
    for (int b = 0; b <= blocks; ++b) {
      std::vector<int16_t> block(4000);
      for (size_t i = 0; i < block.size(); ++i)
        block[i] = int16_t(lround(b == 0 ? 0 : kAmplitude * sin(2 * M_PI * hz * ((b - 1) * 4000.0 + i) / 8000)));
      if (b == blocks) {
        ui.answers.push_back(kIdYes);
        recorder.requestedMode = Stopped;
      }
      feedBlock(block, half);
      half = half == 1 ? 0 : 1;
    }
    std::set<std::string> names = listFolder("通話記録");
    return names.size() == 1 ? "通話記録/" + *names.begin() : "";
  }
  TempFolder temp;
  FakeUi ui;
};
}  // namespace

TEST_F(ToneTable, EveryQualityKeepsEachToneOfTheBandAtItsOwnFrequency) {
  const ToneQuality qualities[] = {
      {"MP3 32 kbps", true, 0, 8000, {300, 500, 1000, 1500, 2000, 2500, 3000, 3400}},
      {"MP3 16 kbps", true, 1, 8000, {300, 500, 1000, 1500, 2000, 2500, 3000, 3400}},
      {"MP3 8 kbps", true, 2, 8000, {300, 500, 1000, 1500, 2000, 2500, 3000, 3400}},
      {"WAV 8000 Hz", false, 0, 8000, {300, 500, 1000, 1500, 2000, 2500, 3000, 3400}},
      {"WAV 4000 Hz", false, 1, 4000, {300, 500, 1000, 1500, 1800, 3000}},
  };
  // Above 2000 Hz the last column is where halving without a filter would have put the tone.
  printf("| quality | tone Hz | strongest Hz in the file | its level dB | level at the tone dB | at 4000 - tone dB |\n");
  printf("|---|---|---|---|---|---|\n");
  for (const ToneQuality& q : qualities) {
    for (int hz : q.tones) {
      SCOPED_TRACE(std::string(q.name) + ", " + std::to_string(hz) + " Hz");
      SetUp();
      qualityChoice = q.choice;
      if (q.mp3) {
        strcpy(activeExtension, ".mp3");
        encoder.encoderApi = bridgeEntryPoints();
        initEncoder();
        ASSERT_TRUE(encoder.encoderStreamOpen);
      }
      std::string path = record(hz, 6);
      ASSERT_FALSE(path.empty());
      Sound sound = readBack(path, q.mp3);
      remove(path.c_str());
      ASSERT_EQ(sound.rate, q.fileRate);
      // The steady middle: away from the onset, the encoder's delay and the end.
      size_t from = sound.rate / 2, to = size_t(2.5 * sound.rate);
      ASSERT_GT(sound.samples.size(), to);
      int strongest = 0;
      double strongestAmplitude = 0;
      // 25 Hz steps (the window's main lobe is wider), then 5 Hz around the strongest.
      for (int f = 50; f < sound.rate / 2; f += 25) {
        double a = amplitudeAt(sound, f, from, to);
        if (a > strongestAmplitude) strongestAmplitude = a, strongest = f;
      }
      for (int f = strongest - 20; f <= strongest + 20; f += 5) {
        double a = amplitudeAt(sound, f, from, to);
        if (a > strongestAmplitude) strongestAmplitude = a, strongest = f;
      }
      double atTone = db(amplitudeAt(sound, hz, from, to) / kAmplitude);
      double atFold = db(amplitudeAt(sound, 4000 - hz, from, to) / kAmplitude);
      bool held = hz < q.fileRate / 2;
      char tone[16] = "-", fold[16] = "-";
      if (held) snprintf(tone, sizeof tone, "%.1f", atTone);
      if (hz > 2000) snprintf(fold, sizeof fold, "%.1f", atFold);
      printf("| %s | %d | %d | %.1f | %s | %s |\n", q.name, hz, strongest, db(strongestAmplitude / kAmplitude), tone,
             fold);
      if (held) {
        EXPECT_NEAR(strongest, hz, 10);
        EXPECT_GT(atTone, hz > 1600 && q.fileRate == 4000 ? -6.0 : -1.5);
        if (hz > 2000) {
          EXPECT_LT(atFold, atTone - 30) << "folded to " << 4000 - hz << " Hz";
        }
      } else {
        // Above what the file can hold: gone, and not folded to 4000 - tone.
        EXPECT_LT(db(strongestAmplitude / kAmplitude), -40.0) << "strongest " << strongest << " Hz";
        EXPECT_LT(atFold, -40.0);
      }
      if (q.mp3) shutdownEncoder();
    }
  }
}
