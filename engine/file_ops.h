// The file operations that the portable core needs; the product links the Win32 ones, native tests their own.
#pragma once
#include <cstdint>

#include "engine/platform_types.h"

struct LocalTime;

using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

// Paths are Shift-JIS with '\' as the separator, as the Windows program uses them.

// Creates or replaces a file for writing, without sharing.
FileHandle fileCreateAlways(const char* path);
// Creates a file for writing, without sharing, only when no file of that name exists.
FileHandle fileCreateNew(const char* path);
// Opens a file that must exist already (never creates it), without sharing, not truncated.
FileHandle fileOpenExisting(const char* path, bool forWrite);
bool fileSeek(FileHandle file, uint32_t offsetFromStart);
// Returns the bytes really written or read.
uint32_t fileWrite(FileHandle file, const void* data, uint32_t bytes);
uint32_t fileRead(FileHandle file, void* data, uint32_t bytes);
void fileClose(FileHandle file);
bool fileDelete(const char* path);
// Writes `bytes` over the start of an existing file and leaves its last write time as it was (the time
// names a recovered call, also when the move after it is refused).
bool fileOverwriteStartKeepingTime(const char* path, const void* data, uint32_t bytes);
// Cuts an existing file to its first `bytes` bytes and leaves its last write time as it was.
bool fileCutKeepingTime(const char* path, uint32_t bytes);
// Size and last write time (local time) of a file, without opening it; false when there is none.
bool fileSizeAndTime(const char* path, uint64_t* bytes, LocalTime* lastWrite);

// Failed: the file system refuses that name or path. Busy: the file is held or access was denied
// (a virus scanner or an indexer that has just opened it), which may pass.
enum class MoveResult { Moved, TargetExists, Failed, Busy };
// Renames within a folder; never replaces an existing target.
MoveResult fileMove(const char* from, const char* to);
// Waits before a move is tried again.
void pauseBeforeRetry(uint32_t milliseconds);

// Searches with `pattern` as given (no wildcard added) and compares every found file name with
// `fileName` byte for byte.
bool folderHoldsExactName(const char* pattern, const char* fileName);

// One search of the folder with `pattern`, whose file name part may end in a '*' wildcard: every file
// found (not folders) is passed to `found` by its name without the folder. False when the folder
// cannot be searched (it is not there, or a share is offline); true, with no call, when nothing matches.
using FoundFile = void (*)(const char* fileName, void* context);
bool forEachFileMatching(const char* pattern, FoundFile found, void* context);

// Makes sure the folder exists, creating every missing level. `folder` may end with '\'.
bool ensureFolder(const char* folder);
