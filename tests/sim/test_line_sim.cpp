// Scripted runs of the simulated line, each checked against the oracle turn by turn and file by file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/line_sim.h"
#include "tests/unit/temp_folder.h"

namespace {
struct Script {
  std::vector<SimAction> actions;
  size_t next = 0;
  Script& blocks(int count, int level, int pattern = 0) {
    for (int i = 0; i < count; ++i) {
      SimAction a;
      a.level = level;
      a.pattern = pattern;
      actions.push_back(a);
    }
    return *this;
  }
  Script& act(SimAction::Kind kind, int value = 0, const std::string& name = "") {
    SimAction a;
    a.kind = kind;
    a.value = value;
    a.name = name;
    actions.push_back(a);
    return *this;
  }
};

bool play(SimAction* action, void* context) {
  Script& script = *static_cast<Script*>(context);
  if (script.next == script.actions.size()) return false;
  *action = script.actions[script.next++];
  return true;
}

std::string run(const SimRunOptions& options, Script& script, SimTotals* totals) {
  simPrepareFolder();
  return simRun(options, play, &script, totals);
}
}  // namespace

// A recording that ran on into Stopped mode is finished before the settings window opens; when that finish
// raises a box (here the typed name is refused), the window opens once the box is answered, and the next block is
// measured at the quality asked for: every second sample of the 4000 Hz WAV, not every sample at 8000 Hz. A block
// loud on its odd samples (level 10, the even ones 9) tells them apart. The fuzzer's saved input that found an
// oracle that disagreed here is in the engine corpus.
TEST(SimulatedLine, SettingsAfterAFinishWithABoxApplyOnceTheBoxIsAnswered) {
  TempFolder folder;
  SimRunOptions options;
  options.startsInAuto = true;
  options.initialThreshold = 18;
  Script script;
  script.blocks(4, 0).blocks(2, 20).act(SimAction::Press, Stopped).blocks(2, 20);
  script.act(SimAction::TypeName, 0, "bad\\name").act(SimAction::OpenSettings, 6);  // quality 1: 4000 Hz WAV
  script.blocks(1, 0).blocks(1, 9).blocks(4, 0);
  SimTotals totals;
  EXPECT_EQ(run(options, script, &totals), "");
  EXPECT_EQ(totals.saved, 1u);
  EXPECT_EQ(totals.settingsReads, 1u);
}

// A 1 s sound, a pause of whole blocks around the end of the countdown, and a 3 s sound, WAV and MP3: the
// engine and the oracle agree on every file, and the call is split only when the pause outlasts the countdown.
TEST(SimulatedLine, ACallSplitByAPauseAgreesWithTheOracle) {
  TempFolder folder;
  for (bool mp3 : {false, true}) {
    for (int gap = 14; gap <= 22; ++gap) {
      SimRunOptions options;
      options.encoderPresent = mp3;
      options.startsInAuto = true;
      Script script;
      script.blocks(4, 0).blocks(2, 60).blocks(gap, 0).blocks(6, 60).blocks(24, 0);
      SimTotals totals;
      std::string where = std::string(mp3 ? "MP3" : "WAV") + ", gap of " + std::to_string(gap) + " blocks";
      EXPECT_EQ(run(options, script, &totals), "") << where;
      if (gap <= 16 || gap >= 19) {
        EXPECT_EQ(totals.saved, gap <= 16 ? 1u : 2u) << where;
      }
    }
  }
}
