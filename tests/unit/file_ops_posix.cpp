// The core's file operations on a POSIX file system, for the native tests: '\' paths become '/' paths.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "engine/file_ops.h"
#include "engine/platform_types.h"
#include "engine/recorder.h"
#include "engine/sjis.h"
#include "tests/unit/test_support.h"

// Carries out file operations with POSIX calls, converting each path through hostPath before the
// system sees it, and plays the faults that a test asks for. The test variables and heldFiles are
// shared state: tests set them, and the operations consult them, count them down or add to them.
// holdFile and held both store or look up converted paths, which is why they agree on a name. The
// two folder searches take their pattern apart with splitPattern and then walk the folder
// themselves. A write budget below zero means no limit.
int64_t testWriteBudget = -1;
// Zero turns the fault off, a positive count makes that many moves fail, falling by one each time,
// and a negative value keeps moves failing until it is changed. testBusyDeletes works the same
// way.
int testBusyMoves = 0;
uint32_t testPausedMilliseconds = 0;
int testBusyDeletes = 0;
bool testNamesCutShort = false;
int testMoves = 0;

namespace {
// Files that another program holds open without sharing (host paths).
std::set<std::string> heldFiles;

// As Wine on Linux stores a name: each part of the path at most 255 bytes in UTF-8 (a two-byte Shift-JIS
// character and a half-width katakana take three there), the rest dropped without a word.
std::string cutShort(const std::string& path) {
  std::string out;
  // Counts what the current path part takes in UTF-8, not its Shift-JIS bytes; each '/' starts the
  // count again.
  size_t utf8 = 0;
  bool cut = false;
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '/') {
      out += '/';
      utf8 = 0;
      cut = false;
      continue;
    }
    bool pair = isSjisLeadByte(c) && i + 1 < path.size();
    utf8 += c < 0x80 ? 1 : 3;
    // Once set, cut stays set to the end of the part, so a one-byte character after the overflow
    // is dropped too. 85 three-byte characters make exactly 255 and stay; the 86th reaches 258 and
    // goes as a whole, both bytes of a pair together.
    cut = cut || utf8 > 255;
    if (!cut) out.append(path, i, pair ? 2 : 1);
    if (pair) ++i;
  }
  return out;
}

// Steps over the second byte of a Shift-JIS pair, because it can be 0x5C, the code of '\':
// replacing it in 表 (0x95 0x5C) would spoil the name. A lead byte at the very end has no partner
// and stays as it is.
std::string hostPath(const char* path) {
  std::string out(path);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (isSjisLeadByte(c) && i + 1 < out.size()) {
      ++i;
      continue;
    }
    if (c == '\\') out[i] = '/';
  }
  // Cutting comes after the conversion because cutShort recognises only '/' as the end of a part.
  return testNamesCutShort ? cutShort(out) : out;
}
// Compares path text, so either separator finds a held file, but a relative and an absolute
// spelling of the same file do not match.
bool held(const char* path) { return heldFiles.count(hostPath(path)) != 0; }

// `name` matches `pattern`, in which '*' stands for any run of bytes.
bool matches(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  // Tries '*' as an empty run first, then lets it take one byte of the name and tries again.
  // "*.wav" against "a.wav" fails at 'a', then matches from the dot.
  if (*pattern == '*') return matches(pattern + 1, name) || (*name != '\0' && matches(pattern, name + 1));
  // A name that ends early differs from the pattern here, so the recursion does not step past its
  // terminator.
  return *name == *pattern && matches(pattern + 1, name + 1);
}
}  // namespace

void holdFile(const std::string& path) { heldFiles.insert(hostPath(path.c_str())); }
void releaseHeldFiles() { heldFiles.clear(); }

FileHandle fileCreateAlways(const char* path) {
  // Checked before open(), since O_TRUNC would already have emptied the held file.
  if (held(path)) return kNoFile;
  int fd = open(hostPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  return fd < 0 ? kNoFile : fd;
}

FileHandle fileCreateNew(const char* path) {
  if (held(path)) return kNoFile;
  // O_EXCL makes an existing name fail, leaving that file untouched.
  int fd = open(hostPath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  return fd < 0 ? kNoFile : fd;
}

FileHandle fileOpenExisting(const char* path, bool forWrite) {
  if (held(path)) return kNoFile;
  int fd = open(hostPath(path).c_str(), forWrite ? O_WRONLY : O_RDONLY);
  return fd < 0 ? kNoFile : fd;
}

bool fileSeek(FileHandle file, uint32_t offset) {
  // An offset past the end succeeds as well; the file grows only when something is written there.
  return lseek(static_cast<int>(file), offset, SEEK_SET) == off_t(offset);
}

uint32_t fileWrite(FileHandle file, const void* data, uint32_t bytes) {
  if (file == kNoFile) return 0;
  int fd = static_cast<int>(file);
  uint32_t allowed = bytes;
  int64_t growth = 0;
  if (testWriteBudget >= 0) {
    // A full disk refuses only bytes that make the file longer; overwriting stays possible.
    struct stat info;
    fstat(fd, &info);
    int64_t position = lseek(fd, 0, SEEK_CUR);
    // The part of the write that lands on existing bytes; the clamp covers a position beyond the
    // end. With size 100, position 90 and 30 bytes, inside is 10 and growth 20; a budget of 5 then
    // allows 15 bytes and drops to 0.
    int64_t inside = std::max<int64_t>(0, std::min<int64_t>(bytes, info.st_size - position));
    growth = bytes - inside;
    if (growth > testWriteBudget) {
      allowed = static_cast<uint32_t>(inside + testWriteBudget);
      growth = testWriteBudget;
    }
  }
  ssize_t done = allowed ? write(fd, data, allowed) : 0;
  if (done < 0) return 0;
  // Charged after the error return above, so a failed write uses up no budget.
  if (testWriteBudget >= 0) testWriteBudget -= growth;
  return static_cast<uint32_t>(done);
}

uint32_t fileRead(FileHandle file, void* data, uint32_t bytes) {
  uint32_t total = 0;
  // read() may give fewer bytes than asked, so it is repeated until the buffer is full. End of
  // file and an error both end the loop, and the count alone does not tell them apart.
  while (total < bytes) {
    ssize_t got = read(static_cast<int>(file), static_cast<char*>(data) + total, bytes - total);
    if (got <= 0) break;
    total += static_cast<uint32_t>(got);
  }
  return total;
}

void fileClose(FileHandle file) {
  if (file != kNoFile) close(static_cast<int>(file));
}

bool fileDelete(const char* path) {
  if (testBusyDeletes != 0 || held(path)) {
    if (testBusyDeletes > 0) --testBusyDeletes;
    return false;
  }
  return unlink(hostPath(path).c_str()) == 0;
}

bool fileOverwriteStartKeepingTime(const char* path, const void* data, uint32_t bytes) {
  if (held(path)) return false;
  int fd = open(hostPath(path).c_str(), O_WRONLY);
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && pwrite(fd, data, bytes, 0) == ssize_t(bytes);
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  // Writing changes the modification time, so the times read beforehand are put back last. A short
  // write counts as failure and skips this step.
  if (ok) ok = futimens(fd, times) == 0;
  close(fd);
  return ok;
}

bool fileCutKeepingTime(const char* path, uint32_t bytes) {
  if (held(path)) return false;
  int fd = open(hostPath(path).c_str(), O_WRONLY);
  if (fd < 0) return false;
  struct stat info;
  // ftruncate() also lengthens a file shorter than the given size, filling it with zero bytes.
  bool ok = fstat(fd, &info) == 0 && ftruncate(fd, off_t(bytes)) == 0;
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (ok) ok = futimens(fd, times) == 0;
  close(fd);
  return ok;
}

bool fileSizeAndTime(const char* path, uint64_t* bytes, LocalTime* lastWrite) {
  struct stat info;
  // A folder counts as failure too, and both outputs then keep their old values.
  if (stat(hostPath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  struct tm t;
  // tm counts years from 1900 and months from 0, hence the shifts below: 124 and 2 become 2024 and
  // 3.
  localtime_r(&info.st_mtime, &t);
  *bytes = static_cast<uint64_t>(info.st_size);
  *lastWrite = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
  return true;
}

MoveResult fileMove(const char* from, const char* to) {
  // Counts attempts, including those answered Busy.
  ++testMoves;
  if (testBusyMoves != 0 || held(from)) {
    if (testBusyMoves > 0) --testBusyMoves;
    return MoveResult::Busy;
  }
  // link() refuses an existing target, as MoveFileA does.
  if (link(hostPath(from).c_str(), hostPath(to).c_str()) != 0) {
    if (errno == EEXIST) return MoveResult::TargetExists;
    // Refusals that may pass are reported as Busy; others, such as a target on another file
    // system, which link() cannot reach, are Failed.
    return (errno == EACCES || errno == EPERM || errno == EBUSY) ? MoveResult::Busy : MoveResult::Failed;
  }
  // The old name goes only after the new one exists, so the data has a name throughout.
  unlink(hostPath(from).c_str());
  return MoveResult::Moved;
}

// Adds up the requested pauses instead of sleeping.
void pauseBeforeRetry(uint32_t milliseconds) { testPausedMilliseconds += milliseconds; }

// A search pattern's host folder and its last part.
static void splitPattern(const char* pattern, std::string& folder, std::string& base) {
  std::string path = hostPath(pattern);
  size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : path.substr(0, slash);
  base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Tells whether the folder stores a name in exactly this spelling. '*' has no special meaning
// here, unlike in forEachFileMatching, and a folder that cannot be opened gives false.
bool folderHoldsExactName(const char* pattern, const char* fileName) {
  std::string folder, base;
  splitPattern(pattern, folder, base);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  // Like FindFirstFileA on Windows, the pattern matches without regard to letter case.
  while (dirent* entry = readdir(dir))
    if (strcasecmp(entry->d_name, base.c_str()) == 0 && strcmp(entry->d_name, fileName) == 0) found = true;
  closedir(dir);
  return found;
}

// Returns true once the folder could be opened, even if nothing matched. The callback gets the
// bare name from readdir's own storage, so it must copy what it wants to keep.
bool forEachFileMatching(const char* pattern, FoundFile found, void* context) {
  std::string folder, base;
  splitPattern(pattern, folder, base);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  while (dirent* entry = readdir(dir)) {
    struct stat info;
    std::string entryPath = folder + "/" + entry->d_name;
    if (matches(base.c_str(), entry->d_name) && stat(entryPath.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      found(entry->d_name, context);
  }
  closedir(dir);
  return true;
}

bool ensureFolder(const char* folder) {
  std::string path = hostPath(folder);
  // The end of the path counts as a last separator: "a/b" makes "a" at 1 and "a/b" at 3. Starting
  // at 1 keeps a leading '/' from giving an empty level.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string level = path.substr(0, i);
    // Doubled or trailing slashes add no level of their own.
    if (level.empty() || level.back() == '/') continue;
    if (mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  // EEXIST is also what mkdir() reports when a plain file has the name, so the result is checked
  // to be a folder.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
