// The windows' DPI as Windows reports it (the per-monitor calls where they exist), the fonts made for it, and where
// a window so sized goes on the screen.
#pragma once
#include <windows.h>

// The DPI the window is shown at: GetDpiForWindow where Windows has it, else the system DPI.
int windowDpi(HWND window);
// The system DPI (LOGPIXELSY of the screen), the one every window has where the per-monitor calls are missing.
int systemDpi();
// The outer size at `dpi` of a window whose outer size at 96 DPI is width × height: its client area scaled, its
// frame as Windows draws it at that DPI (AdjustWindowRectExForDpi), or all of it scaled where that call is missing.
SIZE outerSizeForDpi(DWORD style, DWORD exStyle, int width, int height, int dpi);
// Gives the window that outer size for `dpi`, keeping its top left corner.
void sizeWindowForDpi(HWND window, int width, int height, int dpi);
// A window's origin, asked for at *x, *y, moved into the primary monitor's work area as far as width × height fits,
// its top-left corner inside it always.
void placeInWorkArea(int* x, int* y, int width, int height);
// WM_DPICHANGED: moves the window into the rectangle Windows suggests; gives the new DPI.
int takeDpiChange(HWND window, WPARAM wParam, LPARAM lParam);

// "ＭＳ ゴシック" at a height and width given for 96 DPI, at `dpi`: the buttons' and lists' font (fixed pitch)
// and the painted labels' (default pitch).
HFONT createUiFont(int dpi);
HFONT createLabelFont(int height, int width, int dpi);
// The font an edit box without a font of its own should have at `dpi`: none (the system font) at the system DPI,
// else the system font scaled, since the system font is made for the system DPI only.
HFONT createEditFont(int dpi);
// Width and height of `byteCount` bytes of `text` in `font`, in pixels.
SIZE textExtent(HFONT font, const char* text, int byteCount);
// Sends WM_SETFONT with `font` to the control (a null font: the system font again).
void setControlFont(HWND control, HFONT font, bool redraw);
