// One copy of the recorder per folder: the name a copy holds for its folder, and start-up's rule.
#pragma once
#include <cstddef>
#include <cstdint>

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

// The folder a copy runs in, as the platform could read it. A drive letter mapped to the folder, a link to it
// or a network drive against its UNC path are other spellings of one folder; the file system's own identity
// sees through them.
struct FolderIdentity {
  // From a handle to the folder: its volume's serial number and its file index (false when the folder could
  // not be opened or its file system gives no index).
  bool haveFileId;
  uint32_t volumeSerial;
  uint64_t fileIndex;
  // Otherwise: the folder's final path (links resolved), or failing that its full spelling, as NUL-terminated
  // UTF-16 units with letter case folded by the platform.
  const uint16_t* path;
};

// The object name for a folder: one per file identity, else one per path that differs only in ASCII letter
// case, '/' for '\', a "\\?\" prefix or a trailing separator; a Win32 object name in the session's namespace
// (no '\' after its "Local\" prefix).
constexpr size_t kCopyNameBytes = 48;
void folderCopyName(const FolderIdentity& folder, char name[kCopyNameBytes]);

// Start-up's first step, before anything reads setting.ini: true when this copy runs; false when another
// copy runs in the same folder: the user is told, then that copy is brought to the front.
bool claimFolder(const FolderIdentity& folder);
