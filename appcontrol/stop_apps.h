// Stop applications: the programs terminated while the line carries sound and started again after the call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "settings/settings_file.h"

constexpr int kMaxStopApps = 5;
constexpr size_t kImagePathBytes = 262;

extern char stopAppList[kMaxStopApps][262];
extern int32_t stopAppCount;
extern bool appRunning[kMaxStopApps];

// Copies the non-empty stopApps slots, slot 4 first and slot 0 last. A list that differs from the one before may
// tell of a program that cannot be started again.
void buildStopList(const SettingsRecord& record);
// Two paths that name one file as Windows compares names: letter case folded, '/' as '\'.
bool samePathAsWindows(const char* a, const char* b);
// Whether a process with this file name may be the listed program, so its image path is worth reading.
bool mayBeListedProgram(const char* listedPath, const char* exeFile);
// The listed program (both paths in their long forms) against a running process: the whole image path where it
// could be read, else the file name right after a path separator in the listed path (letter case counts).
bool stopAppMatches(const char* listedPath, const char* exeFile, const char* imagePath);
// Marks which listed programs run; with `terminate`, ends every matching process.
void scanStopApps(bool terminate);
// Once a second from secondTick.
void stopAppsTick();
// A fresh run: no list, nothing seen running, nothing told.
void resetStopApps();

// What the platform provides.
using ProcessVisitor = void (*)(uint32_t processId, const char* exeFile, void* context);
// Calls `visit` for every running process; false when no snapshot could be taken.
bool forEachProcess(ProcessVisitor visit, void* context);
// The process's full image path in its long form; false where it cannot be read (ended, protected).
bool readProcessImagePath(uint32_t processId, char* path, size_t capacity);
// The long form of a path (no 8.3 short names); the path as given where it has none (missing, too long).
void longPathForm(const char* path, char* longPath, size_t capacity);
void terminateProcessById(uint32_t processId);
// Starts the program the way the shell would, showing no box of the shell's own; false when it could not.
bool startProgram(const char* path);
