// Test doubles for the engine's hooks.
#include "tests/unit/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "appcontrol/stop_apps.h"
#include "engine/encoder.h"
#include "engine/engine.h"
#include "engine/low_pass.h"
#include "engine/writer.h"

// Stands in for the window, the capture buffer, the encoder library and the process list, so that
// the engine runs without them. installFakes comes first: it resets the fakes and the engine, then
// wires the hooks, which use fakeUi without a null check. feedBlock then puts samples into the
// ring and turn runs one pass of the loop, while the hooks record their calls and take scripted
// results from the shared fakes. The test owns the FakeUi, which has to live as long as the engine
// may call a hook.
FakeUi* fakeUi = nullptr;
FakeLibrary fakeLibrary;
FakeProcesses fakeProcesses;

namespace {
// A failed lock is counted too, but leaves the pieces and lastLocked untouched. With splitAt the
// two pieces are still adjacent in the ring: offset 8000, 8000 bytes and splitAt 3000 give 3000
// bytes at 8000 and 5000 at 11000. splitAt must not exceed the bytes asked for, as the subtraction
// is unsigned.
bool fakeLock(uint32_t offset, uint32_t bytes, LockedPieces* pieces) {
  ++fakeUi->locks;
  if (fakeUi->lockFails) return false;
  if (fakeUi->splitAt)
    *pieces = {fakeUi->ring + offset, fakeUi->splitAt, fakeUi->ring + offset + fakeUi->splitAt, bytes - fakeUi->splitAt};
  else
    *pieces = {fakeUi->ring + offset, bytes, nullptr, 0};
  fakeUi->lastLocked = *pieces;
  return true;
}
void fakeUnlock(const LockedPieces* pieces) {
  ++fakeUi->unlocks;
  fakeUi->lastUnlocked = *pieces;
}
void fakeInvalidate() { ++fakeUi->invalidations; }
void fakeMeter(int32_t value) { fakeUi->meter.push_back(value); }
void fakeClearNameBox() {
  ++fakeUi->nameBoxClears;
  fakeUi->nameBox.clear();
}
void fakeTick() { ++fakeUi->ticks; }
void fakeReadNameBox(char* text, int capacity) {
  strncpy(text, fakeUi->nameBox.c_str(), capacity - 1);
  // strncpy writes no terminator when the text fills the space, so a name of `capacity` bytes or
  // more is cut and ended here.
  text[capacity - 1] = '\0';
}
void fakeShowNameBox(const char* text) {
  fakeUi->nameBox = text;
  fakeUi->nameBoxShown.push_back(text);
}
int fakeMessageBox(bool owned, const char* text, const char* caption, unsigned flags) {
  fakeUi->messages.push_back({owned, text, caption, flags});
  // A scripted answer goes to the next box of any kind, warnings included, so answers must be
  // queued in the order the boxes appear. With none queued, a Yes/No box gets 7 (No) and any other
  // gets 1 (OK).
  int answer = fakeUi->answers.empty() ? ((flags & kMbYesNo) ? 7 : 1) : fakeUi->answers.front();
  if (!fakeUi->answers.empty()) fakeUi->answers.pop_front();
  return answer;
}
void fakeLocalTime(LocalTime* now) { *now = fakeUi->now; }

BeErr BE_CALL libInit(void* config, uint32_t* samples, uint32_t* outputBytes, HbeStream* stream) {
  ++fakeLibrary.inits;
  const uint8_t* bytes = static_cast<const uint8_t*>(config);
  // The configuration is copied before the result is chosen, so a refused start leaves its
  // configuration for the test to inspect as well.
  fakeLibrary.configs.emplace_back(bytes, bytes + kEncoderConfigBytes);
  if (fakeLibrary.initResult != 0) return fakeLibrary.initResult;
  *samples = fakeLibrary.samples;
  *outputBytes = fakeLibrary.outputSize;
  *stream = 0x1234;
  return 0;
}
BeErr BE_CALL libEncode(HbeStream, uint32_t, const int16_t*, uint8_t*, uint32_t* out) {
  *out = 0;
  // Even a successful call reports 0 output bytes, so this library gives the writer nothing to
  // write.
  return fakeLibrary.encodeResult;
}
BeErr BE_CALL libDeinit(HbeStream, uint8_t*, uint32_t* out) {
  *out = 0;
  return fakeLibrary.deinitResult;
}
BeErr BE_CALL libClose(HbeStream) {
  ++fakeLibrary.closes;
  return 0;
}
void* BE_CALL libVersion(void*) { return nullptr; }

}  // namespace

bool loadEncoderLibrary(const char* name) {
  ++fakeLibrary.loads;
  return fakeLibrary.present && strcmp(name, "lame_enc.dll") == 0;
}

void* encoderEntryPoint(const char* name) {
  if (fakeLibrary.missing == name) return nullptr;
  if (!strcmp(name, "beInitStream")) return reinterpret_cast<void*>(libInit);
  if (!strcmp(name, "beEncodeChunk")) return reinterpret_cast<void*>(libEncode);
  if (!strcmp(name, "beDeinitStream")) return reinterpret_cast<void*>(libDeinit);
  if (!strcmp(name, "beCloseStream")) return reinterpret_cast<void*>(libClose);
  if (!strcmp(name, "beVersion")) return reinterpret_cast<void*>(libVersion);
  return nullptr;
}

void releaseEncoderLibrary() { ++fakeLibrary.releases; }

bool forEachProcess(ProcessVisitor visit, void* context) {
  ++fakeProcesses.snapshots;
  if (fakeProcesses.snapshotFails) return false;
  // Walks a copy because a visitor may call terminateProcessById, which erases from the running
  // list and would invalidate the iteration.
  std::vector<FakeProcess> snapshot = fakeProcesses.running;
  for (const FakeProcess& p : snapshot) visit(p.id, p.exeFile.c_str(), context);
  return true;
}

void terminateProcessById(uint32_t processId) {
  fakeProcesses.terminated.push_back(processId);
  auto& running = fakeProcesses.running;
  running.erase(std::remove_if(running.begin(), running.end(), [&](const FakeProcess& p) { return p.id == processId; }),
                running.end());
}

bool readProcessImagePath(uint32_t processId, char* path, size_t capacity) {
  ++fakeProcesses.imageReads;
  for (const FakeProcess& p : fakeProcesses.running)
    if (p.id == processId && !p.imagePath.empty()) {
      longPathForm(p.imagePath.c_str(), path, capacity);
      return true;
    }
  return false;
}

void longPathForm(const char* path, char* longPath, size_t capacity) {
  for (const auto& [shortForm, longForm] : fakeProcesses.longForms)
    if (shortForm == path) path = longForm.c_str();
  snprintf(longPath, capacity, "%s", path);
}

bool startProgram(const char* path) {
  fakeProcesses.started.push_back(path);
  const auto& missing = fakeProcesses.missing;
  return std::find(missing.begin(), missing.end(), path) == missing.end();
}

void installFakes(FakeUi& ui) {
  fakeLibrary = FakeLibrary();
  fakeProcesses = FakeProcesses();
  fakeUi = &ui;
  resetEngine();
  wireEngine({
      .lock = fakeLock,
      .unlock = fakeUnlock,
      .invalidateMainWindow = fakeInvalidate,
      .setLevelMeter = fakeMeter,
      .clearNameBox = fakeClearNameBox,
      .readNameBox = fakeReadNameBox,
      .showNameBox = fakeShowNameBox,
      .messageBox = fakeMessageBox,
      .localTime = fakeLocalTime,
  });
  // The tests count the ticks; the stop-applications tests wire the real one back.
  engineWiring.stopAppsTick = fakeTick;
  silenceSeconds = 10;
  qualityChoice = 0;
  strcpy(activeExtension, ".wav");
  strcpy(recordFolder, "通話記録\\");
  fileNameFormat = 0;
  testWriteBudget = -1;
  testBusyMoves = 0;
  testPausedMilliseconds = 0;
  testBusyDeletes = 0;
  testNamesCutShort = false;
  testMoves = 0;
  releaseHeldFiles();
}

void turn(int waitResult) {
  refreshLevelMeter();
  processBlock(waitResult);
  // A block is 4000 samples at 8000 Hz, half a second, so the tick waits for the second half. A
  // fatal error in processBlock stops both the tick and the retries.
  if (!engineFatalError && blocks.blockHalf == 2) secondTick();
  if (!engineFatalError) retryHeldMoves();
}

std::vector<int16_t> makeBlock(int level, int tag) {
  std::vector<int16_t> samples(kBlockBytes / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // The tag shifts the pattern so that audio in a file can be traced to its block: level 64, tag
    // 1, i 2 gives low 27 and the sample 0x401B. Level 0 still gives values up to 255. Tags 256
    // apart give the same block.
    int low = static_cast<int>((i * 7 + tag * 13) & 0xFF);
    samples[i] = static_cast<int16_t>((level << 8) | low);
  }
  return samples;
}

void feedBlock(const std::vector<int16_t>& samples, int waitResult) {
  // Callers alternate 1 and 0 as the capture does. A block shorter than half the ring would leave
  // older samples behind it.
  uint32_t offset = waitResult == 1 ? 0 : kBlockBytes;
  for (size_t i = 0; i < samples.size(); ++i) {
    uint16_t v = static_cast<uint16_t>(samples[i]);
    fakeUi->ring[offset + 2 * i] = static_cast<uint8_t>(v);
    fakeUi->ring[offset + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  turn(waitResult);
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


std::vector<uint8_t> lowPassedHalves(const std::vector<std::vector<int16_t>>& run, size_t from, size_t to) {
  std::vector<int16_t> line;
  std::vector<size_t> starts;
  // Joins the run from block 0 even when `from` is later, because the filter's taps reach back
  // into the blocks before. `to` must be an index within the run.
  for (size_t n = 0; n <= to; ++n) {
    starts.push_back(line.size());
    line.insert(line.end(), run[n].begin(), run[n].end());
  }
  std::vector<uint8_t> out;
  for (size_t n = from; n <= to; ++n) {
    // Sampling restarts at the first sample of each block, so 4000 samples give 2000 results, or
    // 4000 bytes.
    for (size_t i = 0; i < run[n].size() / 2 * 2; i += 2) {
      size_t at = starts[n] + i;
      int64_t sum = 0;
      for (int k = 0; k < kLowPassTaps; ++k)
        if (at >= size_t(k)) sum += int64_t(kLowPassCoefficients[k]) * line[at - k];
      // Rounded to the nearest, halves upwards, and clamped to 16 bits.
      int64_t y = sum >= 0 ? (sum + 16384) / 32768 : -((-sum + 16383) / 32768);
      // Integer division drops the fraction towards zero, hence the separate negative form: a sum
      // of 16384 gives 1, -16384 gives 0 and -16385 gives -1. Clamping follows the rounding, so a
      // result of 32768 becomes 32767 instead of wrapping to -32768.
      y = std::clamp<int64_t>(y, -32768, 32767);
      out.push_back(static_cast<uint8_t>(y));
      out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(y) >> 8));
    }
  }
  return out;
}
