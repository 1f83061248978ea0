// The date and time names and the check that keeps a typed name inside the save folder.
#include "engine/naming.h"

#include <cstdio>
#include <cstring>

#include "engine/sjis.h"

void formatDateName(int format, const LocalTime& t, char* text, size_t capacity) {
  switch (format) {
    default:
    case 0: snprintf(text, capacity, "%4d年%2d月%2d日%2d時%2d分%2d秒", t.year, t.month, t.day, t.hour, t.minute, t.second); break;
    case 1: snprintf(text, capacity, "%2d月%2d日%2d時%2d分%2d秒", t.month, t.day, t.hour, t.minute, t.second); break;
    case 2: snprintf(text, capacity, "%2d日%2d時%2d分%2d秒", t.day, t.hour, t.minute, t.second); break;
    case 3: snprintf(text, capacity, "%2d時%2d分%2d秒", t.hour, t.minute, t.second); break;
    case 4: snprintf(text, capacity, "%4d-%2d-%2d-%2d-%2d-%2d", t.year, t.month, t.day, t.hour, t.minute, t.second); break;
    case 5: snprintf(text, capacity, "%2d-%2d-%2d-%2d-%2d", t.month, t.day, t.hour, t.minute, t.second); break;
    case 6: snprintf(text, capacity, "%2d-%2d-%2d-%2d", t.day, t.hour, t.minute, t.second); break;
    case 7: snprintf(text, capacity, "%2d-%2d-%2d", t.hour, t.minute, t.second); break;
  }
}

bool isUsableFileName(const char* name) {
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  for (size_t i = 0; name[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (isSjisLeadByte(c)) {
      // A lead byte with no valid partner (a '/' after it, or the end) is no character at all.
      if (!isSjisTrailByte(static_cast<unsigned char>(name[i + 1]))) return false;
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F || strchr("\\/:*?\"<>|", c) != nullptr) return false;
  }
  return true;
}
