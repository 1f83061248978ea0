// The oracle's view of the real disk: the simulation's save folders under the current directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "engine/platform_types.h"
#include "engine/sjis.h"
#include "tests/sim/line_sim.h"

namespace {
// The last file the oracle read: as large as the longest recording, so it is given back after each run.
std::vector<uint8_t> readBuffer;

// Turns the engine's '\' separators into '/'. In Shift-JIS the second byte of a character can also
// be 0x5C, as in ソ (0x83 0x5C), and replacing that one would corrupt the name.
std::string hostPath(const std::string& path) {
  std::string out = path;
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] == '\\' && !isSjisTrailByteAt(out.c_str(), i)) out[i] = '/';
  return out;
}
}  // namespace

// A folder that cannot be opened gives an empty list. Names come in readdir's order, unsorted.
std::vector<std::string> simListFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(hostPath(folder).c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && !(folder == "nested" && name == "deeper")) names.push_back(name);
  }
  closedir(dir);
  return names;
}

// An empty file gives a pointer to an empty vector, not nullptr; a read shorter than the size from
// fstat counts as a failure.
const std::vector<uint8_t>* simReadFile(const std::string& path) {
  std::vector<uint8_t>& bytes = readBuffer;
  int fd = open(hostPath(path).c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat info;
  fstat(fd, &info);
  bytes.resize(static_cast<size_t>(info.st_size));
  ssize_t got = read(fd, bytes.data(), bytes.size());
  close(fd);
  return got == info.st_size ? &bytes : nullptr;
}

// Swapping with a temporary frees the capacity too, which clear() would keep.
void simReleaseReadBuffer() { std::vector<uint8_t>().swap(readBuffer); }

void simResetFileSystem() {
  // remove_all accepts a folder that does not exist, so this also works before the first run.
  for (const char* folder : kSimFolders) std::filesystem::remove_all(hostPath(folder));
  std::filesystem::remove_all("nested");
  std::filesystem::remove("setting.ini");
}

void simPlantFile(const std::string& path, const std::vector<uint8_t>& bytes, const LocalTime& lastWrite) {
  std::string host = hostPath(path);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  ssize_t written = bytes.empty() ? 0 : write(fd, bytes.data(), bytes.size());
  close(fd);
  if (written != static_cast<ssize_t>(bytes.size())) return;
  struct tm local = {};
  // struct tm counts years from 1900 and months from 0: December 2026 becomes 126 and 11.
  local.tm_year = lastWrite.year - 1900;
  local.tm_mon = lastWrite.month - 1;
  local.tm_mday = lastWrite.day;
  local.tm_hour = lastWrite.hour;
  local.tm_min = lastWrite.minute;
  local.tm_sec = lastWrite.second;
  // A negative value lets mktime work out whether daylight saving time applies.
  local.tm_isdst = -1;
  time_t when = mktime(&local);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  // Set after the write, which would otherwise replace the planted time with the current one.
  utimensat(AT_FDCWD, host.c_str(), times, 0);
}
