// The oracle's view of the real disk: the simulation's save folders under the current directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/sjis.h"
#include "tests/sim/line_sim.h"

namespace {
std::string hostPath(const std::string& path) {
  std::string out = path;
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] == '\\' && !isSjisTrailByteAt(out.c_str(), i)) out[i] = '/';
  return out;
}
}  // namespace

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

const std::vector<uint8_t>* simReadFile(const std::string& path) {
  static std::vector<uint8_t> bytes;
  int fd = open(hostPath(path).c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat info;
  fstat(fd, &info);
  bytes.resize(static_cast<size_t>(info.st_size));
  ssize_t got = read(fd, bytes.data(), bytes.size());
  close(fd);
  return got == info.st_size ? &bytes : nullptr;
}

void simResetFileSystem() {
  for (const char* folder : kSimFolders) std::filesystem::remove_all(hostPath(folder));
  std::filesystem::remove_all("nested");
  std::filesystem::remove("setting.ini");
}
