// Names of recordings: the eight date and time formats and the rules for a typed name.
#pragma once
#include <cstddef>

#include "engine/platform_types.h"

// Formats `now` by date and time format 0..7 (anything else is taken as 0), padding with a space
// the way wsprintfA's %2d does. `text` needs room for 64 bytes.
void formatDateName(int format, const LocalTime& now, char* text, size_t capacity);

// A typed name must be a plain file name: no '\' '/' ':' '*' '?' '"' '<' '>' '|', no control
// characters, not "." or "..", no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an
// extension), and valid Shift-JIS: every lead byte followed by a trail byte. Trail bytes of two-byte
// characters are not mistaken for separators. The writer and the recordings window's rename share it.
bool isUsableFileName(const char* name);

// The longest path a recording may have, in bytes without the terminator.
constexpr size_t kMaxPathBytes = 259;
