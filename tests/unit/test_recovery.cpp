// Temporary files left by a crash or an earlier run, recovered as recordings in a real save folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/file_ops.h"
#include "engine/platform_types.h"
#include "engine/recorder.h"
#include "engine/recovery.h"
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

// The 44 bytes of a 16-bit mono PCM WAV header, spelt out here field by field rather than by the writer.
std::string header(uint32_t rate, uint32_t riffSize, uint32_t dataSize) {
  std::string h;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) h += char(uint8_t(v >> 8 * i)); };
  auto u16 = [&](uint16_t v) { h += char(uint8_t(v)), h += char(uint8_t(v >> 8)); };
  h += "RIFF", u32(riffSize), h += "WAVEfmt ", u32(16);
  u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  h += "data", u32(dataSize);
  return h;
}

// `count` MPEG-2.5 layer III frames (8 kbps at 8000 Hz, 72 bytes each), as the encoder writes them.
std::string mpegFrames(int count) {
  std::string frames;
  for (int i = 0; i < count; ++i) frames += std::string("\xFF\xE3\x18\xC4", 4) + std::string(68, char(0x55 + i));
  return frames;
}

// `count` MPEG-1 layer III frames of music (128 kbps at 44100 Hz, 417 bytes each).
std::string musicFrames(int count) {
  std::string frames;
  for (int i = 0; i < count; ++i) frames += std::string("\xFF\xFB\x90\x64", 4) + std::string(413, char(0x31 + i));
  return frames;
}

// The MPEG frames of `file` from its first byte that is not zero: each header valid and of the first
// one's version and rate, the last frame ending where the file ends. Read as a player reads them.
bool framesChainToTheEnd(const std::string& file) {
  size_t at = file.find_first_not_of('\0');
  if (at == std::string::npos) return false;
  int first = -1;
  while (at + 4 <= file.size()) {
    const uint8_t* h = reinterpret_cast<const uint8_t*>(file.data() + at);
    int version = h[1] >> 3 & 3, rateIndex = h[2] >> 2 & 3;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || (h[1] >> 1 & 3) != 1 || rateIndex == 3 || version == 1) return false;
    int format = (h[1] & 0x18) | (h[2] & 0x0C);
    if (first < 0) first = format;
    if (format != first) return false;
    static const int v1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int v2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int rates[4][3] = {{11025, 12000, 8000}, {}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    int kbps = version == 3 ? v1[h[2] >> 4] : v2[h[2] >> 4];
    if (kbps == 0) return false;
    at += (version == 3 ? 144 : 72) * kbps * 1000 / rates[version][rateIndex] + (h[2] >> 1 & 1);
  }
  return at == file.size();
}

// A zip archive that stores `content` under `name` uncompressed, as "store" makes it (CRC left 0).
std::string storedZip(const std::string& name, const std::string& content) {
  auto u16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
  auto u32le = [&](uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
  std::string local = "PK\x03\x04" + u16(10) + u16(0) + u16(0) + u16(0) + u16(0) + u32le(0) + u32le(content.size()) +
                      u32le(content.size()) + u16(name.size()) + u16(0) + name;
  std::string central = "PK\x01\x02" + u16(20) + u16(10) + u16(0) + u16(0) + u16(0) + u16(0) + u32le(0) +
                        u32le(content.size()) + u32le(content.size()) + u16(name.size()) + u16(0) + u16(0) + u16(0) +
                        u16(0) + u32le(0) + u32le(0) + name;
  std::string end = "PK\x05\x06" + u16(0) + u16(0) + u16(1) + u16(1) + u32le(central.size()) +
                    u32le(local.size() + content.size()) + u16(0);
  return local + content + central + end;
}

// UTF-16 text with its byte-order mark, as Notepad saves it.
std::string utf16Text() {
  std::string text = "\xFF\xFE";
  const char16_t* line = u"議事録 3月7日: Minutes of the meeting, nothing of a recording here.\r\n";
  while (text.size() < 8000)
    for (const char16_t* c = line; *c; ++c) text += char(*c & 0xFF), text += char(*c >> 8);
  return text;
}

// `seconds` of a quiet 440 Hz tone as the line gives it: 16-bit mono at 8000 Hz.
std::string lineTone(double seconds) {
  std::string line;
  for (int i = 0; i < int(seconds * 8000); ++i) {
    int16_t v = int16_t(3000 * sin(i * 2 * M_PI * 440 / 8000));
    line += char(v & 0xFF), line += char(uint16_t(v) >> 8);
  }
  return line;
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
  qualityChoice = 1;  // 4000 Hz
  recorder.requestedMode = Manual;
  std::vector<std::vector<int16_t>> run = {feed(0, 0)};
  for (int n = 1; n <= 3; ++n) run.push_back(feed(40, n));
  std::vector<uint8_t> audio = lowPassedHalves(run, 1, 3);
  crash();
  // What the killed program left: its format from the start, sizes of an empty file.
  EXPECT_EQ(content(kTemporaryFileName), header(4000, 36, 0) + std::string(audio.begin(), audio.end()));
  setLastWriteTime(path(kTemporaryFileName), 2024, 3, 7, 21, 9, 4);

  qualityChoice = 0;  // started again with another quality: the file still says 4000 Hz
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
  // Our header is ours while at least 21 of its 28 fixed bytes (all but the sizes and the rates) are whole.
  std::string damaged7 = header(8000, 36, 0), damaged8;
  for (int i : {0, 9, 14, 17, 21, 33, 38}) damaged7[i] = char(damaged7[i] ^ 0x5A);
  damaged8 = damaged7;
  damaged8[39] = char(damaged8[39] ^ 0x5A);
  const std::string line = lineTone(0.375);
  std::string text;
  while (text.size() < 6000) text += "Minutes of the meeting, 7 March: nothing of a recording here. ";
  // Another program's WAV: 44.1 kHz stereo, its header whole (sizes of a file cut short).
  std::string stereo = header(8000, 36, 0);
  const uint8_t format[] = {2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};  // channels .. bits
  stereo.replace(22, sizeof format, reinterpret_cast<const char*>(format), sizeof format);
  // Another program's WAV in our format but with an 18-byte format chunk (a WAVEFORMATEX with its size field).
  std::string extended = header(8000, 38, 0);
  extended.insert(36, std::string("\0\0", 2));
  extended[16] = 18;
  std::string random;
  std::mt19937 noise(7);
  while (random.size() < 20000) random += char(noise());
  // The last frame of a call cut short by a crash, and the zeros of sectors never written.
  const std::string longMp3 = mpegFrames(1000), cutFrame = mpegFrames(1).substr(0, 30);
  const std::string tenSeconds = lineTone(10);
  const std::string kStays = "stays";
  struct Case {
    const char* what;
    std::string content;
    std::string recording;  // the extension it is saved under; "" when it is removed, kStays when it is left
    std::string recovered;  // what the recording holds
    bool chains = false;    // its frames follow one another from the first to the end of the file
  } cases[] = {
      {"WAV at 8000 Hz", header(8000, 36, 0) + pcm, ".wav", header(8000, 6036, 6000) + pcm},
      // A file of an earlier version: zeros where the header goes, taken at the current rate.
      {"WAV with the header still zero", std::string(44, '\0') + pcm, ".wav", header(8000, 6036, 6000) + pcm},
      {"WAV with the header still zero, 10 s of silence first", std::string(160044, '\0') + line, ".wav",
       header(8000, 160036 + 6000, 160000 + 6000) + std::string(160000, '\0') + line},
      {"MPEG frames", frames, ".mp3", frames, true},
      {"MP3 with an ID3 tag", tagged, ".mp3", tagged},
      {"a WAV header only", header(8000, 36, 0), "", ""},
      {"nothing", "", "", ""},
      // What a power cut leaves: sectors never written, a damaged byte.
      {"MP3 after 44 zero bytes", std::string(44, '\0') + frames, ".mp3", std::string(44, '\0') + frames},
      {"MP3 after 4096 zero bytes", std::string(4096, '\0') + frames, ".mp3", std::string(4096, '\0') + frames},
      {"MP3 after 33000 zero bytes", std::string(33000, '\0') + frames, ".mp3", std::string(33000, '\0') + frames, true},
      {"MP3 after 60000 zero bytes", std::string(60000, '\0') + frames, ".mp3", std::string(60000, '\0') + frames, true},
      {"MP3 after 70000 zero bytes", std::string(70000, '\0') + frames, ".mp3", std::string(70000, '\0') + frames, true},
      {"MP3 after 2 junk bytes", "\x12\x34" + frames, ".mp3", "\x12\x34" + frames},
      // Its first frame's header damaged: the whole frames after it make it ours, and it is kept as it is.
      {"MP3 whose first frame is damaged", "\x12" + frames.substr(1), ".mp3", "\x12" + frames.substr(1)},
      {"WAV whose R is damaged", damagedR + pcm, ".wav", header(8000, 6036, 6000) + pcm},
      {"WAV at 4000 Hz with a damaged rate", damagedRate + pcm, ".wav", header(4000, 6036, 6000) + pcm},
      {"WAV with 7 of its header's fixed bytes damaged", damaged7 + pcm, ".wav", header(8000, 6036, 6000) + pcm},
      {"WAV with 8 of its header's fixed bytes damaged", damaged8 + pcm, kStays, ""},
      {"WAV of 45 bytes", header(8000, 36, 0) + "\x21", "", ""},
      {"a short MP3, its last frame cut", mpegFrames(3).substr(0, 200), ".mp3", mpegFrames(2), true},
      {"WAV of an odd length", header(8000, 36, 0) + pcm + "\x21", ".wav", header(8000, 6036, 6000) + pcm + "\x21"},
      // Longer than what is read to judge them: saved whole.
      {"a 10 s WAV", header(8000, 36, 0) + tenSeconds, ".wav", header(8000, 160036, 160000) + tenSeconds},
      {"MP3 of 72000 bytes, its last frame cut", longMp3 + cutFrame, ".mp3", longMp3, true},
      {"MP3 ending in zeros never written", longMp3 + std::string(3000, '\0'), ".mp3", longMp3, true},
      {"MP3 with a cluster of zeros inside", frames + std::string(4096, '\0') + longMp3 + cutFrame, ".mp3",
       frames + std::string(4096, '\0') + longMp3},
      {"MP3 with a damaged frame inside", frames + "\x12" + mpegFrames(1).substr(1) + longMp3, ".mp3",
       frames + "\x12" + mpegFrames(1).substr(1) + longMp3},
      // Anything that is not a recording of ours stays as it is, byte for byte.
      {"text", text, kStays, ""},
      {"UTF-16 text", utf16Text(), kStays, ""},
      {"a zip storing a WAV of ours", storedZip("call.wav", header(8000, 6036, 6000) + line), kStays, ""},
      {"a zip storing an MP3 of ours", storedZip("call.mp3", longMp3), kStays, ""},
      {"a zip storing a short MP3", storedZip("c.mp3", frames), kStays, ""},
      {"a 44.1 kHz stereo WAV", stereo + line, kStays, ""},
      {"an 8000 Hz mono WAV with an 18-byte format chunk", extended + line, kStays, ""},
      {"random bytes", random, kStays, ""},
      {"music MP3 at 44.1 kHz", musicFrames(40), kStays, ""},
      // A line's samples after 44 bytes that are neither our header nor zeros: whose bytes those are
      // cannot be told, so they are not overwritten.
      {"a line's PCM after a header of junk", std::string(44, '\x5A') + line, kStays, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeTree(kFolder);
    makeFolders(kFolder);
    strcpy(activeExtension, ".mp3");  // the kind is the content's, not the current output's
    leave(kTemporaryFileName, c.content);
    startAgain();
    if (c.recording == kStays) {
      EXPECT_EQ(saved(), std::set<std::string>{kTemporaryFileName});
      EXPECT_TRUE(content(kTemporaryFileName) == c.content) << "changed";
      EXPECT_EQ(writtenAt(kTemporaryFileName), "2024-3-7 21:9:4");
      EXPECT_EQ(ui.messages.size(), 1u);
      if (ui.messages.empty()) continue;
      EXPECT_EQ(ui.messages[0].text, kNotRecoveredText + "通話記録\\" + kTemporaryFileName + "\n");
      EXPECT_EQ(ui.messages[0].flags, kMbOk | kMbIconWarning);
    } else if (c.recording.empty()) {
      EXPECT_TRUE(saved().empty());
      EXPECT_TRUE(ui.messages.empty());
    } else {
      EXPECT_EQ(saved(), std::set<std::string>{kWrittenName + c.recording});
      std::string recording = content(kWrittenName + c.recording);
      EXPECT_TRUE(recording == c.recovered) << recording.size() << " bytes, expected " << c.recovered.size();
      EXPECT_EQ(writtenAt(kWrittenName + c.recording), "2024-3-7 21:9:4");  // a mended header or a cut keeps it
      if (c.chains) {
        EXPECT_TRUE(framesChainToTheEnd(recording));
      }
      EXPECT_EQ(ui.messages.size(), 1u);
    }
  }
}

// Leftovers damaged at random as a crash, a power cut or another program might (a byte changed, a sector
// of zeros, cut short, zeros or junk in front or behind): whatever recovery does, the bytes it did not
// write are still there. A WAV keeps all but a header of ours or zeros, an MP3 all but what follows its
// last whole frame, and anything else stays as it was.
TEST_F(Recovery, NoLeftoverLosesAByteThatRecoveryDidNotWrite) {
  const std::string bases[] = {
      header(8000, 36, 0) + lineTone(2),
      std::string(44, '\0') + lineTone(1),
      mpegFrames(300),
      utf16Text(),
      storedZip("call.mp3", mpegFrames(100)),
      storedZip("call.wav", header(8000, 36, 0) + lineTone(0.5)),
      musicFrames(20),
  };
  std::mt19937 random(20261226);
  auto pick = [&](size_t n) { return n ? size_t(random() % n) : 0; };
  for (int round = 0; round < 350; ++round) {
    std::string file = bases[round % std::size(bases)];
    for (int edits = 1 + pick(3); edits > 0; --edits) {
      switch (pick(6)) {
        case 0: if (!file.empty()) file[pick(file.size())] = char(random()); break;
        case 1: {
          size_t at = pick(file.size() / 512 + 1) * 512;
          if (at < file.size()) file.replace(at, std::min<size_t>(512, file.size() - at), std::string(std::min<size_t>(512, file.size() - at), '\0'));
          break;
        }
        case 2: file.resize(pick(file.size() + 1)); break;
        case 3: file.insert(0, std::string(pick(3) * 4096 + pick(2) * 44, '\0')); break;
        case 4: file += std::string(pick(3000), char(pick(2) ? 0 : random())); break;
        case 5: file.insert(0, std::string(1 + pick(100), char(random()))); break;
      }
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(file.size()) + " bytes");
    removeTree(kFolder);
    makeFolders(kFolder);
    leave(kTemporaryFileName, file);
    startAgain();
    std::set<std::string> left = saved();
    if (left.empty()) {
      // Removed: nothing but a header of ours or zeros, without one whole sample.
      EXPECT_LT(file.size(), 46u);
      continue;
    }
    ASSERT_EQ(left.size(), 1u);
    std::string name = *left.begin(), now = content(name);
    if (name == kTemporaryFileName) {
      EXPECT_TRUE(now == file) << "changed under its name";
      EXPECT_EQ(writtenAt(name), "2024-3-7 21:9:4");
    } else if (name == kWrittenName + ".wav") {
      ASSERT_EQ(now.size(), file.size());
      EXPECT_TRUE(now.compare(44, std::string::npos, file, 44) == 0) << "samples changed";
      std::string ours = header(8000, 36, 0);
      int same = 0;
      for (int i : {0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 32, 33, 34, 35, 36, 37, 38, 39})
        same += file[i] == ours[i];
      EXPECT_TRUE(same >= 21 || file.compare(0, 44, std::string(44, '\0')) == 0) << "a header over bytes not ours";
    } else {
      ASSERT_EQ(name, kWrittenName + ".mp3");
      EXPECT_TRUE(file.compare(0, now.size(), now) == 0) << "not the leftover's start";
      std::string cut = file.substr(now.size());
      EXPECT_TRUE(cut.size() < 1441 || cut.find_first_not_of('\0') == std::string::npos)
          << "more than a frame cut: " << cut.size() << " bytes";
    }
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

  // Leftovers are judged again at the next start too; the unknown one still stays, and now it is said.
  ui.answers.push_back(kIdYes);
  recorder.requestedMode = Stopped;
  feed(0, 3);
  startAgain();
  EXPECT_EQ(content(kTemporary2), "not a recording of ours");
  EXPECT_EQ(saved().size(), 3u);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kNotRecoveredText + "通話記録\\" + kTemporary2 + "\n");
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

TEST_F(Recovery, Mp3CutAtItsLastFrameKeepsTheCallsTimeWhenItsMoveIsRefused) {
  leave(kTemporaryFileName, mpegFrames(40) + mpegFrames(1).substr(0, 50));
  testBusyMoves = 1;
  startAgain();
  EXPECT_EQ(saved(), std::set<std::string>{kTemporaryFileName});
  EXPECT_TRUE(content(kTemporaryFileName) == mpegFrames(40));
  EXPECT_EQ(writtenAt(kTemporaryFileName), "2024-3-7 21:9:4");
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kNotRecoveredText + "通話記録\\" + kTemporaryFileName + "\n");
  startAgain();
  EXPECT_EQ(saved(), std::set<std::string>{kWrittenName + ".mp3"});
  EXPECT_TRUE(content(kWrittenName + ".mp3") == mpegFrames(40));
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
