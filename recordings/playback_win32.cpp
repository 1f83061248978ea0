// Playback through a DirectShow filter graph on the program's one thread, and the seek bar and volume slider.
#include "recordings/playback_win32.h"

#include <dshow.h>

#include <clocale>
#include <cstdlib>

#include "app/system_libraries_win32.h"
#include "engine/recorder.h"
#include "recordings/playback.h"
#include "recordings/recordings_list.h"
#include "recordings/recordings_window_win32.h"
#include "ui/dpi_scale.h"

namespace {
HWND window = nullptr;
int seekRow = 0;
int playbackLabelRow = 0;
int windowDpi = kBaseDpi;
// What the window shows, or has been asked to repaint to: the window's first paint draws the values of its opening.
int32_t shownMarkerX = 0;
int32_t shownVolume = 0;
// Whether a repaint was asked for since the last forced one: forcing none costs a server round trip under Wine.
bool repaintAsked = false;
IGraphBuilder* graph = nullptr;
IMediaControl* mediaControl = nullptr;
IMediaEvent* mediaEvent = nullptr;
IBasicAudio* basicAudio = nullptr;
IMediaSeeking* mediaSeeking = nullptr;
// The full path of the file the graph renders.
char playingPath[MAX_PATH];
// Whether this graph's CoInitialize succeeded (S_FALSE too, when COM is already held for the run): only then is
// it balanced by a CoUninitialize.
bool comHeld = false;

template <typename T>
void release(T*& reference) {
  if (reference) reference->Release();
  reference = nullptr;
}

void releaseGraph() {
  release(mediaControl);
  release(mediaEvent);
  release(mediaSeeking);
  release(basicAudio);
  release(graph);
  if (comHeld) coUninitialize();
  comHeld = false;
}

bool openGraph(int64_t* stop) {
  char path[kRecordingPathBytes];
  wchar_t widePath[kRecordingPathBytes];
  if (!recordingSelected() || !playbackPath(path, recordFolder, selectedName, kRecordingExtensions[selectedKind]))
    return false;
  DWORD full = GetFullPathNameA(path, sizeof playingPath, playingPath, nullptr);
  if (full == 0 || full >= sizeof playingPath) playingPath[0] = '\0';
  setlocale(LC_CTYPE, "jpn");
  size_t units = mbstowcs(widePath, path, kRecordingPathBytes);
  if (units == static_cast<size_t>(-1) || units >= kRecordingPathBytes) return false;

  comHeld = SUCCEEDED(coInitialize());
  coCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  if (graph) {
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&mediaControl));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&mediaEvent));
    graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&basicAudio));
    graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&mediaSeeking));
  }
  // A partial render (a success code other than S_OK) is a failure too.
  bool complete = graph && mediaControl && mediaEvent && basicAudio && mediaSeeking;
  if (!complete || graph->RenderFile(widePath, nullptr) != S_OK) {
    releaseGraph();
    return false;
  }
  LONGLONG length = 0;
  mediaSeeking->GetStopPosition(&length);
  *stop = length;
  return true;
}

}  // namespace

bool playbackHoldsFile(const char* path) {
  char full[MAX_PATH];
  DWORD length = GetFullPathNameA(path, sizeof full, full, nullptr);
  return playbackState == Playing && playingPath[0] != '\0' && length != 0 && length < sizeof full &&
         lstrcmpiA(full, playingPath) == 0;
}

namespace {
void run() { mediaControl->Run(); }
void pause() { mediaControl->Pause(); }
void setVolume(int32_t volume) { basicAudio->put_Volume(volume); }

void setPosition(int64_t position) {
  LONGLONG current = position;
  mediaSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

int64_t currentPosition() {
  LONGLONG current = 0;
  mediaSeeking->GetCurrentPosition(&current);
  return current;
}

// A graph that does not run answers at once. A paused one has its turns paced before them (messageWaitMilliseconds);
// one whose run did not take would spin the loop, so the turn waits the playing pace for a message instead.
bool completed() {
  LONG code = 0;
  if (mediaEvent->WaitForCompletion(10, &code) == VFW_E_WRONG_STATE && !graphPaused)
    MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  return code == EC_COMPLETE;
}

void closeGraph() {
  mediaControl->Stop();
  releaseGraph();
}

void readPointer(int* x, int* y) {
  POINT p = {0, 0};
  GetCursorPos(&p);
  ScreenToClient(window, &p);
  *x = unscaleFromDpi(p.x, windowDpi);
  *y = unscaleFromDpi(p.y, windowDpi);
}

// A playing turn can change only the marker and, while the button is held, the volume knob. The window is
// asked to repaint the seek bar or the slider when what it shows there is out of date, not about a hundred times
// a second: under Wine each repaint is a series of server and X round trips.
void invalidateWindow() {
  if (markerX != shownMarkerX) {
    RECT bar = {scaleToDpi(13, windowDpi), scaleToDpi(seekRow - 2, windowDpi), scaleToDpi(518, windowDpi),
                scaleToDpi(seekRow + 27, windowDpi)};
    InvalidateRect(window, &bar, FALSE);
    shownMarkerX = markerX;
    repaintAsked = true;
  }
  if (playbackVolume != shownVolume) {
    RECT slider = {scaleToDpi(548, windowDpi), scaleToDpi(playbackLabelRow - 14, windowDpi),
                   scaleToDpi(652, windowDpi), scaleToDpi(playbackLabelRow + 16, windowDpi)};
    InvalidateRect(window, &slider, FALSE);
    shownVolume = playbackVolume;
    repaintAsked = true;
  }
}
void updateWindow() {
  if (repaintAsked) UpdateWindow(window);
  repaintAsked = false;
}

void showPlaybackError() { MessageBoxA(nullptr, kPlaybackErrorText, kPlaybackErrorCaption, MB_ICONWARNING | MB_OK); }

struct Line {
  int x1, dy1, x2, dy2;
};

// Coordinates and pen widths are given in 96-DPI units and drawn at `dpi`.
void drawLines(HDC dc, int width, COLORREF colour, int row, const Line* lines, int count, int dpi) {
  HPEN pen = CreatePen(PS_SOLID, scaleToDpi(width, dpi), colour);
  HGDIOBJ previous = SelectObject(dc, pen);
  for (int i = 0; i < count; ++i) {
    MoveToEx(dc, scaleToDpi(lines[i].x1, dpi), scaleToDpi(row + lines[i].dy1, dpi), nullptr);
    LineTo(dc, scaleToDpi(lines[i].x2, dpi), scaleToDpi(row + lines[i].dy2, dpi));
  }
  SelectObject(dc, previous);
  DeleteObject(pen);
}

void drawPolygon(HDC dc, int width, COLORREF colour, const POINT* given, int count, int dpi) {
  POINT points[5];
  for (int i = 0; i < count && i < 5; ++i) points[i] = {scaleToDpi(given[i].x, dpi), scaleToDpi(given[i].y, dpi)};
  HPEN pen = CreatePen(PS_SOLID, scaleToDpi(width, dpi), colour);
  HGDIOBJ previous = SelectObject(dc, pen);
  Polygon(dc, points, count);
  SelectObject(dc, previous);
  DeleteObject(pen);
}
}  // namespace

void installPlaybackPlatform(HWND recordingsWindow, int seekRowOfWindow, int playbackLabelRowOfWindow, int dpi) {
  window = recordingsWindow;
  windowDpi = dpi;
  seekRow = seekRowOfWindow;
  playbackLabelRow = playbackLabelRowOfWindow;
  shownMarkerX = markerX;
  shownVolume = playbackVolume;
  repaintAsked = false;
  playbackPlatform = {
      .openGraph = openGraph,
      .run = run,
      .pause = pause,
      .setVolume = setVolume,
      .setPosition = setPosition,
      .currentPosition = currentPosition,
      .completed = completed,
      .closeGraph = closeGraph,
      .readPointer = readPointer,
      .invalidateWindow = invalidateWindow,
      .updateWindow = updateWindow,
      .showPlaybackError = showPlaybackError,
  };
}

void drawSeekBar(HDC dc, int r, int dpi) {
  static const Line kFrame[] = {{20, 2, 512, 2}, {20, 21, 512, 21}, {18, 2, 18, 21}, {512, 2, 512, 21}};
  // Each ends one pixel higher than it starts.
  static const Line kLight[] = {{23, 7, 507, 6}, {23, 17, 507, 16}};
  static const Line kGrey[] = {{25, 9, 506, 9}, {25, 13, 506, 13}};
  static const Line kTrack[] = {{24, 12, 506, 12}};
  drawLines(dc, 5, RGB(160, 60, 60), r, kFrame, 4, dpi);
  drawLines(dc, 4, RGB(220, 220, 220), r, kLight, 2, dpi);
  drawLines(dc, 3, RGB(150, 150, 150), r, kGrey, 2, dpi);
  drawLines(dc, 2, RGB(0, 0, 0), r, kTrack, 1, dpi);

  int m = markerX;
  const POINT marker[] = {{m, r + 1}, {m - 5, r + 10}, {m - 5, r + 23}, {m + 5, r + 23}, {m + 5, r + 12}};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  HGDIOBJ previousBrush = SelectObject(dc, white);
  drawPolygon(dc, 2, RGB(100, 100, 100), marker, 5, dpi);
  SelectObject(dc, previousBrush);
  DeleteObject(white);
}

void drawVolumeSlider(HDC dc, int s, int dpi) {
  static const Line kBand[] = {{588, 2, 637, 2}};
  static const Line kTrack[] = {{585, 2, 640, 2}};
  drawLines(dc, 20, RGB(255, 255, 255), s, kBand, 1, dpi);
  drawLines(dc, 2, RGB(0, 0, 0), s, kTrack, 1, dpi);
  int k = knobCentreX(playbackVolume);
  const POINT knob[] = {{k - 5, s - 6}, {k - 5, s + 10}, {k + 5, s + 10}, {k + 5, s - 6}};
  drawPolygon(dc, 3, RGB(180, 180, 180), knob, 4, dpi);
  const POINT cone[] = {{575, s - 9}, {565, s - 4}, {565, s + 6}, {575, s + 11}};
  const POINT box[] = {{565, s - 4}, {558, s - 4}, {558, s + 6}, {565, s + 6}};
  drawPolygon(dc, 1, RGB(160, 60, 60), cone, 4, dpi);
  drawPolygon(dc, 1, RGB(160, 60, 60), box, 4, dpi);
}
