// Shift-JIS byte rules shared by the path handling of the writer, the settings and application control.
#include "engine/sjis.h"

#include <cstring>

// Walks text one Shift-JIS character at a time, so a two-byte character is neither misread nor cut
// in half; copying is appending to an emptied buffer.
bool isSjisLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool isSjisTrailByte(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

bool isSjisTrailByteAt(const char* text, size_t pos) {
  size_t i = 0;
  while (i < pos) {
    // A lead byte just before the terminator counts as one byte, so the step of two cannot jump
    // past the end.
    if (isSjisLeadByte(static_cast<unsigned char>(text[i])) && text[i + 1] != '\0') {
      if (i + 1 == pos) return true;
      i += 2;
    } else {
      i += 1;
    }
  }
  return false;
}

bool copyText(char* dest, size_t capacity, const char* source) {
  if (capacity == 0) return false;
  dest[0] = '\0';
  return appendText(dest, capacity, source);
}

bool appendText(char* dest, size_t capacity, const char* source) {
  size_t used = strnlen(dest, capacity);
  // No terminator within `capacity`: `dest` stays untouched.
  if (used >= capacity) return false;
  size_t i = 0;
  while (source[i] != '\0') {
    size_t width = (isSjisLeadByte(static_cast<unsigned char>(source[i])) && source[i + 1] != '\0') ? 2 : 1;
    // Equality is refused to leave room for the terminator: with capacity 4 and 2 used, one byte
    // fits, a two-byte character does not.
    if (used + width >= capacity) {
      dest[used] = '\0';
      return false;
    }
    memcpy(dest + used, source + i, width);
    used += width;
    i += width;
  }
  dest[used] = '\0';
  return true;
}
