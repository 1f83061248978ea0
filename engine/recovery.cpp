// Recovery of leftover temporary files: judging what one holds, saving a recording of ours, the start-up report.
#include "engine/recovery.h"

#include <cstdio>
#include <cstring>

#include "engine/file_ops.h"
#include "engine/held_boxes.h"
#include "engine/le_bytes.h"
#include "engine/naming.h"
#include "engine/recorder.h"
#include "engine/sjis.h"
#include "engine/writer.h"

namespace {
const char kRecoveredCaption[] = "ソルメト";
const char kRecovered[] = "一時ファイルに残っていた録音を保存しました。\n";
const char kRecoveredMore[] = "ほか%d件\n";
const char kNotRecovered[] =
    "次の一時ファイルは録音として保存できなかったため、そのまま残してあります。\n"
    "録音が入っている場合があるので、削除する前に確認してください。\n";
// Names listed in that message; the rest are counted.
constexpr int kRecoveredListed = 8;

// What a leftover temporary file holds, judged by what decodes: the program may have been started
// again with the other output kind, and a power cut can leave sectors of zeros or a damaged byte.
// Only a recording of ours is changed or moved; whatever else lies under a temporary name (a file of
// another program, a WAV or MP3 of another format) is left as it is, and the user is told.
enum class Leftover { NoAudio, Wav, Mp3, Foreign, Unreadable };

// The start of a leftover that is read to judge it: room for a zeroed cluster in front of the audio.
constexpr uint32_t kJudgedBytes = 65536;
// So many MPEG frames must follow one another where a stream is taken to begin.
constexpr int kChainedFrames = 4;

// A leftover read through a window: the MPEG walk sees the whole file without holding it.
struct LeftoverReader {
  FileHandle file;
  uint64_t size;
  uint64_t base;  // where window[0] lies in the file
  uint32_t held;
  bool failed;  // the file gave less than it holds
  uint8_t window[2 * kJudgedBytes];
};

// The names of one kind (saved, or left with audio) for the start-up box: the first few listed, the rest counted.
struct RecoveryList {
  char text[4096];  // room for the listed names at the longest folder paths
  int count;
};
struct RecoveryReport {
  RecoveryList saved, left;
};

// The recovery's work buffers, too large for the stack of a box's modal loop: a leftover's first bytes and its
// reader, the start-up report and its text. Nothing in them outlives a call.
struct RecoveryBuffers {
  uint8_t head[kJudgedBytes];
  LeftoverReader reader;
  RecoveryReport report;
  char text[2 * sizeof(RecoveryList::text) + 512];
};
RecoveryBuffers recovery;

// The bytes from `at` on, at least `want` of them (fewer only at the end of the file); `have` receives
// how many lie in the window from there. nullptr when fewer than `want` remain or the read failed.
const uint8_t* readAt(LeftoverReader& r, uint64_t at, uint32_t want, uint32_t* have = nullptr) {
  if (at + want > r.size) return nullptr;
  if (at < r.base || at + want > r.base + r.held) {
    r.base = at;
    r.held = fileSeek(r.file, uint32_t(at)) ? fileRead(r.file, r.window, sizeof r.window) : 0;
    uint64_t expected = r.size - at < sizeof r.window ? r.size - at : sizeof r.window;
    if (r.held < expected) {
      r.failed = true;
      return nullptr;
    }
  }
  if (have) *have = uint32_t(r.base + r.held - at);
  return r.window + (at - r.base);
}

// The first byte at or after `at` that is not zero, or the file's size.
uint64_t skipZeros(LeftoverReader& r, uint64_t at) {
  uint32_t have;
  while (const uint8_t* p = readAt(r, at, 1, &have)) {
    for (uint32_t i = 0; i < have; ++i)
      if (p[i] != 0) return at + i;
    at += have;
  }
  return r.failed ? at : r.size;
}

// The length of the MPEG layer III frame whose header is at `h`, or 0 when it is no such header.
// `format` receives the version and rate bits, which stay the same through a stream.
uint32_t mpegFrameBytes(const uint8_t* h, uint32_t* format) {
  static const uint16_t kbpsV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const uint16_t kbpsV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const uint32_t rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3, bitrate = h[2] >> 4, rate = (h[2] >> 2) & 3;
  if (version == 1 || layer != 1 || rate == 3 || (h[3] & 3) == 2) return 0;
  uint32_t kbps = version == 3 ? kbpsV1[bitrate] : kbpsV2[bitrate];
  if (kbps == 0) return 0;
  *format = uint32_t(h[1] & 0x18) << 8 | (h[2] & 0x0C);
  uint32_t perFrame = version == 3 ? 144 : 72;
  return perFrame * kbps * 1000 / rates[version][rate] + ((h[2] >> 1) & 1);
}

// A stream at a rate that the line's 8000 Hz is encoded at (MPEG-2.5, or MPEG-2 at 16000 Hz), as every
// encoder set up for the line writes it; music and other programs' recordings use higher rates.
bool telephoneRate(uint32_t format) { return (format & 0x1800) == 0 || format == 0x1008; }

// Frames of one stream follow one another from `at`: several, or at least two running to the end of
// the file (a short call, its last frame cut). `format` receives the stream's.
bool chainAt(LeftoverReader& r, uint64_t at, uint32_t* format) {
  const uint8_t* h = readAt(r, at, 4);
  if (!h || mpegFrameBytes(h, format) == 0) return false;
  int frames = 0;
  while (frames < kChainedFrames) {
    uint32_t next, bytes;
    if (!(h = readAt(r, at, 4)) || (bytes = mpegFrameBytes(h, &next)) == 0 || next != *format) break;
    at += bytes;
    ++frames;
  }
  return frames >= kChainedFrames || (frames >= 2 && at + 4 > r.size);
}

// Where the first of several consecutive frames of one stream begins, searched in all that is judged:
// 64 KiB from the first byte that is not zero (a frame begins with 0xFF); -1 when none does.
int64_t findMpegFrames(LeftoverReader& r, uint32_t* format) {
  uint64_t from = skipZeros(r, 0);
  for (uint64_t start = from; start < from + kJudgedBytes && start + 4 <= r.size; ++start)
    if (chainAt(r, start, format)) return int64_t(start);
  return -1;
}

// What lies in front of a stream's first frame at `start` is what a power cut leaves there (zeros),
// a tag, or one damaged frame, not another file's header.
bool mpegLeadIsOurs(LeftoverReader& r, uint64_t start, uint32_t frameBytes) {
  uint64_t from = skipZeros(r, 0);
  if (from >= start) return true;
  const uint8_t* tag = readAt(r, from, 10);
  if (tag && memcmp(tag, "ID3", 3) == 0 && ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) == 0) {
    uint64_t tagBytes = 10 + (uint32_t(tag[6]) << 21 | uint32_t(tag[7]) << 14 | uint32_t(tag[8]) << 7 | tag[9]) +
                        (tag[5] & 0x10 ? 10 : 0);
    if (from + tagBytes <= start) from = skipZeros(r, from + tagBytes);
  }
  return start - from <= frameBytes;
}

// The end of the last whole frame of the stream that begins at `start`, which is where a leftover of
// ours is cut; 0 when the file holds more than the stream, the zeros of a power cut, damaged frames and
// a last frame cut short (another program's file with frames inside, a container, say).
uint64_t mpegStreamEnd(LeftoverReader& r, uint64_t start, uint32_t format) {
  uint64_t at = start, wholeEnd = start;
  uint32_t frameBytes = 0;
  while (at < r.size) {
    const uint8_t* h = readAt(r, at, 4);
    uint32_t bytes = 0, next = 0;
    if (h) bytes = mpegFrameBytes(h, &next);
    if (bytes != 0 && next == format) {
      if (at + bytes > r.size) break;  // the last frame, cut short
      at = wholeEnd = at + bytes;
      frameBytes = bytes;
      continue;
    }
    if (r.failed) return 0;
    if (!h) {
      // Under a header's worth at the end: the start of one, or zeros.
      uint32_t have;
      const uint8_t* tail = readAt(r, at, uint32_t(r.size - at), &have);
      if (!tail || (tail[0] != 0xFF && skipZeros(r, at) != r.size)) return 0;
      break;
    }
    if (at == wholeEnd && r.size - at == 128 && memcmp(h, "TAG", 3) == 0) return r.size;  // an ID3v1 tag stays
    // A gap: zeros where sectors were never written, then one damaged frame at most before the stream
    // goes on.
    uint64_t from = skipZeros(r, at);
    if (from == r.size) break;
    uint64_t resumed = 0;
    for (uint64_t candidate = from; candidate <= from + frameBytes + 1 && candidate + 4 <= r.size && !resumed;
         ++candidate)
      if (chainAt(r, candidate, &next) && next == format) resumed = candidate;
    if (!resumed) return 0;
    at = resumed;
  }
  return r.failed ? 0 : wholeEnd;
}

// A WAV header that is whole and describes another format than ours, or another layout (an extended
// format chunk, a chunk other than "data" after it): a damaged byte of our header cannot make one, so
// such a file is another program's.
bool foreignWavHeader(const uint8_t* head, uint32_t got) {
  if (got < kWavHeaderBytes || memcmp(head, "RIFF", 4) || memcmp(head + 8, "WAVEfmt ", 8)) return false;
  uint32_t formatBytes = getU32(head + 16), tag = head[20] | head[21] << 8, channels = head[22] | head[23] << 8;
  uint32_t rate = getU32(head + 24), byteRate = getU32(head + 28), align = head[32] | head[33] << 8,
           bits = head[34] | head[35] << 8;
  if (formatBytes < 16 || formatBytes > 256 || channels == 0 || channels > 8 || rate < 1000 || rate > 768000)
    return false;
  bool linear = (tag == 1 && bits <= 32) || (tag == 3 && (bits == 32 || bits == 64)) ||
                ((tag == 6 || tag == 7) && bits == 8) || (tag == 0xFFFE && formatBytes >= 40);
  if (linear) {
    if (bits == 0 || bits % 8 || bits > 64 || align != channels * bits / 8 || byteRate != rate * align) return false;
  } else if (tag == 1 || tag == 3 || tag == 6 || tag == 7 || formatBytes < 18 || align == 0 || byteRate == 0) {
    return false;  // a compressed format says how long its extension is
  }
  // The chunk after the format chunk has a name.
  if (20 + formatBytes + 4 > got) return false;
  const uint8_t* chunk = head + 20 + formatBytes;
  int likeData = 0;
  for (int i = 0; i < 4; ++i) {
    if (chunk[i] < 0x20 || chunk[i] > 0x7E) return false;
    likeData += chunk[i] == uint8_t("data"[i]);
  }
  bool ourFormat = tag == 1 && channels == 1 && bits == 16 && isWavRate(rate) && formatBytes == 16;
  // Our format chunk followed by "data" with a damaged byte is our header.
  return !ourFormat || likeData < 3;
}

// The 44 bytes look like the header this writer writes, with a few bytes damaged at most. `rate`
// receives the rate it says when one of its rate fields is whole.
bool resemblesOurHeader(const uint8_t* head, uint32_t* rate) {
  uint8_t ours[kWavHeaderBytes];
  buildWavHeader(ours, int32_t(kWavHeaderBytes), qualityFor(0, OutputKind::Wav).rate);
  static const int fixed[][2] = {{0, 4}, {8, 24}, {32, 40}};  // the bytes that do not depend on the call
  int same = 0, all = 0;
  for (const auto& range : fixed)
    for (int i = range[0]; i < range[1]; ++i, ++all) same += head[i] == ours[i];
  if (same * 4 < all * 3) return false;
  uint32_t said = getU32(head + 24), byteRate = getU32(head + 28);
  if (isWavRate(said))
    *rate = said;
  else if (byteRate % 2 == 0 && isWavRate(byteRate / 2))
    *rate = byteRate / 2;
  return true;
}

// 16-bit mono samples of a telephone line, not text or noise: mostly well below full scale, or each
// sample close to the one before (a line's sound lies mostly below 2 kHz).
bool plausiblePcm(const uint8_t* body, uint32_t bytes) {
  uint32_t count = bytes / 2;
  if (count < 400) return false;  // under 50 ms: too little to tell
  uint32_t quiet = 0;
  double sum = 0, square = 0, lagged = 0;
  int32_t previous = 0;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t v = int16_t(body[2 * i] | body[2 * i + 1] << 8);
    quiet += v > -4096 && v < 4096;
    sum += v;
    square += double(v) * v;
    if (i) lagged += double(v) * previous;
    previous = v;
  }
  if (quiet * 4 >= count * 3) return true;
  double mean = sum / count, variance = square / count - mean * mean;
  if (variance <= 0) return true;  // one level throughout: as smooth as a line gets
  return (lagged / (count - 1) - mean * mean) / variance > 0.5;
}

// `r` reads a file of `r.size` bytes whose first `got` bytes are in `head`. `rate` receives a WAV
// file's rate (when the file does not say, the WAV rate of the current choice); `keep` receives how much of an
// MP3 file is its stream of whole frames.
Leftover judgeLeftover(LeftoverReader& r, const uint8_t* head, uint32_t got, uint32_t* rate, uint64_t* keep) {
  if (r.size == 0) return Leftover::NoAudio;
  if (got < r.size && got < kJudgedBytes) return Leftover::Unreadable;
  // Longer than the writer ever lets a recording grow.
  if (r.size > uint64_t(kMaxRecordingBytes)) return Leftover::Foreign;
  *rate = qualityFor(qualityChoice, OutputKind::Wav).rate;
  uint32_t format;
  int64_t start = findMpegFrames(r, &format);
  if (r.failed) return Leftover::Unreadable;
  if (start >= 0) {
    uint32_t frameBytes = mpegFrameBytes(readAt(r, uint64_t(start), 4), &format);
    if (!telephoneRate(format) || !mpegLeadIsOurs(r, uint64_t(start), frameBytes)) return Leftover::Foreign;
    *keep = mpegStreamEnd(r, uint64_t(start), format);
    if (r.failed) return Leftover::Unreadable;
    return *keep != 0 ? Leftover::Mp3 : Leftover::Foreign;
  }
  // Less than one whole sample after the header is no audio, whatever the header says.
  bool noSample = r.size < kWavHeaderBytes + 2;
  if (foreignWavHeader(head, got)) return Leftover::Foreign;
  if (got >= kWavHeaderBytes && resemblesOurHeader(head, rate)) return noSample ? Leftover::NoAudio : Leftover::Wav;
  // Earlier versions reserved the header as zeros and wrote it only at the end; a power cut can leave
  // a header never written. Such a file says no rate: it is taken at the current one. Anything else in
  // front of the samples is not ours to overwrite, however much what follows sounds like a line.
  uint32_t zeros = 0;
  while (zeros < got && zeros < kWavHeaderBytes && head[zeros] == 0) ++zeros;
  if (zeros == got) return Leftover::NoAudio;
  if (zeros == kWavHeaderBytes && !noSample &&
      (skipZeros(r, zeros) == r.size || plausiblePcm(head + kWavHeaderBytes, got - kWavHeaderBytes)))
    return Leftover::Wav;
  return Leftover::Foreign;
}

enum class Recovered { Nothing, Saved, NotSaved };

// A leftover temporary file of `folder` that holds a recording of ours becomes a recording named by its
// last write time; one that holds no audio is removed. One that holds something else, or a recording
// that cannot be saved (held open, the move refused), stays as it is, with its time. A recording
// receives its file name in `fileName`.
Recovered recoverLeftover(const char* folder, const char* path, char* fileName, size_t capacity) {
  uint8_t* head = recovery.head;
  LeftoverReader& reader = recovery.reader;
  uint64_t size;
  LocalTime written;
  if (!fileSizeAndTime(path, &size, &written)) return Recovered::Nothing;
  if (writerSettlesDiscarded(path)) return Recovered::Nothing;
  FileHandle file = fileOpenExisting(path, false);
  if (file == kNoFile) return size == 0 ? Recovered::Nothing : Recovered::NotSaved;
  uint32_t got = fileRead(file, head, kJudgedBytes);
  reader.file = file;
  reader.size = size;
  reader.base = reader.held = 0;
  reader.failed = false;
  uint32_t rate = qualityFor(0, OutputKind::Wav).rate;
  uint64_t keep = size;
  Leftover kind = judgeLeftover(reader, head, got, &rate, &keep);
  fileClose(file);
  if (kind == Leftover::NoAudio) {
    fileDelete(path);
    return Recovered::Nothing;
  }
  if (kind == Leftover::Foreign || kind == Leftover::Unreadable) return Recovered::NotSaved;
  if (kind == Leftover::Wav) {
    // The header is made to match the length the file reached; the time stays the call's.
    uint8_t header[kWavHeaderBytes];
    buildWavHeader(header, int32_t(size), rate);
    if (memcmp(header, head, kWavHeaderBytes) != 0 &&
        !fileOverwriteStartKeepingTime(path, header, kWavHeaderBytes))
      return Recovered::NotSaved;
  } else if (keep < size && !fileCutKeepingTime(path, uint32_t(keep))) {
    // What follows the last whole frame was never a frame: a player would stumble on it.
    return Recovered::NotSaved;
  }
  const char* extension = kind == Leftover::Wav ? ".wav" : ".mp3";
  char name[64], used[320];
  formatDateName(fileNameFormat, written, name, sizeof name);
  int retries = 0;
  if (moveIntoPlace(path, folder, extension, name, used, sizeof used, &retries) != MoveResult::Moved)
    return Recovered::NotSaved;
  snprintf(fileName, capacity, "%s%s", used, extension);
  return Recovered::Saved;
}

// The copy number of a temporary file name (1 the fixed name, 2..99 its alternatives), or 0.
int temporaryCopy(const char* fileName) {
  if (strcmp(fileName, kTemporaryFileName) == 0) return 1;
  size_t stem = strlen(kTemporaryFileName) - 4;  // before ".dat"
  if (strncmp(fileName, kTemporaryFileName, stem) != 0 || strncmp(fileName + stem, " (", 2) != 0) return 0;
  const char* digits = fileName + stem + 2;
  int copy = 0, length = 0;
  while (digits[length] >= '0' && digits[length] <= '9' && length < 3) copy = copy * 10 + (digits[length++] - '0');
  if (length == 0 || digits[0] == '0' || strcmp(digits + length, ").dat") != 0) return 0;
  return copy >= 2 && copy <= kTemporaryNames ? copy : 0;
}

void noteTemporaryName(const char* fileName, void* context) {
  int copy = temporaryCopy(fileName);
  if (copy) static_cast<TemporaryNames*>(context)->taken[copy] = true;
}
// False when the folder cannot be searched (not there, or an offline share).
bool findTemporaryNames(const char* folder, TemporaryNames* names) {
  memset(names->taken, 0, sizeof names->taken);
  char pattern[1024];
  temporaryFilePath(folder, 1, pattern, sizeof pattern);
  size_t stem = strlen(pattern) - 4;
  snprintf(pattern + stem, sizeof pattern - stem, "*.dat");
  return forEachFileMatching(pattern, noteTemporaryName, names);
}

void reportRecovered(const char* folder, const char* fileName, bool saved, void* context) {
  RecoveryReport& report = *static_cast<RecoveryReport*>(context);
  RecoveryList& list = saved ? report.saved : report.left;
  if (++list.count > kRecoveredListed) return;
  appendText(list.text, sizeof list.text, folder);
  appendText(list.text, sizeof list.text, fileName);
  appendText(list.text, sizeof list.text, "\n");
}

void appendList(char* text, size_t capacity, const char* heading, const RecoveryList& list) {
  if (list.count == 0) return;
  if (text[0] != '\0') appendText(text, capacity, "\n");
  appendText(text, capacity, heading);
  appendText(text, capacity, list.text);
  if (list.count > kRecoveredListed) {
    char more[64];
    snprintf(more, sizeof more, kRecoveredMore, list.count - kRecoveredListed);
    appendText(text, capacity, more);
  }
}

}  // namespace

// Recovers every leftover temporary file of `folder` except the one this writer has open; each one
// saved or left with audio is passed to `report`. `names` receives the names still taken afterwards.
void recoverFolder(const char* folder, RecoveryVisitor report, void* context, TemporaryNames* names) {
  if (!findTemporaryNames(folder, names)) return;
  for (int copy = 1; copy <= kTemporaryNames; ++copy) {
    if (!names->taken[copy]) continue;
    char path[1024], fileName[340];
    temporaryFilePath(folder, copy, path, sizeof path);
    if (writerKeeps(path)) continue;
    Recovered result = recoverLeftover(folder, path, fileName, sizeof fileName);
    if (result != Recovered::NotSaved) names->taken[copy] = fileExists(path);
    if (result == Recovered::Nothing || !report) continue;
    const char* shown = result == Recovered::Saved ? fileName : path + strlen(folder);
    report(folder, shown, result == Recovered::Saved, context);
  }
}

void recoverLeftoverRecordings(const char* const folders[], int count) {
  RecoveryReport& report = recovery.report;
  report.saved.text[0] = report.left.text[0] = '\0';
  report.saved.count = report.left.count = 0;
  TemporaryNames names;
  for (int i = 0; i < count; ++i) recoverFolder(folders[i], reportRecovered, &report, &names);
  if (report.saved.count == 0 && report.left.count == 0) return;
  char* text = recovery.text;
  text[0] = '\0';
  appendList(text, sizeof recovery.text, kRecovered, report.saved);
  appendList(text, sizeof recovery.text, kNotRecovered, report.left);
  unsigned icon = report.left.count ? kMbIconWarning : kMbIconInformation;
  raiseBox(true, text, kRecoveredCaption, kMbOk | icon);
}
