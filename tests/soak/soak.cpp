// Soak: days of simulated telephone line through the real capture loop, writer and files, at full speed.
// usage: soak [--hours H] [--seed S]; exits 0 when every run matched the oracle and memory stayed flat.
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <random>
#include <string>

#include "tests/sim/line_sim.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_ASAN 1
#endif
#endif
#ifdef __SANITIZE_ADDRESS__
#define SOAK_ASAN 1
#endif
#ifdef SOAK_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Heap bytes in use: the figure that grows when something is kept per block or per call.
size_t heapInUse() {
#ifdef SOAK_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

int openDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

struct Day {
  std::mt19937_64 random;
  std::deque<SimAction> queue;
  uint64_t halfSeconds = 0;  // line time of this run so far
  uint64_t runHalfSeconds = 0;
  int32_t mode = 0;          // what the user last pressed
  int32_t silence = 10;
  int calls = 0;

  explicit Day(uint64_t seed) : random(seed) {}
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }

  void blocks(int count, int level, int pattern) {
    for (int i = 0; i < count; ++i) {
      SimAction a;
      a.level = level;
      a.pattern = pattern;
      if (chance(0.0005)) a.kind = chance(0.5) ? SimAction::FailedWait : SimAction::FailedLock;
      queue.push_back(a);
    }
    halfSeconds += static_cast<uint64_t>(count);
  }
  void press(int value) {
    SimAction a;
    a.kind = SimAction::Press;
    a.value = value;
    queue.push_back(a);
    if (value <= 2) mode = value;
  }
  void answer(bool yes) {
    SimAction a;
    a.kind = SimAction::Answer;
    a.value = yes;
    queue.push_back(a);
  }
  void type(const std::string& name) {
    SimAction a;
    a.kind = SimAction::TypeName;
    a.name = name;
    queue.push_back(a);
  }

  // A quiet stretch, then one call: talk bursts and pauses, the user acting now and then.
  void nextCall() {
    blocks(2 * pick(silence + 5, 900), 0, 0);
    // Between calls the user sometimes changes the settings (only in Stopped mode) or the threshold.
    if (chance(0.3)) {
      if (mode != 0 && chance(0.7)) press(0);
      blocks(2, 0, 0);
      SimAction s;
      s.kind = SimAction::OpenSettings;
      s.value = pick(0, 255);
      int silenceChoice = s.value % 6;
      if (mode == 0) silence = (silenceChoice + 1) * 10;
      queue.push_back(s);
      blocks(2, 0, 0);
    }
    if (chance(0.05)) press(pick(3, 6));
    if (mode == 0 || chance(0.1)) press(chance(0.8) ? 2 : 1);
    if (chance(0.05)) {
      SimAction r;
      r.kind = SimAction::OpenRecordings;
      queue.push_back(r);
    }
    ++calls;
    int talkSeconds = chance(0.1) ? pick(600, 1800) : pick(5, 300);
    bool typed = false;
    for (int t = 0; t < talkSeconds;) {
      int burst = pick(1, 16);
      blocks(burst, pick(30, 127), pick(0, 3));
      int pause = chance(0.03) ? pick(silence + 2, silence + 30) : pick(1, 8);
      blocks(pause, 0, 0);
      t += (burst + pause) / 2;
      if (!typed && chance(0.05)) {
        static const char* const names[] = {"会議", "顧客A", "a", "a", "ソース", "bad/name", "..", "x:y", "会議"};
        type(names[pick(0, 8)]);
        typed = true;
      }
    }
    // A Manual recording is ended by hand; sometimes the user stops an Auto call with the prompt.
    if (mode == 1 || chance(0.3)) {
      answer(chance(0.7));
      press(mode == 1 ? 2 : 0);
      if (mode == 0 && chance(0.5)) press(2);
    }
  }
};

bool script(SimAction* action, void* context) {
  Day& day = *static_cast<Day*>(context);
  if (day.queue.empty()) {
    if (day.halfSeconds >= day.runHalfSeconds) return false;
    day.nextCall();
  }
  *action = day.queue.front();
  day.queue.pop_front();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double hours = 24;
  uint64_t seed = 20261222;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--hours")) hours = atof(argv[i + 1]);
    if (!strcmp(argv[i], "--seed")) seed = strtoull(argv[i + 1], nullptr, 10);
  }
  char folder[] = "/tmp/soak.XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) return 2;
  simPrepareFolder();

  // The line's day in runs of the program, WAV and MP3 in turn, each started afresh like a user does.
  const uint32_t encoderSamples[] = {2304, 1152, 1000, 4001};
  SimTotals totals;
  uint64_t total = static_cast<uint64_t>(hours * 7200);
  uint64_t done = 0;
  int run = 0;
  size_t heapAfterFirst = 0, heapPeak = 0;
  int descriptorsAfterFirst = 0;
  clock_t started = clock();
  std::string failure;
  while (done < total && failure.empty()) {
    Day day(seed + static_cast<uint64_t>(run));
    day.runHalfSeconds = std::min<uint64_t>(total - done, 3 * 7200);
    SimRunOptions options;
    options.encoderPresent = run % 2 == 1;
    options.encoderSamples = encoderSamples[run % 4];
    options.initialSettings = static_cast<uint8_t>(day.pick(0, 255));
    options.initialThreshold = day.pick(10, 40);
    options.startsInAuto = run % 3 != 0;
    options.withStopApp = run % 4 == 2;
    // Now and then the run before ended by a crash, leaving its temporary file (drawn apart from the day,
    // whose calls stay as they were).
    std::mt19937_64 crash(seed ^ (0x9E3779B97F4A7C15ull * static_cast<uint64_t>(run + 1)));
    options.leftover = crash() % 2 ? static_cast<int>(1 + crash() % 4) : 0;
    options.leftoverFolder = static_cast<int>(crash() % 3);
    options.leftoverCopy = crash() % 3 == 0 ? static_cast<int>(2 + crash() % 98) : 1;
    options.leftoverRate = crash() % 2 ? 8000 : 4000;
    day.mode = options.startsInAuto ? 2 : 0;
    day.silence = (options.initialSettings % 6 + 1) * 10;
    failure = simRun(options, script, &day, &totals);
    done += day.halfSeconds;
    size_t heap = heapInUse();
    if (run == 0) {
      heapAfterFirst = heap;
      descriptorsAfterFirst = openDescriptors();
    }
    heapPeak = std::max(heapPeak, heap);
    printf("soak: run %d (%s) %.1f h of line, %d calls, %llu saved, heap %zu bytes, %d descriptors\n", run + 1,
           options.encoderPresent ? "mp3" : "wav", static_cast<double>(day.halfSeconds) / 7200, day.calls,
           static_cast<unsigned long long>(totals.saved), heap, openDescriptors());
    fflush(stdout);
    ++run;
  }
  double seconds = static_cast<double>(clock() - started) / CLOCKS_PER_SEC;
  int descriptors = openDescriptors();
  // The oracle keeps a few dozen bytes per saved recording; anything per block would show as megabytes.
  size_t allowed = heapAfterFirst + 64 * 1024 + 256 * totals.saved;
  if (failure.empty() && heapPeak > allowed)
    failure = "heap grew from " + std::to_string(heapAfterFirst) + " to " + std::to_string(heapPeak) + " bytes";
  if (failure.empty() && descriptors != descriptorsAfterFirst)
    failure = "open descriptors went from " + std::to_string(descriptorsAfterFirst) + " to " + std::to_string(descriptors);
  printf("soak: %.1f h of line, %llu blocks, %llu recordings saved (%.1f MB), %llu discarded, %llu prompts, "
         "%llu settings re-reads, %.2f s CPU\n",
         static_cast<double>(done) / 7200, static_cast<unsigned long long>(totals.blocks),
         static_cast<unsigned long long>(totals.saved), static_cast<double>(totals.savedBytes) / 1e6,
         static_cast<unsigned long long>(totals.discarded), static_cast<unsigned long long>(totals.prompts),
         static_cast<unsigned long long>(totals.settingsReads), seconds);
  if (chdir("/") == 0) std::filesystem::remove_all(folder);
  if (!failure.empty()) {
    printf("soak: FAILED: %s\n", failure.c_str());
    return 1;
  }
  printf("soak: passed\n");
  return 0;
}
