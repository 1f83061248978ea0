// The main window's handles, shared with the parts of the Win32 shell that own message boxes or start programs.
#pragma once
#include <windows.h>

extern HWND mainWindow;
extern HWND nameBox;
extern HWND levelMeter;
extern HFONT uiFont;
