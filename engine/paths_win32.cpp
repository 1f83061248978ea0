// Paths as Windows tells them (the capture loop's path entries): full, long form, without a trailing separator.
#include "engine/paths_win32.h"

#include <windows.h>

#include "engine/paths.h"
#include "engine/sjis.h"

namespace {
// The long form, so that a short 8.3 spelling of the same folder compares equal.
bool longForm(char* path, uint32_t capacity) {
  char longer[MAX_PATH * 2];
  DWORD n = GetLongPathNameA(path, longer, sizeof longer);
  if (n == 0 || n >= sizeof longer) return true;  // a folder not made yet keeps the form it has
  return copyText(path, capacity, longer);
}
}  // namespace

bool fullPathOf(const char* path, char* out, uint32_t capacity) {
  DWORD n = GetFullPathNameA(path, capacity, out, nullptr);
  if (n == 0 || n >= capacity) return false;
  if (!longForm(out, capacity)) return false;
  dropTrailingSeparator(out);
  return true;
}

bool temporaryFolder(char* out, uint32_t capacity) {
  DWORD n = GetTempPathA(capacity, out);
  if (n == 0 || n >= capacity) return false;
  if (!longForm(out, capacity)) return false;
  dropTrailingSeparator(out);
  return true;
}

bool programFile(char* out, uint32_t capacity) {
  DWORD n = GetModuleFileNameA(nullptr, out, capacity);
  // A path cut to the buffer comes back filling it, terminated or not (XP leaves it unterminated).
  if (n == 0 || n >= capacity) return false;
  return longForm(out, capacity);
}

