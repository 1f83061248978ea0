// Fuzz target: a typed name of any bytes through the name check and the writer's naming, which must
// put exactly one recording directly into the save folder under the name it shows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "appcontrol/stop_apps.h"
#include "engine/encoder.h"
#include "engine/engine.h"
#include "engine/file_ops.h"
#include "engine/naming.h"
#include "engine/null_platform.h"
#include "engine/recorder.h"
#include "engine/sjis.h"
#include "engine/writer.h"
#include "tests/sim/line_sim.h"

size_t memoryFilesOpen();
std::vector<std::string> memoryAllFiles();

// The stop-applications list stays empty here: no process is looked at, stopped or started.
bool forEachProcess(ProcessVisitor, void*) { return true; }
void terminateProcessById(uint32_t) {}
bool startProgram(const char*) { return true; }
bool readProcessImagePath(uint32_t, char*, size_t) { return false; }
void longPathForm(const char* path, char* longPath, size_t capacity) { snprintf(longPath, capacity, "%s", path); }

namespace {
// The hooks take no context argument, so the typed name, the shown name, the message count and the
// clock pass through these variables.
std::string typedName, shownName;
int messages;
LocalTime now;

void check(bool ok, const std::string& what) {
  if (!ok) {
    fprintf(stderr, "naming: %s (typed '%s')\n", what.c_str(), typedName.c_str());
    abort();
  }
}
void readNameBox(char* text, int capacity) { snprintf(text, static_cast<size_t>(capacity), "%s", typedName.c_str()); }
void showNameBox(const char* text) { shownName = text; }
int messageBox(bool, const char*, const char*, unsigned) { return ++messages, 1; }
void localTime(LocalTime* t) { *t = now; }
void nothing() {}
// In Shift_JIS the second byte of a character may be 0x5C, as in ソ (0x83 0x5C). Such a byte
// belongs to the name and does not separate folders.
bool separatorAfter(const std::string& path, size_t from) {
  for (size_t i = from; i < path.size(); ++i)
    if (path[i] == '\\' && !isSjisTrailByteAt(path.c_str(), i)) return true;
  return false;
}
void clearNameBox() {}

const char* const kFolders[] = {"通話記録", "ソフト", "C:\\rec", "a"};

// A stream that gives its input back: the MP3 writer runs without a library.
BeErr BE_CALL echoInit(void*, uint32_t* samples, uint32_t* outputBytes, HbeStream* stream) {
  *samples = 1152, *outputBytes = 2304, *stream = 1;
  return 0;
}
// Output is as long as the input, two bytes a sample, so a full chunk of 1152 samples exactly
// fills the 2304 bytes that echoInit announced.
BeErr BE_CALL echoEncode(HbeStream, uint32_t samples, const int16_t* input, uint8_t* output, uint32_t* outputBytes) {
  memcpy(output, input, samples * 2);
  *outputBytes = samples * 2;
  return 0;
}
BeErr BE_CALL echoDeinit(HbeStream, uint8_t*, uint32_t* outputBytes) { return *outputBytes = 0, 0; }
BeErr BE_CALL echoClose(HbeStream) { return 0; }
}  // namespace

bool loadEncoderLibrary(const char*) { return false; }
void* encoderEntryPoint(const char*) { return nullptr; }
void releaseEncoderLibrary() {}

// The first four bytes choose the folder, clash, format and clock, and the rest is the typed name.
// One block is appended and one finishes the recording, then the folder listing is compared with
// the one taken before.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const char* folder = kFolders[data[0] & 3];
  bool clash = data[0] & 4;     // a file of the typed name is already there
  bool mp3 = data[0] & 8;       // an MP3 recording (through the echoing stream), else a WAV
  // The ranges keep each date valid: days stop at 28, so no month is too short. With data[1] = 35
  // the year is 2016 and the hour 11.
  now = {2011 + data[1] % 30, 1 + data[2] % 12, 1 + data[3] % 28, data[1] % 24, data[2] % 60, data[3] % 60};
  int format = ((data[0] >> 4) & 15) % static_cast<int>(nameFormats().size());
  // The name ends at the first zero byte or at the end of the input, which has no terminator of
  // its own. Four bytes of input give an empty name.
  typedName.assign(reinterpret_cast<const char*>(data + 4), strnlen(reinterpret_cast<const char*>(data + 4), size - 4));
  if (typedName.size() > 259) typedName.resize(259);

  // Bounded copies never split a two-byte character and always terminate.
  char small[17];
  // Room for 16 bytes and the terminator. Fifteen letters and a two-byte character make 17 bytes,
  // so the copy must stop at 15 and report that the text did not fit.
  bool fits = copyText(small, sizeof small, typedName.c_str());
  size_t copied = strlen(small);
  check(copied < sizeof small && typedName.compare(0, copied, small) == 0, "copyText is not a prefix");
  check(fits == (copied == typedName.size()), "copyText reports the wrong fit");
  // Lead and trail byte ranges overlap, so a last byte that looks like a lead byte is accepted
  // when it is the second half of a character.
  check(fits || copied == 0 || !isSjisLeadByte(static_cast<unsigned char>(small[copied - 1])) ||
            isSjisTrailByteAt(small, copied - 1),
        "copyText split a two-byte character");

  simResetFileSystem();
  resetEngine();
  wireEngine({
      .lock = noLock, .unlock = noUnlock, .invalidateMainWindow = nothing, .setLevelMeter = noLevelMeter,
      .clearNameBox = clearNameBox,
      .readNameBox = readNameBox, .showNameBox = showNameBox, .messageBox = messageBox, .localTime = localTime,
  });
  strcpy(activeExtension, mp3 ? ".mp3" : ".wav");
  qualityChoice = 0;
  if (mp3) {
    // The functions must be in place before initEncoder, which opens the stream through them.
    encoder.encoderApi = {echoInit, echoEncode, echoDeinit, echoClose, nullptr};
    initEncoder();
    check(encoderStreamIsOpen(), "the echoing stream did not open");
  }
  fileNameFormat = static_cast<int8_t>(format);
  snprintf(recordFolder, sizeof recordFolder, "%s\\", folder);
  ensureFolder(recordFolder);
  std::string preexisting = std::string(recordFolder) + typedName + activeExtension;
  if (clash) {
    FileHandle f = fileCreateAlways(preexisting.c_str());
    fileClose(f);
  }
  // Listed after the clashing file is made, so that file does not count as the new recording.
  std::set<std::string> before;
  for (const std::string& n : simListFolder(folder)) before.insert(n);
  messages = 0;
  shownName.clear();

  uint8_t block[kBlockBytes] = {};
  recorder.recordingOpen = 1;
  appendBlock(block, sizeof block);
  finishRecording(block, sizeof block);

  std::set<std::string> after;
  for (const std::string& n : simListFolder(folder)) after.insert(n);
  std::string added;
  for (const std::string& n : after)
    if (!before.count(n)) added = n;
  // The loop above keeps only the last new name, so the count is what rules out a second file.
  check(after.size() == before.size() + 1, "not exactly one new file in the save folder");
  check(added == shownName + activeExtension, "the name box does not show the saved name: " + added);
  for (const std::string& path : memoryAllFiles())
    check(path.compare(0, strlen(recordFolder), recordFolder) == 0 && !separatorAfter(path, strlen(recordFolder)),
          "a file landed outside the save folder: " + path);
  bool usable = isUsableFileName(typedName.c_str());
  // The 4 is the length of the extension, ".mp3" or ".wav". A name that is too long or already
  // taken may be replaced, so it is left out here.
  if (!typedName.empty() && usable && !clash && strlen(recordFolder) + typedName.size() + 4 <= kMaxPathBytes)
    check(shownName == typedName, "a usable typed name was not used");
  // The refusal must be told exactly once, and the recording is still saved, under another name.
  if (!usable && !typedName.empty()) check(messages == 1 && shownName != typedName, "a refused name was used");
  check(memoryFilesOpen() == 0, "a file handle was left open");
  // 44, the size of a WAV header, is the resting value of fileBytes, for MP3 recordings too.
  check(recorder.fileBytes == 44 && recorder.recordingOpen == 0, "the writer did not end the recording");
  return 0;
}
