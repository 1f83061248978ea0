// Shift-JIS (code page 932) byte rules: a trail byte can look like '\' (ソ is 0x83 0x5C), so scans must know.
#pragma once
#include <cstddef>

// True for a byte that starts a two-byte character.
bool isSjisLeadByte(unsigned char c);
// True for a byte that may follow a lead byte (0x40-0x7E, 0x80-0xFC).
bool isSjisTrailByte(unsigned char c);

// True when byte `pos` of `text` is the second byte of a two-byte character (scanned from the start).
bool isSjisTrailByteAt(const char* text, size_t pos);

// Copies at most `capacity` - 1 bytes of `source` into `dest` and terminates it; never splits a
// two-byte character. Returns false when `source` did not fit.
bool copyText(char* dest, size_t capacity, const char* source);

// Appends like copyText, at the end of what `dest` holds.
bool appendText(char* dest, size_t capacity, const char* source);
