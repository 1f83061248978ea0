// One copy per folder: the folder's object name and the rule that a second copy only points at the first.
#include "app/single_copy.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/sjis.h"

CopyPlatform copyPlatform;
const char kAlreadyRunning[] = "ソルメトはこのフォルダーで既に起動しています。";

void folderCopyName(const char* folder, char name[kCopyNameBytes]) {
  size_t length = strlen(folder);
  // A trailing separator names the same folder; a trail byte 0x5C is part of a character, not one.
  while (length > 0 && (folder[length - 1] == '\\' || folder[length - 1] == '/') &&
         !isSjisTrailByteAt(folder, length - 1))
    --length;
  // FNV-1a over the path with ASCII letters folded and '/' read as '\'; trail bytes stay as they are
  // ("ソ" is 0x83 0x5C, and a trail byte in 'A'..'Z' is not a letter).
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(folder[i]);
    if (!isSjisTrailByteAt(folder, i)) {
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
      if (c == '/') c = '\\';
    }
    hash = (hash ^ c) * 1099511628211ull;
  }
  snprintf(name, kCopyNameBytes, "Local\\SolmetoFolder-%016llx", static_cast<unsigned long long>(hash));
}

bool claimFolder(const char* folder) {
  char name[kCopyNameBytes];
  folderCopyName(folder, name);
  if (copyPlatform.claim(name)) return true;
  // Told first: the box takes the foreground while it is open, and the user's answer lets this process
  // hand the foreground to the running copy as it ends.
  copyPlatform.tell(kAlreadyRunning, "ソルメト");
  copyPlatform.bringForward(name);
  return false;
}
