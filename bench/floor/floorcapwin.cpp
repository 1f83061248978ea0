// Floor program: the bare capture loop with a window and a message loop that waits on the events and the queue.
#include "floor_capture.h"

namespace {
LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = "floorcapwin";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowA("floorcapwin", "floor capture", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 480,
                              240, nullptr, nullptr, instance, nullptr);
  ShowWindow(window, show);
  UpdateWindow(window);

  FloorCapture capture;
  if (!openFloorCapture(&capture)) return 1;
  startFloorCapture(&capture);
  for (;;) {
    DWORD result = MsgWaitForMultipleObjects(2, capture.events, FALSE, INFINITE, QS_ALLINPUT);
    if (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1) readFinishedHalf(&capture, result - WAIT_OBJECT_0);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        closeFloorCapture(&capture);
        return static_cast<int>(message.wParam);
      }
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
}
