// The class "CDialog" of the two secondary windows: one window procedure, whose branch dialogBranch selects.
#pragma once
#include <windows.h>

#include <cstdint>

extern const char kDialogClass[];  // "CDialog"

// Set by the window being opened, before it is created.
extern uint8_t dialogBranch;
constexpr uint8_t kRecordingsBranch = 0;
constexpr uint8_t kSettingsBranch = 1;

// The client size of the secondary window, measured at its WM_CREATE (both branches use the same two).
extern int dialogClientWidth;
extern int dialogClientHeight;

// After a secondary window's loop has ended: the main window enabled and brought to the top. When the quit
// that ended the loop came from the main window's destruction, the window goes too and the capture loop
// gets a quit of its own.
void returnToMainWindow(HWND window);

// The two branches of the shared procedure.
LRESULT settingsBranchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT recordingsBranchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
