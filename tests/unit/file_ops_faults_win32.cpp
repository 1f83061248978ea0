// The faults the tests ask of the product's own Win32 file operations: a full disk, a busy move, a refused
// delete, retries not slept, files held open. The linker puts these in front of four of them (--wrap in
// tests/unit/CMakeLists.txt), so every other call and every path the tests take runs the code the .exe ships.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/file_ops.h"
#include "tests/unit/test_support.h"

int64_t testWriteBudget = -1;
int testBusyMoves = 0;
uint32_t testPausedMilliseconds = 0;
int testBusyDeletes = 0;
// Wine on Linux cuts long names short by itself; nothing to fake here.
bool testNamesCutShort = false;
int testMoves = 0;

namespace {
std::vector<HANDLE> heldHandles;
}

// Really held: a handle without sharing, as a scanner or another program would keep it.
void holdFile(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) heldHandles.push_back(h);
}
void releaseHeldFiles() {
  for (HANDLE h : heldHandles) CloseHandle(h);
  heldHandles.clear();
}

// Names as the i686 C++ ABI mangles fileWrite(int, const void*, unsigned), fileMove(const char*, const char*),
// pauseBeforeRetry(unsigned) and fileDelete(const char*); --wrap takes them as they stand.
extern "C" {
uint32_t __real__Z9fileWriteiPKvj(FileHandle file, const void* data, uint32_t bytes);
MoveResult __real__Z8fileMovePKcS0_(const char* from, const char* to);
bool __real__Z10fileDeletePKc(const char* path);

bool __wrap__Z10fileDeletePKc(const char* path) {
  if (testBusyDeletes != 0) {
    if (testBusyDeletes > 0) --testBusyDeletes;
    return false;
  }
  return __real__Z10fileDeletePKc(path);
}

uint32_t __wrap__Z9fileWriteiPKvj(FileHandle file, const void* data, uint32_t bytes) {
  if (file == kNoFile || testWriteBudget < 0) return __real__Z9fileWriteiPKvj(file, data, bytes);
  // A full disk refuses only bytes that make the file longer; overwriting stays possible.
  HANDLE h = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER size = {}, position = {}, zero = {};
  GetFileSizeEx(h, &size);
  SetFilePointerEx(h, zero, &position, FILE_CURRENT);
  int64_t inside = std::max<int64_t>(0, std::min<int64_t>(bytes, size.QuadPart - position.QuadPart));
  int64_t growth = bytes - inside;
  uint32_t allowed = bytes;
  if (growth > testWriteBudget) {
    allowed = static_cast<uint32_t>(inside + testWriteBudget);
    growth = testWriteBudget;
  }
  uint32_t done = allowed ? __real__Z9fileWriteiPKvj(file, data, allowed) : 0;
  if (allowed == 0 || done > 0) testWriteBudget -= growth;
  return done;
}

MoveResult __wrap__Z8fileMovePKcS0_(const char* from, const char* to) {
  ++testMoves;
  if (testBusyMoves != 0) {
    if (testBusyMoves > 0) --testBusyMoves;
    return MoveResult::Busy;
  }
  return __real__Z8fileMovePKcS0_(from, to);
}

void __wrap__Z16pauseBeforeRetryj(uint32_t milliseconds) { testPausedMilliseconds += milliseconds; }
}
