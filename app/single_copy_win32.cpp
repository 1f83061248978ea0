// One copy per folder in Win32: a named file mapping per folder, holding the running copy's main window.
#include <windows.h>

#include "app/single_copy.h"
#include "app/single_copy_win32.h"

namespace {
// Held for the life of the process: the system closes it when the process ends, a crash included.
HANDLE claimedMapping = nullptr;
volatile LONG* sharedWindow = nullptr;

// A copy started at the same moment may not have its window yet.
const int kWindowWaitSteps = 100;
const DWORD kWindowWaitStepMs = 50;

bool claimName(const char* name) {
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), name);
  // Without the object there is nothing to go by: this copy runs, as it always did.
  if (!mapping) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mapping);
    return false;
  }
  claimedMapping = mapping;
  sharedWindow = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
  return true;
}

void bringForward(const char* name) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  if (!mapping) return;
  volatile LONG* shared = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(LONG)));
  HWND window = nullptr;
  for (int step = 0; shared && step < kWindowWaitSteps; ++step) {
    // Window handles are 32-bit values that every process of the session shares.
    LONG value = *shared;
    if (value != 0) {
      window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(static_cast<ULONG>(value)));
      break;
    }
    Sleep(kWindowWaitStepMs);
  }
  if (shared) UnmapViewOfFile(const_cast<LONG*>(shared));
  CloseHandle(mapping);
  if (!window || !IsWindow(window)) return;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  // While a secondary window is open it is the one to bring forward.
  SetForegroundWindow(GetLastActivePopup(window));
}

void tell(const char* text, const char* caption) { MessageBoxA(nullptr, text, caption, MB_ICONINFORMATION); }
}  // namespace

bool claimCurrentFolder() {
  copyPlatform = {.claim = claimName, .bringForward = bringForward, .tell = tell};
  char current[MAX_PATH + 1] = "";
  char full[MAX_PATH + 1] = "";
  DWORD length = GetCurrentDirectoryA(sizeof current, current);
  if (length == 0 || length >= sizeof current) return true;
  // Short (8.3) names and the long name of one folder give one name.
  DWORD fullLength = GetLongPathNameA(current, full, sizeof full);
  return claimFolder(fullLength > 0 && fullLength < sizeof full ? full : current);
}

void publishMainWindow(HWND window) {
  if (sharedWindow) InterlockedExchange(sharedWindow, static_cast<LONG>(reinterpret_cast<ULONG_PTR>(window)));
}
