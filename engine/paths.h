// Paths as Windows spells them, in Shift-JIS: a folder and what lies under it, a path's folder, its trailing '\'.
#pragma once
#include <cstdint>

// True when `path` is `folder` or lies below it: ASCII letters compared without case, two-byte Shift-JIS
// characters byte for byte (a trail byte may look like '\' or a letter). A trailing '\' of either is ignored.
bool pathIsUnder(const char* path, const char* folder);
// The folder part of a path, without its last '\' (a Shift-JIS trail byte 0x5C is no separator); false when the
// path has no separator or the folder does not fit.
bool folderOfPath(const char* path, char* out, uint32_t capacity);
// A path ends without its '\' unless it is a drive's root; a trail byte 0x5C (ソ, 表) is no separator.
void dropTrailingSeparator(char* path);
