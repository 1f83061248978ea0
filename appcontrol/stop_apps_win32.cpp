// Stop applications on Win32: the Toolhelp process snapshot, image paths, termination, the start through the shell.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstring>

#include "app/main_window_win32.h"
#include "app/system_libraries_win32.h"
#include "appcontrol/stop_apps.h"
#include "engine/sjis.h"

#ifndef _WIN64
// Feeds the stop list's scan an id and a file name per process, takes back the ids to end, and
// hands listed paths to the shell.
static_assert(sizeof(PROCESSENTRY32) == 296, "the ANSI process entry of 32-bit Windows");
#endif

bool forEachProcess(ProcessVisitor visit, void* context) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32 entry;
  memset(&entry, 0, sizeof entry);
  // Process32First fails unless dwSize holds the structure's size.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    visit(entry.th32ProcessID, entry.szExeFile, context);
  CloseHandle(snapshot);
  return true;
}

bool readProcessImagePath(uint32_t processId, char* path, size_t capacity) {
  // Limited information is granted for most processes that all access is not (an elevated one, another user's).
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) return false;
  char image[MAX_PATH + 2];
  DWORD length = sizeof image;
  BOOL read = QueryFullProcessImageNameA(process, 0, image, &length);
  CloseHandle(process);
  // A path the ANSI code page cannot spell comes back with '?' and names no file, nor anything listed.
  if (!read || length == 0 || length >= sizeof image) return false;
  // Started by its 8.3 path, the image keeps that path.
  longPathForm(image, path, capacity);
  return true;
}

void longPathForm(const char* path, char* longPath, size_t capacity) {
  char buffer[MAX_PATH + 2];
  DWORD length = GetLongPathNameA(path, buffer, sizeof buffer);
  copyText(longPath, capacity, length > 0 && length < sizeof buffer ? buffer : path);
}

void terminateProcessById(uint32_t processId) {
  // Only the rights the tick needs, not all access.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, processId);
  if (!process) return;
  DWORD exitCode = 0;
  GetExitCodeProcess(process, &exitCode);
  TerminateProcess(process, exitCode);
  CloseHandle(process);
}

bool startProgram(const char* path) {
  SHELLEXECUTEINFOA start;
  memset(&start, 0, sizeof start);
  start.cbSize = sizeof start;
  // Without it Windows shows the shell's own error box for a missing program at every try, 7 s apart.
  start.fMask = SEE_MASK_FLAG_NO_UI;
  start.hwnd = mainWindow;
  start.lpFile = path;
  start.lpDirectory = "";
  start.nShow = SW_SHOWNORMAL;
  return shellExecuteExA(&start) != FALSE;
}
