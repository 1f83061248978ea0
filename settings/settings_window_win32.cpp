// The settings window: not built yet, so the request only stops and restarts capture.
#include "settings/settings_window_win32.h"

#include "app/dialog_win32.h"

void openSettingsWindow(int) {}

LRESULT settingsBranchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}
