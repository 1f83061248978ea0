// The core's file operations on Win32 (ANSI calls, Shift-JIS paths).
#include <windows.h>

#include <cstring>

#include "engine/file_ops.h"
#include "engine/platform_types.h"
#include "engine/recorder.h"
#include "engine/sjis.h"

// Carries out the core's file operations with Win32 calls and turns their results into plain
// handles, byte counts, bools and a MoveResult. Handles from the create and open calls pass
// through seek, read and write, and the caller ends with fileClose; the functions that take a path
// close whatever they open before returning. INVALID_HANDLE_VALUE becomes kNoFile, which fileWrite
// and fileClose accept quietly. No state is kept between calls.
FileHandle fileCreateAlways(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
}

FileHandle fileCreateNew(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
}

FileHandle fileOpenExisting(const char* path, bool forWrite) {
  HANDLE h = CreateFileA(path, forWrite ? GENERIC_WRITE : GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
}

bool fileSeek(FileHandle file, uint32_t offset) {
  return SetFilePointer(reinterpret_cast<HANDLE>(file), static_cast<LONG>(offset), nullptr, FILE_BEGIN) ==
         offset;
}

uint32_t fileWrite(FileHandle file, const void* data, uint32_t bytes) {
  DWORD written = 0;
  if (file == kNoFile) return 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(file), data, bytes, &written, nullptr)) return 0;
  return written;
}

uint32_t fileRead(FileHandle file, void* data, uint32_t bytes) {
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(file), data, bytes, &got, nullptr)) return 0;
  return got;
}

void fileClose(FileHandle file) {
  if (file != kNoFile) CloseHandle(reinterpret_cast<HANDLE>(file));
}

bool fileDelete(const char* path) { return DeleteFileA(path) != 0; }

bool fileOverwriteStartKeepingTime(const char* path, const void* data, uint32_t bytes) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME written;
  // When the time cannot be read, kept stays false and the unset `written` is never stamped on the
  // file.
  bool kept = GetFileTime(h, nullptr, nullptr, &written) != 0;
  DWORD done = 0;
  bool ok = WriteFile(h, data, bytes, &done, nullptr) && done == bytes;
  // Set through the same handle, so the close does not stamp it again.
  if (kept) kept = SetFileTime(h, nullptr, nullptr, &written) != 0;
  CloseHandle(h);
  // False does not prove the file unchanged: the bytes may be in place while only the time failed.
  return ok && kept;
}

bool fileCutKeepingTime(const char* path, uint32_t bytes) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME written;
  bool kept = GetFileTime(h, nullptr, nullptr, &written) != 0;
  LARGE_INTEGER at;
  // The 64-bit distance keeps a length of 2 GB or more positive.
  at.QuadPart = bytes;
  // SetEndOfFile cuts at the file pointer, so the seek must succeed first. A length beyond the
  // present end would extend the file.
  bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  if (kept) kept = SetFileTime(h, nullptr, nullptr, &written) != 0;
  CloseHandle(h);
  return ok && kept;
}

bool fileSizeAndTime(const char* path, uint64_t* bytes, LocalTime* lastWrite) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  FILETIME local;
  SYSTEMTIME t;
  // Tested left to right, so `data` is read only after the query succeeds. A folder counts as no
  // file, and on false neither output is touched.
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
      !FileTimeToSystemTime(&local, &t))
    return false;
  *bytes = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  *lastWrite = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  return true;
}

MoveResult fileMove(const char* from, const char* to) {
  if (MoveFileA(from, to)) return MoveResult::Moved;
  // Read straight after the failed move, before another call can replace the error code.
  switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return MoveResult::TargetExists;
    // A scanner or indexer holding the just-closed file gives these until it lets go.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
      return MoveResult::Busy;
    default:
      return MoveResult::Failed;
  }
}

void pauseBeforeRetry(uint32_t milliseconds) { Sleep(milliseconds); }

bool folderHoldsExactName(const char* pattern, const char* fileName) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool equal = false;
  do {
    // Windows matches names without regard to case, so a search for "a.wav" can find "A.wav";
    // strcmp rejects that.
    if (strcmp(found.cFileName, fileName) == 0) equal = true;
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return equal;
}

bool forEachFileMatching(const char* pattern, FoundFile found, void* context) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // An empty result is success, while a missing path gives a different error and so returns
    // false.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES;
  }
  do {
    // The name lives in `entry`, which the next find overwrites, so the callback must copy what it
    // wants to keep.
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) found(entry.cFileName, context);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  return true;
}

bool ensureFolder(const char* folder) {
  char level[1024];
  size_t length = strlen(folder);
  // Leaves room for the terminator: 1023 bytes is the longest path accepted.
  if (length >= sizeof level) return false;
  for (size_t i = 0; i <= length; ++i) {
    // The end of the string counts as a separator, so the last level is created too. "C:\a\b"
    // skips i = 2 after the colon, then makes "C:\a" at 4 and "C:\a\b" at 6. A '\' byte that is
    // the second half of a Shift-JIS character must not split the path.
    bool separator = i == length || (folder[i] == '\\' && !isSjisTrailByteAt(folder, i));
    // Skip "C:" and the root; the levels of the path are created one after another.
    if (!separator || i == 0 || folder[i - 1] == ':' ||
        (folder[i - 1] == '\\' && !isSjisTrailByteAt(folder, i - 1)))
      continue;
    memcpy(level, folder, i);
    level[i] = '\0';
    // The result is ignored because levels that already exist fail here as well; the attribute
    // check below decides.
    CreateDirectoryA(level, nullptr);
  }
  DWORD attributes = GetFileAttributesA(folder);
  // The invalid value has all bits set and would pass the directory test, so it is ruled out
  // first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
