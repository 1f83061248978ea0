// Recording files: written through the temporary file, completed, named and moved into place.
#include "engine/writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/encoder.h"
#include "engine/engine_hooks.h"
#include "engine/file_ops.h"
#include "engine/held_boxes.h"
#include "engine/le_bytes.h"
#include "engine/naming.h"
#include "engine/recorder.h"
#include "engine/recovery.h"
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
const char kNoTemporaryName[] =
    "一時ファイル（.dat）の名前がすべて使われているため、この通話は録音できません。\n"
    "保存場所に残っている一時ファイルを確認してください。";

// A scanner or indexer that holds the just-closed file lets go within a second or two. The capture thread
// never waits for it: the move is tried again once a block, for this many blocks (5 s), and only at the
// shutdown, when capture has ended, with pauses between the tries.
constexpr int kHeldMoveTries = 10;
constexpr int kBusyMoveRetries = 10;
constexpr uint32_t kBusyMovePauseMs = 200;
// " (2)" ... " (200)": each copy tried is a look-up on the capture thread, however slow the folder.
constexpr int kNameCopies = 200;
// Finished recordings whose moves wait for a held file at once.
constexpr int kHeldMoves = 4;

// A file the writer left and must know again: by its size and last write time, so that another file
// put under the same name later is never taken for it.
struct KnownFile {
  char path[1024];
  uint64_t bytes;
  LocalTime written;
};
// A finished recording on its way to its final name: where it lies, the names it may take, and whether the
// name box may still show where it went (no recording has begun since).
struct Placement {
  KnownFile file;
  char folder[1024];
  char extension[8];
  char name[300];      // the typed name, or the date and time name
  char dateName[64];   // the date and time name of its finish, for when the typed one cannot be used
  bool typed;
  uint32_t opening;    // recordingsOpened at its finish
  int triesLeft;
};

// Everything the writer keeps between blocks; a fresh run is WriterState{}.
struct WriterState {
  FileHandle recordingFile = kNoFile;
  char temporaryPath[1024];  // this recording's temporary file
  char finalPath[1024];
  // MP3 bytes that reached the recording file.
  uint32_t mp3BytesWritten;
  // The rest of the call cannot be recorded (no temporary file, or the disk is full): its blocks are
  // dropped, and the user was told once. The call ends as a recording would, or when the mode changes.
  bool recordingDropped;
  int32_t droppedInMode;
  // A finished recording that could not be named stays under the fixed temporary name; the next
  // recording in that folder must not replace it.
  KnownFile stranded;
  char strandedName[300];
  // A discarded call whose temporary file could not be deleted: deleted later, never recovered.
  KnownFile discarded;
  // Recordings whose move a held file refused, tried again between blocks.
  Placement heldMoves[kHeldMoves];
  int heldMoveCount;
  // Temporary files opened in this run: a held move that lands later shows its name only if none opened since.
  uint32_t recordingsOpened;
  // The last temporary file could not be opened because every one of its names was taken.
  bool temporaryNamesTaken;
  // The placement being tried by nameRecording (kept off the capture thread's stack).
  Placement naming;
  // The last placements, placement n at n % kPlacedKept.
  PlacedRecording placed[kPlacedKept];
  uint32_t placedCount;
};
WriterState writer;

bool sameTime(const LocalTime& a, const LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}
// Remembers the file now at `path`; false when there is none.
bool remember(KnownFile& known, const char* path) {
  known.path[0] = '\0';
  if (!fileSizeAndTime(path, &known.bytes, &known.written)) return false;
  copyText(known.path, sizeof known.path, path);
  return true;
}
// The remembered file still lies at `path`, unchanged. Forgotten once it is gone or replaced.
bool stillThere(KnownFile& known, const char* path) {
  if (known.path[0] == '\0' || strcmp(known.path, path) != 0) return false;
  uint64_t bytes;
  LocalTime written;
  if (fileSizeAndTime(path, &bytes, &written) && bytes == known.bytes && sameTime(written, known.written)) return true;
  known.path[0] = '\0';
  return false;
}

}  // namespace

void temporaryFilePath(const char* folder, int copy, char* path, size_t capacity) {
  copyText(path, capacity, folder);
  appendText(path, capacity, kTemporaryFileName);
  if (copy == 1) return;
  size_t stem = strlen(path) - 4;  // before ".dat"
  snprintf(path + stem, capacity - stem, " (%d).dat", copy);
}

namespace {

// The save folder's fixed temporary file.
void fixedTemporaryPath(char* path, size_t capacity) { temporaryFilePath(recordFolder, 1, path, capacity); }

void keepWhatWasWritten();

void dropRestOfCall() {
  writer.recordingDropped = true;
  writer.droppedInMode = recorder.activeMode;
}

// The dropped call is over: it no longer holds the recording open.
void endDroppedCall() {
  writer.recordingDropped = false;
  armRecording(false);
}


void endRecording() { recordingEnded(); }

void closeRecordingFile() {
  if (writer.recordingFile != kNoFile) fileClose(writer.recordingFile);
  writer.recordingFile = kNoFile;
}

void fatal(const char* text) {
  raiseBox(false, text, "", kMbOk);
  engineFatalError = true;
}

void encodeBlock(const uint8_t* block, uint32_t bytes) {
  uint32_t fullChunk = encoderChunkBytes();
  uint32_t position = 0;
  while (position < bytes) {
    uint32_t chunk = position + fullChunk < bytes ? fullChunk : bytes - position;
    const uint8_t* output = nullptr;
    uint32_t outputBytes = 0;
    if (!encodeChunk(block + position, chunk, &output, &outputBytes)) {
      fatal(kEncodeFailed);
      return;
    }
    position += chunk;
    uint32_t written = fileWrite(writer.recordingFile, output, outputBytes);
    writer.mp3BytesWritten += written;
    if (written != outputBytes) {
      keepWhatWasWritten();
      return;
    }
  }
}

// Takes the encoder's last output; `keep` writes it to the recording file. False after a fatal error.
bool flushEncoder(bool keep) {
  const uint8_t* output = nullptr;
  uint32_t outputBytes = 0;
  if (!flushEncoderStream(&output, &outputBytes)) {
    fatal(kFlushFailed);
    return false;
  }
  uint32_t written = keep && outputBytes != 0 ? fileWrite(writer.recordingFile, output, outputBytes) : 0;
  writer.mp3BytesWritten += written;
  if (keep && written != outputBytes) {
    fatal(kWriteFailed);
    closeEncoderStream();
    closeRecordingFile();
    releaseEncoderBuffers();
    return false;
  }
  return true;
}

void completeWav() {
  uint8_t header[kWavHeaderBytes];
  buildWavHeader(header, recorder.fileBytes, activeQuality().rate);
  fileSeek(writer.recordingFile, 0);
  fileWrite(writer.recordingFile, header, kWavHeaderBytes);
  closeRecordingFile();
}

// False when not one whole sample of the call reached the disk: such a file would be an empty recording
// under a name.
bool fileHoldsAudio() {
  return outputIsMp3() ? writer.mp3BytesWritten != 0 : recorder.fileBytes >= int32_t(kWavHeaderBytes) + 2;
}

// finalPath = folder + name + extension; false when that is longer than a path may be.
bool buildFinalPath(const char* folder, const char* name, const char* extension) {
  if (strlen(folder) + strlen(name) + strlen(extension) > kMaxPathBytes) return false;
  copyText(writer.finalPath, sizeof writer.finalPath, folder);
  appendText(writer.finalPath, sizeof writer.finalPath, name);
  return appendText(writer.finalPath, sizeof writer.finalPath, extension);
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
      raiseBox(true, kNameUnusable, kErrorCaption, kMbIconWarning);
    } else {
      char fileName[300];
      snprintf(fileName, sizeof fileName, "%s%s", typed, activeExtension);
      if (!folderHoldsExactName(writer.finalPath, fileName)) {
        copyText(name, capacity, typed);
        return true;
      }
      raiseBox(true, kNameTaken, kErrorCaption, kMbIconWarning);
    }
  }
  dateName(name, capacity);
  return false;
}

// The file system may keep another name than the one it was given without saying so (under Wine on Linux a
// name over 255 UTF-8 bytes is cut short): a move counts only when the folder lists the exact name. Otherwise
// the file is moved back, through the same name, which the file system maps the same way.
bool landedUnderItsName(const char* from, const char* name, const char* extension) {
  char fileName[340];
  snprintf(fileName, sizeof fileName, "%s%s", name, extension);
  if (folderHoldsExactName(writer.finalPath, fileName)) return true;
  fileMove(writer.finalPath, from);
  return false;
}

}  // namespace

MoveResult moveIntoPlace(const char* from, const char* folder, const char* extension, const char* name, char* used,
                         size_t capacity, int* retries) {
  copyText(used, capacity, name);
  int copy = 2;
  for (;;) {
    if (!buildFinalPath(folder, used, extension)) return MoveResult::Failed;
    MoveResult moved = fileMove(from, writer.finalPath);
    if (moved == MoveResult::Busy && *retries > 0) {
      --*retries;
      pauseBeforeRetry(kBusyMovePauseMs);
      continue;
    }
    if (moved == MoveResult::Moved) {
      if (!landedUnderItsName(from, used, extension)) return MoveResult::Failed;
      PlacedRecording& placed = writer.placed[writer.placedCount++ % kPlacedKept];
      copyText(placed.folder, sizeof placed.folder, folder);
      snprintf(placed.fileName, sizeof placed.fileName, "%s%s", used, extension);
      return MoveResult::Moved;
    }
    if (moved != MoveResult::TargetExists) return moved;
    if (copy > kNameCopies) return MoveResult::TargetExists;
    snprintf(used, capacity, "%s (%d)", name, copy++);
  }
}

namespace {
MoveResult moveIntoPlace(const char* from, const char* name, char* used, size_t capacity, int* retries) {
  return ::moveIntoPlace(from, recordFolder, activeExtension, name, used, capacity, retries);
}

}  // namespace

uint32_t recordingsPlaced() { return writer.placedCount; }

const PlacedRecording* placedRecording(uint32_t n) {
  if (n >= writer.placedCount || writer.placedCount - n > uint32_t(kPlacedKept)) return nullptr;
  return &writer.placed[n % kPlacedKept];
}

bool fileExists(const char* path) {
  uint64_t bytes;
  LocalTime written;
  return fileSizeAndTime(path, &bytes, &written);
}

namespace {

// The recording stays where it is, under its temporary name, and the user is told once. Under Wine the
// save folder can be deleted during a call, and the file with it: then that is what the user is told.
void keepUnnamed(const Placement& p) {
  if (!fileExists(p.file.path)) {
    raiseBox(true, kCannotCreate, kErrorCaption, kMbIconWarning);
    return;
  }
  char fixedPath[1024];
  temporaryFilePath(p.folder, 1, fixedPath, sizeof fixedPath);
  if (strcmp(p.file.path, fixedPath) == 0 && remember(writer.stranded, p.file.path))
    copyText(writer.strandedName, sizeof writer.strandedName, p.name);
  raiseBox(true, kCannotName, kErrorCaption, kMbIconWarning);
}

// One try at the final name; false while a held file refuses the move (to be tried again). A typed name that
// the file system refuses (too long once made absolute, cut short), or whose every copy is taken, gives way
// to the date and time name, and the user is told.
bool tryToPlace(Placement& p, int* retries) {
  char used[340];
  MoveResult moved = ::moveIntoPlace(p.file.path, p.folder, p.extension, p.name, used, sizeof used, retries);
  if (moved == MoveResult::Busy) return false;
  if (moved != MoveResult::Moved && p.typed) {
    raiseBox(true, moved == MoveResult::TargetExists ? kNameTaken : kNameUnusable, kErrorCaption,
                           kMbIconWarning);
    copyText(p.name, sizeof p.name, p.dateName);
    p.typed = false;
    moved = ::moveIntoPlace(p.file.path, p.folder, p.extension, p.name, used, sizeof used, retries);
    if (moved == MoveResult::Busy) return false;
  }
  if (moved == MoveResult::Moved) {
    if (p.opening == writer.recordingsOpened) engineHooks.showNameBox(used);
  } else {
    keepUnnamed(p);
  }
  return true;
}

// Names the closed temporary file. When a held file refuses the move, it is tried again between blocks.
void nameRecording() {
  Placement& p = writer.naming;
  p = Placement{};
  copyText(p.file.path, sizeof p.file.path, writer.temporaryPath);
  copyText(p.folder, sizeof p.folder, recordFolder);
  copyText(p.extension, sizeof p.extension, activeExtension);
  p.typed = chooseName(p.name, sizeof p.name);
  dateName(p.dateName, sizeof p.dateName);
  p.opening = writer.recordingsOpened;
  p.triesLeft = kHeldMoveTries;
  int retries = 0;
  if (tryToPlace(p, &retries)) return;
  // Known by its size and time, so that a file the user put there meanwhile is never moved for it.
  if (writer.heldMoveCount == kHeldMoves || !remember(p.file, writer.temporaryPath)) {
    copyText(p.file.path, sizeof p.file.path, writer.temporaryPath);
    keepUnnamed(p);
    return;
  }
  writer.heldMoves[writer.heldMoveCount++] = p;
}

}  // namespace

bool writerKeeps(const char* path) {
  if (writer.recordingFile != kNoFile && strcmp(path, writer.temporaryPath) == 0) return true;
  for (int i = 0; i < writer.heldMoveCount; ++i)
    if (strcmp(path, writer.heldMoves[i].file.path) == 0) return true;
  return false;
}

namespace {

// One more try at every held move, `retries` each (pausing between them when non-zero). A move whose tries
// ran out stays under its temporary name; one whose file was taken away or replaced is forgotten.
void tryHeldMoves(int retries, bool lastChance) {
  int kept = 0;
  for (int i = 0; i < writer.heldMoveCount; ++i) {
    Placement& p = writer.heldMoves[i];
    int left = retries;
    bool done = !stillThere(p.file, p.file.path) || tryToPlace(p, &left);
    if (!done && (lastChance || --p.triesLeft <= 0)) {
      keepUnnamed(p);
      done = true;
    }
    if (!done) writer.heldMoves[kept++] = p;
  }
  writer.heldMoveCount = kept;
}

// One more try at the name of a recording that could not be named, when it still lies in the save
// folder as it was left. False while it still holds the fixed temporary name there.
bool settleStrandedRecording() {
  char fixedPath[1024];
  fixedTemporaryPath(fixedPath, sizeof fixedPath);
  if (!stillThere(writer.stranded, fixedPath)) return true;
  char used[320];
  int retries = 0;
  if (moveIntoPlace(writer.stranded.path, writer.strandedName, used, sizeof used, &retries) != MoveResult::Moved) return false;
  writer.stranded.path[0] = '\0';
  return true;
}

// A discarded call's file that could not be deleted then is deleted now, if it is still the same file.
void settleDiscardedRecording() {
  if (writer.discarded.path[0] != '\0' && stillThere(writer.discarded, writer.discarded.path) && fileDelete(writer.discarded.path))
    writer.discarded.path[0] = '\0';
}
}  // namespace

bool writerSettlesDiscarded(const char* path) {
  if (!stillThere(writer.discarded, path)) return false;
  if (fileDelete(path)) writer.discarded.path[0] = '\0';
  return true;
}

namespace {

// Opens this recording's temporary file: the fixed name, or else the first of its alternatives that
// does not exist. A file that holds audio is never replaced: leftovers are recovered first, and one that
// cannot be (held, or what it holds is not known) is passed over.
FileHandle openTemporaryFile() {
  writer.temporaryNamesTaken = false;
  ensureFolder(recordFolder);
  settleStrandedRecording();
  settleDiscardedRecording();
  TemporaryNames names;
  recoverFolder(recordFolder, nullptr, nullptr, &names);
  for (int copy = 1; copy <= kTemporaryNames; ++copy) {
    if (names.taken[copy]) continue;
    temporaryFilePath(recordFolder, copy, writer.temporaryPath, sizeof writer.temporaryPath);
    FileHandle file = fileCreateNew(writer.temporaryPath);
    if (file != kNoFile) return file;
    // Not taken, so the folder refuses it: no alternative would do better.
    if (!fileExists(writer.temporaryPath)) return kNoFile;
    names.taken[copy] = true;
  }
  writer.temporaryNamesTaken = true;
  return kNoFile;
}

// The disk is full: the recording ends with what its file holds, named as usual (or removed when it
// holds nothing), the rest of the call is not recorded, and the user is told.
void keepWhatWasWritten() {
  if (outputIsMp3()) {
    // What the encoder still holds cannot be written, and must not start the next recording.
    if (!flushEncoder(false)) return;
    closeRecordingFile();
  } else {
    completeWav();
  }
  if (fileHoldsAudio())
    nameRecording();
  else
    fileDelete(writer.temporaryPath);
  recordingEmptied();
  dropRestOfCall();
  raiseBox(false, kWriteFailed, "", kMbOk);
}
}  // namespace

void buildWavHeader(uint8_t* header, int32_t fileBytes, uint32_t sampleRate) {
  // Whole samples only: a write cut short, or a file cut by a crash, can end in half of one.
  uint32_t dataBytes = static_cast<uint32_t>(fileBytes - 44) & ~1u;
  memcpy(header + 0, "RIFF", 4);
  putU32(header + 4, dataBytes + 36);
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
  putU32(header + 40, dataBytes);
}

void appendBlock(const uint8_t* block, uint32_t bytes) {
  if (writer.recordingDropped) {
    if (recorder.activeMode != writer.droppedInMode) endDroppedCall();
    return;
  }
  if (recorder.fileBytes > kEmptyFileBytes && recorder.fileBytes > recordingBytesLimit - int32_t(bytes)) {
    // Before the sizes overflow: this file is finished as a Yes would, the call goes on in the next.
    finishRecording(nullptr, 0);
    if (engineFatalError) return;
    armRecording(true);
  }
  if (recorder.fileBytes == kEmptyFileBytes) {
    writer.recordingFile = openTemporaryFile();
    writer.mp3BytesWritten = 0;
    ++writer.recordingsOpened;
    if (writer.recordingFile == kNoFile) {
      dropRestOfCall();
      // The folder is fine when every temporary name is merely taken: the user is told which it is.
      raiseBox(true, writer.temporaryNamesTaken ? kNoTemporaryName : kCannotCreate, kErrorCaption, kMbIconWarning);
      return;
    }
    if (!outputIsMp3()) {
      // The real format fields from the start: a file left by a crash says its own rate.
      uint8_t header[kWavHeaderBytes];
      buildWavHeader(header, kEmptyFileBytes, activeQuality().rate);
      if (fileWrite(writer.recordingFile, header, kWavHeaderBytes) != kWavHeaderBytes) fileSeek(writer.recordingFile, kWavHeaderBytes);
    }
  }
  recordingGrew(static_cast<int32_t>(bytes));
  if (outputIsMp3()) {
    encodeBlock(block, bytes);
    return;
  }
  uint32_t written = fileWrite(writer.recordingFile, block, bytes);
  if (written != bytes) {
    recordingGrew(-static_cast<int32_t>(bytes - written));
    keepWhatWasWritten();
  }
}

void finishRecording(const uint8_t* block, uint32_t bytes) {
  if (writer.recordingFile == kNoFile) {
    writer.recordingDropped = false;
    endRecording();
    return;
  }
  bool writeFailed = false;
  if (outputIsMp3()) {
    // The finishing block is the call's last half second, in an MP3 as in a WAV.
    if (bytes) {
      recordingGrew(static_cast<int32_t>(bytes));
      encodeBlock(block, bytes);
      if (engineFatalError) return;
      if (writer.recordingFile == kNoFile) {
        // The disk refused it: what the file held was kept and named, and the user told.
        writer.recordingDropped = false;
        endRecording();
        return;
      }
    }
    if (!flushEncoder(true)) return;
    closeRecordingFile();
  } else {
    uint32_t written = bytes ? fileWrite(writer.recordingFile, block, bytes) : 0;
    recordingGrew(static_cast<int32_t>(written));
    writeFailed = written != bytes;
    completeWav();
  }
  if (writeFailed && !fileHoldsAudio())
    fileDelete(writer.temporaryPath);
  else
    nameRecording();
  endRecording();
  if (writeFailed) raiseBox(false, kWriteFailed, "", kMbOk);
}

void discardRecording() {
  // Only a file this recording opened is deleted: the fixed name may hold an unnamed recording.
  if (writer.recordingFile != kNoFile) {
    closeRecordingFile();
    if (!fileDelete(writer.temporaryPath)) {
      // Held by a scanner, say: emptied it holds no call for a recovery to save, and it is deleted
      // before the next recording (if it is still this file).
      FileHandle emptied = fileCreateAlways(writer.temporaryPath);
      fileClose(emptied);
      remember(writer.discarded, writer.temporaryPath);
    }
  }
  writer.recordingDropped = false;
  endRecording();
  setSilenceCountdown(0);
  // What the encoder still holds belongs to the discarded call, not to the next one.
  if (outputIsMp3() && encoderStreamIsOpen()) flushEncoder(false);
}

void resetWriter() {
  closeRecordingFile();
  writer = WriterState{};
  recordingBytesLimit = kMaxRecordingBytes;
}

void retryHeldMoves() { tryHeldMoves(0, false); }

void waitForHeldMoves() { tryHeldMoves(kBusyMoveRetries, true); }

void finishHeldRecording() {
  if (recorder.fileBytes > kEmptyFileBytes) finishRecording(nullptr, 0);
  // A lock that outlasted the retries has usually passed by now; the next run would not know the file.
  if (engineFatalError) return;
  settleStrandedRecording();
  settleDiscardedRecording();
}
