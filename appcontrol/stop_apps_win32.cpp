// Stop applications on Win32: the Toolhelp process snapshot, termination, and the start with ShellExecuteA.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstring>

#include "app/main_window_win32.h"
#include "app/system_libraries_win32.h"
#include "appcontrol/stop_apps.h"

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

void terminateProcessById(uint32_t processId) {
  // Only the rights the tick needs, not all access.
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, processId);
  // A process already gone, or one that denies these rights, is passed over; the next tick with
  // sound tries again.
  if (!process) return;
  DWORD exitCode = 0;
  GetExitCodeProcess(process, &exitCode);
  TerminateProcess(process, exitCode);
  CloseHandle(process);
}

// The result is dropped: a program that did not start is still missing at a later scan.
void startProgram(const char* path) { shellExecuteA(mainWindow, nullptr, path, nullptr, "", SW_SHOWNORMAL); }
