// One copy per folder: the folder's object name and the rule that a second copy only points at the first.
#include "app/single_copy.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

CopyPlatform copyPlatform;
const char kAlreadyRunning[] = "ソルメトはこのフォルダーで既に起動しています。";

namespace {
size_t unitCount(const uint16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

bool startsWith(const uint16_t* text, size_t length, const char* ascii) {
  size_t n = strlen(ascii);
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (text[i] != static_cast<unsigned char>(ascii[i])) return false;
  return true;
}

bool isSeparator(uint16_t c) { return c == '\\' || c == '/'; }

// FNV-1a over the path's UTF-16 units (both bytes of each), ASCII letters folded and '/' read as '\'.
uint64_t pathHash(const uint16_t* path) {
  size_t length = unitCount(path);
  size_t start = 0;
  uint64_t hash = 14695981039346656037ull;
  auto add = [&hash](uint16_t c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<uint16_t>(c - 'A' + 'a');
    if (c == '/') c = '\\';
    hash = (hash ^ (c & 0xFF)) * 1099511628211ull;
    hash = (hash ^ (c >> 8)) * 1099511628211ull;
  };
  // "\\?\UNC\server\share" is "\\server\share"; "\\?\C:\x" is "C:\x".
  if (startsWith(path, length, "\\\\?\\UNC\\")) {
    start = 8;
    add('\\');
    add('\\');
  } else if (startsWith(path, length, "\\\\?\\")) {
    start = 4;
  }
  while (length > start && isSeparator(path[length - 1])) --length;
  for (size_t i = start; i < length; ++i) add(path[i]);
  return hash;
}
}  // namespace

void folderCopyName(const FolderIdentity& folder, char name[kCopyNameBytes]) {
  if (folder.haveFileId) {
    snprintf(name, kCopyNameBytes, "Local\\SolmetoFolder-%08lx-%016llx", static_cast<unsigned long>(folder.volumeSerial),
             static_cast<unsigned long long>(folder.fileIndex));
    return;
  }
  static const uint16_t kNone[] = {0};
  snprintf(name, kCopyNameBytes, "Local\\SolmetoPath-%016llx",
           static_cast<unsigned long long>(pathHash(folder.path ? folder.path : kNone)));
}

bool claimFolder(const FolderIdentity& folder) {
  char name[kCopyNameBytes];
  folderCopyName(folder, name);
  if (copyPlatform.claim(name)) return true;
  // Told first: the box takes the foreground while it is open, and the user's answer lets this process
  // hand the foreground to the running copy as it ends.
  copyPlatform.tell(kAlreadyRunning, "ソルメト");
  copyPlatform.bringForward(name);
  return false;
}
