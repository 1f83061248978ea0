// Names of recordings: the date and time formats and the rules for a typed name.
#pragma once
#include <cstddef>
#include <span>

#include "engine/platform_types.h"

// A date and time format: its printf form takes the fields year, month, day, hour, minute, second from
// `firstField` (0 the year .. 3 the hour) on, each an int; `listText` is the settings window's entry.
struct NameFormat {
  const char* form;
  int firstField;
  const char* listText;
};
// Every format, by its index (setting.ini's byte).
std::span<const NameFormat> nameFormats();

// Formats `now` by a date and time format (an index outside the table is taken as 0), padding with a space
// the way wsprintfA's %2d does. `text` needs room for 64 bytes.
void formatDateName(int format, const LocalTime& now, char* text, size_t capacity);

// A typed name must be a plain file name: no '\' '/' ':' '*' '?' '"' '<' '>' '|', no control
// characters, not "." or "..", no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an
// extension), and valid Shift-JIS: every lead byte followed by a trail byte. Trail bytes of two-byte
// characters are not mistaken for separators. The writer and the recordings window's rename share it.
bool isUsableFileName(const char* name);

// The longest path a recording may have, in bytes without the terminator.
constexpr size_t kMaxPathBytes = 259;
