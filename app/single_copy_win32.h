// One copy per folder, as start-up calls it in Win32.
#pragma once
#include <windows.h>

// Before anything touches setting.ini: false when another copy runs in the current directory (it has been
// brought to the front and the user told); this copy then ends.
bool claimCurrentFolder();
// Lets a later copy in the same folder find this copy's main window.
void publishMainWindow(HWND window);
