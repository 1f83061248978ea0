// The settings window "各種設定": its controls, labels, own message loop, folder browser and file-open dialog.
#include "settings/settings_window_win32.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>

#include <cstddef>

#include "app/dialog_win32.h"
#include "app/dpi_win32.h"
#include "app/main_window_win32.h"
#include "app/system_libraries_win32.h"
#include "engine/capture_loop.h"
#include "engine/recorder.h"
#include "settings/settings_window.h"
#include "ui/dpi_scale.h"

namespace {
const char kListFullText[] = "これ以上のアイテムは追加できません。";
const char kErrorCaption[] = "エラー";
// Four NUL-terminated strings; the literal's own terminator closes the list.
const char kProgramFilter[] = "プログラム(*.exe)\0*.exe\0プログラム(*.com)\0*.com\0";

// The size without the three members Windows 2000 added, which every version accepts.
constexpr DWORD kOpenFileNameBytes = 76;
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) == kOpenFileNameBytes);

HWND settingsWindow = nullptr;
// Rows in 96-DPI units; the window's DPI and the controls' and labels' font made for it.
int settingsRows[6];
int settingsDpi = kBaseDpi;
HFONT settingsFont = nullptr;
char folderPath[MAX_PATH];
char programPath[MAX_PATH];
BROWSEINFOA folderBrowse;
OPENFILENAMEA programOpen;

HWND control(int id) { return GetDlgItem(settingsWindow, id); }

int px(int value) { return scaleToDpi(value, settingsDpi); }

int selectedIndex(int listId) { return static_cast<int>(SendMessageA(control(listId), CB_GETCURSEL, 0, 0)); }

void setDroppedWidth(PathList list, int listId) {
  SendMessageA(control(listId), CB_SETDROPPEDWIDTH, static_cast<WPARAM>(px(droppedWidth(sharedSettings, list))), 0);
}

PathList pathListOf(int listId) { return listId == kIdFolderList ? PathList::SaveFolders : PathList::StopApps; }

void fillList(HWND list, int listId) {
  if (listId == kIdFolderList || listId == kIdProgramList) {
    char text[kSlotTextMax + 1];
    for (int slot = 0; slot < int(kSlotCount); ++slot) {
      if (slotIsEmpty(sharedSettings, pathListOf(listId), slot)) continue;
      slotText(sharedSettings, pathListOf(listId), slot, text);
      SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
  } else {
    int count = fixedListCount(listId, activeExtension);
    for (int i = 0; i < count; ++i)
      SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(fixedListEntry(listId, activeExtension, i)));
  }
  SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(initialSelection(sharedSettings, listId, activeExtension)), 0);
  if (listId == kIdFolderList || listId == kIdProgramList) setDroppedWidth(pathListOf(listId), listId);
}

// The client size, the six rows from its height in 96-DPI units and, once made, the controls at their places.
void placeSettingsControls(HWND window, bool created) {
  RECT client;
  GetClientRect(window, &client);
  dialogClientWidth = client.right;
  dialogClientHeight = client.bottom;
  computeSettingsRows(unscaleFromDpi(dialogClientHeight, settingsDpi), settingsRows);
  if (!created) return;
  for (const SettingsControlSpec& c : kSettingsControls)
    MoveWindow(control(c.id), px(c.x), px(settingsRows[c.row]), px(c.width), px(c.height), TRUE);
}

// uiFont's kind at the window's DPI, on every control; the old one goes once no control holds it.
void makeSettingsFont(bool redraw) {
  HFONT old = settingsFont;
  settingsFont = createUiFont(settingsDpi);
  for (const SettingsControlSpec& c : kSettingsControls) setControlFont(control(c.id), settingsFont, redraw);
  if (old) DeleteObject(old);
}

// WM_CREATE: the size at the window's DPI, the client size, the six rows, the ten controls filled and selected,
// the font on each.
void onCreate(HWND window) {
  settingsWindow = window;
  settingsDpi = windowDpi(window);
  sizeWindowForDpi(window, kSettingsWidth, kSettingsHeight, settingsDpi);
  placeSettingsControls(window, false);
  initCommonControls();
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE));
  for (const SettingsControlSpec& c : kSettingsControls) {
    DWORD style = WS_CHILD | WS_VISIBLE | (c.isButton ? BS_PUSHBUTTON : CBS_DROPDOWNLIST);
    if (c.isPathList) style |= CBS_NOINTEGRALHEIGHT;
    HWND child = CreateWindowExA(0, c.isButton ? "BUTTON" : "COMBOBOX", c.caption, style, px(c.x),
                                 px(settingsRows[c.row]), px(c.width), px(c.height), window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
    if (!c.isButton) fillList(child, c.id);
  }
  makeSettingsFont(false);
}

// WM_DPICHANGED: the window in the rectangle Windows suggests, the controls, their font and the dropped lists'
// widths at the new DPI.
void onDpiChanged(HWND window, WPARAM wParam, LPARAM lParam) {
  settingsDpi = takeDpiChange(window, wParam, lParam);
  placeSettingsControls(window, true);
  makeSettingsFont(true);
  setDroppedWidth(PathList::SaveFolders, kIdFolderList);
  setDroppedWidth(PathList::StopApps, kIdProgramList);
  InvalidateRect(window, nullptr, TRUE);
}

// WM_PAINT: the six grey labels in the controls' font.
void onPaint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  HGDIOBJ previous = SelectObject(dc, settingsFont);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(128, 128, 128));
  for (const SettingsLabel& label : kSettingsLabels)
    TextOutA(dc, px(label.x), px(settingsRows[label.row]), label.text, lstrlenA(label.text));
  SelectObject(dc, previous);
  EndPaint(window, &paint);
}

// A chosen path into the first empty slot and the list; a full list gets the box, owned by `boxOwner`.
void addToList(PathList list, int listId, const char* path, HWND boxOwner) {
  int slot = addChosenPath(sharedSettings, list, path);
  if (slot == kListFull) {
    MessageBoxA(boxOwner, kListFullText, kErrorCaption, MB_OK);
    return;
  }
  if (slot < 0) return;
  SendMessageA(control(listId), CB_INSERTSTRING, static_cast<WPARAM>(slot), reinterpret_cast<LPARAM>(path));
  SendMessageA(control(listId), CB_SETCURSEL, static_cast<WPARAM>(slot), 0);
  setDroppedWidth(list, listId);
}

void deleteFromList(PathList list, int listId) {
  int n = selectedIndex(listId);
  if (!deleteChosenEntry(sharedSettings, list, n)) return;
  SendMessageA(control(listId), CB_DELETESTRING, static_cast<WPARAM>(n), 0);
  SendMessageA(control(listId), CB_SETCURSEL, 0, 0);
  setDroppedWidth(list, listId);
}

void browseFolder() {
  LPITEMIDLIST items = shBrowseForFolderA(&folderBrowse);
  if (items && shGetPathFromIDListA(items, folderPath)) addToList(PathList::SaveFolders, kIdFolderList, folderPath,
                                                                  settingsWindow);
  coTaskMemFree(items);
}

void browseProgram() {
  programPath[0] = '\0';
  if (getOpenFileNameA(&programOpen)) addToList(PathList::StopApps, kIdProgramList, programPath, nullptr);
}

void deleteFolder() { deleteFromList(PathList::SaveFolders, kIdFolderList); }
void deleteProgram() { deleteFromList(PathList::StopApps, kIdProgramList); }

// The capture side's news (the device lost, a long absence) is served at every turn: the main window's status says
// so while this window is open.
bool takeMessage(uint32_t* taken) {
  serveBlocksBetweenMessages();
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return false;
  TranslateMessage(&message);
  DispatchMessageA(&message);
  *taken = message.message;
  return true;
}

void sleepOne() { Sleep(1); }

void prepareFolderBrowse() {
  folderBrowse = {};
  folderBrowse.hwndOwner = settingsWindow;
  folderBrowse.pidlRoot = nullptr;
  folderBrowse.pszDisplayName = folderPath;
  folderBrowse.lpszTitle = "フォルダの選択";
  folderBrowse.ulFlags = BIF_RETURNONLYFSDIRS;
}

void prepareProgramOpen() {
  programOpen = {};
  programOpen.lStructSize = kOpenFileNameBytes;
  programOpen.hwndOwner = settingsWindow;
  programOpen.lpstrFilter = kProgramFilter;
  programOpen.nFilterIndex = 0;
  programOpen.lpstrFile = programPath;
  programOpen.nMaxFile = sizeof programPath;
  programOpen.lpstrFileTitle = nullptr;
  programOpen.nMaxFileTitle = 128;
  programOpen.lpstrTitle = "プログラムの選択";
  programOpen.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  programOpen.lpstrDefExt = "exe";
}
}  // namespace

void openSettingsWindow(int showCommand) {
  // The settings afresh from setting.ini, and the window made over them.
  dialogBranch = kSettingsBranch;
  readSettings(sharedSettings, kSettingsBytes);
  // Placed for the system DPI; WM_CREATE sizes it again for its own where that differs.
  int x, y, dpi = systemDpi();
  settingsWindowOrigin(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), &x, &y, dpi);
  int width = scaleToDpi(kSettingsWidth, dpi), height = scaleToDpi(kSettingsHeight, dpi);
  placeInWorkArea(&x, &y, width, height);
  HWND window = CreateWindowExA(0, kDialogClass, "各種設定", kSettingsStyle, x, y, width, height, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  // The folder browser's and the file-open dialog's records, filled once for this opening.
  prepareFolderBrowse();
  prepareProgramOpen();
  // Shown over a disabled main window; its own loop serves the browsers and deletions until it is closed.
  ShowWindow(window, showCommand);
  UpdateWindow(window);
  EnableWindow(mainWindow, FALSE);
  runSettingsLoop({
      .takeMessage = takeMessage,
      .browseFolder = browseFolder,
      .browseProgram = browseProgram,
      .deleteFolder = deleteFolder,
      .deleteProgram = deleteProgram,
      .sleepOne = sleepOne,
  });
  // Closing stores every setting, the choices made in the window with them.
  writeSettings(sharedSettings, 0, kSettingsBytes);
  returnToMainWindow(window);
  settingsWindow = nullptr;
  DeleteObject(settingsFont);
  settingsFont = nullptr;
}

LRESULT settingsBranchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: onCreate(window); return 0;
    case WM_PAINT: onPaint(window); return 0;
    case WM_COMMAND:
      applySettingsCommand(sharedSettings, LOWORD(wParam), HIWORD(wParam), selectedIndex);
      return 0;
    case WM_DPICHANGED: onDpiChanged(window, wParam, lParam); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
  }
}
