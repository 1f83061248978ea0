// Fuzz target: the capture loop, block processing and writer driven by arbitrary blocks, presses,
// answers, typed names and settings, against the oracle of what must be in the save folders.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/sim/line_sim.h"

// Counts the file handles still open in the simulated file system; a run that ends normally must
// leave 0.
size_t memoryFilesOpen();

namespace {
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at;
  int repeat;
  SimAction repeated;
  uint32_t blocks;
  // Past the end every byte reads as 0, so an action cut short by the end of the input still has
  // defined operands.
  uint8_t next() { return at < size ? data[at++] : 0; }
};

const char* const kNames[] = {"会議", "a", "A", "ソ", "..", "bad\\name", "x:y", "顧客 (2)", ""};
constexpr uint32_t kMaxBlocks = 600;

// Yields the next block of a run, or decodes an action whose kind is in the top three bits of a
// byte. Decoding uses up at least that byte, so the script ends with the input.
bool script(SimAction* action, void* context) {
  Input& in = *static_cast<Input*>(context);
  if (in.repeat > 0) {
    --in.repeat;
    ++in.blocks;
    *action = in.repeated;
    return true;
  }
  // The limit is tested between runs only: a run of 128 begun at 599 blocks still goes on to 727.
  if (in.at >= in.size || in.blocks >= kMaxBlocks) return false;
  uint8_t op = in.next();
  SimAction a;
  switch (op >> 5) {
    case 0: case 1: case 2:
      a.kind = SimAction::Block;
      a.pattern = op & 3;
      a.level = in.next() & 0x7F;
      in.repeated = a;
      // Byte 0x16 has pattern 2 and exponent 5: 32 equal blocks, this one and 31 repeats.
      in.repeat = (1 << ((op >> 2) & 7)) - 1;
      ++in.blocks;
      break;
    case 3: a.kind = SimAction::Press; a.value = in.next() % 7; break;
    case 4: a.kind = SimAction::Answer; a.value = op & 1; break;
    case 5:
      a.kind = SimAction::TypeName;
      if (op & 1) {
        a.name = kNames[in.next() % (sizeof kNames / sizeof kNames[0])];
      } else {
        for (int k = (op >> 1) & 15; k > 0 && in.at < in.size; --k) {
          char c = static_cast<char>(in.next());
          if (c != '\0') a.name.push_back(c);
        }
      }
      break;
    case 6:
      a.kind = (op & 1) ? SimAction::OpenRecordings : SimAction::OpenSettings;
      a.value = in.next();
      break;
    default: a.kind = (op & 1) ? SimAction::FailedWait : SimAction::FailedLock; ++in.blocks; break;
  }
  *action = a;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const uint32_t samples[4] = {2304, 1152, 1000, 7};
  SimRunOptions options;
  options.encoderPresent = data[0] & 1;
  options.encoderSamples = samples[(data[0] >> 1) & 3];
  options.startsInAuto = data[0] & 8;
  options.withStopApp = data[0] & 16;
  // A temporary file left by a crash: kind 1..4 in the first two folders, none for 0 and 5..7.
  int leftover = data[0] >> 5;
  options.leftover = leftover <= 4 ? leftover : 0;
  // Kind 4 moves one folder on, to index 1 or 2, which is still inside the three simulated
  // folders.
  options.leftoverFolder = (data[2] >> 7) + (leftover == 4 ? 1 : 0);
  options.leftoverCopy = (data[1] & 1) ? 2 : 1;
  options.leftoverRate = (data[1] & 2) ? 4000 : 8000;
  options.initialSettings = data[1];
  options.initialThreshold = data[2] & 0x7F;
  Input in{data, size, 3, 0, {}, 0};
  SimTotals totals;
  // simRun carries the expected files over from the run before, so both they and the simulated
  // disk are emptied first; otherwise a result would depend on earlier inputs.
  simPrepareFolder();
  std::string failure = simRun(options, script, &in, &totals);
  if (failure.empty() && memoryFilesOpen() != 0) failure = "a file handle was left open";
  if (!failure.empty()) {
    fprintf(stderr, "engine oracle: %s\n", failure.c_str());
    abort();
  }
  return 0;
}
