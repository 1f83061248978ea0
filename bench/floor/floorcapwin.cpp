// Floor program: the bare capture loop with a window and a message loop that waits on the events and the queue.
#include "floor_capture.h"
#include "floor_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  openFloorWindow(instance, "floorcapwin", "floor capture", show);

  FloorCapture capture;
  if (!openFloorCapture(&capture)) return 1;
  startFloorCapture(&capture);
  for (;;) {
    DWORD result = MsgWaitForMultipleObjects(2, capture.events, FALSE, INFINITE, QS_ALLINPUT);
    if (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1) readFinishedHalf(&capture, result - WAIT_OBJECT_0);
    int exitCode;
    if (!serveFloorMessages(&exitCode)) {
      closeFloorCapture(&capture);
      return exitCode;
    }
  }
}
