// The DPI of a window from the per-monitor calls of Windows 10 1607 on, found at run time, else the system DPI;
// the fonts and the placement that follow from it.
#include "app/dpi_win32.h"

#include "ui/dpi_scale.h"
#include "ui/work_area.h"

namespace {
// Finds the DPI a window is shown at and makes sizes and fonts to match. Callers get a DPI from
// windowDpi or takeDpiChange and pass it on to the size and font functions, which take lengths
// given for 96 DPI. The only state kept is the two user32 entry points, each looked up once. The
// fonts returned belong to the caller, who has to delete them.
const char kFontFace[] = "ＭＳ ゴシック";

using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiCall = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

void* user32Call(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), name));
}

// user32 is loaded before the program's own code runs; Vista to 8.1 lack the call.
GetDpiForWindowCall getDpiForWindow() {
  // Looked up at the first call only; a null result is remembered as well, so callers test it each
  // time.
  static GetDpiForWindowCall call = reinterpret_cast<GetDpiForWindowCall>(user32Call("GetDpiForWindow"));
  return call;
}

AdjustWindowRectExForDpiCall adjustWindowRectExForDpi() {
  static AdjustWindowRectExForDpiCall call =
      reinterpret_cast<AdjustWindowRectExForDpiCall>(user32Call("AdjustWindowRectExForDpi"));
  return call;
}

HFONT createGothic(int height, int width, DWORD pitch, int dpi) {
  return CreateFontA(scaleToDpi(height, dpi), scaleToDpi(width, dpi), 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                     SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, pitch, kFontFace);
}
}  // namespace

int systemDpi() {
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return usableDpi(dpi);
}

int windowDpi(HWND window) {
  GetDpiForWindowCall call = getDpiForWindow();
  // GetDpiForWindow gives 0 for an invalid window, which then takes the system DPI just as a
  // missing call does.
  int dpi = call ? static_cast<int>(call(window)) : 0;
  return dpi ? usableDpi(dpi) : systemDpi();
}

SIZE outerSizeForDpi(DWORD style, DWORD exStyle, int width, int height, int dpi) {
  RECT at96 = {0, 0, 0, 0}, atDpi = {0, 0, 0, 0};
  AdjustWindowRectExForDpiCall adjust = adjustWindowRectExForDpi();
  if (adjust) {
    // Adjusting an empty rectangle leaves the frame alone: left and top go negative, so right -
    // left is both side borders together. Without the call both frames stay 0.
    adjust(&at96, style, FALSE, exStyle, kBaseDpi);
    adjust(&atDpi, style, FALSE, exStyle, dpi);
  }
  return {outerSizeAtDpi(width, at96.right - at96.left, atDpi.right - atDpi.left, dpi),
          outerSizeAtDpi(height, at96.bottom - at96.top, atDpi.bottom - atDpi.top, dpi)};
}

void sizeWindowForDpi(HWND window, int width, int height, int dpi) {
  RECT outer;
  GetWindowRect(window, &outer);
  // Computed from the 96-DPI size, not from the window's present one, so repeated calls don't add
  // up.
  SIZE size = outerSizeForDpi(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)),
                              static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)), width, height, dpi);
  int w = size.cx, h = size.cy;
  if (outer.right - outer.left == w && outer.bottom - outer.top == h) return;
  SetWindowPos(window, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void placeInWorkArea(int* x, int* y, int width, int height) {
  RECT work;
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) return;
  *x = originInWorkArea(*x, width, work.left, work.right);
  *y = originInWorkArea(*y, height, work.top, work.bottom);
}

int takeDpiChange(HWND window, WPARAM wParam, LPARAM lParam) {
  const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
  if (suggested)
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  return usableDpi(HIWORD(wParam));
}

// Width 0 lets GDI choose the width that suits the height.
HFONT createUiFont(int dpi) { return createGothic(16, 0, FIXED_PITCH, dpi); }

HFONT createLabelFont(int height, int width, int dpi) { return createGothic(height, width, DEFAULT_PITCH, dpi); }

HFONT createEditFont(int dpi) {
  int system = systemDpi();
  // Null also stands for a failure below; passed to setControlFont, either one means the system
  // font.
  if (dpi == system) return nullptr;
  LOGFONTA font;
  if (!GetObjectA(GetStockObject(SYSTEM_FONT), sizeof font, &font)) return nullptr;
  // The stock font is already at the system DPI, so the ratio is dpi / system, not dpi / 96:
  // height 20 at system 120 becomes 24 at 144.
  font.lfHeight = MulDiv(font.lfHeight, dpi, system);
  font.lfWidth = MulDiv(font.lfWidth, dpi, system);
  return CreateFontIndirectA(&font);
}

SIZE textExtent(HFONT font, const char* text, int byteCount) {
  SIZE size = {0, 0};
  HDC screen = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(screen, font);
  GetTextExtentPoint32A(screen, text, byteCount, &size);
  // The caller's font has to leave the DC before it can be deleted.
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  return size;
}

// The control doesn't own the font: it must outlive its use there.
void setControlFont(HWND control, HFONT font, bool redraw) {
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw ? TRUE : FALSE);
}
