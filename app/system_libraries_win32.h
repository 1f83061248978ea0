// The system libraries the main window does not need at once, taken from the system folder when first used.
#pragma once
#include <windows.h>
#include <commdlg.h>
#include <mmreg.h>
#include <dsound.h>
#include <shellapi.h>
#include <shlobj.h>

// First thing at start: libraries loaded by name come from the system folder only, never from the program's
// folder or the current one.
void restrictLibrarySearch();

// A library that the user puts beside the program (lame_enc.dll), else the system folder's; nothing else is
// searched.
HMODULE loadLibraryBesideProgram(const char* name);

// Each call loads its library on first use and finds the entry point once. Where the library or the entry
// point is missing, the call fails as it fails when the platform refuses it.
BOOL initCommonControls();  // the classes of InitCommonControls (the level meter, the sliders)
HRESULT directSoundCaptureCreate8(LPCGUID device, LPDIRECTSOUNDCAPTURE8* capture, LPUNKNOWN outer);
HRESULT coInitialize();
void coUninitialize();
HRESULT coCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId, void** object);
void coTaskMemFree(void* memory);
LPITEMIDLIST shBrowseForFolderA(LPBROWSEINFOA browse);
BOOL shGetPathFromIDListA(LPCITEMIDLIST items, LPSTR path);
BOOL shellExecuteExA(LPSHELLEXECUTEINFOA start);
BOOL getOpenFileNameA(LPOPENFILENAMEA open);

// COM is initialised for the rest of the run the first time the shell, the file dialog or a graph needs it;
// at the end of the run it is uninitialised when it was.
void releaseCom();
