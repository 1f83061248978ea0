// Application control: listed paths against running processes, and the once-a-second tick.
#include "appcontrol/stop_apps.h"

#include <cstring>

#include "engine/held_boxes.h"
#include "engine/recorder.h"
#include "engine/sjis.h"

// Ends the listed programs while the line carries sound and starts the missing ones once it is
// quiet. The first stopAppCount entries of stopAppList share their index with appRunning. A tick
// rescans the processes to refresh those flags before it decides what to start.
char stopAppList[kMaxStopApps][262];
int32_t stopAppCount;
bool appRunning[kMaxStopApps];

namespace {
const char kCannotStart[] = "次の停止アプリケーションを起動できません。\n";
const char kCannotStartCheck[] =
    "プログラムの場所を確認して、設定画面の一覧を直してください。\n"
    "一覧を変えるまで、このメッセージはもう出ません。";
const char kCannotStartCaption[] = "ソルメト";

// The listed programs whose failed start the user was told of; kept while the list stays the same.
bool startFailureTold[kMaxStopApps];

// One character of a path as Windows' file names compare it: ASCII letters and the cased letters of JIS X 0208
// (full-width Latin, Greek, Cyrillic) in upper case, '/' as '\'. The vendor rows' letters (small Roman numerals)
// and their duplicate codes stay as they are.
unsigned foldedChar(const char* text, size_t* pos) {
  unsigned char c = static_cast<unsigned char>(text[*pos]);
  if (isSjisLeadByte(c) && isSjisTrailByte(static_cast<unsigned char>(text[*pos + 1]))) {
    unsigned code = c << 8 | static_cast<unsigned char>(text[*pos + 1]);
    *pos += 2;
    if (code >= 0x8281 && code <= 0x829A) return code - 0x21;  // ａ..ｚ
    if (code >= 0x83BF && code <= 0x83D6) return code - 0x20;  // α..ω
    if (code >= 0x8470 && code <= 0x847E) return code - 0x30;  // а..н
    if (code >= 0x8480 && code <= 0x8491) return code - 0x31;  // о..я (0x847F is unused)
    return code;
  }
  ++*pos;
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  return c == '/' ? '\\' : c;
}

// Where the file name starts: after the last separator that is not the second byte of a character.
size_t fileNameStart(const char* path) {
  size_t start = 0;
  for (size_t i = 0; path[i];) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (isSjisLeadByte(c) && path[i + 1]) {
      i += 2;
      continue;
    }
    ++i;
    if (c == '\\' || c == '/') start = i;
  }
  return start;
}

bool holdsTilde(const char* name) {
  for (size_t i = 0; name[i];) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (isSjisLeadByte(c) && name[i + 1]) {
      i += 2;
      continue;
    }
    if (c == '~') return true;
    ++i;
  }
  return false;
}

// The decided rule where no image path can be read: the file name right after a separator, letter case counting.
bool tailMatches(const char* listedPath, const char* exeFile) {
  size_t listedLength = strlen(listedPath);
  size_t nameLength = strlen(exeFile);
  if (nameLength == 0 || listedLength <= nameLength) return false;
  size_t d = listedLength - nameLength;
  if (memcmp(listedPath + d, exeFile, nameLength) != 0) return false;
  // Only the listed program itself: MyPad.exe must not take Pad.exe with it.
  char before = listedPath[d - 1];
  return (before == '\\' || before == '/') && !isSjisTrailByteAt(listedPath, d - 1);
}
}  // namespace

void buildStopList(const SettingsRecord& record) {
  char list[kMaxStopApps][262] = {};
  int32_t count = 0;
  for (int slot = kMaxStopApps - 1; slot >= 0; --slot) {
    if (slotIsEmpty(record, PathList::StopApps, slot)) continue;
    slotText(record, PathList::StopApps, slot, list[count]);
    ++count;
  }
  bool same = count == stopAppCount;
  for (int i = 0; same && i < count; ++i) same = strcmp(list[i], stopAppList[i]) == 0;
  if (!same) memset(startFailureTold, 0, sizeof startFailureTold);
  memcpy(stopAppList, list, sizeof stopAppList);
  stopAppCount = count;
}

bool samePathAsWindows(const char* a, const char* b) {
  size_t i = 0, j = 0;
  while (a[i] && b[j])
    if (foldedChar(a, &i) != foldedChar(b, &j)) return false;
  return a[i] == '\0' && b[j] == '\0';
}

bool mayBeListedProgram(const char* listedPath, const char* exeFile) {
  // A program started by its 8.3 path may show its short name; its image path's long form tells.
  return samePathAsWindows(listedPath + fileNameStart(listedPath), exeFile) || holdsTilde(exeFile);
}

bool stopAppMatches(const char* listedPath, const char* exeFile, const char* imagePath) {
  if (imagePath) return samePathAsWindows(listedPath, imagePath);
  return tailMatches(listedPath, exeFile);
}

namespace {
struct Scan {
  bool terminate;
  char listed[kMaxStopApps][kImagePathBytes];  // the list's long forms
};

void visitProcess(uint32_t processId, const char* exeFile, void* context) {
  const Scan* scan = static_cast<const Scan*>(context);
  enum { Unread, Read, Unreadable } image = Unread;
  char imagePath[kImagePathBytes];
  bool matched = false;
  for (int i = 0; i < stopAppCount; ++i) {
    if (!mayBeListedProgram(scan->listed[i], exeFile)) continue;
    // Opened only for a name that may be listed: one snapshot a second must not open every process.
    if (image == Unread) image = readProcessImagePath(processId, imagePath, sizeof imagePath) ? Read : Unreadable;
    if (!stopAppMatches(scan->listed[i], exeFile, image == Read ? imagePath : nullptr)) continue;
    appRunning[i] = true;
    matched = true;
  }
  if (matched && scan->terminate) terminateProcessById(processId);
}
}  // namespace

void scanStopApps(bool terminate) {
  for (bool& running : appRunning) running = false;
  Scan scan;
  scan.terminate = terminate;
  for (int i = 0; i < stopAppCount; ++i) longPathForm(stopAppList[i], scan.listed[i], sizeof scan.listed[i]);
  forEachProcess(visitProcess, &scan);
}

void stopAppsTick() {
  if (stopAppCount == 0 || recorder.activeMode == Stopped) return;
  scanStopApps(recorder.soundLevel != 0);
  if (recorder.silenceCountdown != 0 || recorder.soundLevel != 0) return;
  char text[sizeof kCannotStart + kMaxStopApps * 262 + sizeof kCannotStartCheck];
  text[0] = '\0';
  for (int i = 0; i < stopAppCount; ++i) {
    if (appRunning[i]) continue;
    setSilenceCountdown(7);
    if (startProgram(stopAppList[i]) || startFailureTold[i]) continue;
    // Tried again every 7 s as before, but told once: a box every 7 s would bury the recorder.
    startFailureTold[i] = true;
    if (text[0] == '\0') copyText(text, sizeof text, kCannotStart);
    appendText(text, sizeof text, stopAppList[i]);
    appendText(text, sizeof text, "\n");
  }
  if (text[0] == '\0') return;
  appendText(text, sizeof text, kCannotStartCheck);
  raiseBox(true, text, kCannotStartCaption, kMbIconWarning);
}

void resetStopApps() {
  memset(stopAppList, 0, sizeof stopAppList);
  stopAppCount = 0;
  memset(appRunning, 0, sizeof appRunning);
  memset(startFailureTold, 0, sizeof startFailureTold);
}
