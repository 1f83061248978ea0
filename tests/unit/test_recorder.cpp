// Block processing: level and debounce, decimation, mode changes with the prompt, status, countdown, tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/engine.h"
#include "engine/recorder.h"
#include "tests/unit/test_support.h"

namespace {
struct WriterCalls {
  std::vector<std::vector<uint8_t>> appended;
  std::vector<std::vector<uint8_t>> finished;
  std::vector<size_t> appendedAtFinish;  // appended.size() at each finish: where each recording ends
  int discarded = 0;
} calls;

void recordAppend(const uint8_t* block, uint32_t bytes) {
  calls.appended.emplace_back(block, block + bytes);
  recorder.fileBytes += static_cast<int32_t>(bytes);
}
void recordFinish(const uint8_t* block, uint32_t bytes) {
  calls.finished.emplace_back(block, block + bytes);
  calls.appendedAtFinish.push_back(calls.appended.size());
  recorder.fileBytes = kEmptyFileBytes;
  recorder.recordingOpen = 0;
}
void recordDiscard() {
  ++calls.discarded;
  recorder.fileBytes = kEmptyFileBytes;
  recorder.recordingOpen = 0;
  recorder.silenceCountdown = 0;
}

std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples, bool decimated = false) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < samples.size(); i += decimated ? 2 : 1) {
    out.push_back(static_cast<uint8_t>(samples[i]));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8));
  }
  return out;
}

class BlockProcessing : public ::testing::Test {
 protected:
  void SetUp() override {
    installFakes(ui);
    engineWiring.appendBlock = recordAppend;
    engineWiring.finishRecording = recordFinish;
    engineWiring.discardRecording = recordDiscard;
    calls = WriterCalls();
    recorder.threshold = 20;
  }
  // Blocks alternate between the two halves, as the capture ring delivers them.
  void feed(const std::vector<int16_t>& block) {
    feedBlock(block, half);
    half = half == 1 ? 0 : 1;
  }
  void quiet(int count) {
    for (int i = 0; i < count; ++i) feed(makeBlock(0, 100 + i));
  }
  size_t promptsShown() const {
    size_t n = 0;
    for (const ShownMessage& m : ui.messages)
      if (m.text == "録音中です、ファイルに保存しますか？" && m.caption == "ソルメト" && m.flags == 0x34 && m.ownedByMainWindow) ++n;
    return n;
  }
  FakeUi ui;
  int half = 1;
};
}  // namespace

TEST_F(BlockProcessing, LoneLoudBlockShowsTheThresholdAndArmsNothing) {
  recorder.requestedMode = Auto;
  quiet(2);
  feed(makeBlock(60, 1));
  EXPECT_EQ(recorder.peakLevel, 20);
  EXPECT_EQ(recorder.soundLevel, 0);
  EXPECT_EQ(recorder.recordingOpen, 0);
  EXPECT_EQ(recorder.silenceCountdown, 0);
  quiet(1);
  EXPECT_EQ(recorder.recordingOpen, 0);
}

// A block whose peak is exactly the threshold is not above it: the louder block after it is the first of two.
TEST_F(BlockProcessing, ABlockAtTheThresholdThenALouderOneIsNoStart) {
  recorder.requestedMode = Auto;
  quiet(1);
  feed(makeBlock(20, 1));
  EXPECT_EQ(recorder.peakLevel, 20);
  EXPECT_EQ(recorder.soundLevel, 0);
  feed(makeBlock(60, 2));
  EXPECT_EQ(recorder.peakLevel, 20);
  EXPECT_EQ(recorder.soundLevel, 0);
  EXPECT_EQ(recorder.recordingOpen, 0);
  EXPECT_EQ(recorder.silenceCountdown, 0);
}

TEST_F(BlockProcessing, SecondLoudBlockArmsAndTheFileBeginsWithTheQuietTheDebouncedAndTheArmingBlock) {
  recorder.requestedMode = Auto;
  quiet(1);
  std::vector<int16_t> soft = makeBlock(0, 50);  // an onset below the threshold
  feed(soft);
  std::vector<int16_t> loud[4] = {makeBlock(60, 1), makeBlock(60, 2), makeBlock(60, 3), makeBlock(60, 4)};
  feed(loud[0]);
  EXPECT_EQ(recorder.peakLevel, 20);  // the debounce, the meter and the countdown as ever
  feed(loud[1]);  // a second half: reloaded to 10, then the tick
  EXPECT_EQ(recorder.soundLevel, 60);
  EXPECT_EQ(recorder.recordingOpen, 1);
  EXPECT_EQ(recorder.silenceCountdown, 9);
  EXPECT_TRUE(calls.appended.empty());
  EXPECT_EQ(recorder.statusSlot, 24);
  feed(loud[2]);
  ASSERT_EQ(calls.appended.size(), 4u);
  EXPECT_EQ(calls.appended[0], bytesOf(soft));
  EXPECT_EQ(calls.appended[1], bytesOf(loud[0]));
  EXPECT_EQ(calls.appended[2], bytesOf(loud[1]));
  EXPECT_EQ(calls.appended[3], bytesOf(loud[2]));
  EXPECT_EQ(recorder.fileBytes, 44 + 4 * 8000);
  EXPECT_EQ(recorder.statusSlot, 36);
  EXPECT_EQ(ui.nameBoxClears, 1);
  feed(loud[3]);
  ASSERT_EQ(calls.appended.size(), 5u);
  EXPECT_EQ(calls.appended[4], bytesOf(loud[3]));
  EXPECT_EQ(ui.nameBoxClears, 1);
}

// The countdown counts whole seconds, so the block it runs out on is up to a second short of the silence time:
// sound in it goes on in the same recording. A quiet one finishes it, and a call right after that begins with
// the blocks after it.
TEST_F(BlockProcessing, SoundAsTheCountdownRunsOutGoesOnAndTheNextCallHoldsNoneOfTheOld) {
  recorder.requestedMode = Auto;
  quiet(1);
  for (int i = 0; i < 3; ++i) feed(makeBlock(60, i));
  ASSERT_EQ(calls.appended.size(), 4u);
  while (recorder.silenceCountdown != 1) quiet(1);
  std::vector<int16_t> loud = makeBlock(60, 7);
  feed(loud);
  EXPECT_TRUE(calls.finished.empty());
  EXPECT_EQ(calls.appended.back(), bytesOf(loud));
  EXPECT_GE(recorder.silenceCountdown, 9);
  EXPECT_EQ(ui.nameBoxClears, 1);

  while (recorder.silenceCountdown != 1) quiet(1);
  std::vector<int16_t> finishing = makeBlock(0, 8);
  feed(finishing);
  ASSERT_EQ(calls.finished.size(), 1u);
  EXPECT_EQ(calls.finished[0], bytesOf(finishing));
  size_t before = calls.appended.size();
  std::vector<int16_t> next[3] = {makeBlock(60, 9), makeBlock(60, 10), makeBlock(60, 11)};
  for (const std::vector<int16_t>& block : next) feed(block);
  ASSERT_EQ(calls.appended.size(), before + 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(calls.appended[before + k], bytesOf(next[k]));
  EXPECT_EQ(ui.nameBoxClears, 2);
}

// Yes at the save prompt ends the recording on that block, sound or not.
TEST_F(BlockProcessing, YesFinishesOnABlockWithSound) {
  recorder.requestedMode = Auto;
  quiet(1);
  for (int i = 0; i < 4; ++i) feed(makeBlock(60, i));
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Manual;
  std::vector<int16_t> loud = makeBlock(60, 5);
  feed(loud);
  ASSERT_EQ(calls.finished.size(), 1u);
  EXPECT_EQ(calls.finished[0], bytesOf(loud));
  EXPECT_EQ(recorder.recordingOpen, 1);  // the manual recording, armed by the same turn
}

// A 1 s sound, a pause of G seconds and a 3 s sound, at two phases of the blocks, silence time 10 s: whether the
// pause splits the call or not, each sound is whole in one recording, no recording ends on a block that holds
// sound, each begins at or before its first sound, and no block is in two. A pause well inside the silence time
// never splits the call; one longer than it always does.
TEST_F(BlockProcessing, ACallSplitByAPauseHasEachSoundWholeInOneFile) {
  constexpr int kRate = 8000, kBlock = kBlockBytes / 2;
  for (int phase : {0, 2400}) {
    for (int step = 0; step <= 50; ++step) {
      double gap = 8.0 + 0.05 * step;
      SetUp();
      half = 1;
      recorder.requestedMode = Auto;
      int firstStart = 4 * kRate + phase, firstEnd = firstStart + kRate;
      int secondStart = firstEnd + static_cast<int>(std::lround(gap * kRate)), secondEnd = secondStart + 3 * kRate;
      int total = (secondEnd + 13 * kRate) / kBlock * kBlock;
      auto loudAt = [&](int s) { return (s >= firstStart && s < firstEnd) || (s >= secondStart && s < secondEnd); };
      // The low bytes of a block's first two samples number it, so that each one in a recording can be told.
      std::vector<std::vector<uint8_t>> fed;
      uint32_t noise = 12345;
      for (int b = 0; b * kBlock < total; ++b) {
        std::vector<int16_t> samples(kBlock);
        for (int i = 0; i < kBlock; ++i) {
          noise = noise * 1103515245u + 12345u;
          int low = i == 0 ? b & 0xFF : i == 1 ? b >> 8 : noise >> 16 & 0xFF;
          samples[i] = static_cast<int16_t>((loudAt(b * kBlock + i) ? 60 << 8 : 0) | low);
        }
        fed.push_back(bytesOf(samples));
        feed(samples);
      }
      auto blockIndex = [&](const std::vector<uint8_t>& block) {
        int b = block.size() >= 4 ? block[0] | block[2] << 8 : -1;
        return b >= 0 && b < static_cast<int>(fed.size()) && fed[b] == block ? b : -1;
      };
      std::string where = "gap " + std::to_string(gap) + " s, phase " + std::to_string(phase);
      ASSERT_EQ(recorder.fileBytes, kEmptyFileBytes) << where;
      std::vector<std::vector<int>> files;
      size_t from = 0;
      for (size_t f = 0; f < calls.finished.size(); ++f) {
        std::vector<int> file;
        for (size_t a = from; a < calls.appendedAtFinish[f]; ++a) file.push_back(blockIndex(calls.appended[a]));
        file.push_back(blockIndex(calls.finished[f]));
        from = calls.appendedAtFinish[f];
        ASSERT_EQ(std::count(file.begin(), file.end(), -1), 0) << where << ": a block that was not fed";
        files.push_back(file);
      }
      ASSERT_FALSE(files.empty()) << where;
      int previousEnd = -1;
      std::vector<int> fileOfSample(total, -1);
      for (size_t f = 0; f < files.size(); ++f) {
        for (size_t k = 0; k < files[f].size(); ++k) {
          ASSERT_EQ(files[f][k], files[f][0] + static_cast<int>(k)) << where << ": file " << f << " is not one run";
          for (int i = 0; i < kBlock; ++i) fileOfSample[files[f][k] * kBlock + i] = static_cast<int>(f);
        }
        EXPECT_GT(files[f][0], previousEnd) << where << ": a block in two files";
        previousEnd = files[f].back();
        bool endsLoud = false;
        for (int i = 0; i < kBlock; ++i) endsLoud |= loudAt(files[f].back() * kBlock + i);
        EXPECT_FALSE(endsLoud) << where << ": file " << f << " ends on a block with sound";
      }
      for (int start : {firstStart, secondStart}) {
        int file = fileOfSample[start], end = start == firstStart ? firstEnd : secondEnd;
        bool whole = file >= 0;
        for (int s = start; s < end; ++s) whole &= fileOfSample[s] == file;
        EXPECT_TRUE(whole) << where << ": the sound at " << start << " is not whole in one file";
        if (file >= 0) {
          EXPECT_LE(files[file][0] * kBlock, start) << where;
        }
      }
      if (gap <= 8.0) {
        EXPECT_EQ(files.size(), 1u) << where;
      }
      if (gap >= 10.0) {
        EXPECT_EQ(files.size(), 2u) << where;
      }
    }
  }
}

TEST_F(BlockProcessing, ABreakBetweenTheBlocksAndTheStartDropsWhatCameBeforeIt) {
  struct Case {
    const char* what;
    std::function<void()> breakRun;  // between the debounced block and the arming one
    bool decimatedAfter;
  };
  const Case cases[] = {
      {"failed wait", [] { turn(-1); }, false},
      {"failed lock", [] { fakeUi->lockFails = true; turn(0); fakeUi->lockFails = false; }, false},
      {"capture restarted", [] { forgetKeptBlocks(); }, false},
      {"quality changed", [] { qualityChoice = 1; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    installFakes(ui = FakeUi());
    engineWiring.appendBlock = recordAppend;
    calls = WriterCalls();
    recorder.threshold = 20;
    recorder.requestedMode = Auto;
    half = 1;
    quiet(2);
    feed(makeBlock(60, 1));  // debounced
    c.breakRun();
    half = 1;
    std::vector<int16_t> arming = makeBlock(60, 2), first = makeBlock(60, 3);
    feed(arming);
    feed(first);
    ASSERT_EQ(calls.appended.size(), 2u);
    if (c.decimatedAfter) {
      // Low-passed from silence: the block before was not halved.
      EXPECT_EQ(calls.appended[0], lowPassedHalves({arming, first}, 0, 0));
      EXPECT_EQ(calls.appended[1], lowPassedHalves({arming, first}, 1, 1));
    } else {
      EXPECT_EQ(calls.appended[0], bytesOf(arming));
      EXPECT_EQ(calls.appended[1], bytesOf(first));
    }
    EXPECT_EQ(ui.nameBoxClears, 1);
  }
}

TEST_F(BlockProcessing, TheBlockOfASavePromptAndManualRecordingsKeepNothing) {
  // A manual recording, then Auto with No at the prompt: the block that waited for the answer is not kept.
  recorder.requestedMode = Manual;
  quiet(3);
  ASSERT_EQ(calls.appended.size(), 2u);
  EXPECT_EQ(calls.appended[0], bytesOf(makeBlock(0, 101)));  // a manual recording starts where it did
  recorder.requestedMode = Auto;
  ui.answers.push_back(7);
  feed(makeBlock(60, 1));
  EXPECT_EQ(promptsShown(), 1u);
  EXPECT_EQ(calls.discarded, 1);
  std::vector<int16_t> arming = makeBlock(60, 2), first = makeBlock(60, 3);
  feed(arming);
  feed(first);
  ASSERT_EQ(calls.appended.size(), 4u);
  EXPECT_EQ(calls.appended[2], bytesOf(arming));
  EXPECT_EQ(calls.appended[3], bytesOf(first));
}

TEST_F(BlockProcessing, LevelRules) {
  // Every sample counts, also without a recording; a high byte of -128 gives 128.
  std::vector<int16_t> block = makeBlock(0, 1);
  block[14] = static_cast<int16_t>(0x1300);  // below the threshold of 20: shown as it is
  feed(block);
  EXPECT_EQ(recorder.peakLevel, 0x13);
  block[14] = static_cast<int16_t>(0x8000);
  recorder.threshold = 127;
  feed(block);
  EXPECT_EQ(recorder.peakLevel, 127);  // debounced to the threshold
  feed(block);
  EXPECT_EQ(recorder.peakLevel, 128);
  EXPECT_EQ(recorder.soundLevel, 128);

  // While the recording holds samples every sample counts and one block is enough.
  recorder.fileBytes = 8044;
  recorder.threshold = 20;
  std::vector<int16_t> oneLoudSample = makeBlock(0, 2);
  oneLoudSample[3] = static_cast<int16_t>(0xFF00);  // high byte -1: level 1
  feed(oneLoudSample);
  EXPECT_EQ(recorder.peakLevel, 1);
  oneLoudSample[3] = static_cast<int16_t>(0xC000);  // -64
  recorder.silenceCountdown = 3;
  feed(oneLoudSample);
  EXPECT_EQ(recorder.soundLevel, 64);
  EXPECT_EQ(recorder.silenceCountdown, 10);
}

// A pure tone at a multiple of 500 Hz repeats itself every 16 samples: whatever its phase against the blocks (a
// 1000 Hz tone is zero at every 4th sample), an automatic call of it is heard and recorded.
TEST_F(BlockProcessing, ATonesPhaseNeverHidesACall) {
  for (int frequency : {500, 1000, 1500, 2000}) {
    for (int phase = 0; phase < 16; ++phase) {
      SCOPED_TRACE(testing::Message() << frequency << " Hz, phase " << phase);
      SetUp();
      resetRecorder();
      recorder.threshold = 20;
      recorder.requestedMode = Auto;
      half = 1;
      quiet(1);
      for (int b = 0; b < 3; ++b) {
        std::vector<int16_t> block(kBlockBytes / 2);
        for (size_t i = 0; i < block.size(); ++i) {
          size_t n = b * block.size() + i + phase;
          block[i] = static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * frequency * n / 8000.0)));
        }
        feed(block);
      }
      EXPECT_EQ(recorder.recordingOpen, 1);
      EXPECT_EQ(calls.appended.size(), 4u);  // the quiet block, the debounced and the arming one, then the third
    }
  }
}

TEST_F(BlockProcessing, LowQualityWavKeepsEverySecondSampleOfTheLowPassedLine) {
  qualityChoice = 1;  // the 4000 Hz WAV
  recorder.requestedMode = Manual;
  std::vector<int16_t> block = makeBlock(0, 5);
  feed(block);  // arms
  feed(block);
  ASSERT_EQ(calls.appended.size(), 1u);
  EXPECT_EQ(calls.appended[0], lowPassedHalves({block, block}, 1, 1));
  // 4000-byte blocks: the name box is cleared once, on the first recorded block.
  feed(block);
  feed(block);
  feed(block);
  EXPECT_EQ(ui.nameBoxClears, 1);

  // The decimated sample 1999 (ring sample 3998) is the last one that counts without a recording.
  calls = WriterCalls();
  recorder.requestedMode = Stopped;
  recorder.recordingOpen = 0;
  recorder.fileBytes = kEmptyFileBytes;
  std::vector<int16_t> edge = makeBlock(0, 6);
  edge[3998] = 0x5000;
  feed(edge);
  feed(edge);
  EXPECT_EQ(recorder.peakLevel, 0x50);

  // MP3 blocks are never thinned out.
  strcpy(activeExtension, ".mp3");
  recorder.requestedMode = Manual;
  feed(block);
  feed(block);
  ASSERT_FALSE(calls.appended.empty());
  EXPECT_EQ(calls.appended.back().size(), 8000u);
}

TEST_F(BlockProcessing, StopDuringARecordingAsksAndYesFinishesInTheSameTurn) {
  recorder.requestedMode = Auto;
  quiet(1);
  for (int i = 0; i < 4; ++i) feed(makeBlock(60, i));
  ASSERT_EQ(calls.appended.size(), 5u);  // the quiet, debounced and arming blocks, then two
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  std::vector<int16_t> last = makeBlock(0, 9);
  feed(last);
  EXPECT_EQ(promptsShown(), 1u);
  ASSERT_EQ(calls.finished.size(), 1u);
  EXPECT_EQ(calls.finished[0], bytesOf(last));
  EXPECT_EQ(recorder.activeMode, Stopped);
  EXPECT_EQ(recorder.statusSlot, 0);
  EXPECT_EQ(recorder.statusColour, 0);
  // A Yes on a second-half block: the tick of the same turn takes the countdown from 1 to 0.
  EXPECT_EQ(half, 1);  // `last` was a second-half block
  EXPECT_EQ(recorder.silenceCountdown, 0);
}

TEST_F(BlockProcessing, NoDiscardsAndManualAfterAutoRearms) {
  recorder.requestedMode = Auto;
  quiet(1);
  for (int i = 0; i < 3; ++i) feed(makeBlock(60, i));
  recorder.requestedMode = Stopped;
  ui.answers.push_back(7);
  feed(makeBlock(0, 1));
  EXPECT_EQ(calls.discarded, 1);
  EXPECT_TRUE(calls.finished.empty());

  // Auto pressed while Auto is active: nothing happens.
  recorder.requestedMode = Auto;
  for (int i = 0; i < 4; ++i) feed(makeBlock(60, i));
  size_t before = ui.messages.size();
  recorder.requestedMode = Auto;
  feed(makeBlock(60, 8));
  EXPECT_EQ(ui.messages.size(), before);

  // Manual during an automatic recording, Yes: finished, and the same turn arms a manual one.
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Manual;
  feed(makeBlock(0, 2));
  EXPECT_EQ(calls.finished.size(), 1u);
  EXPECT_EQ(recorder.recordingOpen, 1);
  size_t appendedBefore = calls.appended.size();
  std::vector<int16_t> next = makeBlock(0, 3);
  feed(next);
  ASSERT_EQ(calls.appended.size(), appendedBefore + 1);
  EXPECT_EQ(calls.appended.back(), bytesOf(next));
}

TEST_F(BlockProcessing, ManualRecordingNeverFinishesByItself) {
  recorder.requestedMode = Manual;
  for (int i = 0; i < 200; ++i) quiet(1);
  EXPECT_TRUE(calls.finished.empty());
  EXPECT_EQ(calls.appended.size(), 199u);
  EXPECT_GE(recorder.silenceCountdown, 9);
}

TEST_F(BlockProcessing, StatusLineAndRepaints) {
  // First turn: nothing shown yet, so the meter gets the level and the window a repaint.
  quiet(1);
  turn(-1);  // a failed wait still runs the redraw steps, without a tick
  ASSERT_FALSE(ui.meter.empty());
  EXPECT_EQ(ui.meter[0], 0);
  EXPECT_EQ(ui.invalidations, 1);
  EXPECT_EQ(ui.ticks, 0);

  recorder.requestedMode = Manual;
  half = 1;
  feed(makeBlock(0, 1));  // first half, armed: no samples yet
  EXPECT_EQ(recorder.statusSlot, 12);
  EXPECT_EQ(recorder.statusColour, 0);
  int invalidations = ui.invalidations;
  feed(makeBlock(0, 2));  // second half, recording
  EXPECT_EQ(recorder.statusSlot, 12);
  EXPECT_EQ(recorder.statusColour, 255);
  EXPECT_EQ(ui.invalidations, invalidations + 1);
  feed(makeBlock(0, 3));  // first half: blinks to black
  EXPECT_EQ(recorder.statusColour, 0);
  feed(makeBlock(0, 4));
  EXPECT_EQ(recorder.statusColour, 255);

  recorder.requestedMode = Auto;
  ui.answers.push_back(kIdYes);
  feed(makeBlock(0, 5));  // the manual one is finished; Auto waits for sound
  EXPECT_EQ(recorder.statusSlot, 24);
  EXPECT_EQ(recorder.statusColour, 0);
  for (int i = 0; i < 3; ++i) feed(makeBlock(60, i));
  EXPECT_EQ(recorder.statusSlot, 36);
  EXPECT_EQ(memcmp(kStatusText + recorder.statusSlot, " 自動録音中 ", 12), 0);
  EXPECT_EQ(memcmp(kStatusText + 24, "  自動録音  ", 12), 0);

  // Once the screen is stable nothing is repainted, and a threshold change is repainted once.
  recorder.requestedMode = Stopped;
  ui.answers.push_back(kIdYes);
  quiet(2);
  invalidations = ui.invalidations;
  quiet(2);
  EXPECT_EQ(ui.invalidations, invalidations);
  recorder.threshold = 30;
  quiet(2);
  EXPECT_EQ(ui.invalidations, invalidations + 1);
}

TEST_F(BlockProcessing, FailedLockSkipsTheBlockButNotTheTick) {
  recorder.requestedMode = Manual;
  feed(makeBlock(50, 1));
  feed(makeBlock(50, 2));
  int32_t peak = recorder.peakLevel;
  ui.lockFails = true;
  int ticks = ui.ticks;
  size_t appended = calls.appended.size();
  turn(0);  // second half
  EXPECT_EQ(recorder.peakLevel, peak);
  EXPECT_EQ(recorder.soundLevel, 0);
  EXPECT_EQ(calls.appended.size(), appended);
  EXPECT_EQ(ui.ticks, ticks + 1);
  EXPECT_EQ(ui.unlocks, ui.locks - 1);
}

TEST_F(BlockProcessing, TickRunsApplicationControlThenCountsDown) {
  recorder.silenceCountdown = 2;
  secondTick();
  EXPECT_EQ(ui.ticks, 1);
  EXPECT_EQ(recorder.silenceCountdown, 1);
  secondTick();
  secondTick();
  EXPECT_EQ(recorder.silenceCountdown, 0);
  EXPECT_EQ(ui.ticks, 3);
}

TEST_F(BlockProcessing, ModeChangeWhileArmedDoesNotDisarm) {
  recorder.requestedMode = Auto;
  quiet(1);
  feed(makeBlock(60, 1));
  feed(makeBlock(60, 2));  // armed, nothing recorded yet
  recorder.requestedMode = Stopped;
  feed(makeBlock(0, 3));
  EXPECT_EQ(promptsShown(), 0u);
  EXPECT_EQ(calls.appended.size(), 1u);  // starts anyway, in Stopped mode
  // In Stopped mode sound still reloads the countdown but arms nothing new; this one runs out.
  for (int i = 0; i < 40 && calls.finished.empty(); ++i) quiet(1);
  EXPECT_EQ(calls.finished.size(), 1u);
  EXPECT_EQ(recorder.recordingOpen, 0);
  feed(makeBlock(60, 4));
  feed(makeBlock(60, 5));
  EXPECT_EQ(recorder.silenceCountdown, 10);
  EXPECT_EQ(recorder.recordingOpen, 0);
}

TEST_F(BlockProcessing, TwoPiecesAreJoinedUnlockedAsLockedAndOnlyTheFirstIsMeasured) {
  recorder.requestedMode = Manual;
  ui.splitAt = 6000;
  std::vector<int16_t> block = makeBlock(0, 4);
  block[3500] = 0x6000;  // in the second piece: not measured
  feed(block);
  feed(block);
  ASSERT_EQ(calls.appended.size(), 1u);
  EXPECT_EQ(calls.appended[0], bytesOf(block));
  EXPECT_EQ(recorder.peakLevel, 0);
  EXPECT_EQ(ui.lastUnlocked.first, ui.lastLocked.first);
  EXPECT_EQ(ui.lastUnlocked.firstBytes, 6000u);
  EXPECT_EQ(ui.lastUnlocked.second, ui.lastLocked.second);
  EXPECT_EQ(ui.lastUnlocked.secondBytes, 2000u);

  // Decimated: every second sample of the low-passed pieces, one line across them, and Unlock still gets
  // the locked counts.
  qualityChoice = 1;  // the 4000 Hz WAV
  feed(block);
  EXPECT_EQ(calls.appended.back(), lowPassedHalves({block}, 0, 0));
  EXPECT_EQ(ui.lastUnlocked.firstBytes, 6000u);
  EXPECT_EQ(ui.lastUnlocked.secondBytes, 2000u);
}

TEST_F(BlockProcessing, At4000HzTheDecisionsReadTheHalvedLineAndOnlyTheFileIsLowPassed) {
  // A loud 3000 Hz tone: halved unfiltered it reads as loud, and it starts and holds the call as it
  // did; the file gets it 40 dB down (halved unfiltered it would be a loud 1000 Hz tone).
  qualityChoice = 1;  // the 4000 Hz WAV
  recorder.requestedMode = Auto;
  std::vector<int16_t> tone(4000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(lround(16000 * sin(2 * M_PI * 3000 * i / 8000.0 + 0.3)));
  quiet(1);
  feed(tone);
  EXPECT_EQ(recorder.peakLevel, 20);  // the debounce, as on the halved samples
  feed(tone);
  EXPECT_GE(recorder.soundLevel, 40);
  EXPECT_EQ(recorder.recordingOpen, 1);
  feed(tone);
  ASSERT_EQ(calls.appended.size(), 4u);  // the three kept blocks (quiet, debounced, arming), then this one
  EXPECT_GE(recorder.peakLevel, 40);     // all samples count now, still the halved ones
  auto rms = [](const std::vector<uint8_t>& b, size_t from) {
    double sum = 0;
    for (size_t i = 2 * from; i + 1 < b.size(); i += 2) sum += pow(double(int16_t(b[i] | b[i + 1] << 8)), 2);
    return sqrt(sum / (b.size() / 2 - from));
  };
  double toneRms = 16000 / sqrt(2.0);
  for (int n : {2, 3}) EXPECT_LT(20 * log10(rms(calls.appended[n], 0) / toneRms), -40.0) << n;
  EXPECT_LT(20 * log10(rms(calls.appended[1], 40) / toneRms), -40.0);  // past the onset from quiet
}

TEST_F(BlockProcessing, At4000HzTheLineAfterASavePromptStartsFromSilence) {
  // The ring moved on while the prompt was open: the block after it does not follow the one before.
  qualityChoice = 1;  // the 4000 Hz WAV
  recorder.requestedMode = Manual;
  quiet(3);
  recorder.requestedMode = Auto;
  feed(makeBlock(60, 1));  // the prompt, answered No
  ASSERT_EQ(calls.discarded, 1);
  std::vector<int16_t> arming = makeBlock(60, 2), first = makeBlock(60, 3);
  feed(arming);
  feed(first);
  ASSERT_EQ(calls.appended.size(), 4u);
  EXPECT_EQ(calls.appended[2], lowPassedHalves({arming, first}, 0, 0));
  EXPECT_EQ(calls.appended[3], lowPassedHalves({arming, first}, 1, 1));
}
