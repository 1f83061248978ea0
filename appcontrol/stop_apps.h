// Stop applications: the programs terminated while the line carries sound and started again after the call.
#pragma once
#include <cstdint>

#include "settings/settings_file.h"

constexpr int kMaxStopApps = 5;

extern char stopAppList[kMaxStopApps][262];
extern int32_t stopAppCount;
extern bool appRunning[kMaxStopApps];

// Copies the non-empty stopApps slots, slot 4 first and slot 0 last.
void buildStopList(const SettingsRecord& record);
// True when the listed path ends with `exeFile` right after a path separator (letter case counts).
bool stopAppMatches(const char* listedPath, const char* exeFile);
// Marks which listed programs run; with `terminate`, ends every matching process.
void scanStopApps(bool terminate);
// Once a second from secondTick.
void stopAppsTick();
// A fresh run: no list, nothing seen running.
void resetStopApps();

// What the platform provides.
using ProcessVisitor = void (*)(uint32_t processId, const char* exeFile, void* context);
// Calls `visit` for every running process; false when no snapshot could be taken.
bool forEachProcess(ProcessVisitor visit, void* context);
void terminateProcessById(uint32_t processId);
void startProgram(const char* path);
