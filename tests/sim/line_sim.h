// A simulated telephone line driving the real capture loop, with an oracle of what must be on disk.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/capture_thread.h"
#include "engine/platform_types.h"
#include "engine/recorder.h"

// The simulated line runs in the product's format: a block is one half of its ring.
constexpr int32_t kBlockBytes = static_cast<int32_t>(kLineFormat.halfBytes);
constexpr int32_t kBufferBytes = static_cast<int32_t>(kLineFormat.ringBytes);

// One step of a script: a block of line audio, or something the user does between blocks.
struct SimAction {
  enum Kind : uint8_t {
    Block,        // level: high byte of the loud samples (0 quiet); pattern: how the samples vary
    FailedWait,   // the wait for a block returns a failure
    FailedLock,   // the block's Lock fails
    Press,        // value: 0 Stopped, 1 Manual, 2 Auto, 3..6 threshold +10 -10 +1 -1
    Answer,       // value: the next save prompt's answer, 1 Yes, 0 No
    TypeName,     // name: the text typed into the name box
    OpenSettings, // value: silence choice 0..5, quality 0..3, name format (of nameFormats()), folder 0..2, packed
    OpenRecordings,
  };
  Kind kind = Block;
  int32_t level = 0;
  int32_t pattern = 0;
  int32_t value = 0;
  std::string name;
};

// Where the script comes from: returns false when the run is to end (the main window is closed).
using SimScript = bool (*)(SimAction* action, void* context);

struct SimRunOptions {
  bool encoderPresent = false;    // lame_enc.dll can be loaded
  uint32_t encoderSamples = 2304; // what the stream asks for per beEncodeChunk
  uint8_t initialSettings = 0;    // packed like OpenSettings
  int32_t initialThreshold = 20;
  bool startsInAuto = false;
  bool withStopApp = false;
  // What an earlier run ended by a crash left in a save folder: 0 nothing, 1 a WAV call (its header as
  // written at the open, at leftoverRate), 2 an MP3 call, 3 a WAV header alone, 4 an empty file; under
  // the fixed temporary name (leftoverCopy 1) or its " (N)" alternative.
  int leftover = 0;
  int leftoverFolder = 0;
  int leftoverCopy = 1;
  uint32_t leftoverRate = 8000;
};

struct SimTotals {
  uint64_t blocks = 0;
  uint64_t saved = 0;
  uint64_t discarded = 0;
  uint64_t savedBytes = 0;
  uint64_t prompts = 0;
  uint64_t settingsReads = 0;
};

// Prepares the current directory (setting.ini, no recordings) for a series of runs.
void simPrepareFolder();
// Runs the capture loop once, start-up to shutdown, checking the engine against the oracle after
// every turn and the save folders after every recording. Returns the first mismatch, or "".
std::string simRun(const SimRunOptions& options, SimScript script, void* context, SimTotals* totals);
// The save folders the simulation uses, as the engine spells them (relative, '\' separated).
extern const char* const kSimFolders[3];

// File-system views the oracle needs; the native soak reads the disk, the fuzzer its memory.
std::vector<std::string> simListFolder(const std::string& folder);
// The file's bytes, valid until the next call or change of the file system; nullptr when it cannot be read.
const std::vector<uint8_t>* simReadFile(const std::string& path);
// Gives back what simReadFile holds, so that a heap measured after a run is the program's alone.
void simReleaseReadBuffer();
void simResetFileSystem();
// Puts a file with these bytes and this last write time there, making its folder.
void simPlantFile(const std::string& path, const std::vector<uint8_t>& bytes, const LocalTime& lastWrite);
