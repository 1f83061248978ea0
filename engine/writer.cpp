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

namespace {
const char kErrorCaption[] = "エラー";
const char kNameTaken[] = "指定されたファイル名は既に存在します、\n今回は既定のファイル名形式で保存します。";
const char kNameUnusable[] = "指定されたファイル名は使用できません、\n今回は既定のファイル名形式で保存します。";
const char kCannotCreate[] = "録音ファイルを作成できません。\n保存場所を確認してください。";
const char kEncodeFailed[] = "異常エンコード";
const char kFlushFailed[] = "エンコード異常終了";
const char kWriteFailed[] = "ファイル書き込みエラー";

FileHandle recordingFile = kNoFile;
char temporaryPath[1024];
char finalPath[1024];
// The rest of the call cannot be recorded (no temporary file, or the disk is full): its blocks are
// dropped, and the user was told once. The call ends as a recording would, or when the mode changes.
bool recordingDropped = false;
int32_t droppedInMode;

void dropRestOfCall() {
  recordingDropped = true;
  droppedInMode = recorder.activeMode;
}

// False while the call's blocks are being dropped; a mode change ends that call.
bool callCanBeRecorded() {
  if (!recordingDropped) return true;
  if (recorder.activeMode == droppedInMode) return false;
  recordingDropped = false;
  recorder.recordingOpen = 0;
  return false;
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
    fileWrite(recordingFile, encoderOutput, outputBytes);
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
  if (keep && outputBytes != 0 && fileWrite(recordingFile, encoderOutput, outputBytes) != outputBytes) {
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

// finalPath = recordFolder + name + activeExtension; false when that is longer than a path may be.
bool buildFinalPath(const char* name) {
  if (strlen(recordFolder) + strlen(name) + strlen(activeExtension) > kMaxPathBytes) return false;
  copyText(finalPath, sizeof finalPath, recordFolder);
  appendText(finalPath, sizeof finalPath, name);
  return appendText(finalPath, sizeof finalPath, activeExtension);
}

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

// Moves the temporary file to `name`, or to "name (2)", "name (3)", ... while those are taken.
// `used` receives the name that was used; false when no move succeeded.
bool moveIntoPlace(const char* name, char* used, size_t capacity) {
  copyText(used, capacity, name);
  for (int copy = 2; copy < 10000; ++copy) {
    if (!buildFinalPath(used)) return false;
    MoveResult moved = fileMove(temporaryPath, finalPath);
    if (moved == MoveResult::Moved) return true;
    if (moved != MoveResult::TargetExists) return false;
    snprintf(used, capacity, "%s (%d)", name, copy);
  }
  return false;
}

// Names the closed temporary file. A typed name that the file system still refuses (a device name
// such as CON, a path too long once made absolute) gives way to the date and time name.
void nameRecording() {
  char name[300], used[320];
  bool typed = chooseName(name, sizeof name);
  bool moved = moveIntoPlace(name, used, sizeof used);
  if (!moved && typed) {
    dateName(name, sizeof name);
    moved = moveIntoPlace(name, used, sizeof used);
  }
  if (moved) engineHooks.showNameBox(used);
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
  if (!callCanBeRecorded()) return;
  if (recorder.fileBytes == kEmptyFileBytes) {
    copyText(temporaryPath, sizeof temporaryPath, recordFolder);
    appendText(temporaryPath, sizeof temporaryPath, kTemporaryFileName);
    ensureFolder(recordFolder);
    recordingFile = fileCreateAlways(temporaryPath);
    if (recordingFile == kNoFile) {
      dropRestOfCall();
      engineHooks.messageBox(true, kCannotCreate, kErrorCaption, kMbIconWarning);
      return;
    }
    if (!appendsMp3()) fileSeek(recordingFile, kWavHeaderBytes);
  }
  recorder.fileBytes += static_cast<int32_t>(bytes);
  if (appendsMp3()) {
    encodeBlock(block, bytes);
    return;
  }
  uint32_t written = fileWrite(recordingFile, block, bytes);
  if (written != bytes) {
    // Disk full: keep what the file really holds, as a finished recording; the rest of the call is lost.
    recorder.fileBytes -= static_cast<int32_t>(bytes - written);
    completeWav();
    nameRecording();
    recorder.fileBytes = kEmptyFileBytes;
    dropRestOfCall();
    engineHooks.messageBox(false, kWriteFailed, "", kMbOk);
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
  nameRecording();
  endRecording();
  if (writeFailed) engineHooks.messageBox(false, kWriteFailed, "", kMbOk);
}

void discardRecording() {
  closeRecordingFile();
  fileDelete(temporaryPath);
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
}

void finishRecordingAtShutdown() {
  if (recorder.fileBytes > kEmptyFileBytes) finishRecording(nullptr, 0);
}
