// The floor programs' plain window: registered, shown and painted once; closing it ends the message loop.
#pragma once

#include <windows.h>

inline LRESULT CALLBACK floorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The bench finds a floor's window by its class name, which is the program's name.
inline void registerFloorClass(HINSTANCE instance, const char* className, WNDPROC procedure, HBRUSH background) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = background;
  windowClass.lpszClassName = className;
  RegisterClassA(&windowClass);
}

inline HWND openFloorWindow(HINSTANCE instance, const char* className, const char* title, int show) {
  registerFloorClass(instance, className, floorWindowProc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
  HWND window = CreateWindowA(className, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 480, 240, nullptr,
                              nullptr, instance, nullptr);
  ShowWindow(window, show);
  UpdateWindow(window);
  return window;
}

// Dispatches every queued message; false once WM_QUIT came, with its exit code.
inline bool serveFloorMessages(int* exitCode) {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      *exitCode = static_cast<int>(message.wParam);
      return false;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return true;
}
