// Floor program: a bare DirectSound capture loop, no window; it runs until it is ended.
#include "floor_capture.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  FloorCapture capture;
  if (!openFloorCapture(&capture)) return 1;
  startFloorCapture(&capture);
  for (;;) {
    DWORD result = WaitForMultipleObjects(2, capture.events, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1) readFinishedHalf(&capture, result - WAIT_OBJECT_0);
  }
}
