// Recording files: written through the temporary file, completed, named and moved into place.
#include "engine/writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/encoder.h"
#include "engine/file_ops.h"
#include "engine/le_bytes.h"
#include "engine/naming.h"
#include "engine/recorder.h"
#include "engine/sjis.h"

const char kTemporaryFileName[] = "このファイルは削除ＯＫ、一時ファイルの消し忘れです.dat";
int32_t recordingBytesLimit = kMaxRecordingBytes;

namespace {
const char kErrorCaption[] = "エラー";
const char kNameTaken[] = "指定されたファイル名は既に存在します、\n今回は既定のファイル名形式で保存します。";
const char kNameUnusable[] = "指定されたファイル名は使用できません、\n今回は既定のファイル名形式で保存します。";
const char kCannotCreate[] = "録音ファイルを作成できません。\n保存場所を確認してください。";
const char kEncodeFailed[] = "異常エンコード";
const char kFlushFailed[] = "エンコード異常終了";
const char kWriteFailed[] = "ファイル書き込みエラー";
const char kCannotName[] =
    "録音ファイルの名前を変更できませんでした。\n録音は一時ファイル（.dat）に残っています。";
const char kRecoveredCaption[] = "ソルメト";
const char kRecovered[] = "一時ファイルに残っていた録音を保存しました。\n";
const char kRecoveredMore[] = "ほか%d件\n";
// Names listed in that message; the rest are counted.
constexpr int kRecoveredListed = 8;
// The fixed temporary name and its " (2)" ... " (99)" alternatives.
constexpr int kTemporaryNames = 99;

// A scanner or indexer that holds the just-closed file lets go within a second or two.
constexpr int kBusyMoveRetries = 10;
constexpr uint32_t kBusyMovePauseMs = 200;

FileHandle recordingFile = kNoFile;
char temporaryPath[1024];  // this recording's temporary file
char finalPath[1024];
// MP3 bytes that reached the recording file.
uint32_t mp3BytesWritten;
// The rest of the call cannot be recorded (no temporary file, or the disk is full): its blocks are
// dropped, and the user was told once. The call ends as a recording would, or when the mode changes.
bool recordingDropped = false;
int32_t droppedInMode;
// A finished recording that could not be named stays under the fixed temporary name; the next
// recording in that folder must not replace it.
char strandedPath[1024];
char strandedName[300];

// Temporary file `copy` of `folder`: 1 is the fixed name, 2.. its " (2)" alternatives.
void temporaryFilePath(const char* folder, int copy, char* path, size_t capacity) {
  copyText(path, capacity, folder);
  appendText(path, capacity, kTemporaryFileName);
  if (copy == 1) return;
  size_t stem = strlen(path) - 4;  // before ".dat"
  snprintf(path + stem, capacity - stem, " (%d).dat", copy);
}

// The save folder's fixed temporary file.
void fixedTemporaryPath(char* path, size_t capacity) { temporaryFilePath(recordFolder, 1, path, capacity); }

void keepWhatWasWritten();

void dropRestOfCall() {
  recordingDropped = true;
  droppedInMode = recorder.activeMode;
}

// The dropped call is over: it no longer holds the recording open.
void endDroppedCall() {
  recordingDropped = false;
  recorder.recordingOpen = 0;
}

bool appendsMp3() { return activeExtension[1] != 'w'; }
bool finishesMp3() { return activeExtension[1] == 'm'; }

void endRecording() {
  recorder.fileBytes = kEmptyFileBytes;
  recorder.recordingOpen = 0;
}

void closeRecordingFile() {
  if (recordingFile != kNoFile) fileClose(recordingFile);
  recordingFile = kNoFile;
}

void fatal(const char* text) {
  engineHooks.messageBox(false, text, "", kMbOk);
  engineFatalError = true;
}

void closeStreamAfterError() {
  encoderApi.beCloseStream(encoderStream);
  encoderStreamOpen = false;
}

void encodeBlock(const uint8_t* block, uint32_t bytes) {
  uint32_t fullChunk = encoderSamples * 2;
  uint32_t position = 0;
  while (position < bytes) {
    uint32_t chunk = position + fullChunk < bytes ? fullChunk : bytes - position;
    memcpy(encoderInput, block + position, chunk);
    uint32_t outputBytes = 0;
    if (encoderApi.beEncodeChunk(encoderStream, chunk / 2, reinterpret_cast<const int16_t*>(encoderInput),
                                 encoderOutput, &outputBytes) != 0 ||
        encoderOutputOverflows(outputBytes)) {
      closeStreamAfterError();
      fatal(kEncodeFailed);
      return;
    }
    position += chunk;
    uint32_t written = fileWrite(recordingFile, encoderOutput, outputBytes);
    mp3BytesWritten += written;
    if (written != outputBytes) {
      keepWhatWasWritten();
      return;
    }
  }
}

// Takes the encoder's last output; `keep` writes it to the recording file. False after a fatal error.
bool flushEncoder(bool keep) {
  uint32_t outputBytes = 0;
  if (encoderApi.beDeinitStream(encoderStream, encoderOutput, &outputBytes) != 0 ||
      encoderOutputOverflows(outputBytes)) {
    closeStreamAfterError();
    fatal(kFlushFailed);
    return false;
  }
  uint32_t written = keep && outputBytes != 0 ? fileWrite(recordingFile, encoderOutput, outputBytes) : 0;
  mp3BytesWritten += written;
  if (keep && written != outputBytes) {
    fatal(kWriteFailed);
    closeStreamAfterError();
    closeRecordingFile();
    releaseEncoderBuffers();
    return false;
  }
  return true;
}

void completeWav() {
  uint8_t header[kWavHeaderBytes];
  buildWavHeader(header, recorder.fileBytes, bitrateKbps);
  fileSeek(recordingFile, 0);
  fileWrite(recordingFile, header, kWavHeaderBytes);
  closeRecordingFile();
}

// False when nothing of the call reached the disk: such a file would be an empty recording under a name.
bool fileHoldsAudio() {
  return finishesMp3() ? mp3BytesWritten != 0 : recorder.fileBytes > int32_t(kWavHeaderBytes);
}

// finalPath = folder + name + extension; false when that is longer than a path may be.
bool buildFinalPath(const char* folder, const char* name, const char* extension) {
  if (strlen(folder) + strlen(name) + strlen(extension) > kMaxPathBytes) return false;
  copyText(finalPath, sizeof finalPath, folder);
  appendText(finalPath, sizeof finalPath, name);
  return appendText(finalPath, sizeof finalPath, extension);
}
bool buildFinalPath(const char* name) { return buildFinalPath(recordFolder, name, activeExtension); }

void dateName(char* name, size_t capacity) {
  LocalTime now;
  engineHooks.localTime(&now);
  formatDateName(fileNameFormat, now, name, capacity);
}

// Picks the name: the typed one when it is a usable, unused file name, else the date and time.
// Returns true for a typed name.
bool chooseName(char* name, size_t capacity) {
  char typed[264] = "";
  engineHooks.readNameBox(typed, 260);
  if (typed[0] != '\0') {
    if (!isUsableFileName(typed) || !buildFinalPath(typed)) {
      engineHooks.messageBox(true, kNameUnusable, kErrorCaption, kMbIconWarning);
    } else {
      char fileName[300];
      snprintf(fileName, sizeof fileName, "%s%s", typed, activeExtension);
      if (!folderHoldsExactName(finalPath, fileName)) {
        copyText(name, capacity, typed);
        return true;
      }
      engineHooks.messageBox(true, kNameTaken, kErrorCaption, kMbIconWarning);
    }
  }
  dateName(name, capacity);
  return false;
}

// Moves `from` to `name`, or to "name (2)", "name (3)", ... while those are taken; a held file is
// tried again while `retries` lasts. `used` receives the name that was used. A name that does not
// fit in a path counts as refused.
MoveResult moveIntoPlace(const char* from, const char* folder, const char* extension, const char* name, char* used,
                         size_t capacity, int* retries) {
  copyText(used, capacity, name);
  int copy = 2;
  while (copy < 10000) {
    if (!buildFinalPath(folder, used, extension)) return MoveResult::Failed;
    MoveResult moved = fileMove(from, finalPath);
    if (moved == MoveResult::Busy && *retries > 0) {
      --*retries;
      pauseBeforeRetry(kBusyMovePauseMs);
      continue;
    }
    if (moved != MoveResult::TargetExists) return moved;
    snprintf(used, capacity, "%s (%d)", name, copy++);
  }
  return MoveResult::Failed;
}
MoveResult moveIntoPlace(const char* from, const char* name, char* used, size_t capacity, int* retries) {
  return moveIntoPlace(from, recordFolder, activeExtension, name, used, capacity, retries);
}

bool fileExists(const char* path) {
  uint64_t bytes;
  LocalTime written;
  return fileSizeAndTime(path, &bytes, &written);
}

// The recording stays where it is, under its temporary name, and the user is told once. Under Wine the
// save folder can be deleted during a call, and the file with it: then that is what the user is told.
void keepUnnamed(const char* name) {
  if (!fileExists(temporaryPath)) {
    engineHooks.messageBox(true, kCannotCreate, kErrorCaption, kMbIconWarning);
    return;
  }
  char fixedPath[1024];
  fixedTemporaryPath(fixedPath, sizeof fixedPath);
  if (strcmp(temporaryPath, fixedPath) == 0) {
    copyText(strandedPath, sizeof strandedPath, temporaryPath);
    copyText(strandedName, sizeof strandedName, name);
  }
  engineHooks.messageBox(true, kCannotName, kErrorCaption, kMbIconWarning);
}

// Names the closed temporary file. A typed name that the file system still refuses (a path too long
// once made absolute, say) gives way to the date and time name.
void nameRecording() {
  char name[300], used[320];
  int retries = kBusyMoveRetries;
  bool typed = chooseName(name, sizeof name);
  MoveResult moved = moveIntoPlace(temporaryPath, name, used, sizeof used, &retries);
  if (moved == MoveResult::Failed && typed) {
    dateName(name, sizeof name);
    moved = moveIntoPlace(temporaryPath, name, used, sizeof used, &retries);
  }
  if (moved == MoveResult::Moved)
    engineHooks.showNameBox(used);
  else
    keepUnnamed(name);
}

// One more try at the name of a recording that could not be named, when it lies in the save folder.
// False while it still holds the fixed temporary name there.
bool settleStrandedRecording() {
  char fixedPath[1024];
  fixedTemporaryPath(fixedPath, sizeof fixedPath);
  if (strandedPath[0] == '\0' || strcmp(strandedPath, fixedPath) != 0) return true;
  char used[320];
  int retries = 0;
  if (moveIntoPlace(strandedPath, strandedName, used, sizeof used, &retries) != MoveResult::Moved) return false;
  strandedPath[0] = '\0';
  return true;
}

// What a leftover temporary file holds, judged by its content: the program may have been started
// again with the other output kind.
enum class Leftover { NoAudio, Wav, Mp3, Unknown };

// `head` holds the first `got` bytes of a file of `size` bytes; `kbps` receives a WAV file's rate as
// the bitrate that selects it.
Leftover judgeLeftover(const uint8_t* head, uint32_t got, uint64_t size, int32_t* kbps) {
  static const uint8_t zeros[kWavHeaderBytes] = {};
  if (size == 0) return Leftover::NoAudio;
  if (got < kWavHeaderBytes && got < size) return Leftover::Unknown;  // could not be read
  if (got >= 4 && memcmp(head, "RIFF", 4) == 0) {
    if (size <= kWavHeaderBytes) return Leftover::NoAudio;
    uint32_t rate = got == kWavHeaderBytes ? getU32(head + 24) : 0;
    if (memcmp(head + 8, "WAVEfmt ", 8) != 0 || (rate != 8000 && rate != 4000)) return Leftover::Unknown;
    *kbps = rate == 8000 ? 32 : 16;
    return Leftover::Wav;
  }
  if ((got >= 3 && memcmp(head, "ID3", 3) == 0) || (got >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0))
    return Leftover::Mp3;
  // Earlier versions reserved the header as zeros and wrote it only at the end: such a file says no
  // rate, so it is taken at the rate of the current settings.
  if (memcmp(head, zeros, got) == 0) {
    if (size <= kWavHeaderBytes) return Leftover::NoAudio;
    *kbps = bitrateKbps;
    return Leftover::Wav;
  }
  return Leftover::Unknown;
}

// A leftover temporary file of `folder` that holds audio becomes a recording named by its last write
// time; one that holds none is removed. One that is held open (another copy's recording) or holds
// something else stays. Returns true when it became a recording, whose file name `fileName` receives.
bool recoverLeftover(const char* folder, const char* path, char* fileName, size_t capacity) {
  uint64_t size;
  LocalTime written;
  if (!fileSizeAndTime(path, &size, &written)) return false;
  FileHandle file = fileOpenExisting(path, false);
  if (file == kNoFile) return false;
  uint8_t head[kWavHeaderBytes] = {};
  uint32_t got = fileRead(file, head, sizeof head);
  fileClose(file);
  int32_t kbps = 32;
  Leftover kind = judgeLeftover(head, got, size, &kbps);
  if (kind == Leftover::NoAudio) fileDelete(path);
  if (kind == Leftover::NoAudio || kind == Leftover::Unknown) return false;
  if (kind == Leftover::Wav) {
    // The header is made to match the length the file reached.
    uint8_t header[kWavHeaderBytes];
    buildWavHeader(header, size > uint64_t(kMaxRecordingBytes) ? kMaxRecordingBytes : int32_t(size), kbps);
    file = fileOpenExisting(path, true);
    if (file == kNoFile) return false;
    uint32_t headerWritten = fileWrite(file, header, kWavHeaderBytes);
    fileClose(file);
    if (headerWritten != kWavHeaderBytes) return false;
  }
  const char* extension = kind == Leftover::Wav ? ".wav" : ".mp3";
  char name[64], used[320];
  formatDateName(fileNameFormat, written, name, sizeof name);
  int retries = 0;
  if (moveIntoPlace(path, folder, extension, name, used, sizeof used, &retries) != MoveResult::Moved) return false;
  snprintf(fileName, capacity, "%s%s", used, extension);
  return true;
}

// Recovers every leftover temporary file of `folder` except the one this writer has open; each file
// name given is passed to `recovered`.
void recoverFolder(const char* folder, void (*recovered)(const char* folder, const char* fileName, void* context),
                   void* context) {
  for (int copy = 1; copy <= kTemporaryNames; ++copy) {
    char path[1024], fileName[340];
    temporaryFilePath(folder, copy, path, sizeof path);
    if (recordingFile != kNoFile && strcmp(path, temporaryPath) == 0) continue;
    if (recoverLeftover(folder, path, fileName, sizeof fileName) && recovered) recovered(folder, fileName, context);
  }
}

// Opens this recording's temporary file: the fixed name, or else the first of its alternatives that
// does not exist. A file that holds audio is never replaced: leftovers are recovered first, and one that
// cannot be (held, or what it holds is not known) is passed over.
FileHandle openTemporaryFile() {
  ensureFolder(recordFolder);
  settleStrandedRecording();
  recoverFolder(recordFolder, nullptr, nullptr);
  for (int copy = 1; copy <= kTemporaryNames; ++copy) {
    temporaryFilePath(recordFolder, copy, temporaryPath, sizeof temporaryPath);
    FileHandle file = fileCreateNew(temporaryPath);
    if (file != kNoFile) return file;
    // Not taken, so the folder refuses it: no alternative would do better.
    if (!fileExists(temporaryPath)) break;
  }
  return kNoFile;
}

// The disk is full: the recording ends with what its file holds, named as usual (or removed when it
// holds nothing), the rest of the call is not recorded, and the user is told.
void keepWhatWasWritten() {
  if (finishesMp3()) {
    // What the encoder still holds cannot be written, and must not start the next recording.
    if (!flushEncoder(false)) return;
    closeRecordingFile();
  } else {
    completeWav();
  }
  if (fileHoldsAudio())
    nameRecording();
  else
    fileDelete(temporaryPath);
  recorder.fileBytes = kEmptyFileBytes;
  dropRestOfCall();
  engineHooks.messageBox(false, kWriteFailed, "", kMbOk);
}
}  // namespace

void buildWavHeader(uint8_t* header, int32_t fileBytes, int32_t kbps) {
  uint32_t sampleRate = kbps == 32 ? 8000 : 4000;
  memcpy(header + 0, "RIFF", 4);
  putU32(header + 4, static_cast<uint32_t>(fileBytes - 8));
  memcpy(header + 8, "WAVE", 4);
  memcpy(header + 12, "fmt ", 4);
  putU32(header + 16, 16);
  header[20] = 1, header[21] = 0;  // PCM
  header[22] = 1, header[23] = 0;  // mono
  putU32(header + 24, sampleRate);
  putU32(header + 28, sampleRate * 2);
  header[32] = 2, header[33] = 0;
  header[34] = 16, header[35] = 0;
  memcpy(header + 36, "data", 4);
  putU32(header + 40, static_cast<uint32_t>(fileBytes - 44));
}

void appendBlock(const uint8_t* block, uint32_t bytes) {
  if (recordingDropped) {
    if (recorder.activeMode != droppedInMode) endDroppedCall();
    return;
  }
  if (recorder.fileBytes > kEmptyFileBytes && recorder.fileBytes > recordingBytesLimit - int32_t(bytes)) {
    // Before the sizes overflow: this file is finished as a Yes would, the call goes on in the next.
    finishRecording(nullptr, 0);
    if (engineFatalError) return;
    recorder.recordingOpen = 1;
  }
  if (recorder.fileBytes == kEmptyFileBytes) {
    recordingFile = openTemporaryFile();
    mp3BytesWritten = 0;
    if (recordingFile == kNoFile) {
      dropRestOfCall();
      engineHooks.messageBox(true, kCannotCreate, kErrorCaption, kMbIconWarning);
      return;
    }
    if (!appendsMp3()) {
      // The real format fields from the start: a file left by a crash says its own rate.
      uint8_t header[kWavHeaderBytes];
      buildWavHeader(header, kEmptyFileBytes, bitrateKbps);
      if (fileWrite(recordingFile, header, kWavHeaderBytes) != kWavHeaderBytes) fileSeek(recordingFile, kWavHeaderBytes);
    }
  }
  recorder.fileBytes += static_cast<int32_t>(bytes);
  if (appendsMp3()) {
    encodeBlock(block, bytes);
    return;
  }
  uint32_t written = fileWrite(recordingFile, block, bytes);
  if (written != bytes) {
    recorder.fileBytes -= static_cast<int32_t>(bytes - written);
    keepWhatWasWritten();
  }
}

void finishRecording(const uint8_t* block, uint32_t bytes) {
  if (recordingFile == kNoFile) {
    recordingDropped = false;
    endRecording();
    return;
  }
  bool writeFailed = false;
  if (finishesMp3()) {
    // The finishing block itself is not encoded: an MP3 recording ends with the block before it.
    if (!flushEncoder(true)) return;
    closeRecordingFile();
  } else {
    uint32_t written = bytes ? fileWrite(recordingFile, block, bytes) : 0;
    recorder.fileBytes += static_cast<int32_t>(written);
    writeFailed = written != bytes;
    completeWav();
  }
  if (writeFailed && !fileHoldsAudio())
    fileDelete(temporaryPath);
  else
    nameRecording();
  endRecording();
  if (writeFailed) engineHooks.messageBox(false, kWriteFailed, "", kMbOk);
}

void discardRecording() {
  // Only a file this recording opened is deleted: the fixed name may hold an unnamed recording.
  if (recordingFile != kNoFile) {
    closeRecordingFile();
    fileDelete(temporaryPath);
  }
  recordingDropped = false;
  endRecording();
  recorder.silenceCountdown = 0;
  // What the encoder still holds belongs to the discarded call, not to the next one.
  if (finishesMp3() && encoderStreamOpen) flushEncoder(false);
}

void resetWriter() {
  closeRecordingFile();
  recordingDropped = false;
  temporaryPath[0] = '\0';
  strandedPath[0] = '\0';
  recordingBytesLimit = kMaxRecordingBytes;
}

void finishHeldRecording() {
  if (recorder.fileBytes > kEmptyFileBytes) finishRecording(nullptr, 0);
  // A lock that outlasted the retries has usually passed by now; the next run would not know the file.
  if (!engineFatalError) settleStrandedRecording();
}

namespace {
struct RecoveryReport {
  char text[4096];  // room for the listed names at the longest folder paths
  int count;
};

void reportRecovered(const char* folder, const char* fileName, void* context) {
  RecoveryReport& report = *static_cast<RecoveryReport*>(context);
  if (++report.count > kRecoveredListed) return;
  appendText(report.text, sizeof report.text, folder);
  appendText(report.text, sizeof report.text, fileName);
  appendText(report.text, sizeof report.text, "\n");
}
}  // namespace

void recoverLeftoverRecordings(const char* const folders[], int count) {
  RecoveryReport report;
  copyText(report.text, sizeof report.text, kRecovered);
  report.count = 0;
  for (int i = 0; i < count; ++i) recoverFolder(folders[i], reportRecovered, &report);
  if (report.count == 0) return;
  if (report.count > kRecoveredListed) {
    char more[64];
    snprintf(more, sizeof more, kRecoveredMore, report.count - kRecoveredListed);
    appendText(report.text, sizeof report.text, more);
  }
  engineHooks.messageBox(true, report.text, kRecoveredCaption, kMbOk | kMbIconInformation);
}
