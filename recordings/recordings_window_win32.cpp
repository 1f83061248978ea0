// The recordings window "記録操作": opening, controls, list fills, rename, delete, painting, its loop and closing.
#include "recordings/recordings_window_win32.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/dialog_win32.h"
#include "app/dpi_win32.h"
#include "app/main_window_win32.h"
#include "app/system_libraries_win32.h"
#include "engine/capture_loop.h"
#include "engine/file_ops.h"
#include "engine/recorder.h"
#include "engine/sjis.h"
#include "engine/writer.h"
#include "recordings/playback.h"
#include "recordings/playback_win32.h"
#include "recordings/recordings_list.h"
#include "settings/settings_file.h"
#include "ui/dpi_scale.h"

namespace {
const char kCaption[] = "記録操作";
const char kEditLabel[] = "選択ファイルの名前の修正と削除";
const char kPlaybackLabel[] = "選択ファイルの再生（マウスでクリックした位置から再生可能）";
// The first 1325 bytes: the scalar fields, the save folders and one byte more.
constexpr uint32_t kSettingsBytesRead = 1325;

// Kept from one opening to the next; each opening reads it again.
SettingsRecord recordingsSettings = {};
char listFolder[kSlotTextMax + 1];
HWND recordingsWindow = nullptr;
HWND renameBox = nullptr;
HWND recordingsList = nullptr;
// Rows in 96-DPI units; the window's DPI and the fonts made for it.
RecordingsRows rows = {};
int recordingsDpi = kBaseDpi;
HFONT recordingsFont = nullptr;
HFONT renameBoxFont = nullptr;
int longestListed = 0;
int32_t renameRequested = 0;
int32_t deleteRequested = 0;
int32_t selectionChanged = 0;

int px(int value) { return scaleToDpi(value, recordingsDpi); }

HWND createControl(HWND parent, const char* cls, const char* text, DWORD style, int id, int x, int y, int width,
                   int height) {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parent, GWLP_HINSTANCE));
  return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, px(x), px(y), px(width), px(height), parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

// The item's text, or false when it has none or it would not fit.
bool listItemText(int index, char* text) {
  LRESULT length = SendMessageA(recordingsList, CB_GETLBTEXTLEN, index, 0);
  if (index < 0 || length < 0 || length >= static_cast<LRESULT>(kRecordingPathBytes)) return false;
  return SendMessageA(recordingsList, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text)) != CB_ERR;
}

// Calls visit(name, kind) for each recording of either kind in listFolder, its name without the extension; false when
// the folder could not be searched or holds none.
template <typename Visit>
bool forEachRecording(Visit visit) {
  char pattern[kRecordingPathBytes];
  if (!recordingPath(pattern, listFolder, "*", "")) return false;
  struct Walk {
    Visit& visit;
    bool any;
  } walk = {visit, false};
  bool searched = forEachFileMatching(
      pattern,
      [](const char* fileName, void* context) {
        Walk& w = *static_cast<Walk*>(context);
        size_t nameBytes;
        int kind = recordingKind(fileName, &nameBytes);
        if (kind < 0) return;
        char name[MAX_PATH];
        if (!copyText(name, sizeof name, fileName)) return;
        name[nameBytes] = '\0';
        w.visit(static_cast<const char*>(name), kind);
        w.any = true;
      },
      &walk);
  return searched && walk.any;
}

// The drop-down as wide as the longest listed name needs at the window's DPI.
void setDroppedWidth(int longest) {
  longestListed = longest;
  SendMessageA(recordingsList, CB_SETDROPPEDWIDTH, px(droppedWidth(longest)), 0);
}

// Adds the item; its data says which file it stands for. Returns the length of its text.
int addItem(const ListedRecording& recording) {
  std::string text = listText(recording);
  LRESULT index = SendMessageA(recordingsList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (index >= 0) SendMessageA(recordingsList, CB_SETITEMDATA, index, itemData(recording.kind, recording.extensionShown));
  return static_cast<int>(text.size());
}

// The item that lists `name` of `kind` with the extension shown or not, or -1. The platform's exact search ignores
// letter case, as the file system does; it starts after the index given and comes round to the first match.
int findItem(const char* name, int kind, bool extensionShown) {
  std::string text = listText({name, kind, extensionShown});
  LPARAM wanted = reinterpret_cast<LPARAM>(text.c_str());
  int first = static_cast<int>(SendMessageA(recordingsList, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), wanted));
  for (int at = first; at >= 0;) {
    intptr_t data = SendMessageA(recordingsList, CB_GETITEMDATA, at, 0);
    if (itemKind(data) == kind && itemShowsExtension(data) == extensionShown) return at;
    at = static_cast<int>(SendMessageA(recordingsList, CB_FINDSTRINGEXACT, at, wanted));
    if (at == first) break;
  }
  return -1;
}
int findItem(const char* name, int kind) {
  int at = findItem(name, kind, false);
  return at >= 0 ? at : findItem(name, kind, true);
}

// The recording of item `index` into selectedName and selectedKind; false when there is none.
bool selectItem(int index) {
  if (!listItemText(index, selectedName)) return false;
  intptr_t data = SendMessageA(recordingsList, CB_GETITEMDATA, index, 0);
  selectedKind = itemKind(data);
  if (itemShowsExtension(data)) selectedName[strlen(selectedName) - strlen(kRecordingExtensions[selectedKind])] = '\0';
  return true;
}

// Refills the (empty) list from listFolder and selects by the rule (ByName: `name` of `kind`). Nothing found:
// selection, selectedName, the rename box and the drop-down width stay as they were.
void fillRecordingsList(FillRule rule, int deletedIndex = -1, const char* name = "", int kind = 0) {
  std::vector<ListedRecording> listed;
  bool found = forEachRecording([&](const char* recording, int recordingKind) {
    listed.push_back({recording, recordingKind, false});
  });
  if (!found) return;
  markSharedNames(listed);
  int longest = 0;
  for (const ListedRecording& recording : listed) longest = std::max(longest, addItem(recording));

  int count = static_cast<int>(SendMessageA(recordingsList, CB_GETCOUNT, 0, 0));
  int byName = rule == FillRule::ByName ? findItem(name, kind) : -1;
  int index = fillSelection(rule, count, deletedIndex, byName);
  SendMessageA(recordingsList, CB_SETCURSEL, index, 0);
  // No item matched the typed name (the move was refused or altered): nothing is selected and no stale name
  // is left for rename, delete or play to act on; the rename box keeps what was typed.
  if (!selectItem(index)) selectedName[0] = '\0';
  else SetWindowTextA(renameBox, selectedName);
  setDroppedWidth(longest);
}

// The selected item into selectedName; false when nothing is selected.
bool takeSelection(int* index) {
  *index = static_cast<int>(SendMessageA(recordingsList, CB_GETCURSEL, 0, 0));
  return *index >= 0 && selectItem(*index);
}

void serveSelectionChange() {
  selectionChanged = 0;
  int index;
  if (takeSelection(&index)) SetWindowTextA(renameBox, selectedName);
}

// Playback lets go of the file first: under Wine a file that a graph holds is neither deleted nor renamed at once.
void releaseIfPlaying(const char* path) {
  if (playbackHoldsFile(path)) teardownPlayback();
}

void renameSelected() {
  renameRequested = 0;
  int index;
  bool selected = takeSelection(&index);
  int kind = selectedKind;  // a rename keeps the kind of the file
  const char* extension = kRecordingExtensions[kind];
  char from[kRecordingPathBytes], to[kRecordingPathBytes], typed[kRecordingPathBytes];
  GetWindowTextA(renameBox, typed, sizeof typed);
  bool fits = recordingPath(to, listFolder, typed, extension);
  switch (renameVerdict(selected && recordingPath(from, listFolder, selectedName, extension), typed, fits)) {
    case RenameVerdict::NothingSelected: return;
    case RenameVerdict::UnusableName:
      MessageBoxA(nullptr, kNameUnusableText, kErrorCaption, MB_ICONWARNING | MB_OK);
      return;
    case RenameVerdict::CheckTaken: break;
  }
  // The search ignores letter case; the name counts as taken only when it is there byte for byte, so a
  // recording can be renamed to its own name in another letter case.
  char exact[kRecordingPathBytes];
  copyText(exact, sizeof exact, typed);
  appendText(exact, sizeof exact, extension);
  if (folderHoldsExactName(to, exact)) {
    MessageBoxA(nullptr, kNameTakenText, kErrorCaption, MB_ICONWARNING | MB_OK);
    return;
  }
  releaseIfPlaying(from);
  // Only letter case changed: Wine takes the new name for the file itself and leaves it as it was, still listed.
  bool caseOnly = lstrcmpiA(from, to) == 0;
  if (fileMove(from, to) == MoveResult::Moved && !caseOnly && !folderHoldsExactName(to, exact)) {
    // The file system kept another name than the one given (under Wine on Linux a name over 255 UTF-8 bytes is
    // cut short, its extension with it): moved back through the same name, which it maps the same way. Not
    // checked: the way back is the way it came, and the list made again shows the file where it is.
    fileMove(to, from);
    MessageBoxA(nullptr, kNameUnusableText, kErrorCaption, MB_ICONWARNING | MB_OK);
    return;
  }
  GetWindowTextA(renameBox, typed, sizeof typed);
  SendMessageA(recordingsList, CB_RESETCONTENT, 0, 0);
  fillRecordingsList(FillRule::ByName, -1, typed, kind);
}

// The list made again from the folder, the selected recording and the typed text kept.
void relistKeepingChoice() {
  char typed[kRecordingPathBytes], name[kRecordingPathBytes] = "";
  GetWindowTextA(renameBox, typed, sizeof typed);
  int index;
  if (takeSelection(&index)) copyText(name, sizeof name, selectedName);
  int kind = selectedKind;
  SendMessageA(recordingsList, CB_RESETCONTENT, 0, 0);
  fillRecordingsList(FillRule::ByName, -1, name, kind);
  SetWindowTextA(renameBox, typed);
}

// The recordings the writer placed in listFolder since the window last looked are added to the list, one search of
// it each (a search of the folder and of the list per file cost seconds with thousands listed); the selection and
// the rename box stay as the user left them.
uint32_t placedSeen = 0;

void listNewRecordings() {
  uint32_t placed = recordingsPlaced();
  if (placed - placedSeen > uint32_t(kPlacedKept)) {
    // More ended between two turns than the writer keeps.
    placedSeen = placed;
    relistKeepingChoice();
    return;
  }
  char folder[kRecordingPathBytes];
  bool fits = copyText(folder, sizeof folder, listFolder) && appendText(folder, sizeof folder, "\\");
  int longest = longestListed;
  for (; placedSeen != placed; ++placedSeen) {
    const PlacedRecording* recording = placedRecording(placedSeen);
    size_t nameBytes;
    if (!fits || !recording || strcmp(recording->folder, folder) != 0) continue;
    int kind = recordingKind(recording->fileName, &nameBytes);
    if (kind < 0) continue;
    std::string name(recording->fileName, nameBytes);
    if (findItem(name.c_str(), kind) >= 0) continue;
    // The same name in the other kind: from now on both items say which they are.
    int other = 1 - kind;
    int alone = findItem(name.c_str(), other, false);
    bool shared = alone >= 0 || findItem(name.c_str(), other, true) >= 0;
    if (alone >= 0) {
      bool wasSelected = SendMessageA(recordingsList, CB_GETCURSEL, 0, 0) == alone;
      SendMessageA(recordingsList, CB_DELETESTRING, alone, 0);
      longest = std::max(longest, addItem({name, other, true}));
      if (wasSelected) SendMessageA(recordingsList, CB_SETCURSEL, findItem(name.c_str(), other, true), 0);
    }
    longest = std::max(longest, addItem({name, kind, shared}));
  }
  if (longest != longestListed) setDroppedWidth(longest);
}

void deleteSelected() {
  deleteRequested = 0;
  int index;
  char path[kRecordingPathBytes];
  if (!takeSelection(&index) || !recordingPath(path, listFolder, selectedName, kRecordingExtensions[selectedKind])) return;
  releaseIfPlaying(path);
  // Not checked: a file that would not go (held by another program) is still there when the list is made again.
  fileDelete(path);
  SendMessageA(recordingsList, CB_RESETCONTENT, 0, 0);
  fillRecordingsList(FillRule::AfterDelete, index);
}

// Each control with its place in 96-DPI units.
struct Placed {
  HWND* control;
  int x, row, width, height;
};
HWND renameButton = nullptr, deleteButton = nullptr, playPauseButton = nullptr, stopButton = nullptr;

// The client size and the five rows from its height in 96-DPI units.
void measureRecordingsClient(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  dialogClientWidth = client.right;
  dialogClientHeight = client.bottom;
  rows = computeRecordingsRows(unscaleFromDpi(dialogClientHeight, recordingsDpi));
}

// The fonts at the window's DPI: uiFont's kind on the list and the four buttons, the rename box's own only where
// the system font is not made for this DPI. The old ones go once no control holds them.
void makeRecordingsFonts(bool redraw) {
  HFONT oldUi = recordingsFont, oldRename = renameBoxFont;
  recordingsFont = createUiFont(recordingsDpi);
  renameBoxFont = createEditFont(recordingsDpi);
  HWND fonted[] = {recordingsList, renameButton, deleteButton, playPauseButton, stopButton};
  for (HWND control : fonted) setControlFont(control, recordingsFont, redraw);
  if (renameBoxFont || oldRename) setControlFont(renameBox, renameBoxFont, redraw);
  if (oldUi) DeleteObject(oldUi);
  if (oldRename) DeleteObject(oldRename);
}

void onCreate(HWND window) {
  recordingsDpi = windowDpi(window);
  sizeWindowForDpi(window, kRecordingsWidth, kRecordingsHeight, recordingsDpi);
  measureRecordingsClient(window);
  initCommonControls();
  renameBox = createControl(window, "EDIT", "", WS_BORDER | ES_AUTOHSCROLL, kIdRenameBox, 16, rows.name, 500, 25);
  recordingsList = createControl(window, "COMBOBOX", "", WS_VSCROLL | CBS_NOINTEGRALHEIGHT | CBS_SORT | CBS_DROPDOWNLIST,
                                 kIdRecordingsList, 16, rows.list, 500, 220);
  longestListed = 0;
  fillRecordingsList(FillRule::Last);
  renameButton = createControl(window, "BUTTON", "入力確定", 0, kIdRenameButton, 522, rows.name, 70, 24);
  deleteButton = createControl(window, "BUTTON", "削除", 0, kIdDeleteButton, 600, rows.name, 40, 24);
  playPauseButton = createControl(window, "BUTTON", "再生停止", 0, kIdPlayPauseButton, 522, rows.seek, 70, 24);
  stopButton = createControl(window, "BUTTON", "終了", 0, kIdStopButton, 600, rows.seek, 40, 24);
  makeRecordingsFonts(false);
}

void releasePaintBitmap();

// WM_DPICHANGED: the window in the rectangle Windows suggests; the controls, fonts, dropped list, off-screen bitmap
// and playback's drawing at the new DPI.
void onDpiChanged(HWND window, WPARAM wParam, LPARAM lParam) {
  recordingsDpi = takeDpiChange(window, wParam, lParam);
  measureRecordingsClient(window);
  const Placed placed[] = {
      {&renameBox, 16, rows.name, 500, 25},        {&recordingsList, 16, rows.list, 500, 220},
      {&renameButton, 522, rows.name, 70, 24},     {&deleteButton, 600, rows.name, 40, 24},
      {&playPauseButton, 522, rows.seek, 70, 24},  {&stopButton, 600, rows.seek, 40, 24},
  };
  for (const Placed& p : placed) MoveWindow(*p.control, px(p.x), px(p.row), px(p.width), px(p.height), TRUE);
  makeRecordingsFonts(true);
  setDroppedWidth(longestListed);
  releasePaintBitmap();
  installPlaybackPlatform(window, rows.seek, rows.playbackLabel, recordingsDpi);
  InvalidateRect(window, nullptr, TRUE);
}

// The off-screen bitmap that every paint draws the whole window into, kept while the window is open: under Wine,
// making a context and a bitmap asks the server about the display six times, and a playing window paints with
// every pixel the marker moves.
HDC paintMemory = nullptr;
HGDIOBJ paintPreviousBitmap = nullptr;

void releasePaintBitmap() {
  if (!paintMemory) return;
  DeleteObject(SelectObject(paintMemory, paintPreviousBitmap));
  DeleteDC(paintMemory);
  paintMemory = nullptr;
}

// Drawn off-screen and copied in one step; WS_CLIPCHILDREN keeps the copy off the controls.
void onPaint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!paintMemory) {
    paintMemory = CreateCompatibleDC(dc);
    paintPreviousBitmap =
        SelectObject(paintMemory, CreateCompatibleBitmap(dc, dialogClientWidth, dialogClientHeight));
  }
  HDC memory = paintMemory;
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  HGDIOBJ previousBrush = SelectObject(memory, white);
  RECT all = {0, 0, dialogClientWidth, dialogClientHeight};
  FillRect(memory, &all, white);

  // No SetBkMode: the text cells keep the context's default opaque white.
  HGDIOBJ previousFont = SelectObject(memory, recordingsFont);
  SetTextColor(memory, RGB(150, 150, 150));
  TextOutA(memory, px(16), px(rows.label), kEditLabel, sizeof kEditLabel - 1);
  TextOutA(memory, px(16), px(rows.playbackLabel), kPlaybackLabel, sizeof kPlaybackLabel - 1);
  SelectObject(memory, previousFont);

  drawSeekBar(memory, rows.seek, recordingsDpi);
  drawVolumeSlider(memory, rows.playbackLabel, recordingsDpi);
  BitBlt(dc, 0, 0, dialogClientWidth, dialogClientHeight, memory, 0, 0, SRCCOPY);

  SelectObject(memory, previousBrush);
  DeleteObject(white);
  EndPaint(window, &paint);
}

void onCommand(int id, int notification) {
  switch (id) {
    case kIdRecordingsList:
      if (notification == CBN_SELCHANGE) selectionChanged = 1;
      break;
    case kIdRenameButton: renameRequested = 1; break;
    case kIdDeleteButton: deleteRequested = 1; break;
    case kIdPlayPauseButton: pressPlayPause(); break;
    case kIdStopButton: pressStop(); break;
    default: break;
  }
}

// The pause of a turn without a message, cut short by one arriving. Under Wine each wait is two round trips to the
// server: a 1 ms pause on top of a playing turn's completion wait made it cost twice what it needs, and a paused
// graph's turns, with no completion wait, ran a thousand times a second.
void pauseForMessage() {
  int32_t milliseconds = messageWaitMilliseconds();
  if (milliseconds == 0) return;
  MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds == kUntilMessage ? INFINITE : static_cast<DWORD>(milliseconds),
                              QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

// PeekMessageA dispatches sent messages (another thread's or process's BM_CLICK, WM_COMMAND) before it reports
// that none is posted; what they asked for leaves no input behind to end the pause.
bool requestPending() { return selectionChanged || renameRequested || deleteRequested; }

// A turn: one message or a pause, then rename, delete and playback. The turn that took WM_QUIT runs to its
// end before the loop stops; a fatal error in a block served here ends it too, and the program with it.
void runMessageLoop() {
  MSG message = {};
  while (message.message != WM_QUIT && !engineFatalError) {
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else if (!requestPending()) {
      pauseForMessage();
    }
    // Blocks first: a turn may wait up to 10 ms in playback and a render can take longer.
    serveBlocksBetweenMessages();
    if (placedSeen != recordingsPlaced()) listNewRecordings();
    if (selectionChanged) serveSelectionChange();
    if (renameRequested) renameSelected();
    if (deleteRequested) deleteSelected();
    playbackTurn(rows.seek);
  }
}
}  // namespace

bool recordingSelected() {
  return recordingsList && SendMessageA(recordingsList, CB_GETCURSEL, 0, 0) >= 0;
}

LRESULT recordingsBranchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: onCreate(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_PAINT: onPaint(window); return 0;
    case WM_DPICHANGED: onDpiChanged(window, wParam, lParam); return 0;
    case WM_COMMAND: onCommand(LOWORD(wParam), HIWORD(wParam)); return 0;
    case WM_LBUTTONDOWN: pressLeftButton(); return 0;
    case WM_LBUTTONUP: releaseLeftButton(); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
  }
}

void openRecordingsWindow(int showCommand) {
  // The save folder to list and the playback volume, from setting.ini.
  dialogBranch = kRecordingsBranch;
  readSettings(recordingsSettings, kSettingsBytesRead);
  saveFolderPath(recordingsSettings, listFolder);
  playbackVolume = getI32(recordingsSettings, kOffPlaybackVolume);
  // The window, over a disabled main window.
  // Placed for the system DPI; WM_CREATE sizes it again for its own where that differs.
  RECT desktop;
  GetWindowRect(GetDesktopWindow(), &desktop);
  int x, y, dpi = systemDpi();
  recordingsWindowOrigin(desktop.right, desktop.bottom, &x, &y, dpi);
  int width = scaleToDpi(kRecordingsWidth, dpi), height = scaleToDpi(kRecordingsHeight, dpi);
  placeInWorkArea(&x, &y, width, height);
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(mainWindow, GWLP_HINSTANCE));
  recordingsWindow = CreateWindowExA(0, kDialogClass, kCaption, kRecordingsStyle, x, y, width, height, nullptr,
                                     nullptr, instance, nullptr);
  installPlaybackPlatform(recordingsWindow, rows.seek, rows.playbackLabel, recordingsDpi);
  ShowWindow(recordingsWindow, showCommand);
  UpdateWindow(recordingsWindow);
  EnableWindow(mainWindow, FALSE);
  // Its own loop, capture served at every turn, until it is closed.
  placedSeen = recordingsPlaced();
  runMessageLoop();
  if (engineFatalError && IsWindow(recordingsWindow)) DestroyWindow(recordingsWindow);
  releasePaintBitmap();
  // Closing: only the volume goes back to setting.ini.
  putI32(recordingsSettings, kOffPlaybackVolume, playbackVolume);
  writeSettings(recordingsSettings, kOffPlaybackVolume, 4);
  teardownPlayback();
  returnToMainWindow(recordingsWindow);
  recordingsWindow = renameBox = recordingsList = nullptr;
  renameButton = deleteButton = playPauseButton = stopButton = nullptr;
  DeleteObject(recordingsFont);
  if (renameBoxFont) DeleteObject(renameBoxFont);
  recordingsFont = renameBoxFont = nullptr;
}
