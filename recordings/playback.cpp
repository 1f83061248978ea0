// Playback's state machine: the ten steps of a turn, start, stop, teardown, and the seek, marker and volume figures.
#include "recordings/playback.h"

#include <algorithm>

const char kPlaybackErrorText[] = "音声ファイルが選択されていません。";
const char kPlaybackErrorCaption[] = "再生エラー";

PlaybackState playbackState = Idle;
PlayRequest playRequest = RunRequested;
int32_t graphPaused = 0;
int32_t seekClickPending = 0;
int32_t buttonHeld = 0;
int64_t stopPosition = 0;
int32_t markerX = kSeekStartX;
int32_t repaintCounter = 0;
int32_t playbackVolume = 0;
PlaybackPlatform playbackPlatform = {};

bool seekTarget(int x, int y, int seekRow, int64_t stop, int64_t* target) {
  if (!(y > seekRow - 2 && x >= 20 && x <= 510)) return false;
  if (x < kSeekStartX) x = kSeekStartX;
  if (x > kSeekEndX) x = kSeekEndX;
  *target = (stop / kSeekSpan) * (x - kSeekStartX);
  return true;
}

int32_t markerPosition(int64_t current, int64_t stop) {
  int64_t divisor = stop / 100000;
  if (divisor == 0) return kSeekStartX;
  int64_t x = kSeekStartX + ((current / 100000) * kSeekSpan) / divisor;
  // Clamped before it is cut to 32 bits: a negative position from the graph, or a huge one, stays on the bar.
  return static_cast<int32_t>(std::clamp<int64_t>(x, kSeekStartX, kMarkerCapX));
}

bool volumeAt(int x, int y, int32_t* volume) {
  if (!(y > 70 && y < 100 && x >= 590 && x <= 635)) return false;
  *volume = (x - 590) * 140 - 6300;
  return true;
}

int knobCentreX(int32_t volume) { return volume / 140 + 635; }

namespace {
void start() {
  playbackState = Playing;
  graphPaused = 0;
  playRequest = RunRequested;
  if (!playbackPlatform.openGraph(&stopPosition)) {
    playbackPlatform.showPlaybackError();
    playbackState = Idle;
    return;
  }
  playbackPlatform.run();
  playbackPlatform.setVolume(playbackVolume);
}

void stop() {
  playbackPlatform.closeGraph();
  playbackState = Idle;
}
}  // namespace

void playbackTurn(int seekRow) {
  // 1-2.
  if (playbackState == StartRequested) start();
  if (playbackState != Playing) return;
  // 3. While the button is held the volume is sent every turn, in the drag area or not.
  if (buttonHeld) {
    int x = 0, y = 0;
    playbackPlatform.readPointer(&x, &y);
    volumeAt(x, y, &playbackVolume);
    playbackPlatform.setVolume(playbackVolume);
  }
  // 4-5.
  if (playRequest == PauseRequested && !graphPaused) {
    playbackPlatform.pause();
    graphPaused = 1;
  }
  if (playRequest == RunRequested && graphPaused) {
    playbackPlatform.run();
    graphPaused = 0;
  }
  // 6. The pointer is read now, not taken from the click.
  if (seekClickPending) {
    seekClickPending = 0;
    int x = 0, y = 0;
    playbackPlatform.readPointer(&x, &y);
    int64_t target = 0;
    if (seekTarget(x, y, seekRow, stopPosition, &target)) playbackPlatform.setPosition(target);
  }
  // 7-9.
  markerX = markerPosition(playbackPlatform.currentPosition(), stopPosition);
  if (playbackPlatform.completed()) playRequest = StopRequested;
  if (playRequest == StopRequested) stop();
  // 10. Also in the turn that stopped, so the last marker position is drawn.
  playbackPlatform.invalidateWindow();
  if (repaintCounter > 10) {
    repaintCounter = 0;
    playbackPlatform.updateWindow();
  }
  repaintCounter += 1;
}

int32_t messageWaitMilliseconds() {
  if (playbackState == Idle) return kUntilMessage;
  if (playbackState != Playing || !graphPaused) return 0;
  // Asked for while a sent message was dispatched (another process's click): no posted input wakes the wait.
  if (playRequest != PauseRequested || seekClickPending) return 0;
  return buttonHeld ? 10 : kUntilMessage;
}

void teardownPlayback() {
  if (playbackState == Playing) playbackPlatform.closeGraph();
  playbackState = Idle;
}

void pressPlayPause() {
  if (playbackState == Idle) playbackState = StartRequested;
  if (playbackState == Playing) playRequest = playRequest != RunRequested ? RunRequested : PauseRequested;
}

void pressStop() { playRequest = StopRequested; }

void pressLeftButton() {
  seekClickPending = 1;
  buttonHeld = 1;
}

void releaseLeftButton() { buttonHeld = 0; }
