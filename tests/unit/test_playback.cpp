// Playback natively: the seek, marker and volume figures, and the turn's state machine against a scripted graph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recordings/playback.h"
#include "ui/dpi_scale.h"

namespace {
constexpr int64_t kSixtySeconds = 600000000;
constexpr int kSeekRow = 119;

TEST(PlaybackArithmetic, SeekClickClampsAndTruncates) {
  struct Case {
    int x, y;
    bool seeks;
    int64_t target;
  } cases[] = {
      {268, kSeekRow + 10, true, 299999952}, {25, kSeekRow + 10, true, 0},
      {508, kSeekRow + 10, true, 599999904}, {30, kSeekRow - 1, true, 0},
      {20, 400, true, 0},                    {510, kSeekRow + 5, true, 599999904},
      {515, kSeekRow + 10, false, 0},        {19, kSeekRow + 10, false, 0},
      {268, kSeekRow - 2, false, 0},         {268, kSeekRow - 30, false, 0},
  };
  for (const Case& c : cases) {
    int64_t target = -1;
    EXPECT_EQ(seekTarget(c.x, c.y, kSeekRow, kSixtySeconds, &target), c.seeks) << c.x << "," << c.y;
    if (c.seeks) {
      EXPECT_EQ(target, c.target) << c.x << "," << c.y;
    }
  }
}

TEST(PlaybackArithmetic, MarkerFollowsThePositionAndStopsAt501) {
  EXPECT_EQ(markerPosition(0, kSixtySeconds), 30);
  EXPECT_EQ(markerPosition(300000000, kSixtySeconds), 268);
  EXPECT_EQ(markerPosition(593900000, kSixtySeconds), 501);  // 59.39 s: 501.1
  EXPECT_EQ(markerPosition(593600000, kSixtySeconds), 500);  // 59.36 s: 500.9
  EXPECT_EQ(markerPosition(kSixtySeconds, kSixtySeconds), 501);
  // Under 10 ms there is no divisor: the marker stays at the start.
  EXPECT_EQ(markerPosition(50000, 99999), 30);
  EXPECT_EQ(markerPosition(0, 0), 30);
}

TEST(PlaybackArithmetic, MarkerStaysOnTheBarWhateverTheGraphReports) {
  constexpr int64_t kBarInTenMs = 476 * 100000;  // a divisor of 476: one pixel per 10 ms
  struct Case {
    int64_t current, stop;
    int32_t x;
  } cases[] = {
      {-1, kSixtySeconds, 30},
      {-300000000, kSixtySeconds, 30},  // 30 - 238
      {INT64_MIN, kSixtySeconds, 30},
      {INT64_MAX, kSixtySeconds, 501},
      {300000000, -kSixtySeconds, 30},  // a negative stop position: 30 - 238
      {INT64_MIN, -kSixtySeconds, 501},
      // 268 - 2^32 and 268 + 2^32: both would read as 268 once cut to 32 bits.
      {(238 - (int64_t(1) << 32)) * 100000, kBarInTenMs, 30},
      {(238 + (int64_t(1) << 32)) * 100000, kBarInTenMs, 501},
  };
  for (const Case& c : cases) EXPECT_EQ(markerPosition(c.current, c.stop), c.x) << c.current << " of " << c.stop;
}

TEST(PlaybackArithmetic, VolumeDragMapsTheFixedAreaOnly) {
  struct Case {
    int x, y;
    bool inArea;
    int32_t volume;
  } cases[] = {
      {590, 85, true, -6300}, {612, 85, true, -3220}, {635, 85, true, 0}, {600, 71, true, -4900},
      {589, 85, false, 0},    {636, 85, false, 0},    {612, 70, false, 0}, {612, 100, false, 0},
  };
  for (const Case& c : cases) {
    int32_t volume = 12345;
    EXPECT_EQ(volumeAt(c.x, c.y, &volume), c.inArea) << c.x << "," << c.y;
    EXPECT_EQ(volume, c.inArea ? c.volume : 12345) << c.x << "," << c.y;
  }
  EXPECT_EQ(knobCentreX(-6300), 590);
  EXPECT_EQ(knobCentreX(-3220), 612);
  EXPECT_EQ(knobCentreX(0), 635);
  EXPECT_EQ(knobCentreX(-100), 635);  // truncated toward zero
}

// At 192 DPI the window reads the pointer in its pixels and turns it back into 96-DPI units, rounded as MulDiv
// rounds: a click or a drag acts where the bar and the slider are drawn, a half unit going outwards.
TEST(PlaybackArithmetic, AtTwiceTheDpiAClickAndADragActWhereThePointerIs) {
  struct Seek {
    int x, y;  // pixels at 192 DPI
    bool seeks;
    int64_t target;
  } seeks[] = {
      {536, 2 * kSeekRow + 20, true, 299999952}, {715, 2 * kSeekRow + 20, true, 413445312},  // 268, 357.5
      {39, 2 * kSeekRow + 20, true, 0},          {38, 2 * kSeekRow + 20, false, 0},          // 19.5, 19
      {1020, 2 * kSeekRow + 20, true, 599999904}, {1021, 2 * kSeekRow + 20, false, 0},       // 510, 510.5
      {536, 2 * kSeekRow - 3, true, 299999952},  {536, 2 * kSeekRow - 4, false, 0},          // y 117.5, 117
  };
  for (const Seek& c : seeks) {
    int64_t target = -1;
    int x = unscaleFromDpi(c.x, 192), y = unscaleFromDpi(c.y, 192);
    EXPECT_EQ(seekTarget(x, y, kSeekRow, kSixtySeconds, &target), c.seeks) << c.x << "," << c.y;
    if (c.seeks) {
      EXPECT_EQ(target, c.target) << c.x << "," << c.y;
    }
  }
  struct Drag {
    int x, y;  // pixels at 192 DPI
    bool inArea;
    int32_t volume;
  } drags[] = {
      {1224, 170, true, -3220}, {1179, 170, true, -6300}, {1178, 170, false, 0}, {1270, 170, true, 0},
      {1271, 170, false, 0},    {1224, 141, true, -3220}, {1224, 140, false, 0}, {1224, 198, true, -3220},
      {1224, 199, false, 0},
  };
  for (const Drag& c : drags) {
    int32_t volume = 12345;
    EXPECT_EQ(volumeAt(unscaleFromDpi(c.x, 192), unscaleFromDpi(c.y, 192), &volume), c.inArea) << c.x << "," << c.y;
    EXPECT_EQ(volume, c.inArea ? c.volume : 12345) << c.x << "," << c.y;
  }
}

// A graph that plays at the pace the test sets and records what it was asked.
struct FakeGraph {
  bool renders = true;
  int64_t length = kSixtySeconds;
  int64_t position = 0;
  bool complete = false;
  int pointerX = 0, pointerY = 0;
  int opened = 0, held = 0;
  std::vector<std::string> calls;
  std::vector<int32_t> volumes;
  std::vector<int64_t> seeks;
  int invalidations = 0, updates = 0, errors = 0;
};
FakeGraph* graph = nullptr;

void installFakeGraph(FakeGraph& g) {
  graph = &g;
  playbackState = Idle;
  playRequest = RunRequested;
  graphPaused = seekClickPending = buttonHeld = 0;
  stopPosition = 0;
  markerX = 30;
  repaintCounter = 0;
  playbackVolume = -100;
  playbackPlatform = {
      .openGraph = [](int64_t* stop) {
        ++graph->opened;
        if (!graph->renders) return false;
        ++graph->held;
        graph->position = 0;
        *stop = graph->length;
        return true;
      },
      .run = [] { graph->calls.push_back("run"); },
      .pause = [] { graph->calls.push_back("pause"); },
      .setVolume = [](int32_t v) { graph->volumes.push_back(v); },
      .setPosition = [](int64_t p) {
        graph->seeks.push_back(p);
        graph->position = p;
      },
      .currentPosition = [] { return graph->position; },
      .completed = [] { return graph->complete; },
      .closeGraph = [] {
        graph->calls.push_back("close");
        --graph->held;
      },
      .readPointer = [](int* x, int* y) {
        *x = graph->pointerX;
        *y = graph->pointerY;
      },
      .invalidateWindow = [] { ++graph->invalidations; },
      .updateWindow = [] { ++graph->updates; },
      .showPlaybackError = [] { ++graph->errors; },
  };
}

using Calls = std::vector<std::string>;

TEST(PlaybackTurn, StartPlaysAtTheStoredVolumeAndPauseResumeKeepThePosition) {
  FakeGraph g;
  installFakeGraph(g);
  playbackTurn(kSeekRow);
  EXPECT_EQ(g.opened, 0);  // nothing asked, nothing done
  EXPECT_EQ(g.invalidations, 0);

  pressPlayPause();
  g.position = 0;
  playbackTurn(kSeekRow);
  EXPECT_EQ(playbackState, Playing);
  EXPECT_EQ(stopPosition, kSixtySeconds);
  EXPECT_EQ(g.calls, (Calls{"run"}));
  EXPECT_EQ(g.volumes, (std::vector<int32_t>{-100}));
  EXPECT_EQ(markerX, 30);
  EXPECT_EQ(g.invalidations, 1);

  g.position = 300000000;
  pressPlayPause();  // pause
  playbackTurn(kSeekRow);
  EXPECT_EQ(g.calls, (Calls{"run", "pause"}));
  EXPECT_EQ(markerX, 268);
  playbackTurn(kSeekRow);  // paused turns do not pause again
  pressPlayPause();        // resume
  playbackTurn(kSeekRow);
  EXPECT_EQ(g.calls, (Calls{"run", "pause", "run"}));
  EXPECT_EQ(g.seeks, std::vector<int64_t>{});  // resuming does not move the position
  EXPECT_EQ(g.opened, 1);
}

TEST(PlaybackTurn, SeekClickIsEvaluatedWithThePointerOfThePlayingTurn) {
  FakeGraph g;
  installFakeGraph(g);
  pressLeftButton();  // while idle: stays pending
  releaseLeftButton();
  g.pointerX = 268;
  g.pointerY = kSeekRow + 10;
  playbackTurn(kSeekRow);
  EXPECT_EQ(seekClickPending, 1);
  pressPlayPause();
  playbackTurn(kSeekRow);  // the starting turn already takes it
  EXPECT_EQ(g.seeks, (std::vector<int64_t>{299999952}));
  EXPECT_EQ(markerX, 267);  // 2999 ten-ms units: 30 + 1427524 / 6000
  EXPECT_EQ(seekClickPending, 0);

  g.pointerX = 515;  // beside the bar: dropped
  pressLeftButton();
  releaseLeftButton();
  playbackTurn(kSeekRow);
  EXPECT_EQ(g.seeks.size(), 1u);
}

TEST(PlaybackTurn, ASeekClickBehindThePlayingPositionGoesBackToWhereItPoints) {
  FakeGraph g;
  installFakeGraph(g);
  pressPlayPause();
  playbackTurn(kSeekRow);
  g.position = 450000000;  // 45 s of 60
  playbackTurn(kSeekRow);
  EXPECT_EQ(markerX, 387);
  g.pointerX = 149;  // a quarter of the bar
  g.pointerY = kSeekRow + 10;
  pressLeftButton();
  releaseLeftButton();
  playbackTurn(kSeekRow);
  // Absolute: the position the click points at, not an offset from where it played, nor only forwards.
  EXPECT_EQ(g.seeks, (std::vector<int64_t>{(kSixtySeconds / 476) * 119}));
  EXPECT_EQ(markerX, 148);  // 1499 ten-ms units: 30 + 713524 / 6000
  EXPECT_EQ(playbackState, Playing);
  EXPECT_EQ(g.opened, 1);
}

TEST(PlaybackTurn, HeldButtonDragsTheVolumeUntilTheWindowSeesARelease) {
  FakeGraph g;
  installFakeGraph(g);
  g.pointerX = 612;
  g.pointerY = 85;
  pressLeftButton();
  playbackTurn(kSeekRow);  // idle: a drag changes nothing
  EXPECT_EQ(playbackVolume, -100);
  pressPlayPause();
  playbackTurn(kSeekRow);
  EXPECT_EQ(playbackVolume, -3220);
  g.pointerX = 590;  // released outside the window: still held
  playbackTurn(kSeekRow);
  g.pointerY = 120;  // out of the area: unchanged, but sent again
  playbackTurn(kSeekRow);
  EXPECT_EQ(playbackVolume, -6300);
  EXPECT_EQ(g.volumes, (std::vector<int32_t>{-100, -3220, -6300, -6300}));
  releaseLeftButton();
  g.pointerY = 85;
  g.pointerX = 635;
  playbackTurn(kSeekRow);
  EXPECT_EQ(playbackVolume, -6300);
  EXPECT_EQ(g.volumes.size(), 4u);
}

TEST(PlaybackTurn, StopEndAndTeardownReleaseTheGraphAndKeepTheMarker) {
  FakeGraph g;
  installFakeGraph(g);
  pressStop();  // idle: no effect, the next start resets it
  pressPlayPause();
  playbackTurn(kSeekRow);
  EXPECT_EQ(playbackState, Playing);
  g.position = 599000000;
  g.complete = true;
  playbackTurn(kSeekRow);
  EXPECT_EQ(playbackState, Idle);
  EXPECT_EQ(playRequest, StopRequested);
  EXPECT_EQ(g.held, 0);
  EXPECT_EQ(markerX, 501);
  EXPECT_EQ(g.invalidations, 2);  // the stopping turn draws the last position too

  g.complete = false;
  pressPlayPause();
  playbackTurn(kSeekRow);
  EXPECT_EQ(playRequest, RunRequested);
  EXPECT_EQ(markerX, 30);
  pressStop();
  playbackTurn(kSeekRow);
  EXPECT_EQ(playbackState, Idle);
  EXPECT_EQ(g.held, 0);

  pressPlayPause();
  playbackTurn(kSeekRow);
  teardownPlayback();
  EXPECT_EQ(playbackState, Idle);
  EXPECT_EQ(g.held, 0);
  teardownPlayback();  // nothing held: nothing to release
  EXPECT_EQ(g.held, 0);
  EXPECT_EQ(g.opened, 3);
}

TEST(PlaybackTurn, FailedStartShowsTheErrorAndHoldsNothing) {
  FakeGraph g;
  installFakeGraph(g);
  g.renders = false;
  pressPlayPause();
  playbackTurn(kSeekRow);
  EXPECT_EQ(g.errors, 1);
  EXPECT_EQ(playbackState, Idle);
  EXPECT_EQ(g.held, 0);
  EXPECT_EQ(g.calls, Calls{});
  EXPECT_EQ(g.invalidations, 0);
  teardownPlayback();
  EXPECT_EQ(g.calls, Calls{});
}

TEST(PlaybackTurn, EveryEleventhPlayingTurnForcesTheRepaint) {
  FakeGraph g;
  installFakeGraph(g);
  pressPlayPause();
  for (int i = 0; i < 23; ++i) playbackTurn(kSeekRow);
  EXPECT_EQ(g.invalidations, 23);
  EXPECT_EQ(g.updates, 2);  // at the 12th and the 23rd turn
}

// What a turn without a message waits for, through a play, a pause with and without the button, a resume and a stop:
// only while something can change without a message does the loop turn on its own.
TEST(PlaybackTurn, ATurnWithoutAMessageWaitsOnlyWhenNothingCanChange) {
  FakeGraph g;
  installFakeGraph(g);
  EXPECT_EQ(messageWaitMilliseconds(), kUntilMessage);  // idle
  pressPlayPause();
  EXPECT_EQ(messageWaitMilliseconds(), 0);  // the start is served in this turn
  playbackTurn(kSeekRow);
  EXPECT_EQ(messageWaitMilliseconds(), 0);  // running: the completion wait paces the turn
  pressPlayPause();
  EXPECT_EQ(messageWaitMilliseconds(), 0);  // asked to pause, not yet paused
  playbackTurn(kSeekRow);
  EXPECT_EQ(messageWaitMilliseconds(), kUntilMessage);  // paused, button up
  pressLeftButton();
  playbackTurn(kSeekRow);
  EXPECT_EQ(messageWaitMilliseconds(), 10);  // paused, dragging the volume
  releaseLeftButton();
  EXPECT_EQ(messageWaitMilliseconds(), kUntilMessage);
  pressPlayPause();
  playbackTurn(kSeekRow);
  EXPECT_EQ(messageWaitMilliseconds(), 0);  // resumed
  pressStop();
  playbackTurn(kSeekRow);
  EXPECT_EQ(messageWaitMilliseconds(), kUntilMessage);  // stopped
  EXPECT_EQ(g.calls, (Calls{"run", "pause", "run", "close"}));
}

// A request that a sent message recorded (another process's BM_CLICK or mouse message, dispatched inside
// PeekMessage, which then reports no message) leaves no posted input behind to end an unbounded wait.
TEST(PlaybackTurn, APausedGraphDoesNotWaitWithARequestRecordedAndNotServed) {
  struct Case {
    const char* what;
    void (*ask)();
    int32_t wait;   // before the turn that serves it
    int32_t after;  // once served: running, stopped, or paused again
  } cases[] = {
      {"nothing asked", [] {}, kUntilMessage, kUntilMessage},
      {"resume", pressPlayPause, 0, 0},
      {"stop", pressStop, 0, kUntilMessage},
      {"a seek click, pressed and released", [] { pressLeftButton(); releaseLeftButton(); }, 0, kUntilMessage},
  };
  for (const Case& c : cases) {
    FakeGraph g;
    installFakeGraph(g);
    pressPlayPause();
    playbackTurn(kSeekRow);
    pressPlayPause();
    playbackTurn(kSeekRow);
    ASSERT_EQ(messageWaitMilliseconds(), kUntilMessage) << c.what;
    c.ask();
    EXPECT_EQ(messageWaitMilliseconds(), c.wait) << c.what;
    playbackTurn(kSeekRow);
    EXPECT_EQ(messageWaitMilliseconds(), c.after) << c.what;
    teardownPlayback();
  }
}
}  // namespace
