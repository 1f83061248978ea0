// Start-up and the main window: window classes, controls, painting, and the engine's hooks realised in Win32.
#include <windows.h>
#include <commctrl.h>


#include "app/dialog_win32.h"
#include "app/dpi_win32.h"
#include "app/level_meter_win32.h"
#include "app/main_layout.h"
#include "app/main_window_win32.h"
#include "app/single_copy_win32.h"
#include "app/system_libraries_win32.h"
#include "appcontrol/stop_apps.h"
#include "engine/block_queue.h"
#include "engine/capture_device_win32.h"
#include "engine/capture_loop.h"
#include "engine/engine.h"
#include "engine/paths_win32.h"
#include "engine/recorder.h"
#include "engine/writer.h"
#include "recordings/recordings_window_win32.h"
#include "settings/settings_window_win32.h"
#include "ui/dpi_scale.h"

HWND mainWindow = nullptr;
HWND nameBox = nullptr;
HWND levelMeter = nullptr;
HFONT uiFont = nullptr;
const char kDialogClass[] = "CDialog";
uint8_t dialogBranch = kRecordingsBranch;
int dialogClientWidth = 0;
int dialogClientHeight = 0;

namespace {
const char kMainClass[] = "ソルメト";
int layoutRows[7];
// The name box as it was when the window went away: a recording finished at shutdown still gets its name.
char nameAtClose[260];
bool nameBoxGone = false;

struct ButtonSpec {
  const char* text;
  int id, x, row, width;
};
const ButtonSpec kButtons[] = {
    {"手動録音開始", kIdManual, 176, 0, 120},      {"自動録音", kIdAuto, 306, 0, 80},
    {"録音中止", kIdStop, 396, 0, 80},             {"レベル減少", kIdThresholdDown10, 16, 3, 90},
    {"減少微調整", kIdThresholdDown1, 116, 3, 90}, {"増加微調整", kIdThresholdUp1, 286, 3, 90},
    {"レベル増加", kIdThresholdUp10, 386, 3, 90},  {"消去", kIdClearName, 426, 5, 50},
    {"記録操作", kIdRecordings, 336, 6, 80},        {"設定", kIdSettings, 426, 6, 50},
};

// The window's DPI and what was made for it: the rows in 96-DPI units, the labels' fonts, the status line's
// rectangle. Made at WM_CREATE and again at each DPI change, never in a paint.
int mainDpi = kBaseDpi;
HFONT statusFont = nullptr;
HFONT arrowFont = nullptr;
HFONT captionFont = nullptr;
HFONT nameBoxFont = nullptr;
RECT statusRect = {};
// The threshold and status the window was last asked to repaint with.
MainShown mainShown = {};

int px(int value) { return scaleToDpi(value, mainDpi); }

void drawLabel(HDC dc, int x, int y, int textRed, int textGreen, int textBlue, int backRed, int backGreen,
               int backBlue, int opaque, const char* text, int byteCount, HFONT font) {
  HGDIOBJ previous = SelectObject(dc, font);
  if (opaque) {
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(backRed & 0xFF, backGreen & 0xFF, backBlue & 0xFF));
  } else {
    SetBkMode(dc, TRANSPARENT);
  }
  SetTextColor(dc, RGB(textRed & 0xFF, textGreen & 0xFF, textBlue & 0xFF));
  TextOutA(dc, x, y, text, byteCount);
  SelectObject(dc, previous);
}

void deleteFont(HFONT* font) {
  if (*font) DeleteObject(*font);
  *font = nullptr;
}

// The fonts at the window's DPI, set on the controls; the old ones go once no control holds them.
void makeMainFonts(HWND window, bool redraw) {
  HFONT oldUi = uiFont, oldNameBox = nameBoxFont;
  uiFont = createUiFont(mainDpi);
  nameBoxFont = createEditFont(mainDpi);
  for (const ButtonSpec& b : kButtons) setControlFont(GetDlgItem(window, b.id), uiFont, redraw);
  if (nameBoxFont || oldNameBox) setControlFont(nameBox, nameBoxFont, redraw);
  if (oldUi) DeleteObject(oldUi);
  if (oldNameBox) DeleteObject(oldNameBox);
  deleteFont(&statusFont);
  deleteFont(&arrowFont);
  deleteFont(&captionFont);
  statusFont = createLabelFont(24, 10, mainDpi);
  arrowFont = createLabelFont(16, 14, mainDpi);
  captionFont = createLabelFont(16, 8, mainDpi);
  // A few pixels more than the twelve cells: what a glyph draws beyond its cell is repainted with it.
  SIZE cells = textExtent(statusFont, kStatusText, 12);
  int x = px(18), y = px(layoutRows[0]);
  statusRect = {x - px(2), y - px(2), x + cells.cx + px(4), y + cells.cy + px(2)};
}

// The rows from the client height in 96-DPI units, and every control at its place at the window's DPI.
void placeMainControls(HWND window, bool created) {
  RECT client;
  GetClientRect(window, &client);
  computeLayoutRows(unscaleFromDpi(client.bottom, mainDpi), layoutRows);
  if (!created) return;
  for (const ButtonSpec& b : kButtons)
    MoveWindow(GetDlgItem(window, b.id), px(b.x), px(layoutRows[b.row]), px(b.width), px(24), TRUE);
  MoveWindow(nameBox, px(16), px(layoutRows[5]), px(400), px(25), TRUE);
  MoveWindow(levelMeter, px(16), px(layoutRows[2]), px(460), px(16), TRUE);
}

// WM_CREATE: the window's size and layout rows at its DPI, the ten buttons, the name box, the level meter and the
// fonts.
void onCreate(HWND window) {
  mainDpi = windowDpi(window);
  sizeWindowForDpi(window, kMainWidth, kMainHeight, mainDpi);
  placeMainControls(window, false);
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE));
  for (const ButtonSpec& b : kButtons)
    CreateWindowExA(0, "BUTTON", b.text, WS_CHILD | WS_VISIBLE, px(b.x), px(layoutRows[b.row]), px(b.width), px(24),
                    window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)), instance, nullptr);
  initCommonControls();
  nameBox = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, px(16),
                            px(layoutRows[5]), px(400), px(25), window,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdNameBox)), instance, nullptr);
  levelMeter = CreateWindowExA(0, "msctls_progress32", "", WS_CHILD | WS_VISIBLE | PBS_SMOOTH, px(16),
                               px(layoutRows[2]), px(460), px(16), window, nullptr, instance, nullptr);
  SendMessageA(levelMeter, PBM_SETRANGE, 0, MAKELPARAM(0, 128));
  SendMessageA(levelMeter, PBM_SETSTEP, 1, 0);
  speedUpLevelMeter(levelMeter);
  makeMainFonts(window, false);
  mainShown = {recorder.threshold, recorder.statusSlot, recorder.statusColour};
}

// WM_DPICHANGED: the window in the rectangle Windows suggests, the layout and the fonts at the new DPI.
void onDpiChanged(HWND window, WPARAM wParam, LPARAM lParam) {
  mainDpi = takeDpiChange(window, wParam, lParam);
  placeMainControls(window, true);
  makeMainFonts(window, true);
  InvalidateRect(window, nullptr, TRUE);
}

// WM_PAINT: the threshold bar, the status line and the two grey texts.
void onPaint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  int t = thresholdBarWidth(recorder.threshold);
  int top = px(layoutRows[1]), bottom = px(layoutRows[1] + 4);
  // The default pen is one pixel wide; at a higher DPI the frame keeps its share of the bar.
  HPEN framePen = px(1) > 1 ? CreatePen(PS_INSIDEFRAME, px(1), RGB(0, 0, 0)) : nullptr;
  HGDIOBJ previousPen = framePen ? SelectObject(dc, framePen) : nullptr;
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ previous = SelectObject(dc, red);
  Rectangle(dc, px(18), top, px(18 + t), bottom);
  SelectObject(dc, previous);
  DeleteObject(red);
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  previous = SelectObject(dc, green);
  Rectangle(dc, px(18 + t), top, px(475), bottom);
  SelectObject(dc, previous);
  DeleteObject(green);
  if (framePen) {
    SelectObject(dc, previousPen);
    DeleteObject(framePen);
  }
  drawLabel(dc, px(18), px(layoutRows[0]), recorder.statusColour, recorder.statusColour, 0, 255, 0, 0, 1,
            kStatusText + recorder.statusSlot, 12, statusFont);
  drawLabel(dc, px(210), px(layoutRows[3]), 160, 160, 160, 0, 0, 0, 0, "<===>", 5, arrowFont);
  static const char kNameCaption[] = "通話記録のファイル名入力欄（録音中に入力）";
  drawLabel(dc, px(16), px(layoutRows[4]), 160, 160, 160, 0, 0, 0, 0, kNameCaption, sizeof kNameCaption - 1,
            captionFont);
  EndPaint(window, &paint);
}

void onDestroy() {
  GetWindowTextA(nameBox, nameAtClose, sizeof nameAtClose);
  nameBoxGone = true;
  deleteFont(&statusFont);
  deleteFont(&arrowFont);
  deleteFont(&captionFont);
  deleteFont(&nameBoxFont);
  PostQuitMessage(0);
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: onCreate(window); return 0;
    case WM_PAINT: onPaint(window); return 0;
    case WM_COMMAND:
      if (applyMainCommand(LOWORD(wParam))) SetWindowTextA(nameBox, "");
      return 0;
    case WM_DPICHANGED: onDpiChanged(window, wParam, lParam); return 0;
    case WM_DESTROY: onDestroy(); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
  }
}

// The secondary windows share one procedure; the window being opened has set the branch.
LRESULT CALLBACK dialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Enabled before the window goes, as a modal dialog's owner is: Windows gives the activation to another
  // window when the active one is destroyed, and passes over a disabled one (then to another program).
  if (message == WM_CLOSE) EnableWindow(mainWindow, TRUE);
  if (dialogBranch == kSettingsBranch) return settingsBranchProc(window, message, wParam, lParam);
  return recordingsBranchProc(window, message, wParam, lParam);
}

// Engine hooks.
// A blink repaints the status line only, a threshold change the bar only.
void invalidateMainWindow() {
  unsigned parts = mainRepaintParts(&mainShown);
  if (parts & kRepaintAll) {
    InvalidateRect(mainWindow, nullptr, FALSE);
    return;
  }
  if (parts & kRepaintStatus) InvalidateRect(mainWindow, &statusRect, FALSE);
  if (parts & kRepaintBar) {
    RECT bar = {px(18), px(layoutRows[1]), px(475), px(layoutRows[1] + 4)};
    InvalidateRect(mainWindow, &bar, FALSE);
  }
}
void setLevelMeter(int32_t value) { SendMessageA(levelMeter, PBM_SETPOS, static_cast<WPARAM>(value), 0); }
void clearNameBox() { SetWindowTextA(nameBox, ""); }
void readNameBox(char* text, int capacity) {
  text[0] = '\0';
  if (nameBoxGone) {
    lstrcpynA(text, nameAtClose, capacity);
    return;
  }
  GetWindowTextA(nameBox, text, capacity);
}
void showNameBox(const char* text) {
  if (!nameBoxGone) SetWindowTextA(nameBox, text);
}
// Dragging the window or holding its system menu open runs a modal loop inside DispatchMessageA, for as
// long as the user holds it. The queue keeps the line meanwhile; this timer, which that loop dispatches, serves it
// so the meter, the status and the files go on. It exists only during a dispatch or one of the engine's message
// boxes, so an ordinary turn never sees it.
const UINT_PTR kDispatchTimerId = 1;
const UINT kDispatchTimerMs = 100;

void CALLBACK serveBlocksTimer(HWND, UINT, UINT_PTR, DWORD) { serveBlocksDuringDispatch(); }

bool dispatchTimerArmed = false;
// Arms the timer unless an outer dispatch already has; true when this call armed it.
bool armDispatchTimer() {
  if (dispatchTimerArmed) return false;
  dispatchTimerArmed = SetTimer(mainWindow, kDispatchTimerId, kDispatchTimerMs, serveBlocksTimer) != 0;
  return dispatchTimerArmed;
}
void disarmDispatchTimer(bool armedHere) {
  if (!armedHere) return;
  KillTimer(mainWindow, kDispatchTimerId);
  dispatchTimerArmed = false;
}

// A box's modal loop dispatches the timer too; the capture loop decides whether blocks may be served there.
int messageBox(bool ownedByMainWindow, const char* text, const char* caption, unsigned flags) {
  HWND owner = ownedByMainWindow && IsWindow(mainWindow) ? mainWindow : nullptr;
  bool armed = armDispatchTimer();
  int answer = MessageBoxA(owner, text, caption, flags);
  disarmDispatchTimer(armed);
  return answer;
}
// Capture goes on while the recordings window is open: the timer lives as long as it does, so that a window
// dragged or a box of its own serves the blocks too (its loop serves them at every turn as well).
void openRecordingsWindowServingBlocks(int showCommand) {
  bool armed = armDispatchTimer();
  openRecordingsWindow(showCommand);
  disarmDispatchTimer(armed);
}

void localTime(LocalTime* now) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  *now = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

bool takeMessage(LoopMessage* record) {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return false;
  TranslateMessage(&message);
  bool armed = armDispatchTimer();
  DispatchMessageA(&message);
  disarmDispatchTimer(armed);
  *record = {message.message, message.wParam};
  return true;
}

const CapturePlatform kCapturePlatform = {
    .openCaptureDevice = openCaptureDevice,
    .setUpCaptureBuffer = setUpCaptureBuffer,
    .startCapture = startCapture,
    .releaseCapture = releaseCapture,
    .waitForHalf = waitForHalf,
    .readPosition = readPosition,
    .readClock = readClock,
    .captureLost = captureLost,
    .lock = lockCaptureBuffer,
    .unlock = unlockCaptureBuffer,
    .pause = pauseCapture,
};
const LoopPlatform kLoopPlatform = {
    .takeMessage = takeMessage,
    .waitForWork = waitForWork,
    .startCaptureThread = startCaptureThread,
    .endCaptureThread = endCaptureThread,
    .openRecordingsWindow = openRecordingsWindowServingBlocks,
    .openSettingsWindow = openSettingsWindow,
    .fullPathOf = fullPathOf,
    .temporaryFolder = temporaryFolder,
    .programFile = programFile,
};

void installHooks() {
  // The block processing reads the half the queue hands over; only the capture thread touches the device.
  wireEngine({
      .lock = lockEntryInHand,
      .unlock = unlockEntryInHand,
      .invalidateMainWindow = invalidateMainWindow,
      .setLevelMeter = setLevelMeter,
      .clearNameBox = clearNameBox,
      .readNameBox = readNameBox,
      .showNameBox = showNameBox,
      .messageBox = messageBox,
      .localTime = localTime,
  });
}
}  // namespace

// Closed from outside while disabled (a WM_CLOSE to every window of the process), the main window's quit
// ended the secondary window's loop instead of the capture loop's.
void returnToMainWindow(HWND window) {
  EnableWindow(mainWindow, TRUE);
  BringWindowToTop(mainWindow);
  if (!IsWindow(mainWindow)) {
    if (IsWindow(window)) DestroyWindow(window);
    PostQuitMessage(0);
  }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  // A dsound.dll or comctl32.dll beside a downloaded program would otherwise be taken for the system's.
  restrictLibrarySearch();
  // A second copy in the same folder would capture the same line and store its threshold over the first's.
  if (!claimCurrentFolder()) return 0;
  HICON icon = LoadIconA(instance, MAKEINTRESOURCEA(101));
  WNDCLASSEXA mainClass = {};
  mainClass.cbSize = sizeof mainClass;
  mainClass.style = 0;
  mainClass.lpfnWndProc = mainWindowProc;
  mainClass.hInstance = instance;
  mainClass.hIcon = icon;
  mainClass.hIconSm = icon;
  mainClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  mainClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  mainClass.lpszClassName = kMainClass;
  if (!RegisterClassExA(&mainClass)) return 0;

  WNDCLASSEXA dialogClass = {};
  dialogClass.cbSize = sizeof dialogClass;
  dialogClass.style = CS_HREDRAW | CS_VREDRAW;
  dialogClass.lpfnWndProc = dialogWindowProc;
  dialogClass.hInstance = instance;
  dialogClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  dialogClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  dialogClass.lpszClassName = kDialogClass;
  RegisterClassExA(&dialogClass);

  // Centred for the system DPI; WM_CREATE sizes it again for its own where that differs.
  int x, y, dpi = systemDpi();
  mainWindowOrigin(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), &x, &y, dpi);
  installHooks();
  // The whole-window invalidate of each status blink would repaint every child control with the window (Wine and
  // Windows both include children unless the parent clips them); the paint draws nowhere a child sits, so clipping
  // them changes no pixel and leaves the children to repaint only when they change.
  mainWindow = CreateWindowExA(0, kMainClass, "ソルメト", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, x,
                               y, scaleToDpi(kMainWidth, dpi), scaleToDpi(kMainHeight, dpi), nullptr, nullptr, instance,
                               nullptr);
  ShowWindow(mainWindow, showCommand);
  UpdateWindow(mainWindow);
  publishMainWindow(mainWindow);

  runCaptureLoop(kCapturePlatform, kLoopPlatform, showCommand);
  DeleteObject(uiFont);
  releaseCom();
  return static_cast<int>(lastMessage.wParam);
}
