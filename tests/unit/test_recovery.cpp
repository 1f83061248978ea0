// Temporary files left by a crash or an earlier run, recovered as recordings in a real save folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/file_ops.h"
#include "engine/recorder.h"
#include "engine/writer.h"
#include "tests/unit/temp_folder.h"
#include "tests/unit/test_support.h"

namespace {
const std::string kFolder = "通話記録";
const char* const kSaveFolders[] = {"通話記録\\"};
const std::string kTemporary2 = "このファイルは削除ＯＫ、一時ファイルの消し忘れです (2).dat";
const std::string kTemporary3 = "このファイルは削除ＯＫ、一時ファイルの消し忘れです (3).dat";
// The last write time the tests give leftovers, and the date name it makes in format 0.
const std::string kWrittenName = "2024年 3月 7日21時 9分 4秒";
const std::string kRecoveredText = "一時ファイルに残っていた録音を保存しました。\n";
const std::string kNotRecoveredText =
    "次の一時ファイルは録音として保存できなかったため、そのまま残してあります。\n"
    "録音が入っている場合があるので、削除する前に確認してください。\n";
const std::string kNoTemporaryNameText =
    "一時ファイル（.dat）の名前がすべて使われているため、この通話は録音できません。\n"
    "保存場所に残っている一時ファイルを確認してください。";
// The date name of the fake clock, which names recordings finished during a test.
const std::string kNowName = "2011年 9月29日 8時 5分 3秒";

std::string temporaryName(int copy) {
  return copy == 1 ? std::string(kTemporaryFileName)
                   : "このファイルは削除ＯＫ、一時ファイルの消し忘れです (" + std::to_string(copy) + ").dat";
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples, bool decimate) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < samples.size(); i += decimate ? 2 : 1) {
    out.push_back(static_cast<uint8_t>(samples[i]));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8));
  }
  return out;
}

std::string header(uint32_t rate, uint32_t riffSize, uint32_t dataSize) {
  uint8_t h[44];
  buildWavHeader(h, 44, rate == 8000 ? 32 : 16);
  for (int i = 0; i < 4; ++i) h[4 + i] = uint8_t(riffSize >> 8 * i), h[40 + i] = uint8_t(dataSize >> 8 * i);
  return std::string(reinterpret_cast<char*>(h), 44);
}

// `count` MPEG-2.5 layer III frames (8 kbps at 8000 Hz, 72 bytes each), as the encoder writes them.
std::string mpegFrames(int count) {
  std::string frames;
  for (int i = 0; i < count; ++i) frames += std::string("\xFF\xE3\x18\xC4", 4) + std::string(68, char(0x55 + i));
  return frames;
}

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    installFakes(ui);
    recorder.threshold = 20;
    makeFolders(kFolder);
  }
  std::vector<int16_t> feed(int level, int tag) {
    std::vector<int16_t> block = makeBlock(level, tag);
    feedBlock(block, half);
    half = half == 1 ? 0 : 1;
    return block;
  }
  // A leftover temporary file with this content and the tests' last write time.
  void leave(const std::string& name, const std::string& content) {
    writeBytes(path(name), content);
    setLastWriteTime(path(name), 2024, 3, 7, 21, 9, 4);
  }
  // The program is killed: its open file stays as it is, and the next run knows nothing of it.
  void crash() { resetWriter(); }
  void startAgain() {
    ui.messages.clear();
    recoverLeftoverRecordings(kSaveFolders, 1);
  }
  std::string path(const std::string& name) const { return kFolder + "/" + name; }
  std::string content(const std::string& name) const {
    std::vector<uint8_t> file = readWholeFile(path(name));
    return std::string(file.begin(), file.end());
  }
  std::set<std::string> saved() const { return listFolder(kFolder); }
  // A file's last write time as the writer reads it, "year-month-day hour:minute:second".
  std::string writtenAt(const std::string& name) const {
    uint64_t bytes = 0;
    LocalTime t = {};
    if (!fileSizeAndTime((kFolder + "\\" + name).c_str(), &bytes, &t)) return "none";
    char text[64];
    snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
  }
  // A Manual call of `blocks` blocks after the one that opens it, saved by Yes (or discarded by No).
  void call(int blocks, bool save) {
    recorder.requestedMode = Manual;
    for (int n = 0; n <= blocks; ++n) feed(0, n);
    if (save) ui.answers.push_back(kIdYes);
    recorder.requestedMode = Stopped;
    feed(0, blocks + 1);
  }
  TempFolder temp;
  FakeUi ui;
  int half = 1;
};
}  // namespace

TEST_F(Recovery, CrashedWavGetsAHeaderForItsLengthAtTheRateWrittenWhenItWasOpened) {
  bitrateKbps = 16;  // 4000 Hz
  recorder.requestedMode = Manual;
  std::vector<std::vector<int16_t>> run = {feed(0, 0)};
  for (int n = 1; n <= 3; ++n) run.push_back(feed(40, n));
  std::vector<uint8_t> audio = lowPassedHalves(run, 1, 3);
  crash();
  // What the killed program left: its format from the start, sizes of an empty file.
  EXPECT_EQ(content(kTemporaryFileName), header(4000, 36, 0) + std::string(audio.begin(), audio.end()));
  setLastWriteTime(path(kTemporaryFileName), 2024, 3, 7, 21, 9, 4);

  bitrateKbps = 32;  // started again with another quality: the file still says 4000 Hz
  startAgain();
  EXPECT_EQ(saved(), std::set<std::string>{kWrittenName + ".wav"});
  EXPECT_EQ(content(kWrittenName + ".wav"), header(4000, 36 + 12000, 12000) + std::string(audio.begin(), audio.end()));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kRecoveredText + "通話記録\\" + kWrittenName + ".wav\n");
  EXPECT_EQ(ui.messages[0].caption, "ソルメト");
  EXPECT_EQ(ui.messages[0].flags, kMbOk | kMbIconInformation);
  EXPECT_TRUE(ui.messages[0].ownedByMainWindow);

  startAgain();  // nothing left: nothing said
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Recovery, LeftoversAreJudgedByWhatTheyHold) {
  const std::string pcm(6000, '\x21');
  const std::string frames = mpegFrames(20);
  const std::string tagged = std::string("ID3\x04\x00\x00", 6) + frames;
  std::string damagedR = header(8000, 36, 0), damagedRate = header(4000, 36, 0);
  damagedR[0] = 'X';
  damagedRate[24] = '\x7F';  // the byte rate still says 4000 Hz
  // A line as the writer records it, with its header gone to junk: a quiet 440 Hz tone.
  std::string line;
  for (int i = 0; i < 3000; ++i) {
    int16_t v = int16_t(3000 * sin(i * 2 * M_PI * 440 / 8000));
    line += char(v & 0xFF), line += char(uint16_t(v) >> 8);
  }
  std::string text;
  while (text.size() < 6000) text += "Minutes of the meeting, 7 March: nothing of a recording here. ";
  struct Case {
    const char* what;
    std::string content;
    std::string recording;  // "" when the file holds no audio and is removed, "stays" when it is left
    std::string recovered;  // what the recording holds
  } cases[] = {
      {"WAV at 8000 Hz", header(8000, 36, 0) + pcm, ".wav", header(8000, 6036, 6000) + pcm},
      // A file of an earlier version: zeros where the header goes, taken at the current rate.
      {"WAV with the header still zero", std::string(44, '\0') + pcm, ".wav", header(8000, 6036, 6000) + pcm},
      {"MPEG frames", frames, ".mp3", frames},
      {"MP3 with an ID3 tag", tagged, ".mp3", tagged},
      {"a WAV header only", header(8000, 36, 0), "", ""},
      {"nothing", "", "", ""},
      // What a power cut leaves: sectors never written, a damaged byte.
      {"MP3 after 44 zero bytes", std::string(44, '\0') + frames, ".mp3", std::string(44, '\0') + frames},
      {"MP3 after 4096 zero bytes", std::string(4096, '\0') + frames, ".mp3", std::string(4096, '\0') + frames},
      {"MP3 after 2 junk bytes", "\x12\x34" + frames, ".mp3", "\x12\x34" + frames},
      {"WAV whose R is damaged", damagedR + pcm, ".wav", header(8000, 6036, 6000) + pcm},
      {"WAV at 4000 Hz with a damaged rate", damagedRate + pcm, ".wav", header(4000, 6036, 6000) + pcm},
      {"a line's PCM after a header of junk", std::string(44, '\x5A') + line, ".wav", header(8000, 6036, 6000) + line},
      {"WAV of 45 bytes", header(8000, 36, 0) + "\x21", "", ""},
      {"a short MP3, its last frame cut", mpegFrames(3).substr(0, 200), ".mp3", mpegFrames(3).substr(0, 200)},
      {"WAV of an odd length", header(8000, 36, 0) + pcm + "\x21", ".wav", header(8000, 6036, 6000) + pcm + "\x21"},
      {"text", text, "stays", ""},
  };
  for (const Case& c : cases) {
    strcpy(activeExtension, ".mp3");  // the kind is the content's, not the current output's
    leave(kTemporaryFileName, c.content);
    startAgain();
    if (c.recording == "stays") {
      EXPECT_EQ(saved(), std::set<std::string>{kTemporaryFileName}) << c.what;
      EXPECT_EQ(content(kTemporaryFileName), c.content) << c.what;
      EXPECT_TRUE(ui.messages.empty()) << c.what;
      fileDelete((kFolder + "\\" + kTemporaryFileName).c_str());
      continue;
    }
    if (c.recording.empty()) {
      EXPECT_TRUE(saved().empty()) << c.what;
      EXPECT_TRUE(ui.messages.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(saved(), std::set<std::string>{kWrittenName + c.recording}) << c.what;
    EXPECT_EQ(content(kWrittenName + c.recording), c.recovered) << c.what;
    EXPECT_EQ(ui.messages.size(), 1u) << c.what;
    fileDelete((kFolder + "\\" + kWrittenName + c.recording).c_str());
  }
}

TEST_F(Recovery, AlternativesAreRecoveredTooAndATakenNameIsNeverReplaced) {
  const std::string pcm(8000, '\x07');
  writeBytes(path(kWrittenName + ".wav"), "an earlier recording");
  leave(kTemporaryFileName, header(8000, 36, 0) + pcm);
  leave(kTemporary3, header(4000, 36, 0) + pcm + pcm);
  startAgain();
  EXPECT_EQ(saved(), (std::set<std::string>{kWrittenName + ".wav", kWrittenName + " (2).wav",
                                            kWrittenName + " (3).wav"}));
  EXPECT_EQ(content(kWrittenName + ".wav"), "an earlier recording");
  EXPECT_EQ(content(kWrittenName + " (2).wav"), header(8000, 8036, 8000) + pcm);
  EXPECT_EQ(content(kWrittenName + " (3).wav"), header(4000, 16036, 16000) + pcm + pcm);
  ASSERT_EQ(ui.messages.size(), 1u);  // once, for both
  EXPECT_EQ(ui.messages[0].text, kRecoveredText + "通話記録\\" + kWrittenName + " (2).wav\n通話記録\\" +
                                     kWrittenName + " (3).wav\n");
}

TEST_F(Recovery, RecordingKeptUnderTheTemporaryNameInAnEarlierRunIsRecoveredAtTheNextStart) {
  recorder.requestedMode = Manual;
  feed(0, 0);
  std::vector<uint8_t> audio;
  for (int n = 1; n <= 3; ++n) {
    std::vector<uint8_t> b = bytesOf(feed(0, n), false);
    audio.insert(audio.end(), b.begin(), b.end());
  }
  testBusyMoves = -1;  // the move stays refused until the end of the run
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  std::vector<uint8_t> last = bytesOf(feed(0, 4), false);
  audio.insert(audio.end(), last.begin(), last.end());
  finishHeldRecording();
  ASSERT_EQ(saved(), std::set<std::string>{kTemporaryFileName});
  setLastWriteTime(path(kTemporaryFileName), 2024, 3, 7, 21, 9, 4);

  crash();
  testBusyMoves = 0;
  startAgain();
  EXPECT_EQ(saved(), std::set<std::string>{kWrittenName + ".wav"});
  EXPECT_EQ(content(kWrittenName + ".wav"), header(8000, 36 + 32000, 32000) + std::string(audio.begin(), audio.end()));
  EXPECT_EQ(ui.messages.size(), 1u);
}

TEST_F(Recovery, NextRecordingFirstRecoversALeftoverAndNeverReplacesOneItCannot) {
  const std::string pcm(8000, '\x09');
  leave(kTemporaryFileName, header(8000, 36, 0) + pcm);
  leave(kTemporary2, "not a recording of ours");
  recorder.requestedMode = Manual;
  for (int n = 0; n < 3; ++n) feed(0, n);
  // Recovered without a word (a box now would cost the call its audio); the call took the free name.
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(saved(), (std::set<std::string>{kWrittenName + ".wav", kTemporaryFileName, kTemporary2}));
  EXPECT_EQ(content(kWrittenName + ".wav"), header(8000, 8036, 8000) + pcm);
  EXPECT_EQ(content(kTemporary2), "not a recording of ours");
#ifndef _WIN32  // on Windows nobody can read the file while the writer holds it open: it shares nothing
  EXPECT_EQ(readWholeFile(path(kTemporaryFileName)).size(), 44u + 2 * 8000);
#endif

  // Leftovers are judged again at the next start too; the unknown one still stays.
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  feed(0, 3);
  startAgain();
  EXPECT_EQ(content(kTemporary2), "not a recording of ours");
  EXPECT_EQ(saved().size(), 3u);
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Recovery, SaveFolderDeletedDuringTheCallIsNotReportedAsAKeptFile) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows refuses to delete a folder that holds an open file; the Wine end-to-end test does it";
#endif
  recorder.requestedMode = Manual;
  for (int n = 0; n < 3; ++n) feed(0, n);
  // As Wine allows: the folder goes, with the open file in it; the writes still succeed.
  removeTree(kFolder);
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  feed(0, 3);
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].text, "録音ファイルを作成できません。\n保存場所を確認してください。");
  EXPECT_EQ(ui.messages[1].caption, "エラー");
  EXPECT_EQ(ui.messages[1].flags, kMbIconWarning);
  EXPECT_EQ(recorder.fileBytes, 44);

  // The next call makes the folder again and is saved.
  recorder.requestedMode = Manual;
  for (int n = 4; n < 7; ++n) feed(0, n);
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  feed(0, 7);
  EXPECT_EQ(saved(), std::set<std::string>{"2011年 9月29日 8時 5分 3秒.wav"});
}

TEST_F(Recovery, ManyAtOnceAreListedUpToEightAndCounted) {
  const std::string pcm(100, '\x05');
  for (int copy = 1; copy <= 11; ++copy) {
    std::string name = copy == 1 ? kTemporaryFileName
                                 : "このファイルは削除ＯＫ、一時ファイルの消し忘れです (" + std::to_string(copy) + ").dat";
    leave(name, header(8000, 36, 0) + pcm);
  }
  startAgain();
  EXPECT_EQ(saved().size(), 11u);
  ASSERT_EQ(ui.messages.size(), 1u);
  std::string expected = kRecoveredText + "通話記録\\" + kWrittenName + ".wav\n";
  for (int copy = 2; copy <= 8; ++copy) expected += "通話記録\\" + kWrittenName + " (" + std::to_string(copy) + ").wav\n";
  EXPECT_EQ(ui.messages[0].text, expected + "ほか3件\n");
}

TEST_F(Recovery, LeftoverThatCannotBeSavedStaysWithItsTimeAndTheUserIsToldWhereItIs) {
  const std::string pcm(8000, '\x0B');
  leave(kTemporaryFileName, header(8000, 36, 0) + pcm);  // its move is refused
  leave(kTemporary2, mpegFrames(30));                    // held open by another program
  leave(kTemporary3, header(4000, 36, 0) + pcm);         // saved
  holdFile(path(kTemporary2));
  testBusyMoves = 1;
  startAgain();
  EXPECT_EQ(saved(), (std::set<std::string>{kTemporaryFileName, kTemporary2, kWrittenName + ".wav"}));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kRecoveredText + "通話記録\\" + kWrittenName + ".wav\n\n" + kNotRecoveredText +
                                     "通話記録\\" + kTemporaryFileName + "\n通話記録\\" + kTemporary2 + "\n");
  EXPECT_EQ(ui.messages[0].caption, "ソルメト");
  EXPECT_EQ(ui.messages[0].flags, kMbOk | kMbIconWarning);
  EXPECT_TRUE(ui.messages[0].ownedByMainWindow);
  // The header was mended, the time is still the call's.
  EXPECT_EQ(writtenAt(kTemporaryFileName), "2024-3-7 21:9:4");
  EXPECT_EQ(content(kTemporaryFileName), header(8000, 8036, 8000) + pcm);

  // The next start, the move allowed and the file let go: both named by the time of their call.
  releaseHeldFiles();
  startAgain();
  EXPECT_EQ(saved(), (std::set<std::string>{kWrittenName + ".wav", kWrittenName + " (2).wav", kWrittenName + ".mp3"}));
  EXPECT_EQ(content(kWrittenName + " (2).wav"), header(8000, 8036, 8000) + pcm);
  EXPECT_EQ(content(kWrittenName + ".mp3"), mpegFrames(30));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].flags, kMbOk | kMbIconInformation);
}

TEST_F(Recovery, EveryTemporaryNameTakenIsToldAsSuchAndNotAsABadFolder) {
  const std::string held = header(8000, 36, 0) + std::string(8000, '\x0D');
  for (int copy = 1; copy <= 99; ++copy) {
    leave(temporaryName(copy), held);
    holdFile(path(temporaryName(copy)));
  }
  startAgain();
  ASSERT_EQ(ui.messages.size(), 1u);
  std::string listed = kNotRecoveredText;
  for (int copy = 1; copy <= 8; ++copy) listed += "通話記録\\" + temporaryName(copy) + "\n";
  EXPECT_EQ(ui.messages[0].text, listed + "ほか91件\n");
  EXPECT_EQ(ui.messages[0].flags, kMbOk | kMbIconWarning);

  // The next call cannot be recorded, and the box says why; the folder is left as it is.
  ui.messages.clear();
  recorder.requestedMode = Manual;
  for (int n = 0; n < 4; ++n) feed(0, n);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kNoTemporaryNameText);
  EXPECT_EQ(ui.messages[0].caption, "エラー");
  EXPECT_EQ(ui.messages[0].flags, kMbIconWarning);
  EXPECT_TRUE(ui.messages[0].ownedByMainWindow);
  EXPECT_EQ(saved().size(), 99u);
  recorder.requestedMode = Stopped;
  feed(0, 4);

  // Let go, they are recovered before the next call, which is recorded.
  releaseHeldFiles();
  ui.messages.clear();
  call(3, true);
  std::set<std::string> files = saved();
  EXPECT_EQ(files.size(), 100u);
  EXPECT_TRUE(files.count(kWrittenName + " (99).wav"));
  EXPECT_EQ(readWholeFile(path(kNowName + ".wav")).size(), 44u + 4 * 8000);
  ASSERT_EQ(ui.messages.size(), 1u);  // only the save prompt
  EXPECT_EQ(ui.messages[0].flags & kMbYesNo, kMbYesNo);
}

TEST_F(Recovery, StrandedRecordingRetryMovesOnlyTheFileItLeft) {
  const std::string other = header(8000, 36, 0) + std::string(6000, '\x11');
  for (bool replacedAtOnce : {true, false}) {
    SCOPED_TRACE(replacedAtOnce ? "another file in its place" : "its file gone, another later");
    removeTree(kFolder);
    makeFolders(kFolder);
    resetWriter();
    testBusyMoves = -1;  // the final move is refused: the recording stays under the fixed name
    call(2, true);
    ASSERT_EQ(saved(), std::set<std::string>{kTemporaryFileName});
    testBusyMoves = 0;
    // The user takes it away; a crash leftover of another run lies there (now, or after a call).
    ASSERT_EQ(fileMove((kFolder + "\\" + kTemporaryFileName).c_str(), (kFolder + "\\moved.wav").c_str()),
              MoveResult::Moved);
    std::set<std::string> expected = {"moved.wav", kNowName + ".wav"};
    if (!replacedAtOnce) {
      call(2, true);
      EXPECT_EQ(saved(), expected);
      expected.insert(kNowName + " (2).wav");
    }
    leave(kTemporaryFileName, other);
    call(3, true);
    expected.insert(kWrittenName + ".wav");
    EXPECT_EQ(saved(), expected);
    // The leftover is recovered as itself, by its own time; the new call has the clock's name.
    EXPECT_EQ(content(kWrittenName + ".wav"), header(8000, 6036, 6000) + std::string(6000, '\x11'));
    EXPECT_EQ(readWholeFile(path(replacedAtOnce ? kNowName + ".wav" : kNowName + " (2).wav")).size(), 44u + 4 * 8000);
  }
}

TEST_F(Recovery, DiscardedCallWhoseDeleteIsRefusedDoesNotComeBack) {
  testBusyDeletes = -1;  // a scanner holds the file when the writer deletes it
  call(3, false);        // No at the save prompt
  EXPECT_EQ(saved(), std::set<std::string>{kTemporaryFileName});
  EXPECT_EQ(content(kTemporaryFileName), "");
  crash();
  startAgain();
  EXPECT_EQ(saved(), std::set<std::string>{kTemporaryFileName});
  EXPECT_TRUE(ui.messages.empty());
  testBusyDeletes = 0;
  startAgain();
  EXPECT_TRUE(saved().empty());
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Recovery, DiscardedCallThatCannotEvenBeEmptiedIsNeverSavedAndGoesLater) {
#ifdef _WIN32
  GTEST_SKIP() << "a test cannot take hold of the file between the writer's close and its delete on Windows";
#endif
  testBusyDeletes = -1;
  recorder.requestedMode = Manual;
  for (int n = 0; n < 4; ++n) feed(0, n);
  holdFile(path(kTemporaryFileName));  // from the close on, nobody can open or delete it
  recorder.requestedMode = Stopped;
  feed(0, 4);  // No
  releaseHeldFiles();
  EXPECT_EQ(readWholeFile(path(kTemporaryFileName)).size(), 44u + 3 * 8000);
  // The next call passes it by without saving it, while the delete is still refused, and the next after
  // that deletes it.
  call(2, true);
  EXPECT_EQ(saved(), (std::set<std::string>{kTemporaryFileName, kNowName + ".wav"}));
  testBusyDeletes = 0;
  call(2, true);
  EXPECT_EQ(saved(), (std::set<std::string>{kNowName + ".wav", kNowName + " (2).wav"}));
}

TEST_F(Recovery, FullDiskLeavesWholeSamplesInTheHeader) {
  struct Case {
    int64_t budgetAfterTwoBlocks;  // -1: the budget holds from the call's start
    int64_t budgetAtStart;
    uint32_t fileBytes;  // 0: no recording is left
  } cases[] = {
      {3001, -1, 44 + 2 * 8000 + 3001},  // the next block fits up to half a sample
      {-1, 45, 0},                       // half a sample after the header: no recording
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileBytes);
    removeTree(kFolder);
    makeFolders(kFolder);
    ui.messages.clear();
    testWriteBudget = c.budgetAtStart;
    recorder.requestedMode = Manual;
    for (int n = 0; n < 3; ++n) feed(0, n);
    if (c.budgetAfterTwoBlocks >= 0) testWriteBudget = c.budgetAfterTwoBlocks;
    for (int n = 3; n < 6; ++n) feed(0, n);
    testWriteBudget = -1;
    recorder.requestedMode = Stopped;
    feed(0, 6);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "ファイル書き込みエラー");
    if (c.fileBytes == 0) {
      EXPECT_TRUE(saved().empty());
      continue;
    }
    std::vector<uint8_t> file = readWholeFile(path(kNowName + ".wav"));
    ASSERT_EQ(file.size(), c.fileBytes);
    EXPECT_EQ(u32(file, 40), (c.fileBytes - 44) & ~1u);
    EXPECT_EQ(u32(file, 4), 36 + ((c.fileBytes - 44) & ~1u));
  }
}
