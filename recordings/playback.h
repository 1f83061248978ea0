// Playback's state machine and arithmetic: the turn, the buttons, the seek click, the marker and the volume drag.
#pragma once
#include <cstdint>

enum PlaybackState : int32_t { Idle = 0, StartRequested = 1, Playing = 2 };
enum PlayRequest : int32_t { RunRequested = 0, PauseRequested = 1, StopRequested = 2 };

extern PlaybackState playbackState;
extern PlayRequest playRequest;
extern int32_t graphPaused;
extern int32_t seekClickPending;
extern int32_t buttonHeld;
extern int64_t stopPosition;   // 100-ns units
extern int32_t markerX;
extern int32_t repaintCounter;
// Hundredths of a decibel, as the audio renderer takes it; the recordings window loads and stores it.
extern int32_t playbackVolume;

// Seek bar: position 0 at x 30, the stop position at x 506.
constexpr int kSeekStartX = 30;
constexpr int kSeekEndX = 506;
constexpr int kSeekSpan = kSeekEndX - kSeekStartX;  // 476
constexpr int kMarkerCapX = 501;

// The seek target for a click read at (x, y); false for a click outside the bar's area.
bool seekTarget(int x, int y, int seekRow, int64_t stop, int64_t* target);
// The marker's x for a position, always 30..501; 30 when the stop position is under 10 ms (no divisor).
int32_t markerPosition(int64_t current, int64_t stop);
// The volume for a pointer at (x, y) in the drag area (fixed: 70 < y < 100, 590 <= x <= 635); false outside it.
bool volumeAt(int x, int y, int32_t* volume);
// The slider knob's centre x for a volume.
int knobCentreX(int32_t volume);

// What playback asks of the platform (the filter graph, the pointer, the window); the product fills it with
// DirectShow and Win32, a test with its own.
struct PlaybackPlatform {
  // Builds a graph for the selected recording and renders it; on success gives its stop position. On failure
  // nothing of the attempt is left held.
  bool (*openGraph)(int64_t* stop);
  void (*run)();
  void (*pause)();
  void (*setVolume)(int32_t volume);
  void (*setPosition)(int64_t position);
  int64_t (*currentPosition)();
  // Waits at most 10 ms; true once the whole file has been played.
  bool (*completed)();
  // Stops the graph and releases all of it.
  void (*closeGraph)();
  // The pointer in the recordings window's client coordinates.
  void (*readPointer)(int* x, int* y);
  void (*invalidateWindow)();
  void (*updateWindow)();
  // "再生エラー": the start failed.
  void (*showPlaybackError)();
};

extern PlaybackPlatform playbackPlatform;

// Once per turn of the recordings window's message loop, after rename and delete.
void playbackTurn(int seekRow);
// How long a turn that found no message waits for one (kUntilMessage: until one comes). Such a turn changes nothing
// while nothing plays, nor while the graph is paused, the button is up and nothing is asked of it; a held button
// moves the volume every turn, paused at the playing pace of 10 ms; a running graph's turn waits in its completion
// wait instead (0), and so does a turn with a request still to serve (0).
constexpr int32_t kUntilMessage = -1;
int32_t messageWaitMilliseconds();
// When the window closes: a playing graph is stopped and released.
void teardownPlayback();

// The handlers of the window's buttons and the left mouse button: they only record the request.
void pressPlayPause();
void pressStop();
void pressLeftButton();
void releaseLeftButton();

extern const char kPlaybackErrorText[];
extern const char kPlaybackErrorCaption[];
