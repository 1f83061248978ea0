// Late-loaded system libraries as function pointers, found once; the library search narrowed to the system folder.
#include "app/system_libraries_win32.h"

#include <commctrl.h>
#include <shellapi.h>

namespace {
// The LOAD_LIBRARY_SEARCH_* flags work where SetDefaultDllDirectories exists: Windows 8 and later, and Vista
// or 7 with KB2533623.
bool searchFlagsWork = false;

// Appends an ASCII name to a wide path of `capacity` units; false when it does not fit.
bool appendName(wchar_t* path, size_t length, size_t capacity, const char* name) {
  for (; *name; ++name) {
    if (length + 1 >= capacity) return false;
    path[length++] = static_cast<wchar_t>(static_cast<unsigned char>(*name));
  }
  path[length] = L'\0';
  return true;
}

HMODULE loadFromSystemFolder(const char* name) {
  wchar_t path[MAX_PATH + 64];
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  if (path[length - 1] != L'\\') path[length++] = L'\\';
  if (!appendName(path, length, sizeof path / sizeof path[0], name)) return nullptr;
  // The library's own imports are then looked for in its folder first, not in the program's.
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE loadSystemLibrary(const char* name) {
  if (!searchFlagsWork) return loadFromSystemFolder(name);
  wchar_t wide[64];
  if (!appendName(wide, 0, sizeof wide / sizeof wide[0], name)) return nullptr;
  return LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

struct SystemLibrary {
  const char* name;
  HMODULE module;
  bool tried;
};
SystemLibrary comctl32 = {"comctl32.dll", nullptr, false};
SystemLibrary dsound = {"dsound.dll", nullptr, false};
SystemLibrary ole32 = {"ole32.dll", nullptr, false};
SystemLibrary shell32 = {"shell32.dll", nullptr, false};
SystemLibrary comdlg32 = {"comdlg32.dll", nullptr, false};

// The library stays loaded for the run: an entry point found once stays valid however often it is called.
template <typename Function>
Function entry(SystemLibrary& library, const char* name) {
  if (!library.tried) {
    library.tried = true;
    library.module = loadSystemLibrary(library.name);
  }
  if (!library.module) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library.module, name)));
}

using CoInitializeFunction = HRESULT(WINAPI*)(LPVOID);
using CoUninitializeFunction = void(WINAPI*)();

CoInitializeFunction coInitializeEntry() {
  static CoInitializeFunction function = entry<CoInitializeFunction>(ole32, "CoInitialize");
  return function;
}
CoUninitializeFunction coUninitializeEntry() {
  static CoUninitializeFunction function = entry<CoUninitializeFunction>(ole32, "CoUninitialize");
  return function;
}

bool comAsked = false;
bool comHeld = false;
// A program the stop list names may be a shortcut or a document that the shell opens through a COM extension, and
// the shell's dialogs use COM; a graph's own initialisation then only counts up and down.
void holdCom() {
  if (comAsked) return;
  comAsked = true;
  CoInitializeFunction initialize = coInitializeEntry();
  comHeld = initialize && SUCCEEDED(initialize(nullptr));
}
}  // namespace

void restrictLibrarySearch() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  auto setDefault = kernel32 ? reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void*>(
                                   GetProcAddress(kernel32, "SetDefaultDllDirectories")))
                             : nullptr;
  searchFlagsWork = setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Without it the current folder at least leaves the search; every library is then loaded by its full path.
  if (!searchFlagsWork) SetDllDirectoryA("");
}

HMODULE loadLibraryBesideProgram(const char* name) {
  static wchar_t path[32768];
  DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  if (length > 0 && length < sizeof path / sizeof path[0]) {
    while (length > 0 && path[length - 1] != L'\\') --length;
    // Loaded by its full path: its own imports come from the system folder where the search is narrowed.
    if (length > 0 && appendName(path, length, sizeof path / sizeof path[0], name)) {
      HMODULE library = LoadLibraryW(path);
      if (library) return library;
    }
  }
  return loadFromSystemFolder(name);
}

BOOL initCommonControls() {
  using Function = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  static Function function = entry<Function>(comctl32, "InitCommonControlsEx");
  if (!function) return FALSE;
  INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_WIN95_CLASSES};
  return function(&classes);
}

HRESULT directSoundCaptureCreate8(LPCGUID device, LPDIRECTSOUNDCAPTURE8* capture, LPUNKNOWN outer) {
  using Function = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUNDCAPTURE8*, LPUNKNOWN);
  static Function function = entry<Function>(dsound, "DirectSoundCaptureCreate8");
  if (!function) return DSERR_NODRIVER;
  return function(device, capture, outer);
}

HRESULT coInitialize() {
  holdCom();
  CoInitializeFunction function = coInitializeEntry();
  return function ? function(nullptr) : CO_E_NOTINITIALIZED;
}

void coUninitialize() {
  CoUninitializeFunction function = coUninitializeEntry();
  if (function) function();
}

HRESULT coCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId, void** object) {
  using Function = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
  static Function function = entry<Function>(ole32, "CoCreateInstance");
  if (!function) {
    *object = nullptr;
    return CO_E_NOTINITIALIZED;
  }
  return function(classId, outer, context, interfaceId, object);
}

void coTaskMemFree(void* memory) {
  using Function = void(WINAPI*)(LPVOID);
  static Function function = entry<Function>(ole32, "CoTaskMemFree");
  if (function) function(memory);
}

LPITEMIDLIST shBrowseForFolderA(LPBROWSEINFOA browse) {
  holdCom();
  using Function = LPITEMIDLIST(WINAPI*)(LPBROWSEINFOA);
  static Function function = entry<Function>(shell32, "SHBrowseForFolderA");
  return function ? function(browse) : nullptr;
}

BOOL shGetPathFromIDListA(LPCITEMIDLIST items, LPSTR path) {
  using Function = BOOL(WINAPI*)(LPCITEMIDLIST, LPSTR);
  static Function function = entry<Function>(shell32, "SHGetPathFromIDListA");
  return function ? function(items, path) : FALSE;
}

BOOL shellExecuteExA(LPSHELLEXECUTEINFOA start) {
  holdCom();
  using Function = BOOL(WINAPI*)(LPSHELLEXECUTEINFOA);
  static Function function = entry<Function>(shell32, "ShellExecuteExA");
  if (!function) {
    SetLastError(ERROR_DLL_NOT_FOUND);
    return FALSE;
  }
  return function(start);
}

BOOL getOpenFileNameA(LPOPENFILENAMEA open) {
  holdCom();
  using Function = BOOL(WINAPI*)(LPOPENFILENAMEA);
  static Function function = entry<Function>(comdlg32, "GetOpenFileNameA");
  return function ? function(open) : FALSE;
}

void releaseCom() {
  if (comHeld) coUninitialize();
  comHeld = false;
}
