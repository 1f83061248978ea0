// Paths as Windows spells them, in Shift-JIS: compared, cut at their last separator, their trailing '\' dropped.
#include "engine/paths.h"

#include <cstring>

#include "engine/sjis.h"

namespace {
char asciiLower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }
}  // namespace

bool pathIsUnder(const char* path, const char* folder) {
  size_t n = strlen(folder);
  if (n > 0 && folder[n - 1] == '\\' && !isSjisTrailByteAt(folder, n - 1)) --n;
  // Nothing is left of an empty folder or a lone '\'; the last test would then accept an empty
  // path or one starting with '\'.
  if (n == 0) return false;
  size_t i = 0;
  while (i < n) {
    unsigned char f = static_cast<unsigned char>(folder[i]);
    if (path[i] == '\0') return false;
    if (isSjisLeadByte(f) && i + 1 < n) {
      // A path[i] that equals the lead byte is not the terminator, so path[i + 1] can be read.
      if (path[i] != folder[i] || path[i + 1] != folder[i + 1]) return false;
      i += 2;
      continue;
    }
    if (asciiLower(static_cast<unsigned char>(path[i])) != asciiLower(f)) return false;
    ++i;
  }
  // The path's component must end here too: under C:\rec, C:\rec\a.wav passes and C:\record does
  // not.
  return path[i] == '\0' || path[i] == '\\';
}

bool folderOfPath(const char* path, char* out, uint32_t capacity) {
  size_t last = 0;
  bool found = false;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (isSjisLeadByte(static_cast<unsigned char>(path[i])) && path[i + 1] != '\0') {
      ++i;
      continue;
    }
    if (path[i] == '\\') {
      last = i;
      found = true;
    }
  }
  // For C:\a.wav last is 2: "C:" needs 3 bytes with its terminator.
  if (!found || last + 1 > capacity) return false;
  memcpy(out, path, last);
  out[last] = '\0';
  return true;
}

void dropTrailingSeparator(char* path) {
  size_t n = strlen(path);
  // Cut to "C:", the 3-byte root "C:\" would mean the drive's current folder.
  if (n > 3 && path[n - 1] == '\\' && !isSjisTrailByteAt(path, n - 1)) path[n - 1] = '\0';
}
