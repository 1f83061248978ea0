// Temporary working folders for tests that write real files.
#include "tests/unit/temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

// Gives a test its own folder under /tmp and makes it the current directory, so relative paths in
// the test land there. The constructor remembers the old directory, and the destructor returns to
// it before deleting the tree. The other functions read, fill and date files for the tests.
TempFolder::TempFolder() {
  char pattern[] = "/tmp/callrec-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  path = pattern;
  previous = std::filesystem::current_path().string();
  std::filesystem::current_path(path);
}

TempFolder::~TempFolder() {
  // Leaves the folder first, so the process does not stay in a directory that is gone.
  std::filesystem::current_path(previous);
  std::error_code ignored;
  // The error_code form reports a failed removal without throwing, which matters in a destructor.
  std::filesystem::remove_all(path, ignored);
}

std::set<std::string> listFolder(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A missing folder looks the same as an empty one.
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

void makeFolders(const std::string& folder) { std::filesystem::create_directories(folder); }

void removeTree(const std::string& folder) { std::filesystem::remove_all(folder); }

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void setLastWriteTime(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
  struct tm local = {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // Lets mktime() decide whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  struct timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path);
}
