// Application control: the tail match of listed paths against running processes, and the once-a-second tick.
#include "appcontrol/stop_apps.h"

#include <cstring>

#include "engine/recorder.h"
#include "engine/sjis.h"

// Ends the listed programs while the line carries sound and starts the missing ones once it is
// quiet. The first stopAppCount entries of stopAppList share their index with appRunning. A tick
// rescans the processes to refresh those flags before it decides what to start.
char stopAppList[kMaxStopApps][262];
int32_t stopAppCount;
bool appRunning[kMaxStopApps];

void buildStopList(const SettingsRecord& record) {
  stopAppCount = 0;
  for (int slot = kMaxStopApps - 1; slot >= 0; --slot) {
    if (slotIsEmpty(record, PathList::StopApps, slot)) continue;
    slotText(record, PathList::StopApps, slot, stopAppList[stopAppCount]);
    ++stopAppCount;
  }
}

bool stopAppMatches(const char* listedPath, const char* exeFile) {
  size_t listedLength = strlen(listedPath);
  size_t nameLength = strlen(exeFile);
  // Equal lengths are refused too, so d is at least 1 and listedPath[d - 1] exists.
  // "C:\Apps\Pad.exe" (15) with "Pad.exe" (7) gives d = 8, and byte 7 is the '\'.
  if (nameLength == 0 || listedLength <= nameLength) return false;
  size_t d = listedLength - nameLength;
  if (memcmp(listedPath + d, exeFile, nameLength) != 0) return false;
  // Only the listed program itself: MyPad.exe must not take Pad.exe with it.
  char before = listedPath[d - 1];
  // The second byte of a Shift-JIS character can equal '\' without being a separator.
  return (before == '\\' || before == '/') && !isSjisTrailByteAt(listedPath, d - 1);
}

namespace {
struct Scan {
  bool terminate;
};

void visitProcess(uint32_t processId, const char* exeFile, void* context) {
  const Scan* scan = static_cast<const Scan*>(context);
  for (int i = 0; i < stopAppCount; ++i) {
    if (!stopAppMatches(stopAppList[i], exeFile)) continue;
    appRunning[i] = true;
    if (scan->terminate) terminateProcessById(processId);
  }
}
}  // namespace

void scanStopApps(bool terminate) {
  for (bool& running : appRunning) running = false;
  Scan scan = {terminate};
  forEachProcess(visitProcess, &scan);
}

void stopAppsTick() {
  if (stopAppCount == 0 || recorder.activeMode == Stopped) return;
  scanStopApps(recorder.soundLevel != 0);
  if (recorder.silenceCountdown != 0 || recorder.soundLevel != 0) return;
  for (int i = 0; i < stopAppCount; ++i) {
    if (appRunning[i]) continue;
    startProgram(stopAppList[i]);
    // The loop goes on, so one tick starts every missing program; later ticks start none until the
    // countdown is 0 again.
    recorder.silenceCountdown = 7;
  }
}

void resetStopApps() {
  memset(stopAppList, 0, sizeof stopAppList);
  stopAppCount = 0;
  memset(appRunning, 0, sizeof appRunning);
}
