// The writer driven by the block processing into a real save folder: whole calls, names, headers, audio.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/encoder.h"
#include "engine/file_ops.h"
#include "engine/platform_types.h"
#include "engine/recorder.h"
#include "engine/writer.h"
#include "tests/unit/temp_folder.h"
#include "tests/unit/test_support.h"

namespace {
const std::string kFolder = "通話記録";
const std::string kDateName = "2011年 9月29日 8時 5分 3秒";

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

void expectWavHeader(const std::vector<uint8_t>& file, uint32_t rate) {
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  EXPECT_EQ(u32(file, 4), file.size() - 8);
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(file, 16), 16u);
  EXPECT_EQ(u16(file, 20), 1u);
  EXPECT_EQ(u16(file, 22), 1u);
  EXPECT_EQ(u32(file, 24), rate);
  EXPECT_EQ(u32(file, 28), rate * 2);
  EXPECT_EQ(u16(file, 32), 2u);
  EXPECT_EQ(u16(file, 34), 16u);
  EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
  EXPECT_EQ(u32(file, 40), file.size() - 44);
}

std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples, bool decimate = false) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < samples.size(); i += decimate ? 2 : 1) {
    out.push_back(static_cast<uint8_t>(samples[i]));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8));
  }
  return out;
}

class Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    installFakes(ui);
    recorder.threshold = 20;
  }
  std::vector<int16_t> feed(int level, int tag) {
    std::vector<int16_t> block = makeBlock(level, tag);
    feedBlock(block, half);
    half = half == 1 ? 0 : 1;
    return block;
  }
  // The disk has room again; a quiet Manual call of three blocks, saved with Yes at the Stop.
  void recordManualCallWithSpaceAgain() {
    testWriteBudget = -1;
    recorder.requestedMode = Stopped;
    feed(0, 10);
    recorder.requestedMode = Manual;
    for (int n = 11; n < 14; ++n) feed(0, n);
    ui.answers.push_back(kIdYes);
    recorder.requestedMode = Stopped;
    feed(0, 14);
  }
  std::string recording(const std::string& name) const { return kFolder + "/" + name; }
  std::set<std::string> saved() const { return listFolder(kFolder); }
  size_t messagesWithText(const char* text) const {
    size_t n = 0;
    for (const ShownMessage& m : ui.messages)
      if (m.text == text) ++n;
    return n;
  }
  TempFolder temp;
  FakeUi ui;
  int half = 1;
};

// A fake encoder: every chunk becomes a record "E", sample count (u16), then the chunk's first two bytes;
// a flush gives "F" and the count of chunks it closes.
struct FakeEncoder {
  std::vector<uint32_t> chunkSamples;
  int sinceFlush = 0;
  int flushes = 0;
  bool failEncode = false, failFlush = false;
  // Output counts reported beyond the buffer, as a broken library might.
  bool overEncode = false, overFlush = false;
  int closes = 0;
} fakeEncoder;

BeErr BE_CALL fakeEncode(HbeStream, uint32_t samples, const int16_t* input, uint8_t* output, uint32_t* outputBytes) {
  if (fakeEncoder.failEncode) return 1;
  fakeEncoder.chunkSamples.push_back(samples);
  ++fakeEncoder.sinceFlush;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(input);
  uint8_t record[5] = {'E', uint8_t(samples), uint8_t(samples >> 8), in[0], in[1]};
  memcpy(output, record, 5);
  *outputBytes = fakeEncoder.overEncode ? encoder.encoderOutputSize + 1 : 5;
  return 0;
}
BeErr BE_CALL fakeFlush(HbeStream, uint8_t* output, uint32_t* outputBytes) {
  if (fakeEncoder.failFlush) return 2;
  ++fakeEncoder.flushes;
  output[0] = 'F';
  output[1] = static_cast<uint8_t>(fakeEncoder.sinceFlush);
  fakeEncoder.sinceFlush = 0;
  *outputBytes = fakeEncoder.overFlush ? 0x7FFFFFFFu : 2;
  return 0;
}
BeErr BE_CALL fakeClose(HbeStream) {
  ++fakeEncoder.closes;
  return 0;
}

class Mp3Writer : public Writer {
 protected:
  void SetUp() override {
    Writer::SetUp();
    fakeEncoder = FakeEncoder();
    strcpy(activeExtension, ".mp3");
    encoder.encoderApi.beEncodeChunk = fakeEncode;
    encoder.encoderApi.beDeinitStream = fakeFlush;
    encoder.encoderApi.beCloseStream = fakeClose;
    encoder.encoderSamples = 2304;
    encoder.encoderInput = static_cast<uint8_t*>(malloc(8000));
    encoder.encoderOutput = static_cast<uint8_t*>(malloc(16000));
    encoder.encoderOutputSize = 16000;
    encoder.encoderStreamOpen = true;
  }
  void TearDown() override { releaseEncoderBuffers(); }
};
}  // namespace

TEST_F(Writer, AutomaticCallIsRecordedFromTheBlockBeforeTheDebouncedOneToTheFinishingBlock) {
  recorder.requestedMode = Auto;
  std::vector<std::vector<int16_t>> blocks;
  for (int n = 0; n < 4; ++n) blocks.push_back(feed(0, n));
  for (int n = 4; n < 14; ++n) blocks.push_back(feed(64, n));
  // Quiet from block 14: silenceSeconds - 1 ticks bring the countdown to 1, block 30 finishes.
  for (int n = 14; n < 30; ++n) {
    blocks.push_back(feed(0, n));
    ASSERT_TRUE(saved().count(kTemporaryFileName)) << "block " << n;
    ASSERT_EQ(recorder.recordingOpen, 1) << "block " << n;
  }
  blocks.push_back(feed(0, 30));
  EXPECT_EQ(recorder.recordingOpen, 0);
  EXPECT_EQ(recorder.fileBytes, 44);
  EXPECT_EQ(saved(), std::set<std::string>{kDateName + ".wav"});

  // Block 4 is debounced and block 5 arms: the file opens with blocks 3, 4 and 5 before block 6.
  std::vector<uint8_t> file = readWholeFile(recording(kDateName + ".wav"));
  ASSERT_EQ(file.size(), 44u + 28 * 8000);
  expectWavHeader(file, 8000);
  std::vector<uint8_t> expected;
  for (int n = 3; n <= 30; ++n) {
    std::vector<uint8_t> b = bytesOf(blocks[n]);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44));
  EXPECT_EQ(ui.nameBox, kDateName);

  // A second call finished in the same second does not replace the first.
  feed(0, 31);
  for (int n = 0; n < 4; ++n) feed(64, 40 + n);
  for (int n = 0; n < 20 && recorder.recordingOpen; ++n) feed(0, 50 + n);
  EXPECT_EQ(saved(), (std::set<std::string>{kDateName + ".wav", kDateName + " (2).wav"}));
  EXPECT_EQ(ui.nameBox, kDateName + " (2)");
  expectWavHeader(readWholeFile(recording(kDateName + " (2).wav")), 8000);
}

TEST_F(Writer, ManualRecordingWithTypedNameAnsweredYes) {
  recorder.requestedMode = Manual;
  std::vector<std::vector<int16_t>> blocks;
  blocks.push_back(feed(0, 0));  // arms
  for (int n = 1; n < 5; ++n) blocks.push_back(feed(n % 2 ? 40 : 0, n));
  EXPECT_EQ(ui.nameBoxClears, 1);
  ui.nameBox = "会議";
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  blocks.push_back(feed(0, 5));
  EXPECT_EQ(saved(), std::set<std::string>{"会議.wav"});
  std::vector<uint8_t> file = readWholeFile(recording("会議.wav"));
  ASSERT_EQ(file.size(), 44u + 5 * 8000);
  expectWavHeader(file, 8000);
  for (int n = 1; n <= 5; ++n) {
    std::vector<uint8_t> b = bytesOf(blocks[n]);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), file.begin() + 44 + (n - 1) * 8000)) << "block " << n;
  }
  EXPECT_EQ(ui.nameBox, "会議");

  // The same typed name again exists already: warned once, saved under the date and time.
  recorder.requestedMode = Manual;
  feed(0, 6);
  feed(0, 7);
  ui.nameBox = "会議";
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  feed(0, 8);
  EXPECT_EQ(messagesWithText("指定されたファイル名は既に存在します、\n今回は既定のファイル名形式で保存します。"), 1u);
  EXPECT_EQ(saved(), (std::set<std::string>{"会議.wav", kDateName + ".wav"}));
  EXPECT_EQ(ui.nameBox, kDateName);
}

TEST_F(Writer, ManualRecordingAnsweredNoLeavesNothing) {
  recorder.requestedMode = Manual;
  for (int n = 0; n < 6; ++n) feed(50, n);
  ASSERT_EQ(saved(), std::set<std::string>{kTemporaryFileName});
  recorder.requestedMode = Stopped;  // the prompt's default answer is No
  feed(0, 6);
  EXPECT_TRUE(saved().empty());
  EXPECT_EQ(recorder.fileBytes, 44);
  EXPECT_EQ(recorder.silenceCountdown, 0);
}

TEST_F(Writer, LowQualityWavIsWrittenAt4000Hz) {
  qualityChoice = 1;  // the 4000 Hz WAV
  recorder.requestedMode = Manual;
  std::vector<std::vector<int16_t>> blocks;
  for (int n = 0; n < 3; ++n) blocks.push_back(feed(30, n));
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  blocks.push_back(feed(0, 3));
  std::vector<uint8_t> file = readWholeFile(recording(kDateName + ".wav"));
  ASSERT_EQ(file.size(), 44u + 3 * 4000);
  expectWavHeader(file, 4000);
  // The low-passed line, one run from the first block on.
  std::vector<uint8_t> expected = lowPassedHalves(blocks, 1, 3);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44));
}

TEST_F(Writer, AutomaticCallsAt4000HzBeginWithTheKeptBlocksAndShareNoSample) {
  qualityChoice = 1;  // the 4000 Hz WAV
  recorder.requestedMode = Auto;
  std::vector<std::vector<int16_t>> blocks;
  for (int n = 0; n < 3; ++n) blocks.push_back(feed(0, n));
  for (int n = 3; n < 7; ++n) blocks.push_back(feed(64, n));
  EXPECT_EQ(recorder.fileBytes, 44 + 5 * 4000);  // blocks 2 to 6
  EXPECT_EQ(ui.nameBoxClears, 1);
  while (recorder.silenceCountdown != 1) blocks.push_back(feed(0, int(blocks.size())));
  // Quiet as the countdown runs out: this block ends the first file, and the next call comes at once.
  size_t finishing = blocks.size();
  blocks.push_back(feed(0, int(finishing)));
  for (int n = 0; n < 3; ++n) blocks.push_back(feed(64, int(blocks.size())));
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  blocks.push_back(feed(0, int(blocks.size())));
  EXPECT_EQ(ui.nameBoxClears, 2);

  const std::string names[] = {kDateName + ".wav", kDateName + " (2).wav"};
  EXPECT_EQ(saved(), std::set<std::string>(std::begin(names), std::end(names)));
  const size_t from[] = {2, finishing + 1}, to[] = {finishing, blocks.size() - 1};
  for (int f = 0; f < 2; ++f) {
    std::vector<uint8_t> file = readWholeFile(recording(names[f]));
    expectWavHeader(file, 4000);
    // One line through both calls: the second file goes on from the block that ended the first.
    std::vector<uint8_t> expected = lowPassedHalves(blocks, from[f], to[f]);
    ASSERT_EQ(file.size(), 44 + expected.size()) << names[f];
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44)) << names[f];
  }
}

TEST_F(Writer, KeptBlocksCountTowardsTheSizeOfAVeryLongCall) {
  recordingBytesLimit = 44 + 2 * 8000;
  recorder.requestedMode = Auto;
  std::vector<std::vector<int16_t>> blocks;
  for (int n = 0; n < 2; ++n) blocks.push_back(feed(0, n));
  for (int n = 2; n < 6; ++n) blocks.push_back(feed(64, n));
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  blocks.push_back(feed(0, 6));
  // Blocks 1 to 6 in three files of two, every sample in exactly one of them, in order.
  const std::string names[] = {kDateName + ".wav", kDateName + " (2).wav", kDateName + " (3).wav"};
  EXPECT_EQ(saved(), std::set<std::string>(std::begin(names), std::end(names)));
  for (int f = 0; f < 3; ++f) {
    std::vector<uint8_t> file = readWholeFile(recording(names[f]));
    ASSERT_EQ(file.size(), 44u + 2 * 8000) << names[f];
    for (int k = 0; k < 2; ++k) {
      std::vector<uint8_t> b = bytesOf(blocks[1 + 2 * f + k]);
      EXPECT_TRUE(std::equal(b.begin(), b.end(), file.begin() + 44 + k * 8000)) << names[f] << " block " << k;
    }
  }
}

TEST_F(Writer, OneBlockAndTheFinishingBlockGiveTheDocumentedSizes) {
  struct Case {
    int quality;
    uint32_t blockBytes, size, rate;
  } cases[] = {{0, 8000, 16044, 8000}, {1, 4000, 8044, 4000}};
  for (const Case& c : cases) {
    qualityChoice = c.quality;
    std::vector<uint8_t> block(c.blockBytes, 0x11);
    recorder.recordingOpen = 1;
    appendBlock(block.data(), c.blockBytes);
    finishRecording(block.data(), c.blockBytes);
    std::vector<uint8_t> file = readWholeFile(recording(ui.nameBox + ".wav"));
    ASSERT_EQ(file.size(), c.size);
    EXPECT_EQ(u32(file, 4), c.size - 8);
    EXPECT_EQ(u32(file, 40), c.size - 44);
    expectWavHeader(file, c.rate);
    fileDelete((kFolder + "\\" + ui.nameBox + ".wav").c_str());
  }
}

TEST_F(Writer, UnusableTypedNamesFallBackToTheDateName) {
  // The last one fits the name box but makes the path longer than 259 bytes.
  // A lead byte before '/' would otherwise pair with it and write into a subfolder.
  // A device name would open the device instead of a file (folder\AUX.wav).
  const std::string names[] = {"..\\escape", "a/b", "what?", "..", "\x83/sub", "end\x83", "AUX", "nul.txt",
                               std::string(250, 'y')};
  for (const std::string& typed : names) {
    ui.messages.clear();
    recorder.recordingOpen = 1;
    std::vector<uint8_t> block(8000, 1);
    appendBlock(block.data(), 8000);
    ui.nameBox = typed;
    finishRecording(block.data(), 8000);
    ASSERT_EQ(ui.messages.size(), 1u) << typed;
    EXPECT_EQ(ui.messages[0].text, "指定されたファイル名は使用できません、\n今回は既定のファイル名形式で保存します。");
    EXPECT_EQ(ui.messages[0].caption, "エラー");
    EXPECT_EQ(ui.messages[0].flags, kMbIconWarning);
    EXPECT_TRUE(ui.messages[0].ownedByMainWindow);
    EXPECT_EQ(saved(), std::set<std::string>{kDateName + ".wav"}) << typed;
    fileDelete((kFolder + "\\" + kDateName + ".wav").c_str());
  }
  EXPECT_TRUE(listFolder(".").count(kFolder));
  EXPECT_EQ(listFolder(".").size(), 1u);  // nothing escaped the save folder

  // A name whose second byte looks like '\' is a plain name.
  recorder.recordingOpen = 1;
  std::vector<uint8_t> block(8000, 1);
  appendBlock(block.data(), 8000);
  ui.nameBox = "ソフト";
  finishRecording(block.data(), 8000);
  EXPECT_EQ(saved(), std::set<std::string>{"ソフト.wav"});
}

TEST_F(Writer, MissingSaveFolderIsCreatedAndAnUncreatableOneDropsTheRecordingOnce) {
  strcpy(recordFolder, "録音\\新しい\\");
  recorder.requestedMode = Manual;
  for (int n = 0; n < 3; ++n) feed(0, n);
  EXPECT_EQ(listFolder("録音/新しい"), std::set<std::string>{kTemporaryFileName});

  // A save folder below a plain file cannot exist.
  writeBytes("blocker", "x");
  strcpy(recordFolder, "blocker\\sub\\");
  ui.answers.push_back(7);
  recorder.requestedMode = Stopped;
  feed(0, 3);  // the open recording is discarded
  recorder.requestedMode = Manual;
  for (int n = 4; n < 10; ++n) feed(0, n);
  EXPECT_EQ(messagesWithText("録音ファイルを作成できません。\n保存場所を確認してください。"), 1u);
  EXPECT_EQ(recorder.fileBytes, 44);

  // Still listening: a mode change ends the dropped call, and once the folder can be made the
  // next recording is saved.
  recorder.requestedMode = Stopped;
  feed(0, 20);
  EXPECT_EQ(recorder.recordingOpen, 0);
  strcpy(recordFolder, "ok\\");
  recorder.requestedMode = Manual;
  for (int n = 0; n < 3; ++n) feed(0, 60 + n);
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  feed(0, 70);
  EXPECT_EQ(listFolder("ok"), std::set<std::string>{kDateName + ".wav"});
  EXPECT_EQ(messagesWithText("録音ファイルを作成できません。\n保存場所を確認してください。"), 1u);

  // In Auto mode the dropped call ends like a recording, when the line has been quiet long enough.
  strcpy(recordFolder, "blocker\\sub\\");
  recorder.requestedMode = Auto;
  for (int n = 0; n < 4; ++n) feed(64, 80 + n);
  EXPECT_EQ(messagesWithText("録音ファイルを作成できません。\n保存場所を確認してください。"), 2u);
  for (int n = 0; n < 20; ++n) feed(0, 90 + n);
  EXPECT_EQ(recorder.recordingOpen, 0);
  strcpy(recordFolder, "ok\\");
  for (int n = 0; n < 4; ++n) feed(64, 120 + n);
  EXPECT_TRUE(listFolder("ok").count(kTemporaryFileName));
}

TEST_F(Writer, FullDiskEndsTheRecordingWithAHeaderForWhatItHolds) {
  recorder.requestedMode = Manual;
  feed(0, 0);
  feed(0, 1);
  feed(0, 2);
  testWriteBudget = 3000;  // the next block only partly fits
  for (int n = 3; n < 10; ++n) feed(0, n);
  // One message and one file for the call; the rest of the call is not retried block after block.
  EXPECT_EQ(messagesWithText("ファイル書き込みエラー"), 1u);
  EXPECT_EQ(saved(), std::set<std::string>{kDateName + ".wav"});
  std::vector<uint8_t> file = readWholeFile(recording(kDateName + ".wav"));
  ASSERT_EQ(file.size(), 44u + 2 * 8000 + 3000);
  expectWavHeader(file, 8000);
  EXPECT_FALSE(engineFatalError);
  EXPECT_EQ(ui.nameBox, kDateName);

  // Space again, a new call: recorded as usual.
  recordManualCallWithSpaceAgain();
  EXPECT_EQ(saved(), (std::set<std::string>{kDateName + ".wav", kDateName + " (2).wav"}));
  EXPECT_EQ(readWholeFile(recording(kDateName + " (2).wav")).size(), 44u + 3 * 8000);
}

TEST_F(Writer, TypedNameTheFileSystemRefusesGivesWayToTheDateName) {
  // Short enough for the path limit, too long for one name on this file system.
  strcpy(recordFolder, "r\\");
  std::string typed(253, 'n');
  recorder.recordingOpen = 1;
  std::vector<uint8_t> block(8000, 1);
  appendBlock(block.data(), 8000);
  ui.nameBox = typed;
  finishRecording(block.data(), 8000);
  EXPECT_EQ(listFolder("r"), std::set<std::string>{kDateName + ".wav"});
  EXPECT_EQ(ui.nameBox, kDateName);
}

// Under Wine on Linux a name over 255 UTF-8 bytes is cut short without an error (86 「あ」 and ".wav" are 262): the
// recording must still be where its name says, or get the date and time name, and the user is told. A name cut
// onto a file that is already there (left by an older version) makes every " (n)" collide: the search is bounded.
TEST_F(Writer, ANameThatDoesNotReachTheDiskAsItIsGivesTheDateName) {
  auto hiragana = [](int count) {
    std::string name;
    for (int n = 0; n < count; ++n) name += "あ";
    return name;
  };
  const char* unusable = "指定されたファイル名は使用できません、\n今回は既定のファイル名形式で保存します。";
  const char* taken = "指定されたファイル名は既に存在します、\n今回は既定のファイル名形式で保存します。";
  struct Case {
    int typed;
    bool cutNameThere;
    const char* box;
  } cases[] = {{86, false, unusable}, {100, false, unusable}, {100, true, taken}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.typed << (c.cutNameThere ? ", its cut name there" : ""));
    TempFolder own;
    ui = FakeUi();
    SetUp();
    testNamesCutShort = true;
    const std::string cut = hiragana(85);  // 255 bytes in UTF-8: where the file system cuts it
    std::set<std::string> before;
    if (c.cutNameThere) {
      makeFolders(kFolder);
      writeBytes(recording(cut), "older");
      before.insert(cut);
    }
    std::vector<uint8_t> block(8000, 1);
    recorder.recordingOpen = 1;
    appendBlock(block.data(), 8000);
    ui.nameBox = hiragana(c.typed);
    finishRecording(block.data(), 8000);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, c.box);
    EXPECT_EQ(ui.messages[0].caption, "エラー");
    std::set<std::string> expected = before;
    expected.insert(kDateName + ".wav");
    EXPECT_EQ(saved(), expected);
    EXPECT_EQ(readWholeFile(recording(kDateName + ".wav")).size(), 16044u);
    EXPECT_EQ(ui.nameBox, kDateName);
    // A few hundred look-ups at most on the capture thread.
    EXPECT_LE(testMoves, 300);
  }
}

TEST_F(Writer, ShutdownFinishesARecordingThatHoldsSamples) {
  recorder.requestedMode = Manual;
  for (int n = 0; n < 4; ++n) feed(0, n);
  ui.nameBox = "夜の通話";
  finishHeldRecording();
  std::vector<uint8_t> file = readWholeFile(recording("夜の通話.wav"));
  ASSERT_EQ(file.size(), 44u + 3 * 8000);
  expectWavHeader(file, 8000);
  finishHeldRecording();  // nothing left to finish
  EXPECT_EQ(saved(), std::set<std::string>{"夜の通話.wav"});
}

// The recordings window lists a call that ended while it was open from what the writer placed: the name each
// recording landed under, in its folder, and only the last few.
TEST_F(Writer, PlacementsAreKeptByTheNameTheyLandedUnderTheLastOnesOnly) {
  auto placed = [](uint32_t n) {
    const PlacedRecording* p = placedRecording(n);
    return p ? std::string(p->folder) + "|" + p->fileName : std::string("none");
  };
  EXPECT_EQ(recordingsPlaced(), 0u);
  EXPECT_EQ(placed(0), "none");
  auto call = [this](const std::string& typed) {
    std::vector<uint8_t> block(8000, 1);
    recorder.recordingOpen = 1;
    appendBlock(block.data(), 8000);
    ui.nameBox = typed;
    finishRecording(block.data(), 8000);
  };
  call("会議");
  call("会議");  // taken: the date and time name
  std::string cut;
  for (int n = 0; n < 86; ++n) cut += "あ";
  testNamesCutShort = true;
  call(cut);  // cut short on the disk, moved back: the date name's next copy
  testNamesCutShort = false;
  ASSERT_EQ(recordingsPlaced(), 3u);
  EXPECT_EQ(placed(0), "通話記録\\|会議.wav");
  EXPECT_EQ(placed(1), "通話記録\\|" + kDateName + ".wav");
  EXPECT_EQ(placed(2), "通話記録\\|" + kDateName + " (2).wav");
  EXPECT_EQ(placed(3), "none");

  makeFolders("他");
  for (int n = 0; n < kPlacedKept; ++n) {
    writeBytes("他/x.dat", "x");
    char used[64];
    int retries = 0;
    ASSERT_EQ(moveIntoPlace("他\\x.dat", "他\\", ".mp3", "y", used, sizeof used, &retries), MoveResult::Moved);
  }
  ASSERT_EQ(recordingsPlaced(), 3u + kPlacedKept);
  EXPECT_EQ(placed(2), "none");
  EXPECT_EQ(placed(3), "他\\|y.mp3");
  EXPECT_EQ(placed(2 + kPlacedKept), "他\\|y (" + std::to_string(kPlacedKept) + ").mp3");
  EXPECT_EQ(placed(3 + kPlacedKept), "none");
}

TEST_F(Writer, MoveRefusedByAHeldFileIsRetriedBetweenBlocksThenTheRecordingIsKeptAndNotReplaced) {
  const char* cannotName =
      "録音ファイルの名前を変更できませんでした。\n録音は一時ファイル（.dat）に残っています。";
  const std::string held2 = "このファイルは削除ＯＫ、一時ファイルの消し忘れです (2).dat";
  auto record = [this](int tag, int blocks) {
    std::vector<uint8_t> audio;
    recorder.requestedMode = Manual;
    feed(0, tag);
    for (int n = 1; n <= blocks; ++n) {
      std::vector<uint8_t> b = bytesOf(feed(0, tag + n));
      audio.insert(audio.end(), b.begin(), b.end());
    }
    ui.answers.push_back(kIdYes);
    recorder.requestedMode = Stopped;
    std::vector<uint8_t> b = bytesOf(feed(0, tag + blocks + 1));
    audio.insert(audio.end(), b.begin(), b.end());
    return audio;
  };
  auto audioOf = [this](const std::string& name) {
    std::vector<uint8_t> file = readWholeFile(recording(name));
    if (file.size() < 44) return std::vector<uint8_t>();
    expectWavHeader(file, 8000);
    return std::vector<uint8_t>(file.begin() + 44, file.end());
  };
  // Blocks of the line with no call, until the user has been told `told` times (at most `most` blocks).
  auto blocksUntilTold = [&](size_t told, int most) {
    int n = 0;
    while (messagesWithText(cannotName) < told && n < most) feed(0, 90 + n++);
    return n;
  };

  // A lock that passes: never waited for on the capture thread; tried again once a block, the move lands
  // (the finishing turn tries twice, the next two blocks once each, the third gets through). Nothing is said.
  testBusyMoves = 4;
  std::vector<uint8_t> first = record(0, 2);
  EXPECT_EQ(saved(), std::set<std::string>{kTemporaryFileName});
  feed(0, 4);
  feed(0, 5);
  EXPECT_EQ(saved(), std::set<std::string>{kTemporaryFileName});
  feed(0, 6);
  EXPECT_EQ(saved(), std::set<std::string>{kDateName + ".wav"});
  EXPECT_EQ(testPausedMilliseconds, 0u);
  EXPECT_EQ(ui.messages.size(), 1u);  // the save prompt only
  EXPECT_EQ(audioOf(kDateName + ".wav"), first);
  EXPECT_EQ(ui.nameBox, kDateName);

  // A lock that lasts: a call that starts while the move is tried again goes into another temporary file. Five
  // seconds after its finish the first stays under the temporary name, and the user is told; then the second.
  testBusyMoves = -1;
  std::vector<uint8_t> second = record(10, 3);
  std::vector<uint8_t> third = record(20, 1);
  EXPECT_EQ(messagesWithText(cannotName), 0u);
  EXPECT_EQ(saved(), (std::set<std::string>{kDateName + ".wav", kTemporaryFileName, held2}));
  // The second's finishing turn and the three of the third: six of its ten blocks of tries are left.
  EXPECT_EQ(blocksUntilTold(1, 20), 6);
  EXPECT_EQ(ui.messages.back().caption, "エラー");
  EXPECT_EQ(ui.messages.back().flags, kMbIconWarning);
  EXPECT_EQ(blocksUntilTold(2, 20), 3);
  EXPECT_EQ(testPausedMilliseconds, 0u);
  EXPECT_EQ(saved(), (std::set<std::string>{kDateName + ".wav", kTemporaryFileName, held2}));
  EXPECT_EQ(audioOf(kTemporaryFileName), second);
  EXPECT_EQ(audioOf(held2), third);
  // The name box was emptied for the third call and keeps what the user may type there.
  EXPECT_EQ(ui.nameBox, "");

  // Let go: the next call first gives the kept recording its name, the other kept one is named by its
  // last write time, then the call is saved itself.
  testBusyMoves = 0;
  setLastWriteTime(recording(held2), 2012, 1, 2, 3, 4, 5);
  std::vector<uint8_t> fourth = record(30, 2);
  const std::string thirdName = "2012年 1月 2日 3時 4分 5秒.wav";
  EXPECT_EQ(saved(), (std::set<std::string>{kDateName + ".wav", kDateName + " (2).wav", kDateName + " (3).wav",
                                            thirdName}));
  EXPECT_EQ(audioOf(kDateName + " (2).wav"), second);
  EXPECT_EQ(audioOf(kDateName + " (3).wav"), fourth);
  EXPECT_EQ(audioOf(thirdName), third);
  EXPECT_EQ(messagesWithText(cannotName), 2u);

  // Held at the end of the run: the shutdown, when capture has ended, waits for it a little.
  testBusyMoves = -1;
  std::vector<uint8_t> fifth = record(40, 1);
  EXPECT_TRUE(saved().count(kTemporaryFileName));
  finishHeldRecording();
  EXPECT_TRUE(saved().count(kTemporaryFileName));
  testBusyMoves = 3;
  waitForHeldMoves();
  EXPECT_EQ(testPausedMilliseconds, 3 * 200u);
  EXPECT_FALSE(saved().count(kTemporaryFileName));
  EXPECT_EQ(audioOf(kDateName + " (4).wav"), fifth);
}

TEST_F(Writer, TheLastCopyTriedIs200AndPastItTheRecordingKeepsItsTemporaryName) {
  const char* cannotName =
      "録音ファイルの名前を変更できませんでした。\n録音は一時ファイル（.dat）に残っています。";
  auto copyName = [](int copy) { return kDateName + (copy == 1 ? "" : " (" + std::to_string(copy) + ")") + ".wav"; };
  auto manualCall = [this](int tag) {
    recorder.requestedMode = Manual;
    for (int n = 0; n < 3; ++n) feed(0, tag + n);
    ui.answers.push_back(kIdYes);
    recorder.requestedMode = Stopped;
    feed(0, tag + 3);
  };
  makeFolders(kFolder);
  std::set<std::string> taken;
  for (int copy = 1; copy <= 199; ++copy) {
    writeBytes(recording(copyName(copy)), "");
    taken.insert(copyName(copy));
  }
  manualCall(0);
  taken.insert(copyName(200));
  EXPECT_EQ(saved(), taken);
  EXPECT_EQ(readWholeFile(recording(copyName(200))).size(), 44u + 3 * 8000);
  EXPECT_EQ(ui.nameBox, kDateName + " (200)");
  EXPECT_EQ(messagesWithText(cannotName), 0u);

  // " (200)" taken too: no " (201)"; the call stays whole under the temporary name, and the user is told once.
  manualCall(10);
  taken.insert(kTemporaryFileName);
  EXPECT_EQ(saved(), taken);
  EXPECT_EQ(readWholeFile(recording(kTemporaryFileName)).size(), 44u + 3 * 8000);
  EXPECT_EQ(messagesWithText(cannotName), 1u);
}

TEST_F(Writer, NoFinalNameFitsThePathLimitKeepsTheRecordingAndSaysSo) {
  // 230 bytes of save folder, no date name fits 259 bytes. In two-byte characters it is 130 UTF-16 units, so the
  // temporary file and the next one, "... (2).dat", also fit Windows' 260 units (Wine refuses ANSI paths beyond).
  std::string level;
  for (int n = 0; n < 5; ++n) level += "あいうえおかきくけこ";
  std::string folder = level + "\\" + level + "\\" + std::string(27, 'c') + "\\";
  ASSERT_EQ(folder.size(), 230u);
  strcpy(recordFolder, folder.c_str());
  std::string hostFolder = folder.substr(0, 229);
  for (char& c : hostFolder)
    if (c == '\\') c = '/';
  recorder.requestedMode = Manual;
  for (int n = 0; n < 3; ++n) feed(0, n);
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  feed(0, 3);
  EXPECT_EQ(messagesWithText("録音ファイルの名前を変更できませんでした。\n録音は一時ファイル（.dat）に残っています。"), 1u);
  EXPECT_EQ(listFolder(hostFolder), std::set<std::string>{kTemporaryFileName});
  EXPECT_EQ(readWholeFile(hostFolder + "/" + kTemporaryFileName).size(), 44u + 3 * 8000);

  recorder.requestedMode = Manual;
  for (int n = 4; n < 7; ++n) feed(0, n);
  EXPECT_EQ(readWholeFile(hostFolder + "/" + kTemporaryFileName).size(), 44u + 3 * 8000);
  EXPECT_EQ(listFolder(hostFolder).size(), 2u);
}

TEST_F(Writer, LongCallGoesOnInANewFileBeforeTheSizesOverflow) {
  struct Case {
    int quality;
    uint32_t blockBytes, rate;
    bool halved;
  } cases[] = {{0, 8000, 8000, false}, {1, 4000, 4000, true}};
  for (const Case& c : cases) {
    ui = FakeUi();
    SetUp();
    qualityChoice = c.quality;
    recordingBytesLimit = 44 + 3 * int32_t(c.blockBytes);
    recorder.requestedMode = Manual;
    std::vector<std::vector<int16_t>> run = {feed(0, 0)};
    for (int n = 1; n <= 8; ++n) {
      run.push_back(feed(n % 2 ? 40 : 0, n));
      ASSERT_LE(recorder.fileBytes, recordingBytesLimit);
    }
    ui.answers.push_back(kIdYes);
    recorder.requestedMode = Stopped;
    run.push_back(feed(0, 9));
    // At 4000 Hz one low-passed line through the files.
    std::vector<uint8_t> audio;
    for (size_t n = 1; n < run.size(); ++n) {
      std::vector<uint8_t> b = c.halved ? lowPassedHalves(run, n, n) : bytesOf(run[n]);
      audio.insert(audio.end(), b.begin(), b.end());
    }
    // Three full files, every sample in exactly one of them, in order.
    const std::string names[] = {kDateName + ".wav", kDateName + " (2).wav", kDateName + " (3).wav"};
    EXPECT_EQ(saved(), std::set<std::string>(std::begin(names), std::end(names)));
    std::vector<uint8_t> joined;
    for (const std::string& name : names) {
      std::vector<uint8_t> file = readWholeFile(recording(name));
      ASSERT_EQ(file.size(), 44u + 3 * c.blockBytes) << name;
      expectWavHeader(file, c.rate);
      joined.insert(joined.end(), file.begin() + 44, file.end());
    }
    EXPECT_EQ(joined, audio);
    EXPECT_EQ(ui.messages.size(), 1u);  // the save prompt only
    for (const std::string& name : names) fileDelete((kFolder + "\\" + name).c_str());
  }
}

TEST_F(Writer, DiskTooFullForTheHeaderLeavesNoFileButTheMessage) {
  testWriteBudget = 0;
  recorder.requestedMode = Manual;
  for (int n = 0; n < 5; ++n) feed(0, n);
  EXPECT_EQ(messagesWithText("ファイル書き込みエラー"), 1u);
  EXPECT_TRUE(saved().empty());
  EXPECT_FALSE(engineFatalError);
}

TEST_F(Mp3Writer, BlocksAreChunkedByTheEncoderSampleCount) {
  struct Case {
    uint32_t samples;
    std::vector<uint32_t> chunks;
  } cases[] = {{2304, {2304, 1696}}, {1000, {1000, 1000, 1000, 1000}}, {4000, {4000}}};
  for (const Case& c : cases) {
    fakeEncoder.chunkSamples.clear();
    encoder.encoderSamples = c.samples;
    std::vector<uint8_t> block(8000, 3);
    recorder.recordingOpen = 1;
    appendBlock(block.data(), 8000);
    EXPECT_EQ(fakeEncoder.chunkSamples, c.chunks) << c.samples;
    EXPECT_EQ(recorder.fileBytes, 8044);
    discardRecording();
  }
}

TEST_F(Mp3Writer, RecordingHoldsEncoderOutputOnlyAndEndsWithTheFinishingBlockAndTheFlush) {
  recorder.requestedMode = Manual;
  feed(0, 0);
  std::vector<int16_t> first = feed(0, 1);
  feed(0, 2);
  EXPECT_EQ(recorder.fileBytes, 44 + 16000);
  ui.nameBox = "会議";
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  std::vector<int16_t> finishing = feed(0, 3);
  std::vector<uint8_t> file = readWholeFile(recording("会議.mp3"));
  // Two blocks and the finishing one (the call's last half second, as a WAV keeps it), two chunks each, then
  // the flush of all six.
  ASSERT_EQ(file.size(), 6u * 5 + 2);
  EXPECT_EQ(file[0], 'E');
  EXPECT_EQ(file[3], static_cast<uint8_t>(first[0]));
  EXPECT_EQ(file[20], 'E');
  EXPECT_EQ(file[21] | file[22] << 8, 2304);
  EXPECT_EQ(file[23], static_cast<uint8_t>(finishing[0]));
  EXPECT_EQ(file[24], static_cast<uint8_t>(static_cast<uint16_t>(finishing[0]) >> 8));
  EXPECT_EQ(file[30], 'F');
  EXPECT_EQ(file[31], 6);
  EXPECT_EQ(ui.nameBox, "会議");
}

TEST_F(Mp3Writer, AutomaticCallBeginsWithTheKeptBlocksThroughTheEncoder) {
  recorder.requestedMode = Auto;
  std::vector<std::vector<int16_t>> blocks;
  for (int n = 0; n < 2; ++n) blocks.push_back(feed(0, n));
  for (int n = 2; n < 5; ++n) blocks.push_back(feed(64, n));
  EXPECT_EQ(recorder.fileBytes, 44 + 4 * 8000);
  EXPECT_EQ(ui.nameBoxClears, 1);
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  blocks.push_back(feed(0, 5));
  std::vector<uint8_t> file = readWholeFile(recording(kDateName + ".mp3"));
  // Blocks 1 to 4 and the finishing block 5, each encoded as chunks of 2304 and 1696 samples, then the flush of
  // all ten.
  ASSERT_EQ(file.size(), 10u * 5 + 2);
  for (int b = 0; b < 5; ++b) {
    const uint8_t* record = file.data() + 10 * b;
    EXPECT_EQ(record[0], 'E') << "block " << b;
    EXPECT_EQ(record[1] | record[2] << 8, 2304) << "block " << b;
    EXPECT_EQ(record[3], static_cast<uint8_t>(blocks[1 + b][0])) << "block " << b;
    EXPECT_EQ(record[4], static_cast<uint8_t>(static_cast<uint16_t>(blocks[1 + b][0]) >> 8)) << "block " << b;
    EXPECT_EQ(record[6] | record[7] << 8, 1696) << "block " << b;
  }
  EXPECT_EQ(file[50], 'F');
  EXPECT_EQ(file[51], 10);
}

TEST_F(Mp3Writer, DiscardedRecordingDoesNotLeakIntoTheNextOne) {
  recorder.requestedMode = Manual;
  for (int n = 0; n < 4; ++n) feed(0, n);
  recorder.requestedMode = Stopped;  // No
  feed(0, 4);
  EXPECT_TRUE(saved().empty());
  EXPECT_EQ(fakeEncoder.flushes, 1);

  recorder.requestedMode = Manual;
  for (int n = 5; n < 8; ++n) feed(0, n);
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  feed(0, 8);
  std::vector<uint8_t> file = readWholeFile(recording(kDateName + ".mp3"));
  ASSERT_EQ(file.size(), 6u * 5 + 2);
  EXPECT_EQ(file[31], 6);  // the flush closed only this recording's chunks
}

TEST_F(Mp3Writer, EncoderFailuresAreFatal) {
  struct Case {
    bool failEncode, failFlush, overEncode, overFlush;
    const char* text;
  } cases[] = {{true, false, false, false, "異常エンコード"},
               {false, true, false, false, "エンコード異常終了"},
               {false, false, true, false, "異常エンコード"},
               {false, false, false, true, "エンコード異常終了"}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    recorder.requestedMode = Manual;
    feed(0, 0);
    fakeEncoder.failEncode = c.failEncode;
    fakeEncoder.failFlush = c.failFlush;
    fakeEncoder.overEncode = c.overEncode;
    fakeEncoder.overFlush = c.overFlush;
    feed(0, 1);
    if (c.failFlush || c.overFlush) {
      ui.answers.push_back(kIdYes);
      recorder.requestedMode = Stopped;
      feed(0, 2);
    }
    ASSERT_TRUE(engineFatalError) << c.text;
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.back().text, c.text);
    EXPECT_EQ(ui.messages.back().caption, "");
    EXPECT_EQ(ui.messages.back().flags, kMbOk);
    EXPECT_FALSE(ui.messages.back().ownedByMainWindow);
    EXPECT_EQ(fakeEncoder.closes, 1);
    EXPECT_TRUE(saved().count(kTemporaryFileName));
    // Nothing past the buffer reached the file.
    EXPECT_LE(readWholeFile(recording(kTemporaryFileName)).size(), 16000u);
  }
}

TEST_F(Mp3Writer, ShortFinalWriteIsFatal) {
  recorder.requestedMode = Manual;
  feed(0, 0);
  feed(0, 1);
  testWriteBudget = 10;  // the finishing block's two records fit, the flush does not
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  feed(0, 2);
  testWriteBudget = -1;
  EXPECT_TRUE(engineFatalError);
  EXPECT_EQ(ui.messages.back().text, "ファイル書き込みエラー");
  EXPECT_EQ(fakeEncoder.closes, 1);
  EXPECT_EQ(encoder.encoderOutput, nullptr);
}

TEST_F(Mp3Writer, LongCallGoesOnInANewFileEachEndingWithItsFlush) {
  recordingBytesLimit = 44 + 2 * 8000;
  recorder.requestedMode = Manual;
  for (int n = 0; n < 6; ++n) feed(0, n);  // five blocks appended
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  feed(0, 6);
  const std::string names[] = {kDateName + ".mp3", kDateName + " (2).mp3", kDateName + " (3).mp3"};
  EXPECT_EQ(saved(), std::set<std::string>(std::begin(names), std::end(names)));
  const size_t blocksIn[] = {2, 2, 2};  // the last: one block and the finishing one
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> file = readWholeFile(recording(names[i]));
    ASSERT_EQ(file.size(), blocksIn[i] * 2 * 5 + 2) << names[i];
    EXPECT_EQ(file[file.size() - 2], 'F');
    EXPECT_EQ(file.back(), blocksIn[i] * 2);  // its own chunks, none lost, none shared
  }
  EXPECT_EQ(fakeEncoder.flushes, 3);
}

TEST_F(Mp3Writer, FullDiskEndsTheRecordingWithWhatItHoldsAndTheCallIsNotRetried) {
  recorder.requestedMode = Manual;
  feed(0, 0);
  feed(0, 1);           // two chunk records: 10 bytes
  testWriteBudget = 3;  // the next block's first record only partly fits
  for (int n = 2; n < 8; ++n) feed(0, n);
  EXPECT_FALSE(engineFatalError);
  EXPECT_EQ(messagesWithText("ファイル書き込みエラー"), 1u);
  EXPECT_EQ(ui.messages.back().caption, "");
  EXPECT_EQ(saved(), std::set<std::string>{kDateName + ".mp3"});
  EXPECT_EQ(readWholeFile(recording(kDateName + ".mp3")).size(), 13u);
  EXPECT_EQ(ui.nameBox, kDateName);
  EXPECT_EQ(fakeEncoder.flushes, 1);  // the encoder is emptied for the next recording

  // Space again, the next call: recorded as usual, with only its own chunks.
  recordManualCallWithSpaceAgain();
  std::vector<uint8_t> file = readWholeFile(recording(kDateName + " (2).mp3"));
  ASSERT_EQ(file.size(), 6u * 5 + 2);
  EXPECT_EQ(file.back(), 6);

  // Not even one byte: no file is left under a recording's name, the message stays.
  testWriteBudget = 0;
  recorder.requestedMode = Manual;
  for (int n = 20; n < 24; ++n) feed(0, n);
  EXPECT_EQ(messagesWithText("ファイル書き込みエラー"), 2u);
  EXPECT_EQ(saved().size(), 2u);
  EXPECT_FALSE(engineFatalError);
}

TEST_F(Mp3Writer, AFullDiskAtTheFinishingBlockKeepsWhatTheFileHoldsAndTheNextCallIsWhole) {
  recorder.requestedMode = Manual;
  for (int n = 0; n < 3; ++n) feed(0, n);  // two blocks: four chunk records, 20 bytes
  testWriteBudget = 3;                      // the finishing block's first record only partly fits
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  feed(0, 3);
  EXPECT_FALSE(engineFatalError);
  EXPECT_EQ(messagesWithText("ファイル書き込みエラー"), 1u);
  EXPECT_EQ(saved(), std::set<std::string>{kDateName + ".mp3"});
  EXPECT_EQ(readWholeFile(recording(kDateName + ".mp3")).size(), 23u);
  EXPECT_EQ(fakeEncoder.flushes, 1);  // emptied, its output dropped
  EXPECT_EQ(recorder.fileBytes, 44);
  EXPECT_EQ(recorder.recordingOpen, 0);

  recorder.requestedMode = Stopped;
  recordManualCallWithSpaceAgain();
  std::vector<uint8_t> file = readWholeFile(recording(kDateName + " (2).mp3"));
  ASSERT_EQ(file.size(), 6u * 5 + 2);
  EXPECT_EQ(file.back(), 6);
}
