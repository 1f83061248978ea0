// Probe of the level meter's control: a window like the main window with a progress bar like its meter, that
// times position changes (a speech-like run of levels) and reads back the bar end drawn at each level.
// usage: meterprobe.exe time VARIANT ROUNDS | positions VARIANT; writes meterprobe.txt in the current folder.
// VARIANT: smooth (as the recorder creates it), plain (without PBS_SMOOTH), pixels (range 0..458, one step a
// pixel, the level scaled to it), unthemed (no theme class).
#include <windows.h>
#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "floor_window.h"

namespace {
void pump() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

// Columns of the middle row that differ from the empty bar: the drawn fill's right end.
int drawnEnd(HWND meter, const COLORREF* empty, int width, int y) {
  HDC dc = GetDC(meter);
  int end = 0;
  for (int x = 0; x < width; ++x)
    if (GetPixel(dc, x, y) != empty[x]) end = x + 1;
  ReleaseDC(meter, dc);
  return end;
}

double cpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto s = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7; };
  return s(kernel) + s(user);
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  if (__argc < 3) return 2;
  const char* mode = __argv[1];
  const char* variant = __argv[2];
  int rounds = __argc > 3 ? atoi(__argv[3]) : 1;
  registerFloorClass(instance, "meterprobe", floorWindowProc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HWND window = CreateWindowA("meterprobe", "meter probe", WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, 0, 0, 500,
                              240, nullptr, nullptr, instance, nullptr);
  InitCommonControls();
  DWORD style = WS_CHILD | WS_VISIBLE | (strcmp(variant, "plain") ? PBS_SMOOTH : 0);
  HWND meter = CreateWindowExA(0, "msctls_progress32", "", style, 16, 55, 460, 16, window, nullptr, instance, nullptr);
  if (!strcmp(variant, "unthemed")) SetWindowTheme(meter, L" ", L" ");
  bool pixels = !strcmp(variant, "pixels");
  int high = pixels ? 458 : 128;
  SendMessageA(meter, PBM_SETRANGE32, 0, high);
  SendMessageA(meter, PBM_SETSTEP, 1, 0);
  auto at = [&](int level) { return pixels ? MulDiv(level, high, 128) : level; };
  ShowWindow(window, show);
  UpdateWindow(window);
  pump();
  Sleep(500);
  pump();

  FILE* out = fopen("meterprobe.txt", "w");
  RECT client;
  GetClientRect(meter, &client);
  HTHEME theme = GetWindowTheme(meter);
  fprintf(out, "client %ld x %ld, theme %s\n", client.right, client.bottom, theme ? "yes" : "no");
  if (theme) {
    int chunk = -1, space = -1;
    HRESULT a = GetThemeInt(theme, 0, 0, TMT_PROGRESSCHUNKSIZE, &chunk);
    HRESULT b = GetThemeInt(theme, 0, 0, TMT_PROGRESSSPACESIZE, &space);
    RECT content;
    GetThemeBackgroundContentRect(theme, nullptr, PP_BAR, 0, &client, &content);
    fprintf(out, "chunk %d (%lx) space %d (%lx) content %ld..%ld x %ld..%ld\n", chunk, a, space, b, content.left,
            content.right, content.top, content.bottom);
  }
  if (!strcmp(mode, "compose")) {
    // The control's own drawing at each level against the empty and the full bar put side by side at the end.
    int w = client.right, h = client.bottom;
    auto grab = [&](COLORREF* to) {
      HDC dc = GetDC(meter);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) to[y * w + x] = GetPixel(dc, x, y);
      ReleaseDC(meter, dc);
    };
    static COLORREF empty[460 * 16], full[460 * 16], now[460 * 16];
    grab(empty);
    SendMessageA(meter, PBM_SETPOS, 128, 0);
    pump();
    grab(full);
    int worst = 0;
    for (int level = 0; level <= 128; ++level) {
      SendMessageA(meter, PBM_SETPOS, level, 0);
      pump();
      grab(now);
      int end = 1 + MulDiv(level, w - 2, 128);
      int differ = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          COLORREF want = (x < end && x < w - 1) ? full[y * w + x] : empty[y * w + x];
          if (level == 0 || x >= w - 1) want = empty[y * w + x];
          if (want != now[y * w + x]) ++differ;
        }
      if (differ > worst) worst = differ;
      fprintf(out, "%d end %d differ %d\n", level, end, differ);
    }
    fprintf(out, "worst %d\n", worst);
  } else if (!strcmp(mode, "positions")) {
    COLORREF empty[460];
    HDC dc = GetDC(meter);
    int y = client.bottom / 2;
    for (int x = 0; x < client.right; ++x) empty[x] = GetPixel(dc, x, y);
    ReleaseDC(meter, dc);
    for (int level = 0; level <= 128; ++level) {
      SendMessageA(meter, PBM_SETPOS, at(level), 0);
      pump();
      fprintf(out, "%d %d\n", level, drawnEnd(meter, empty, client.right, y));
    }
  } else {
    // A block's peak as speech gives it: rising and falling by a few to tens of steps.
    static const int kLevels[] = {0, 12, 37, 61, 48, 55, 90, 72, 30, 8, 0, 25, 66, 83, 79, 40, 44, 18, 3, 0};
    int n = sizeof kLevels / sizeof kLevels[0];
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    double cpu = cpuSeconds();
    QueryPerformanceCounter(&start);
    for (int r = 0; r < rounds; ++r)
      for (int i = 0; i < n; ++i) {
        SendMessageA(meter, PBM_SETPOS, at(kLevels[i]), 0);
        pump();
      }
    QueryPerformanceCounter(&end);
    cpu = cpuSeconds() - cpu;
    double wall = double(end.QuadPart - start.QuadPart) / frequency.QuadPart;
    fprintf(out, "updates %d wall %.3f ms cpu %.3f ms (per update)\n", rounds * n, 1000 * wall / (rounds * n),
            1000 * cpu / (rounds * n));
  }
  fclose(out);
  DestroyWindow(window);
  pump();
  return 0;
}
