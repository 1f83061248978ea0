// Floor program: a DirectShow player of the file named on its command line, turning as the recordings window
// does while it plays (a message or none, the position, a 10 ms completion wait, a repaint of the bar when the
// marker moved, forced every 11th turn), while a stopped capture buffer is held; ends at the end.
#include <dshow.h>
#include <shellapi.h>

#include "floor_capture.h"
#include "floor_window.h"

namespace {
constexpr int kBarLeft = 30, kBarWidth = 476, kBarTop = 200, kBarHeight = 24;
const RECT kBar = {kBarLeft - 12, kBarTop, kBarLeft + kBarWidth + 12, kBarTop + kBarHeight};
int markerX = kBarLeft;
HDC memory = nullptr;

// Drawn off-screen and copied in one step, as the recorder paints.
void paintBar(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!memory) {
    memory = CreateCompatibleDC(dc);
    SelectObject(memory, CreateCompatibleBitmap(dc, kBar.right, kBar.bottom));
  }
  RECT all = {0, 0, kBar.right, kBar.bottom};
  FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HPEN frame = CreatePen(PS_SOLID, 3, RGB(160, 60, 60));
  HGDIOBJ previous = SelectObject(memory, frame);
  Rectangle(memory, kBar.left, kBar.top + 2, kBar.right, kBar.bottom - 2);
  HPEN track = CreatePen(PS_SOLID, 2, RGB(0, 0, 0));
  SelectObject(memory, track);
  MoveToEx(memory, kBarLeft, kBarTop + kBarHeight / 2, nullptr);
  LineTo(memory, kBarLeft + kBarWidth, kBarTop + kBarHeight / 2);
  POINT marker[5] = {{markerX, kBarTop + 1}, {markerX - 5, kBarTop + 10}, {markerX - 5, kBarTop + 23},
                     {markerX + 5, kBarTop + 23}, {markerX + 5, kBarTop + 12}};
  Polygon(memory, marker, 5);
  SelectObject(memory, previous);
  DeleteObject(frame);
  DeleteObject(track);
  BitBlt(dc, kBar.left, kBar.top, kBar.right - kBar.left, kBar.bottom - kBar.top, memory, kBar.left, kBar.top,
         SRCCOPY);
  EndPaint(window, &paint);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: paintBar(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
  }
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (count < 2) return 2;
  // Capture set up, run for its first second and stopped: the recorder holds it so while its recordings window is open.
  FloorCapture capture;
  if (!openFloorCapture(&capture)) return 1;
  startFloorCapture(&capture);
  WaitForMultipleObjects(2, capture.events, TRUE, 3000);
  capture.buffer->Stop();

  registerFloorClass(instance, "floorturn", windowProc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HWND window = CreateWindowA("floorturn", "floor player", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                              CW_USEDEFAULT, 680, 320, nullptr, nullptr, instance, nullptr);
  ShowWindow(window, show);
  UpdateWindow(window);

  CoInitialize(nullptr);
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  IBasicAudio* audio = nullptr;
  IMediaSeeking* seeking = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  if (!graph) return 1;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
  graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio));
  graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
  if (!control || !events || !audio || !seeking || graph->RenderFile(args[1], nullptr) != S_OK) return 1;
  LONGLONG length = 0;
  seeking->GetStopPosition(&length);
  if (length < 100000) return 1;
  control->Run();
  audio->put_Volume(0);

  int shownX = -1, turns = 0;
  bool repaintAsked = false, playing = true;
  MSG message = {};
  while (message.message != WM_QUIT) {
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (!playing) continue;
    LONGLONG position = 0;
    seeking->GetCurrentPosition(&position);
    markerX = kBarLeft + static_cast<int>(position / 100000 * kBarWidth / (length / 100000));
    LONG code = 0;
    events->WaitForCompletion(10, &code);
    if (markerX != shownX) {
      InvalidateRect(window, &kBar, FALSE);
      shownX = markerX;
      repaintAsked = true;
    }
    if (++turns > 10) {
      turns = 0;
      if (repaintAsked) UpdateWindow(window);
      repaintAsked = false;
    }
    if (code == EC_COMPLETE) {
      playing = false;
      control->Stop();
      DestroyWindow(window);
    }
  }
  seeking->Release();
  audio->Release();
  events->Release();
  control->Release();
  graph->Release();
  CoUninitialize();
  closeFloorCapture(&capture);
  return 0;
}
