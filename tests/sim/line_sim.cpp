// The simulated line: platform hooks for the capture loop, a delaying stand-in encoder, and the oracle.
#include "tests/sim/line_sim.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "appcontrol/stop_apps.h"
#include "engine/block_queue.h"
#include "engine/capture_loop.h"
#include "engine/capture_thread.h"
#include "engine/encoder.h"
#include "engine/engine.h"
#include "engine/file_ops.h"
#include "engine/le_bytes.h"
#include "engine/low_pass.h"
#include "engine/naming.h"
#include "engine/null_platform.h"
#include "engine/recorder.h"
#include "engine/writer.h"
#include "settings/settings_file.h"

const char* const kSimFolders[3] = {"通話記録", "calls2", "nested\\deeper"};

namespace {

const char kPromptText[] = "録音中です、ファイルに保存しますか？";
const char kNameTakenText[] = "指定されたファイル名は既に存在します、\n今回は既定のファイル名形式で保存します。";
const char kNameUnusableText[] = "指定されたファイル名は使用できません、\n今回は既定のファイル名形式で保存します。";
const char kStopApp[] = "C:\\apps\\pad.exe";
// What the stand-in encoder adds at each flush, so a lost or repeated flush shows in the file.
const uint8_t kFlushTrailer[] = {'F', 'L', 'U', 'S', 'H'};
// Bytes the stand-in encoder keeps back until the flush, as a real encoder's delay does.
constexpr uint32_t kEncoderDelayBytes = 34;

// A hash of a byte stream taken 32 bytes at a time in four independent lanes: the same value however the
// stream is cut into appends, and fast enough that hashing every recorded byte three times is not what
// the fuzzer waits for.
class StreamHash {
 public:
  void add(const uint8_t* data, size_t size) {
    if (size == 0) return;  // also data == nullptr
    count_ += size;
    if (pendingBytes_ != 0) {
      size_t take = std::min(size, sizeof pending_ - pendingBytes_);
      memcpy(pending_ + pendingBytes_, data, take);
      pendingBytes_ += take;
      data += take;
      size -= take;
      if (pendingBytes_ < sizeof pending_) return;
      mixUnit(pending_);
      pendingBytes_ = 0;
    }
    for (; size >= sizeof pending_; size -= sizeof pending_, data += sizeof pending_) mixUnit(data);
    memcpy(pending_, data, size);
    pendingBytes_ = size;
  }
  uint64_t value() const {
    StreamHash end = *this;
    memset(end.pending_ + end.pendingBytes_, 0, sizeof pending_ - end.pendingBytes_);
    end.mixUnit(end.pending_);
    uint64_t hash = end.count_;
    for (uint64_t lane : end.lanes_) hash = mix(hash, lane);
    return hash;
  }

 private:
  static uint64_t mix(uint64_t hash, uint64_t word) {
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    return hash ^ hash >> 29;
  }
  void mixUnit(const uint8_t* unit) {
    for (int k = 0; k < 4; ++k) {
      uint64_t word;
      memcpy(&word, unit + 8 * k, 8);
      lanes_[k] = mix(lanes_[k], word);
    }
  }
  uint64_t lanes_[4] = {0xcbf29ce484222325ull, 1, 2, 3};
  uint8_t pending_[32];
  size_t pendingBytes_ = 0;
  uint64_t count_ = 0;
};

uint64_t hashOf(const uint8_t* data, size_t size) {
  StreamHash hash;
  hash.add(data, size);
  return hash.value();
}

struct ExpectedFile {
  uint64_t size;
  uint64_t hash;  // of the audio bytes (after the WAV header; before the MP3 trailer)
  bool mp3;
  int32_t fileBytes;
  uint32_t rate;  // a WAV's samples a second
  bool flushed = true;  // ends with the stand-in encoder's flush (not an MP3 cut short by a crash)
  uint64_t leadBytes = 0;  // the audio of the blocks kept from before the call's first recorded block
  uint64_t leadHash = 0;
};

struct Message {
  std::string text;
  std::string caption;
};

// A block of an Auto-mode turn that no recording took: it may open the next automatic recording.
struct KeptBlock {
  uint8_t audio[kBlockBytes];
  uint32_t bytes;
  uint64_t serial;
};
constexpr int kKeptBlocks = 3;

// The oracle: what the engine must do with each block, written from the rules, not from the code.
struct Model {
  int32_t requested = Stopped, active = Stopped, threshold = 0, peak = 0, sound = 0, countdown = 0;
  int32_t open = 0, fileBytes = 44, wasAbove = 0, silence = 10, qualityChoice = 0, format = 0;
  bool mp3 = false;
  bool fileCreated = false;
  std::string folder;  // with the trailing '\'
  std::string nameBox;
  StreamHash pendingHash;
  uint64_t pendingLeadBytes = 0, pendingLeadHash = 0;
  // The last blocks of the unbroken run of Auto-mode capture since a block went into a file, oldest first.
  KeptBlock kept[kKeptBlocks];
  int keptCount = 0;
  uint64_t blockSerial = 0;   // the block of this turn, counted over the run
  uint64_t lastFiledSerial = 0;  // the last block that went into a file: no block goes into two
  // At 4000 Hz: the line (8000 Hz) just before this block, while the run of halved blocks is unbroken.
  std::vector<int16_t> lineBefore;
  std::deque<bool> answers;
  std::deque<Message> messages;
  std::map<std::string, ExpectedFile> files;  // full path -> what it must hold
  bool diskChanged = false;
  std::string lastSaved;
};

struct Sim {
  const SimRunOptions* options = nullptr;
  SimScript script = nullptr;
  void* context = nullptr;
  SimTotals* totals = nullptr;
  std::string failure;
  Model model;
  bool haveBlock = false;
  SimAction pending;
  int nextHalf = 1;  // the half the device completes next: 1 first, 2 second
  uint8_t ring[kBufferBytes];
  uint8_t block[kBlockBytes];
  uint64_t halfSeconds = 0;
  uint32_t noise = 1;
  bool lockFails = false;
  std::string nameBox;
  std::deque<bool> answers;
  std::deque<Message> shown;
  uint8_t pendingSettings = 0;
  bool settingsPending = false;  // 設定 pressed, the request not served yet
  bool checkPending = false;
  // The stand-in encoder's stream.
  bool streamOpen = false;
  std::vector<uint8_t> held;
};

Sim sim;

void fail(const std::string& what) {
  if (sim.failure.empty()) {
    char where[64];
    snprintf(where, sizeof where, " (after %llu blocks)", static_cast<unsigned long long>(sim.totals->blocks));
    sim.failure = what + where;
  }
}

// ---- The stand-in lame_enc.dll ----

BeErr BE_CALL encInit(void*, uint32_t* samples, uint32_t* outputBytes, HbeStream* stream) {
  *samples = sim.options->encoderSamples;
  *outputBytes = sim.options->encoderSamples * 2 + kEncoderDelayBytes + sizeof kFlushTrailer;
  *stream = 77;
  sim.streamOpen = true;
  sim.held.clear();
  return 0;
}
BeErr BE_CALL encEncode(HbeStream stream, uint32_t samples, const int16_t* input, uint8_t* output,
                        uint32_t* outputBytes) {
  if (stream != 77 || !sim.streamOpen) fail("beEncodeChunk on a stream that is not open");
  if (samples > sim.options->encoderSamples) fail("a chunk larger than the stream takes");
  const uint8_t* in = reinterpret_cast<const uint8_t*>(input);
  sim.held.insert(sim.held.end(), in, in + samples * 2);
  uint32_t out = sim.held.size() > kEncoderDelayBytes ? uint32_t(sim.held.size() - kEncoderDelayBytes) : 0;
  memcpy(output, sim.held.data(), out);
  sim.held.erase(sim.held.begin(), sim.held.begin() + out);
  *outputBytes = out;
  return 0;
}
BeErr BE_CALL encDeinit(HbeStream, uint8_t* output, uint32_t* outputBytes) {
  memcpy(output, sim.held.data(), sim.held.size());
  memcpy(output + sim.held.size(), kFlushTrailer, sizeof kFlushTrailer);
  *outputBytes = uint32_t(sim.held.size() + sizeof kFlushTrailer);
  sim.held.clear();
  return 0;
}
BeErr BE_CALL encClose(HbeStream) {
  sim.streamOpen = false;
  return 0;
}
void* BE_CALL encVersion(void*) { return nullptr; }

// ---- The model's rules ----

bool modelDeviceName(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  stem.erase(stem.find_last_not_of(' ') + 1);
  for (char& c : stem) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

bool modelUsableName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || modelDeviceName(name)) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    if (lead) {
      // Half a character (the end, or a byte no character can end in) makes the name unusable.
      unsigned char t = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
      if (!((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC))) return false;
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F || strchr("\\/:*?\"<>|", c)) return false;
  }
  return true;
}

LocalTime simTime() {
  time_t t = static_cast<time_t>(1767225600 + sim.halfSeconds / 2);  // 2026-01-01 00:00:00
  struct tm parts;
  gmtime_r(&t, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

std::string extension() { return sim.model.mp3 ? ".mp3" : ".wav"; }
// The row of the quality table the settings and the encoder pick.
const RecordingQuality& modelQuality() {
  return qualityFor(sim.model.qualityChoice, sim.model.mp3 ? OutputKind::Mp3 : OutputKind::Wav);
}

// The name a date and time format gives, written out here for each format from its description (a field shown
// as "xx" is two characters, a one-digit value led by a space; the year four), not by the program's formatter.
std::string modelDateName(int format, const LocalTime& t) {
  auto field = [](int value, size_t width) {
    std::string digits = std::to_string(value);
    return std::string(digits.size() < width ? width - digits.size() : 0, ' ') + digits;
  };
  std::string y = field(t.year, 4), mo = field(t.month, 2), d = field(t.day, 2), h = field(t.hour, 2),
              mi = field(t.minute, 2), s = field(t.second, 2);
  switch (format) {
    case 0: return y + "年" + mo + "月" + d + "日" + h + "時" + mi + "分" + s + "秒";
    case 1: return mo + "月" + d + "日" + h + "時" + mi + "分" + s + "秒";
    case 2: return d + "日" + h + "時" + mi + "分" + s + "秒";
    case 3: return h + "時" + mi + "分" + s + "秒";
    case 4: return y + "-" + mo + "-" + d + "-" + h + "-" + mi + "-" + s;
    case 5: return mo + "-" + d + "-" + h + "-" + mi + "-" + s;
    case 6: return d + "-" + h + "-" + mi + "-" + s;
    case 7: return h + "-" + mi + "-" + s;
    default: return "(no such format " + std::to_string(format) + ")";
  }
}

// The 44 bytes a WAV of ours must begin with, spelt out field by field: 16-bit mono PCM at `rate`, holding
// the whole samples of a file of `fileBytes` bytes.
std::vector<uint8_t> modelWavHeader(uint64_t fileBytes, uint32_t rate) {
  uint32_t data = static_cast<uint32_t>((fileBytes - 44) & ~uint64_t(1));
  std::vector<uint8_t> h;
  auto text = [&](const char* four) { h.insert(h.end(), four, four + 4); };
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { h.push_back(static_cast<uint8_t>(v)), h.push_back(static_cast<uint8_t>(v >> 8)); };
  text("RIFF"), u32(36 + data), text("WAVE"), text("fmt "), u32(16);
  u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  text("data"), u32(data);
  return h;
}
std::string temporaryPath() { return sim.model.folder + kTemporaryFileName; }

void expectMessage(const char* text, const char* caption) { sim.model.messages.push_back({text, caption}); }

void modelAppend(const uint8_t* data, uint32_t bytes, uint64_t serial) {
  Model& m = sim.model;
  if (m.fileBytes == 44) {
    m.fileCreated = true;
    m.pendingHash = StreamHash();
    m.pendingLeadBytes = 0;
    m.pendingLeadHash = hashOf(nullptr, 0);
    m.diskChanged = true;
  }
  if (bytes != 0) {
    if (serial <= m.lastFiledSerial) fail("block " + std::to_string(serial) + " would be in two recordings");
    m.lastFiledSerial = serial;
  }
  m.fileBytes += static_cast<int32_t>(bytes);
  m.pendingHash.add(data, bytes);
}

void modelForget() { sim.model.keptCount = 0; }
// The run of capture is broken: the kept blocks are dropped, and the line before the next block is unknown.
void modelBreak() {
  modelForget();
  sim.model.lineBefore.clear();
}

// What a 4000 Hz file gets of the block: the line low-passed by the filter's taps (silence before a
// break), at every second sample, rounded to the nearest (halves upwards) and clamped.
void modelLowPassed(const uint8_t* block, uint8_t* out) {
  constexpr int kBefore = kLowPassTaps - 1;
  const std::vector<int16_t>& before = sim.model.lineBefore;
  int16_t line[kBefore + kBlockBytes / 2];
  for (int j = 0; j < kBefore; ++j) line[j] = before.empty() ? 0 : before[before.size() - kBefore + j];
  for (uint32_t j = 0; j < kBlockBytes / 2; ++j) line[kBefore + j] = static_cast<int16_t>(block[2 * j] | block[2 * j + 1] << 8);
  // A repeated block differs from the one before only in its first sample (writeBlock): with the same
  // line before it, only the outputs that reach back to that sample change. Keeps the fuzzer's pace.
  static int16_t lastLine[kBefore + kBlockBytes / 2];
  static uint8_t lastOut[kBlockBytes / 2];
  static bool haveLast = false;
  bool same = haveLast && memcmp(line, lastLine, kBefore * 2) == 0 &&
              memcmp(line + kBefore + 1, lastLine + kBefore + 1, (kBlockBytes / 2 - 1) * 2) == 0;
  uint32_t count = same ? (kBefore + 2) / 2 : kBlockBytes / 4;
  for (uint32_t i = 0; i < count; ++i) {
    int64_t sum = 0;
    for (int k = 0; k < kLowPassTaps; ++k) sum += kLowPassCoefficients[k] * line[kBefore + 2 * i - k];
    int64_t y = std::clamp<int64_t>(sum >= 0 ? (sum + 16384) / 32768 : -((-sum + 16383) / 32768), -32768, 32767);
    out[2 * i] = static_cast<uint8_t>(y);
    out[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(y) >> 8);
  }
  if (same) memcpy(out + 2 * count, lastOut + 2 * count, kBlockBytes / 2 - 2 * count);
  memcpy(lastLine, line, sizeof line);
  memcpy(lastOut, out, sizeof lastOut);
  haveLast = true;
}

void modelKeep(const uint8_t* data, uint32_t bytes) {
  Model& m = sim.model;
  if (m.keptCount == kKeptBlocks) {
    std::rotate(m.kept, m.kept + 1, m.kept + kKeptBlocks);
    --m.keptCount;
  }
  KeptBlock& k = m.kept[m.keptCount++];
  memcpy(k.audio, data, bytes);
  k.bytes = bytes;
  k.serial = m.blockSerial;
}

// An automatic recording's first block: the kept blocks go first, and the file must begin with them.
void modelBegin() {
  Model& m = sim.model;
  StreamHash lead;
  uint64_t leadBytes = 0;
  for (int i = 0; i < m.keptCount; ++i) {
    modelAppend(m.kept[i].audio, m.kept[i].bytes, m.kept[i].serial);
    lead.add(m.kept[i].audio, m.kept[i].bytes);
    leadBytes += m.kept[i].bytes;
  }
  m.pendingLeadBytes = leadBytes;
  m.pendingLeadHash = lead.value();
  modelForget();
}

// The file name the finished recording must get, as the naming rules give it; "" when none can be had.
std::string modelName() {
  Model& m = sim.model;
  std::string ext = extension();
  auto fits = [&](const std::string& name) { return m.folder.size() + name.size() + ext.size() <= 259; };
  auto taken = [&](const std::string& name) { return m.files.count(m.folder + name + ext) != 0; };
  LocalTime now = simTime();
  std::string date = modelDateName(m.format, now);
  std::string name = date;
  bool typed = false;
  if (!m.nameBox.empty()) {
    if (!modelUsableName(m.nameBox) || !fits(m.nameBox)) {
      expectMessage(kNameUnusableText, "エラー");
    } else if (taken(m.nameBox)) {
      expectMessage(kNameTakenText, "エラー");
    } else {
      name = m.nameBox;
      typed = true;
    }
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string used = name;
    for (int copy = 2; fits(used); ++copy) {
      if (!taken(used)) return used;
      used = name + " (" + std::to_string(copy) + ")";
    }
    if (!typed) break;
    name = date;
    typed = false;
  }
  return "";
}

void modelFinish(const uint8_t* data, uint32_t bytes) {
  Model& m = sim.model;
  if (!m.fileCreated) {
    m.fileBytes = 44;
    m.open = 0;
    return;
  }
  modelAppend(data, bytes, m.blockSerial);
  std::string name = modelName();
  if (!name.empty()) {
    std::string path = m.folder + name + extension();
    uint64_t size = m.mp3 ? uint64_t(m.fileBytes - 44) + sizeof kFlushTrailer : uint64_t(m.fileBytes);
    m.files[path] = {size, m.pendingHash.value(), m.mp3, m.fileBytes, modelQuality().rate, true, m.pendingLeadBytes,
                     m.pendingLeadHash};
    m.nameBox = name;
    m.lastSaved = path;
    ++sim.totals->saved;
    sim.totals->savedBytes += size;
  }
  m.fileCreated = false;
  m.diskChanged = true;
  m.fileBytes = 44;
  m.open = 0;
}

// What a crash left before this run: a temporary file that holds audio must become a recording named
// by its last write time, never replacing one, and the user is told at the start; one that holds none
// must be gone.
void plantLeftover(const SimRunOptions& o) {
  if (o.leftover == 0) return;
  Model& m = sim.model;
  std::string folder = std::string(kSimFolders[o.leftoverFolder]) + "\\";
  std::string path = folder + kTemporaryFileName;
  if (o.leftoverCopy > 1) path.insert(path.size() - 4, " (" + std::to_string(o.leftoverCopy) + ")");
  std::vector<uint8_t> bytes;
  if (o.leftover == 1 || o.leftover == 3) {
    bytes = modelWavHeader(44, o.leftoverRate);
  }
  if (o.leftover == 1)
    for (int i = 0; i < 6001; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + o.leftoverFolder));
  // MPEG-2.5 layer III frames of 72 bytes (8 kbps at 8000 Hz), one after another, as the encoder writes them.
  for (int frame = 0; o.leftover == 2 && frame < 84; ++frame) {
    for (uint8_t b : {0xFF, 0xE3, 0x18, 0xC4}) bytes.push_back(b);
    for (int i = 0; i < 68; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + frame + o.leftoverFolder));
  }
  LocalTime written = simTime();
  simPlantFile(path, bytes, written);
  if (o.leftover > 2) return;
  bool mp3 = o.leftover == 2;
  std::string ext = mp3 ? ".mp3" : ".wav";
  std::string date = modelDateName(m.format, written);
  std::string name = date;
  for (int copy = 2; m.files.count(folder + name + ext); ++copy) name = date + " (" + std::to_string(copy) + ")";
  size_t audio = mp3 ? 0 : 44;
  m.files[folder + name + ext] = {bytes.size(), hashOf(bytes.data() + audio, bytes.size() - audio), mp3,
                                  static_cast<int32_t>(bytes.size()), o.leftoverRate, false};
  expectMessage(("一時ファイルに残っていた録音を保存しました。\n" + folder + name + ext + "\n").c_str(), "ソルメト");
  m.diskChanged = true;
}

void modelDiscard() {
  Model& m = sim.model;
  m.fileCreated = false;
  m.diskChanged = true;
  m.fileBytes = 44;
  m.open = 0;
  m.countdown = 0;
  ++sim.totals->discarded;
}

int32_t modelLevel(const uint8_t* data, uint32_t index) {
  int16_t sample = static_cast<int16_t>(data[2 * index] | data[2 * index + 1] << 8);
  int32_t high = sample >> 8;
  return high < 0 ? -high : high;
}

// One turn with a block (or a failed wait or lock), including the tick and the window requests.
void modelTurn(int half, bool locked) {
  Model& m = sim.model;
  m.sound = 0;
  m.blockSerial = sim.halfSeconds;
  bool began = false;
  if (half == 0 || !locked) modelBreak();  // the run of capture is broken
  if (half != 0 && locked) {
    // What the block must add to the file: all of it, or at 4000 Hz every second sample of the low-passed
    // line. Every decision reads the block, or its every second sample unfiltered.
    uint8_t decimated[kBlockBytes / 2], filtered[kBlockBytes / 2];
    const uint8_t* measured = sim.block;
    const uint8_t* audio = sim.block;
    uint32_t bytes = kBlockBytes;
    if (modelQuality().halved) {
      for (uint32_t s = 0; s < kBlockBytes / 4; ++s) memcpy(decimated + 2 * s, sim.block + 4 * s, 2);
      modelLowPassed(sim.block, filtered);
      m.lineBefore.resize(kBlockBytes / 2);
      for (uint32_t s = 0; s < kBlockBytes / 2; ++s)
        m.lineBefore[s] = static_cast<int16_t>(sim.block[2 * s] | sim.block[2 * s + 1] << 8);
      measured = decimated;
      audio = filtered;
      bytes = kBlockBytes / 2;
    } else {
      m.lineBefore.clear();
    }
    int32_t peak = 0;
    for (uint32_t i = 0; i < bytes / 2; ++i) peak = std::max(peak, modelLevel(measured, i));
    bool keepable = true, saved = false;
    if (m.active != m.requested) {
      m.active = m.requested;
      modelForget();
      if (m.fileBytes > 44) {
        keepable = false;  // the ring moved on while the prompt was open
        m.lineBefore.clear();
        expectMessage(kPromptText, "ソルメト");
        ++sim.totals->prompts;
        bool yes = !m.answers.empty() && m.answers.front();
        if (!m.answers.empty()) m.answers.pop_front();
        saved = yes;
        if (yes)
          m.countdown = 1;
        else
          modelDiscard();
      }
    }
    if (m.open) {
      // The countdown's last block ends the call only when it is quiet (or Yes was answered): sound in it is
      // within the silence time, and goes on in the same file.
      if (m.countdown == 1 && (saved || m.fileBytes == 44 || peak <= m.threshold)) {
        modelFinish(audio, bytes);
      } else {
        began = m.fileBytes == 44;
        if (began) modelBegin();
        modelAppend(audio, bytes, m.blockSerial);
      }
    } else if (keepable && m.active == Auto) {
      modelKeep(audio, bytes);
    }
    if (m.fileBytes <= 44) {
      if (peak > m.threshold) {
        if (!m.wasAbove) peak = m.threshold;
        m.wasAbove = 1;
      } else {
        m.wasAbove = 0;
      }
    }
    m.peak = peak;
    m.sound = peak > m.threshold ? peak : 0;
  }
  if (m.sound != 0 || m.active == Manual) {
    m.countdown = m.silence;
    if (m.active != Stopped) m.open = 1;
  }
  // A new recording's first append clears the name box, once.
  if (began) m.nameBox.clear();
  if (half == 2) {
    // The stop application never appears running here, so each quiet second after the countdown
    // has run out starts it again with a hold-off of 7.
    if (sim.options->withStopApp && m.active != Stopped && m.countdown == 0 && m.sound == 0) m.countdown = 7;
    if (m.countdown != 0) --m.countdown;
  }
}

// The settings a packed value stands for: six silence choices, four quality choices, each name format of the
// program's table, the three folders.
struct SimSettings {
  int silenceChoice, quality, format, folder;
};
SimSettings unpackSettings(uint8_t packed) {
  int formats = static_cast<int>(nameFormats().size());
  return {packed % 6, packed / 6 % 4, packed / 24 % formats, packed / (24 * formats) % 3};
}

void modelSettings(uint8_t packed) {
  Model& m = sim.model;
  SimSettings s = unpackSettings(packed);
  m.silence = (s.silenceChoice + 1) * 10;
  m.qualityChoice = s.quality;
  m.format = s.format;
  m.folder = std::string(kSimFolders[s.folder]) + "\\";
}

void fillSettings(SettingsRecord& record, uint8_t packed) {
  SimSettings s = unpackSettings(packed);
  record.bytes[kOffSilenceChoice] = static_cast<uint8_t>(s.silenceChoice);
  record.bytes[kOffModeQualityFlags] = static_cast<uint8_t>((record.bytes[kOffModeQualityFlags] & 1) | s.quality << 1);
  record.bytes[kOffNameFormat] = static_cast<uint8_t>(s.format);
  record.bytes[kOffFolderChoice] = static_cast<uint8_t>(s.folder);
}

// ---- Checks against the engine ----

void checkState() {
  const Model& m = sim.model;
  char text[256];
  if (recorder.activeMode != m.active || recorder.fileBytes != m.fileBytes || recorder.recordingOpen != m.open ||
      recorder.silenceCountdown != m.countdown || recorder.peakLevel != m.peak || recorder.threshold != m.threshold) {
    snprintf(text, sizeof text,
             "engine mode %d bytes %d open %d countdown %d peak %d threshold %d; expected %d %d %d %d %d %d",
             recorder.activeMode, recorder.fileBytes, recorder.recordingOpen, recorder.silenceCountdown,
             recorder.peakLevel, recorder.threshold, m.active, m.fileBytes, m.open, m.countdown, m.peak, m.threshold);
    fail(text);
  }
  if (sim.nameBox != m.nameBox) fail("name box shows '" + sim.nameBox + "', expected '" + m.nameBox + "'");
  if (sim.shown.size() != sim.model.messages.size()) {
    snprintf(text, sizeof text, "%zu messages shown, %zu expected", sim.shown.size(), sim.model.messages.size());
    fail(text + std::string(sim.shown.empty() ? "" : ": " + sim.shown.back().text));
  }
  for (size_t i = 0; i < sim.shown.size() && i < m.messages.size(); ++i)
    if (sim.shown[i].text != m.messages[i].text || sim.shown[i].caption != m.messages[i].caption)
      fail("message '" + sim.shown[i].text + "' shown where '" + m.messages[i].text + "' was expected");
  sim.shown.clear();
  sim.model.messages.clear();
}

std::string checkFile(const std::string& path, const ExpectedFile& want) {
  const std::vector<uint8_t>* read = simReadFile(path);
  if (!read) return "cannot read " + path;
  const std::vector<uint8_t>& bytes = *read;
  if (bytes.size() != want.size)
    return path + " holds " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(want.size);
  // The stand-in encoder's output is its input, so both kinds hold the PCM from their first audio byte.
  const uint8_t* pcm = bytes.data() + (want.mp3 ? 0 : 44);
  if (want.leadBytes != 0 &&
      (want.leadBytes > bytes.size() - (want.mp3 ? 0 : 44) || hashOf(pcm, want.leadBytes) != want.leadHash))
    return path + ": does not begin with the blocks that started the call";
  if (want.mp3) {
    size_t audio = bytes.size() - (want.flushed ? sizeof kFlushTrailer : 0);
    if (hashOf(bytes.data(), audio) != want.hash) return path + ": encoded samples differ";
    if (want.flushed && memcmp(bytes.data() + audio, kFlushTrailer, sizeof kFlushTrailer) != 0)
      return path + ": no flush at the end";
    return "";
  }
  std::vector<uint8_t> header = modelWavHeader(static_cast<uint64_t>(want.fileBytes), want.rate);
  uint64_t data = (want.size - 44) & ~uint64_t(1);  // whole samples: a leftover may end in half of one
  if (memcmp(bytes.data(), "RIFF", 4) || getU32(bytes.data() + 4) != data + 36 ||
      getU32(bytes.data() + 24) != want.rate || getU32(bytes.data() + 40) != data ||
      memcmp(bytes.data(), header.data(), 44))
    return path + ": WAV header does not describe the file";
  if (hashOf(bytes.data() + 44, bytes.size() - 44) != want.hash) return path + ": samples differ";
  return "";
}

// The save folders hold exactly the expected recordings (and the temporary file while one is open).
void checkDisk(bool contents) {
  const Model& m = sim.model;
  std::set<std::string> expected;
  for (const auto& [path, file] : m.files) expected.insert(path);
  if (m.fileCreated) expected.insert(temporaryPath());
  std::set<std::string> found;
  for (const char* folder : kSimFolders)
    for (const std::string& name : simListFolder(folder)) found.insert(std::string(folder) + "\\" + name);
  if (found != expected) {
    std::string extra, missing;
    for (const auto& p : found)
      if (!expected.count(p)) extra += " '" + p + "'";
    for (const auto& p : expected)
      if (!found.count(p)) missing += " '" + p + "'";
    fail("save folders differ: unexpected" + extra + "; missing" + missing);
    return;
  }
  if (!m.lastSaved.empty()) {
    std::string problem = checkFile(m.lastSaved, m.files.at(m.lastSaved));
    if (!problem.empty()) fail(problem);
  }
  if (contents)
    for (const auto& [path, file] : m.files) {
      std::string problem = checkFile(path, file);
      if (!problem.empty()) fail(problem);
    }
}

void checkTurn() {
  checkState();
  if (sim.model.diskChanged) {
    checkDisk(false);
    sim.model.diskChanged = false;
    sim.model.lastSaved.clear();
  }
}

// ---- The loop's platform and the engine's hooks ----

void writeBlock(int half) {
  const SimAction& a = sim.pending;
  uint32_t offset = half == 1 ? 0 : kBlockBytes;
  // A repeated block differs from the last one only in its first sample's low byte: enough for the
  // oracle to see a block lost or written twice, and cheap at the fuzzer's pace.
  static int32_t lastLevel = -1, lastPattern = -1;
  if (a.level == lastLevel && a.pattern == lastPattern) {
    ++sim.block[0];
    memcpy(sim.ring + offset, sim.block, kBlockBytes);
    return;
  }
  lastLevel = a.level;
  lastPattern = a.pattern;
  // Noise from a fixed table at a varying start: cheap enough for the fuzzer's pace.
  static uint16_t table[65536 + kBlockBytes / 2];
  static bool filled = false;
  for (uint32_t i = 0; !filled && i < sizeof table / sizeof table[0]; ++i) {
    sim.noise = sim.noise * 1103515245u + 12345u;
    table[i] = static_cast<uint16_t>(sim.noise >> 16);
  }
  filled = true;
  sim.noise = sim.noise * 1103515245u + 12345u;
  const uint16_t* noise = table + ((sim.noise >> 8) & 0xFFFF);
  for (uint32_t i = 0; i < kBlockBytes / 2; ++i) {
    int32_t low = noise[i] & 0xFF;
    int32_t sign = (i & 1) ? -1 : 1;
    int32_t sample = low - 128;  // a quiet line: the high byte is 0 or -1
    switch (a.pattern & 3) {
      case 0: sample = sign * (a.level * 256 + low) ; break;
      case 1: if (i % 16 == 0) sample = sign * (a.level * 256 + low); break;  // loud in one sample of 16
      case 2: sample = static_cast<int32_t>(static_cast<int16_t>(noise[i])) * a.level / 128; break;
      case 3: if (i < kBlockBytes / 8) sample = sign * (a.level * 256 + low); break;
    }
    sample = std::clamp(sample, -32768, 32767);
    sim.block[2 * i] = static_cast<uint8_t>(sample);
    sim.block[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
  }
  memcpy(sim.ring + offset, sim.block, kBlockBytes);
}

uint32_t openDevice() { return 0; }
int32_t setUpBuffer(const CaptureFormat&) { return 0; }
void startCapture() { sim.nextHalf = 1; }
void noCapture() {}

// The capture thread's turn, where the loop would wait: the script's block goes into the queue.
void captureWhileWaiting(uint32_t) { captureTurn(); }
void noPause(uint32_t) {}

// The loop serves a settings request at the start of a turn once no mode change waits for a block to take it: refused
// outside Stopped; else a recording that ran on into Stopped mode is finished, as a Yes would, and the window opens.
void modelSettingsRequest() {
  Model& m = sim.model;
  if (!sim.settingsPending || m.requested != m.active) return;
  sim.settingsPending = false;
  if (m.active != Stopped) {
    expectMessage(kSettingsRefused, "エラーメッセージ");
    return;
  }
  modelBreak();  // the outer loop is entered again
  if (m.fileBytes > 44) modelFinish(nullptr, 0);
  modelSettings(sim.pendingSettings);
}

int waitForBlock(uint32_t) {
  if (!sim.haveBlock) return kWaitCutShort;
  sim.haveBlock = false;
  ++sim.totals->blocks;
  ++sim.halfSeconds;
  int half = sim.nextHalf;
  sim.nextHalf = half == 1 ? 2 : 1;
  sim.lockFails = sim.pending.kind == SimAction::FailedLock;
  if (sim.pending.kind == SimAction::FailedWait) {
    modelTurn(0, false);
  } else {
    writeBlock(half);
    modelTurn(half, !sim.lockFails);
  }
  modelSettingsRequest();
  sim.checkPending = true;
  if (sim.pending.kind == SimAction::FailedWait) return -1;
  return half == 1 ? 1 : 0;
}

void press(int value) {
  Model& m = sim.model;
  if (value <= 2) {
    recorder.requestedMode = value;
    m.requested = value;
    return;
  }
  static const int32_t steps[4] = {10, -10, 1, -1};
  int32_t t = std::clamp(recorder.threshold + steps[value - 3], 0, 127);
  recorder.threshold = t;
  m.threshold = t;
}

bool takeMessage(LoopMessage* message) {
  if (sim.checkPending) {
    checkTurn();
    sim.checkPending = false;
  }
  if (!sim.failure.empty()) {
    *message = {kQuitMessage, 0};
    return true;
  }
  SimAction a;
  if (!sim.script(&a, sim.context)) {
    *message = {kQuitMessage, 0};
    return true;
  }
  *message = {0x111, 0};  // WM_COMMAND: a button of the main window
  switch (a.kind) {
    case SimAction::Block:
    case SimAction::FailedWait:
    case SimAction::FailedLock:
      sim.pending = a;
      sim.haveBlock = true;
      return false;
    case SimAction::Press: press(a.value); break;
    case SimAction::Answer:
      sim.answers.push_back(a.value != 0);
      sim.model.answers.push_back(a.value != 0);
      break;
    case SimAction::TypeName:
      sim.nameBox = a.name;
      sim.model.nameBox = a.name;
      break;
    case SimAction::OpenSettings:
      recorder.settingsRequested = 1;
      sim.pendingSettings = static_cast<uint8_t>(a.value);
      sim.settingsPending = true;
      break;
    case SimAction::OpenRecordings: recorder.browserRequested = 1; break;
  }
  modelSettingsRequest();
  return true;
}

void openRecordings(int) {}
void openSettings(int) {
  ++sim.totals->settingsReads;
  fillSettings(sharedSettings, sim.pendingSettings);
  writeSettings(sharedSettings, 0, kSettingsBytes);
}

bool simLock(uint32_t offset, uint32_t bytes, LockedPieces* pieces) {
  if (sim.lockFails) return false;
  *pieces = {sim.ring + offset, bytes, nullptr, 0};
  return true;
}
void simUnlock(const LockedPieces*) {}
void noWindow() {}
void noMeter(int32_t) {}
void clearNameBox() { sim.nameBox.clear(); }
void readNameBox(char* text, int capacity) {
  snprintf(text, static_cast<size_t>(capacity), "%s", sim.nameBox.c_str());
}
void showNameBox(const char* text) { sim.nameBox = text; }
int messageBox(bool, const char* text, const char* caption, unsigned flags) {
  sim.shown.push_back({text, caption});
  if (!(flags & kMbYesNo)) return 1;
  bool yes = !sim.answers.empty() && sim.answers.front();
  if (!sim.answers.empty()) sim.answers.pop_front();
  return yes ? kIdYes : 7;
}
void localTime(LocalTime* now) { *now = simTime(); }

void writeInitialSettings(const SimRunOptions& o) {
  SettingsRecord record;
  memset(record.bytes, 0, sizeof record.bytes);
  readSettings(record, kSettingsBytes);  // a later run keeps what the earlier ones stored
  putI32(record, kOffThreshold, o.initialThreshold);
  record.bytes[kOffShowEncoderNotice] = 0;
  record.bytes[kOffModeQualityFlags] = o.startsInAuto ? 1 : 0;
  fillSettings(record, o.initialSettings);
  memset(record.bytes + kOffSaveFolders, 0, kSlotBytes * kSlotCount * 2);
  addEntry(record, PathList::SaveFolders, "通話記録（既定）");
  addEntry(record, PathList::SaveFolders, kSimFolders[1]);
  addEntry(record, PathList::SaveFolders, kSimFolders[2]);
  if (o.withStopApp) addEntry(record, PathList::StopApps, kStopApp);
  FileHandle file = fileCreateAlways(kSettingsFileName);
  fileWrite(file, record.bytes, kSettingsBytes);
  fileClose(file);
}

}  // namespace

// ---- What the engine links against instead of Win32 ----

bool loadEncoderLibrary(const char*) { return sim.options->encoderPresent; }
void* encoderEntryPoint(const char* name) {
  if (!strcmp(name, "beInitStream")) return reinterpret_cast<void*>(encInit);
  if (!strcmp(name, "beEncodeChunk")) return reinterpret_cast<void*>(encEncode);
  if (!strcmp(name, "beDeinitStream")) return reinterpret_cast<void*>(encDeinit);
  if (!strcmp(name, "beCloseStream")) return reinterpret_cast<void*>(encClose);
  if (!strcmp(name, "beVersion")) return reinterpret_cast<void*>(encVersion);
  return nullptr;
}
void releaseEncoderLibrary() {}
bool forEachProcess(ProcessVisitor, void*) { return true; }
void terminateProcessById(uint32_t) {}
bool startProgram(const char*) { return true; }
bool readProcessImagePath(uint32_t, char*, size_t) { return false; }
void longPathForm(const char* path, char* longPath, size_t capacity) { snprintf(longPath, capacity, "%s", path); }

void simPrepareFolder() {
  simResetFileSystem();
  sim.model.files.clear();
}

std::string simRun(const SimRunOptions& options, SimScript script, void* context, SimTotals* totals) {
  std::map<std::string, ExpectedFile> kept;
  kept.swap(sim.model.files);
  sim = Sim();
  sim.model.files.swap(kept);
  sim.options = &options;
  sim.script = script;
  sim.context = context;
  sim.totals = totals;

  resetEngine();
  wireEngine({
      .lock = lockEntryInHand,
      .unlock = unlockEntryInHand,
      .invalidateMainWindow = noWindow,
      .setLevelMeter = noMeter,
      .clearNameBox = clearNameBox,
      .readNameBox = readNameBox,
      .showNameBox = showNameBox,
      .messageBox = messageBox,
      .localTime = localTime,
  });
  static const CapturePlatform device = {
      .openCaptureDevice = openDevice,
      .setUpCaptureBuffer = setUpBuffer,
      .startCapture = startCapture,
      .releaseCapture = noCapture,
      .waitForHalf = waitForBlock,
      // The simulated device signals only halves it has filled.
      .readPosition = noReadPosition,
      .readClock = noClock,
      .captureLost = neverLost,
      .lock = simLock,
      .unlock = simUnlock,
      .pause = noPause,
  };
  static const LoopPlatform platform = {
      .takeMessage = takeMessage,
      .waitForWork = captureWhileWaiting,
      .startCaptureThread = noCaptureThread,
      .endCaptureThread = noCaptureThread,
      .openRecordingsWindow = openRecordings,
      .openSettingsWindow = openSettings,
      .fullPathOf = noFullPath,
      .temporaryFolder = noFolder,
      .programFile = noFolder,
  };

  // After the wiring: the file system stamps what is written with the engine's clock.
  writeInitialSettings(options);

  Model& m = sim.model;
  m.threshold = options.initialThreshold;
  m.requested = options.startsInAuto ? Auto : Stopped;
  m.mp3 = options.encoderPresent;
  modelSettings(options.initialSettings);
  plantLeftover(options);

  runCaptureLoop(device, platform, 1);
  if (!sim.failure.empty()) return sim.failure;
  // Closing the main window finishes a recording that holds samples, as a Yes would.
  if (m.fileBytes > 44) modelFinish(nullptr, 0);
  checkState();
  checkDisk(true);
  SettingsRecord stored;
  memset(stored.bytes, 0, sizeof stored.bytes);
  readSettings(stored, kSettingsBytes);
  if (getI32(stored, kOffThreshold) != m.threshold) fail("the threshold was not stored at shutdown");
  if (encoder.encoderStreamOpen || sim.streamOpen) fail("the encoder stream is still open after shutdown");
  simReleaseReadBuffer();
  return sim.failure;
}
