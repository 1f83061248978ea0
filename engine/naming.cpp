// The table of date and time names, and the check that keeps a typed name inside the save folder.
#include "engine/naming.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/platform_types.h"
#include "engine/sjis.h"

namespace {
const NameFormat kNameFormats[] = {
    {.form = "%4d年%2d月%2d日%2d時%2d分%2d秒", .firstField = 0, .listText = "xxxx年xx月xx日xx時xx分xx秒"},
    {.form = "%2d月%2d日%2d時%2d分%2d秒", .firstField = 1, .listText = "xx月xx日xx時xx分xx秒"},
    {.form = "%2d日%2d時%2d分%2d秒", .firstField = 2, .listText = "xx日xx時xx分xx秒"},
    {.form = "%2d時%2d分%2d秒", .firstField = 3, .listText = "xx時xx分xx秒"},
    {.form = "%4d-%2d-%2d-%2d-%2d-%2d", .firstField = 0, .listText = "xxxx-xx-xx-xx-xx-xx"},
    {.form = "%2d-%2d-%2d-%2d-%2d", .firstField = 1, .listText = "xx-xx-xx-xx-xx"},
    {.form = "%2d-%2d-%2d-%2d", .firstField = 2, .listText = "xx-xx-xx-xx"},
    {.form = "%2d-%2d-%2d", .firstField = 3, .listText = "xx-xx-xx"},
};
}  // namespace

std::span<const NameFormat> nameFormats() { return kNameFormats; }

void formatDateName(int format, const LocalTime& t, char* text, size_t capacity) {
  const NameFormat& f = kNameFormats[format >= 0 && format < int(std::size(kNameFormats)) ? format : 0];
  // The fields from the first one shown; a form that shows fewer leaves the rest unread.
  const int fields[] = {t.year, t.month, t.day, t.hour, t.minute, t.second, 0, 0, 0};
  const int* from = fields + f.firstField;
  snprintf(text, capacity, f.form, from[0], from[1], from[2], from[3], from[4], from[5]);
}

namespace {
// CON, PRN, AUX, NUL, COM1-9 or LPT1-9 in any letter case, before the first dot and any spaces ahead of it:
// on Windows "folder\AUX.wav" or "folder\nul.txt.wav" can name the device, not a file.
bool isDeviceName(const char* name) {
  size_t stem = strcspn(name, ".");
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  if (stem != 3 && stem != 4) return false;
  char upper[4];
  for (size_t i = 0; i < stem; ++i) upper[i] = (name[i] >= 'a' && name[i] <= 'z') ? char(name[i] - 'a' + 'A') : name[i];
  if (stem == 4)
    return (memcmp(upper, "COM", 3) == 0 || memcmp(upper, "LPT", 3) == 0) && upper[3] >= '1' && upper[3] <= '9';
  for (const char* device : {"CON", "PRN", "AUX", "NUL"})
    if (memcmp(upper, device, 3) == 0) return true;
  return false;
}
}  // namespace

bool isUsableFileName(const char* name) {
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || isDeviceName(name)) return false;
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
