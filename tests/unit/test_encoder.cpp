// The encoder binding against a library of the test's own: entry points, BE_CONFIG, reopening, fallback, notices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/encoder.h"
#include "engine/platform_types.h"
#include "engine/recorder.h"
#include "tests/unit/test_support.h"

namespace {
// Joins four bytes, lowest first: 4B 01 00 00 gives 331. The top byte is widened to unsigned
// before its shift, since a byte of 0x80 or more would otherwise reach the sign bit of an int.
// Nothing checks the bounds, so b must hold at least at + 4 bytes.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

class EncoderBinding : public ::testing::Test {
 protected:
  // Also called directly inside the loops below, because messages, closes and releases are
  // expected per case and must not add up from one case to the next.
  void SetUp() override {
    ui = FakeUi();
    installFakes(ui);
    fakeLibrary.present = true;
    // Emptied so that a later ".mp3" or ".wav" can only come from the calls under test.
    activeExtension[0] = '\0';
    encoder.showEncoderNotice = 1;
  }
  void TearDown() override {
    // A test that has already shut down, or fell back to WAV, has no open stream left to close
    // here.
    if (encoder.encoderStreamOpen) shutdownEncoder();
  }
  // The fakes record into this very object, so SetUp refills it in place and the tests read the
  // messages from it.
  FakeUi ui;
};
}  // namespace

TEST_F(EncoderBinding, OpensTheStreamWithTheLhv1RecordAndReopensOnlyOnABitrateChange) {
  loadEncoder();
  EXPECT_STREQ(activeExtension, ".mp3");
  qualityChoice = 0;
  initEncoder();
  ASSERT_TRUE(encoder.encoderStreamOpen);
  EXPECT_EQ(encoder.encoderSamples, 2304u);
  EXPECT_EQ(encoder.encoderOutputSize, 9000u);
  EXPECT_NE(encoder.encoderInput, nullptr);
  ASSERT_EQ(fakeLibrary.configs.size(), 1u);
  const std::vector<uint8_t>& c = fakeLibrary.configs[0];
  // Byte offset in the record and the 32-bit value expected there; offsets not listed, such as 44
  // to 60, go unchecked.
  struct Field {
    size_t offset;
    uint32_t value;
  } fields[] = {{0, 256}, {4, 1},  {8, 331}, {12, 8000}, {16, 0}, {20, 3}, {24, 32}, {28, 32},
                {32, 1000}, {36, 0}, {40, 0}, {64, 0},   {68, 0}, {84, 0}};
  for (const Field& f : fields) EXPECT_EQ(u32(c, f.offset), f.value) << "offset " << f.offset;

  qualityChoice = 2;  // 8 kbps
  // Called with the stream still open: the 32 kbps stream is closed and a second record is handed
  // over, with 8 at both bitrate offsets.
  initEncoder();
  EXPECT_EQ(fakeLibrary.closes, 1);
  EXPECT_EQ(u32(fakeLibrary.configs[1], 24), 8u);
  EXPECT_EQ(u32(fakeLibrary.configs[1], 28), 8u);
  shutdownEncoder();
  EXPECT_EQ(fakeLibrary.closes, 2);
  EXPECT_EQ(fakeLibrary.releases, 1);
  EXPECT_EQ(encoder.encoderInput, nullptr);
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(EncoderBinding, EveryUnusableLibraryFallsBackToWavWithItsNotice) {
  struct Case {
    bool present;
    const char* missing;
    BeErr initResult;
    const char* notice;
    // 0 where no library was there to load, 1 where it was loaded and then given up.
    int releases;
  } cases[] = {
      {false, "", 0, " lame_enc.dll が見付からないため、\n録音ファイルは圧縮保存されません。\n\n今後このメッセージを表示しない（Yes）", 0},
      {true, "beVersion", 0, "DLLインタフェースを検索できないため、\n録音ファイルは圧縮保存されません。\n\n今後このメッセージを表示しない（Yes）", 1},
      {true, "beEncodeChunk", 0, "DLLインタフェースを検索できないため、\n録音ファイルは圧縮保存されません。\n\n今後このメッセージを表示しない（Yes）", 1},
      {true, "", 5, "初期化不能のため、\n録音ファイルは圧縮保存されません。\n\n今後このメッセージを表示しない（Yes）", 1},
  };
  for (const Case& c : cases) {
    // Both answers must end in the same fallback; only kIdYes also turns later notices off.
    for (int answer : {7, kIdYes}) {
      SetUp();
      fakeLibrary.present = c.present;
      fakeLibrary.missing = c.missing;
      fakeLibrary.initResult = c.initResult;
      ui.answers.push_back(answer);
      loadEncoder();
      // Skipped once loading has already fallen back to WAV, so a failed load is not followed by
      // an initialisation.
      if (outputIsMp3()) initEncoder();
      EXPECT_STREQ(activeExtension, ".wav") << c.notice;
      ASSERT_EQ(ui.messages.size(), 1u) << c.notice;
      EXPECT_EQ(ui.messages[0].text, c.notice);
      EXPECT_EQ(ui.messages[0].caption, "ソルメト");
      EXPECT_EQ(ui.messages[0].flags, kMbYesNo);
      EXPECT_FALSE(ui.messages[0].ownedByMainWindow);
      EXPECT_EQ(encoder.showEncoderNotice, answer == kIdYes ? 0 : 1);
      EXPECT_EQ(fakeLibrary.releases, c.releases);
      EXPECT_FALSE(encoder.encoderStreamOpen);
    }
    // Switched off: no notice at all, still WAV.
    SetUp();
    // Has to come after SetUp, which sets it back to 1.
    encoder.showEncoderNotice = 0;
    fakeLibrary.present = c.present;
    fakeLibrary.missing = c.missing;
    fakeLibrary.initResult = c.initResult;
    loadEncoder();
    if (outputIsMp3()) initEncoder();
    EXPECT_STREQ(activeExtension, ".wav");
    EXPECT_TRUE(ui.messages.empty());
  }
}

TEST_F(EncoderBinding, ImpossibleChunkSizeIsAFailedInitialisation) {
  // No samples per chunk, or twice the count wrapping past 32 bits: the chunk loop would never end.
  for (uint32_t samples : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    SetUp();
    // Doubled in 32 bits, 0x80000000 becomes 0 and 0xFFFFFFFF becomes 0xFFFFFFFE.
    fakeLibrary.samples = samples;
    loadEncoder();
    qualityChoice = 0;
    initEncoder();
    EXPECT_STREQ(activeExtension, ".wav") << samples;
    EXPECT_FALSE(encoder.encoderStreamOpen) << samples;
    EXPECT_EQ(fakeLibrary.closes, 1) << samples;  // the stream it did open is closed again
    EXPECT_EQ(fakeLibrary.releases, 1) << samples;
    ASSERT_EQ(ui.messages.size(), 1u) << samples;
    EXPECT_EQ(ui.messages[0].text, "初期化不能のため、\n録音ファイルは圧縮保存されません。\n\n今後このメッセージを表示しない（Yes）");
  }
}
