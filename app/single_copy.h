// One copy of the recorder per folder: the name a copy holds for its folder, and start-up's rule.
#pragma once
#include <cstddef>

// What start-up needs of the platform to keep one copy per folder.
struct CopyPlatform {
  // Takes the name for this process; false when another running copy holds it already.
  bool (*claim)(const char* name);
  // The main window of the copy that holds the name, to the front (it may still be creating it).
  void (*bringForward)(const char* name);
  void (*tell)(const char* text, const char* caption);
};

extern CopyPlatform copyPlatform;
extern const char kAlreadyRunning[];

// The object name for a folder given as a full path: the same for every spelling of one folder that differs
// only in ASCII letter case, '/' for '\' or a trailing separator; a Win32 object name in the session's
// namespace (no '\' after its "Local\" prefix).
constexpr size_t kCopyNameBytes = 48;
void folderCopyName(const char* folder, char name[kCopyNameBytes]);

// Start-up's first step, before anything reads setting.ini: true when this copy runs; false when another
// copy runs in the same folder: the user is told, then that copy is brought to the front.
bool claimFolder(const char* folder);
