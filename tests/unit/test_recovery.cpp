// Temporary files left by a crash or an earlier run, recovered as recordings in a real save folder.
#include <gtest/gtest.h>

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
  const std::string frames = std::string("\xFF\xE3\x18\xC4", 4) + std::string(200, '\x55');
  const std::string tagged = std::string("ID3\x04\x00\x00", 6) + frames;
  struct Case {
    const char* what;
    std::string content;
    std::string recording;  // "" when the file holds no audio and is removed
    std::string recovered;  // what the recording holds
  } cases[] = {
      {"WAV at 8000 Hz", header(8000, 36, 0) + pcm, ".wav", header(8000, 6036, 6000) + pcm},
      // A file of an earlier version: zeros where the header goes, taken at the current rate.
      {"WAV with the header still zero", std::string(44, '\0') + pcm, ".wav", header(8000, 6036, 6000) + pcm},
      {"MPEG frames", frames, ".mp3", frames},
      {"MP3 with an ID3 tag", tagged, ".mp3", tagged},
      {"a WAV header only", header(8000, 36, 0), "", ""},
      {"nothing", "", "", ""},
  };
  for (const Case& c : cases) {
    strcpy(activeExtension, ".mp3");  // the kind is the content's, not the current output's
    leave(kTemporaryFileName, c.content);
    startAgain();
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
