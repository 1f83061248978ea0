// The level meter's redraw from its own drawings of the empty and the full bar (see level_meter_win32.h).
// Wine's default theme redraws the whole bar per position change, some 10 ms of a core each time.
#include "app/level_meter_win32.h"

#include <vector>

#include "app/level_meter.h"

namespace {
const char kOriginalProc[] = "solmeto.meter.proc";

struct Drawings {
  HDC dc = nullptr;
  HBITMAP empty = nullptr, full = nullptr;
  int width = 0, height = 0, left = 0, right = 0, low = 0, high = 0;
  COLORREF highlight = 0, face = 0;
  bool usable = false;  // false: the control paints itself
  bool tried = false;
};
Drawings drawings;
// Made at the first paint after a position change: a meter that never moves (a quiet line, start-up) costs
// nothing extra.
bool moved = false;

WNDPROC original(HWND meter) { return reinterpret_cast<WNDPROC>(GetPropA(meter, kOriginalProc)); }

LRESULT callOriginal(HWND meter, UINT message, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcA(original(meter), meter, message, wParam, lParam);
}

void dropDrawings() {
  if (drawings.empty) DeleteObject(drawings.empty);
  if (drawings.full) DeleteObject(drawings.full);
  if (drawings.dc) DeleteDC(drawings.dc);
  drawings = Drawings();
}

// The control's own drawing at a value, into a bitmap of the client's size.
HBITMAP drawAt(HWND meter, HDC screen, int value, int width, int height) {
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  if (!bitmap) return nullptr;
  HGDIOBJ previous = SelectObject(drawings.dc, bitmap);
  callOriginal(meter, PBM_SETPOS, static_cast<WPARAM>(value), 0);
  callOriginal(meter, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(drawings.dc), PRF_CLIENT);
  SelectObject(drawings.dc, previous);
  return bitmap;
}

std::vector<uint32_t> row(HDC dc, HBITMAP bitmap, int width, int y) {
  std::vector<uint32_t> pixels(width);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  for (int x = 0; x < width; ++x) pixels[x] = GetPixel(dc, x, y);
  SelectObject(dc, previous);
  return pixels;
}

// The composed bar at a value: the full drawing up to the fill's end, the empty one after it.
void compose(HDC to, int value) {
  int end = meterFillEnd(value, drawings.low, drawings.high, drawings.left, drawings.right);
  HGDIOBJ previous = SelectObject(drawings.dc, drawings.full);
  BitBlt(to, 0, 0, end, drawings.height, drawings.dc, 0, 0, SRCCOPY);
  SelectObject(drawings.dc, drawings.empty);
  BitBlt(to, end, 0, drawings.width - end, drawings.height, drawings.dc, end, 0, SRCCOPY);
  SelectObject(drawings.dc, previous);
}

// Draws the bar empty and full, finds the fill's span, and keeps them only when a bar composed at a middle value
// is pixel for pixel the control's own. Hidden meanwhile, so the trial values never reach the screen.
void makeDrawings(HWND meter) {
  dropDrawings();
  drawings.tried = true;
  RECT client;
  GetClientRect(meter, &client);
  int width = client.right, height = client.bottom;
  if (width <= 0 || height <= 0) return;
  int value = static_cast<int>(callOriginal(meter, PBM_GETPOS, 0, 0));
  drawings.low = static_cast<int>(callOriginal(meter, PBM_GETRANGE, TRUE, 0));
  drawings.high = static_cast<int>(callOriginal(meter, PBM_GETRANGE, FALSE, 0));
  if (drawings.high <= drawings.low) return;
  HDC screen = GetDC(meter);
  drawings.dc = CreateCompatibleDC(screen);
  callOriginal(meter, WM_SETREDRAW, FALSE, 0);
  int middle = drawings.low + (drawings.high - drawings.low) * 5 / 11;
  drawings.empty = drawAt(meter, screen, drawings.low, width, height);
  drawings.full = drawAt(meter, screen, drawings.high, width, height);
  HBITMAP own = drawAt(meter, screen, middle, width, height);
  callOriginal(meter, PBM_SETPOS, static_cast<WPARAM>(value), 0);
  callOriginal(meter, WM_SETREDRAW, TRUE, 0);
  // Turning the redraw off validated the window: the paint under way would draw nothing.
  InvalidateRect(meter, nullptr, FALSE);
  drawings.width = width, drawings.height = height;
  drawings.highlight = GetSysColor(COLOR_HIGHLIGHT), drawings.face = GetSysColor(COLOR_3DFACE);
  bool same = false;
  if (drawings.empty && drawings.full && own &&
      meterFillSpan(row(drawings.dc, drawings.empty, width, height / 2).data(),
                    row(drawings.dc, drawings.full, width, height / 2).data(), width, &drawings.left,
                    &drawings.right)) {
    HDC composedDc = CreateCompatibleDC(screen);
    HBITMAP composed = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(composedDc, composed);
    compose(composedDc, middle);
    SelectObject(composedDc, previous);
    same = true;
    for (int y = 0; y < height && same; ++y)
      same = row(composedDc, composed, width, y) == row(composedDc, own, width, y);
    DeleteObject(composed);
    DeleteDC(composedDc);
  }
  if (own) DeleteObject(own);
  ReleaseDC(meter, screen);
  drawings.usable = same;
  if (!same) {
    dropDrawings();
    drawings.tried = true;
  }
}

bool drawingsFit(HWND meter) {
  RECT client;
  GetClientRect(meter, &client);
  return drawings.width == client.right && drawings.height == client.bottom &&
         drawings.highlight == GetSysColor(COLOR_HIGHLIGHT) && drawings.face == GetSysColor(COLOR_3DFACE);
}

LRESULT CALLBACK meterProc(HWND meter, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      if (wParam || !moved) break;
      if (!drawings.tried || (drawings.usable && !drawingsFit(meter))) makeDrawings(meter);
      if (!drawings.usable) break;
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(meter, &paint);
      compose(dc, static_cast<int>(callOriginal(meter, PBM_GETPOS, 0, 0)));
      EndPaint(meter, &paint);
      return 0;
    }
    case PBM_SETPOS:
    case PBM_DELTAPOS:
    case PBM_STEPIT:
      moved = true;
      break;
    case PBM_SETRANGE:
    case PBM_SETRANGE32:
    case WM_THEMECHANGED:
    case WM_SIZE:
      dropDrawings();
      break;
    case WM_NCDESTROY: {
      WNDPROC proc = original(meter);
      dropDrawings();
      SetWindowLongPtrA(meter, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
      RemovePropA(meter, kOriginalProc);
      return CallWindowProcA(proc, meter, message, wParam, lParam);
    }
  }
  return callOriginal(meter, message, wParam, lParam);
}
}  // namespace

bool levelMeterComposes() { return drawings.usable; }

void speedUpLevelMeter(HWND meter) {
  // A themed control needs uxtheme, so where the module is not loaded the meter is not themed.
  HMODULE uxtheme = GetModuleHandleA("uxtheme.dll");
  using GetWindowThemeFn = void*(WINAPI*)(HWND);
  auto getWindowTheme = uxtheme ? reinterpret_cast<GetWindowThemeFn>(
                                      reinterpret_cast<void*>(GetProcAddress(uxtheme, "GetWindowTheme")))
                                : nullptr;
  if (!meter || !getWindowTheme || !getWindowTheme(meter)) return;
  SetPropA(meter, kOriginalProc, reinterpret_cast<HANDLE>(GetWindowLongPtrA(meter, GWLP_WNDPROC)));
  SetWindowLongPtrA(meter, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(meterProc));
}
