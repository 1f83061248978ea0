// Temporary working folders for tests that write real files, on Win32 (ANSI calls, Shift-JIS names).
#include <windows.h>

#include <fstream>
#include <stdexcept>

#include "tests/unit/temp_folder.h"

namespace {
void removeTree(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(path);
      } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

std::string currentFolder() {
  char buffer[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  if (length == 0 || length >= sizeof buffer) throw std::runtime_error("GetCurrentDirectoryA");
  return std::string(buffer, length);
}
}  // namespace

TempFolder::TempFolder() {
  char base[MAX_PATH];
  DWORD length = GetTempPathA(sizeof base, base);
  if (length == 0 || length >= sizeof base) throw std::runtime_error("GetTempPathA");
  // A name of the process and a counter: CreateDirectoryA refuses one that is there already, so try on.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string candidate = std::string(base) + "callrec-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(counter++);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) throw std::runtime_error("CreateDirectoryA");
  previous = currentFolder();
  if (!SetCurrentDirectoryA(path.c_str())) throw std::runtime_error("SetCurrentDirectoryA");
}

TempFolder::~TempFolder() {
  SetCurrentDirectoryA(previous.c_str());
  removeTree(path);
}

std::set<std::string> listFolder(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names.insert(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
