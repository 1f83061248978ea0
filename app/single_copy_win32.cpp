// One copy per folder in Win32: a named file mapping per folder, holding the running copy's main window.
#include <windows.h>

#include <cstdint>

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

// Long enough for any path the wide calls return.
constexpr DWORD kWidePathUnits = 32768;
WCHAR currentFolder[kWidePathUnits];
WCHAR folderPath[kWidePathUnits];

// The folder's identity through a handle to it: a drive letter, a link or a network drive are seen through.
// Under Wine 8 the file index is the Unix inode and the serial and final path follow the drive that Wine maps
// the Unix path back to, whichever spelling opened it.
FolderIdentity identifyFolder(const WCHAR* folder) {
  FolderIdentity identity = {};
  folderPath[0] = L'\0';
  HANDLE handle = CreateFileW(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    // Some network file systems give every file index 0.
    if (GetFileInformationByHandle(handle, &info) && (info.nFileIndexHigh != 0 || info.nFileIndexLow != 0)) {
      identity.haveFileId = true;
      identity.volumeSerial = info.dwVolumeSerialNumber;
      identity.fileIndex = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    DWORD length = GetFinalPathNameByHandleW(handle, folderPath, kWidePathUnits, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= kWidePathUnits) folderPath[0] = L'\0';
    CloseHandle(handle);
  }
  if (folderPath[0] == L'\0') {
    // Short (8.3) names and the long name of one folder give one path.
    DWORD length = GetLongPathNameW(folder, folderPath, kWidePathUnits);
    if (length == 0 || length >= kWidePathUnits) lstrcpynW(folderPath, folder, kWidePathUnits);
  }
  CharUpperBuffW(folderPath, lstrlenW(folderPath));
  identity.path = reinterpret_cast<const uint16_t*>(folderPath);
  return identity;
}
}  // namespace

bool claimCurrentFolder() {
  copyPlatform = {.claim = claimName, .bringForward = bringForward, .tell = tell};
  // Wide: names outside Shift-JIS (한국, 조선) come back from the ANSI call as the same '?'.
  DWORD length = GetCurrentDirectoryW(kWidePathUnits, currentFolder);
  if (length == 0 || length >= kWidePathUnits) return true;
  return claimFolder(identifyFolder(currentFolder));
}

void publishMainWindow(HWND window) {
  if (sharedWindow) InterlockedExchange(sharedWindow, static_cast<LONG>(reinterpret_cast<ULONG_PTR>(window)));
}
