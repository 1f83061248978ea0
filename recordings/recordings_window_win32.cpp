// The recordings window: not built yet, so the request only stops and restarts capture.
#include "recordings/recordings_window_win32.h"

#include "app/dialog_win32.h"

void openRecordingsWindow(int) {}

LRESULT recordingsBranchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}
