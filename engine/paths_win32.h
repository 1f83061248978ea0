// The paths the capture loop's start-up notice names, as Windows tells them (the LoopPlatform's path entries).
#pragma once
#include <cstdint>

// The full path of a folder given relative to the working folder, long form, without a trailing '\'.
bool fullPathOf(const char* path, char* out, uint32_t capacity);
// The user's temporary folder, long form, without a trailing '\'.
bool temporaryFolder(char* out, uint32_t capacity);
// The program file's full path, long form.
bool programFile(char* out, uint32_t capacity);
