// Test doubles for the engine's hooks: a capture ring the test fills, scripted prompts, recorded calls.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "engine/capture_thread.h"
#include "engine/encoder.h"
#include "engine/engine.h"
#include "engine/recorder.h"

// The tests run the line in the product's format: a block is one half of its ring.
constexpr int32_t kBlockBytes = static_cast<int32_t>(kLineFormat.halfBytes);
constexpr int32_t kBufferBytes = static_cast<int32_t>(kLineFormat.ringBytes);

// Bytes that the POSIX file operations may still write; -1 means no limit (a full disk when 0).
extern int64_t testWriteBudget;
// The next moves that find the file held by another program (-1: every one), and the time the
// writer waited between its tries (counted, not slept).
extern int testBusyMoves;
extern uint32_t testPausedMilliseconds;
// Names are kept as Wine on Linux keeps them: a part of a path longer than 255 UTF-8 bytes is silently cut
// short (the Windows build under Wine does so by itself). And the moves tried, counted.
extern bool testNamesCutShort;
extern int testMoves;
// The next deletes that are refused (a scanner holding the file; -1: every one).
extern int testBusyDeletes;
// Another program holds the file open without sharing, until releaseHeldFiles: it cannot be opened,
// moved or deleted, but is seen in the folder with its size and time.
void holdFile(const std::string& path);
void releaseHeldFiles();

struct ShownMessage {
  bool ownedByMainWindow;
  std::string text;
  std::string caption;
  unsigned flags;
};

struct FakeUi {
  uint8_t ring[kBufferBytes] = {};
  bool lockFails = false;
  uint32_t splitAt = 0;  // non-zero: Lock returns the half in two pieces, split here
  LockedPieces lastLocked = {}, lastUnlocked = {};
  int locks = 0, unlocks = 0;
  std::deque<int> answers;            // buttons pressed for the next message boxes (default: OK/No)
  std::vector<ShownMessage> messages;
  std::string nameBox;
  std::vector<std::string> nameBoxShown;
  int invalidations = 0;
  std::vector<int32_t> meter;
  int nameBoxClears = 0;
  int ticks = 0;
  LocalTime now = {2011, 9, 29, 8, 5, 3};
};

extern FakeUi* fakeUi;

// lame_enc.dll as the tests see it: absent unless a test makes it present.
struct FakeLibrary {
  bool present = false;
  std::string missing;  // an entry point it lacks
  BeErr initResult = 0;
  BeErr encodeResult = 0;
  BeErr deinitResult = 0;
  uint32_t samples = 2304;
  uint32_t outputSize = 9000;
  int loads = 0, releases = 0, inits = 0, closes = 0;
  std::vector<std::vector<uint8_t>> configs;
};
extern FakeLibrary fakeLibrary;

// The running processes as application control sees them.
struct FakeProcess {
  uint32_t id;
  std::string exeFile;
  std::string imagePath = "";  // empty: the process's path cannot be read
};
struct FakeProcesses {
  bool snapshotFails = false;
  std::vector<FakeProcess> running;
  std::vector<uint32_t> terminated;
  std::vector<std::string> started;
  std::vector<std::string> missing;  // paths that cannot be started
  std::vector<std::pair<std::string, std::string>> longForms;  // an 8.3 path and its long form
  int snapshots = 0;
  int imageReads = 0;
};
extern FakeProcesses fakeProcesses;

// Resets every engine global and points the hooks at `ui` and at the real writer.
void installFakes(FakeUi& ui);

// One turn of the capture loop without messages: refresh, the block of the given half, the tick, the retries of
// held moves.
// `waitResult` 1 = first half complete, 0 = second half complete.
void turn(int waitResult);

// A block of 4000 samples: loud ones have a high byte of `level`, and every block differs in its low bytes.
std::vector<int16_t> makeBlock(int level, int tag);
// Puts the block into the half of the ring that the next turn locks and runs that turn.
void feedBlock(const std::vector<int16_t>& samples, int waitResult);

std::vector<uint8_t> readWholeFile(const std::string& path);

// What a 4000 Hz WAV holds of blocks from..to of one unbroken run of 8000 Hz blocks (silence before the
// run): the low-pass filter's taps applied to the line, taken at every second sample of each block.
std::vector<uint8_t> lowPassedHalves(const std::vector<std::vector<int16_t>>& run, size_t from, size_t to);
