// Floor program: the capture loop with a window and a message loop, and a level meter set per block as the
// recorder sets its own: a smooth progress bar of 460 x 16, range 0..128, the block's peak high byte, sent
// only when it changed.
#include "floor_capture.h"
#include "floor_window.h"

#include <commctrl.h>

namespace {
// The block's level as the recorder takes it while recording: the largest |high byte| of its samples.
int blockLevel(FloorCapture* c, int event) {
  void* first = nullptr;
  void* second = nullptr;
  DWORD firstBytes = 0, secondBytes = 0;
  DWORD offset = event == 0 ? kFloorBufferBytes / 2 : 0;
  int peak = 0;
  if (SUCCEEDED(c->buffer->Lock(offset, kFloorBufferBytes / 2, &first, &firstBytes, &second, &secondBytes, 0))) {
    const short* samples = static_cast<const short*>(first);
    for (DWORD i = 0; i < firstBytes / 2; ++i) {
      int level = samples[i] >> 8;
      if (level < 0) level = -level;
      if (level > peak) peak = level;
    }
    c->buffer->Unlock(first, firstBytes, second, secondBytes);
  }
  return peak;
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  HWND window = openFloorWindow(instance, "floormeter", "floor meter", show);
  InitCommonControls();
  HWND meter = CreateWindowExA(0, "msctls_progress32", "", WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 16, 55, 460, 16, window,
                               nullptr, instance, nullptr);
  SendMessageA(meter, PBM_SETRANGE, 0, MAKELPARAM(0, 128));
  SendMessageA(meter, PBM_SETSTEP, 1, 0);

  FloorCapture capture;
  if (!openFloorCapture(&capture)) return 1;
  startFloorCapture(&capture);
  int shown = -1, level = 0;
  for (;;) {
    if (level != shown) {
      SendMessageA(meter, PBM_SETPOS, static_cast<WPARAM>(level), 0);
      shown = level;
    }
    DWORD result = MsgWaitForMultipleObjects(2, capture.events, FALSE, INFINITE, QS_ALLINPUT);
    if (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1) level = blockLevel(&capture, result - WAIT_OBJECT_0);
    int exitCode;
    if (!serveFloorMessages(&exitCode)) {
      closeFloorCapture(&capture);
      return exitCode;
    }
  }
}
