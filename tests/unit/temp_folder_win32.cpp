// Temporary working folders for tests that write real files, on Win32 (ANSI calls, Shift-JIS names).
#include <windows.h>

#include <fstream>
#include <stdexcept>

#include "tests/unit/temp_folder.h"

// libstdc++'s std::filesystem takes narrow names as UTF-8 on Windows, not as the ANSI code page: ANSI calls only.
void removeTree(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      // Without this, the recursion would enter the folder itself again and then its parent.
      if (name == "." || name == "..") continue;
      std::string path = folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Subfolders are emptied and removed first, because RemoveDirectoryA refuses a folder that
        // still holds something.
        removeTree(path);
      } else {
        // DeleteFileA refuses a read-only file, so its attributes are reset first.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(search, &found));
    // An open search handle would keep the folder in use, so it is closed before the folder is
    // removed.
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

void makeFolders(const std::string& folder) {
  // Creates each level as its separator is reached, parents first. Results are ignored because a
  // level that already exists makes CreateDirectoryA fail as well.
  for (size_t at = 0; at < folder.size(); ++at) {
    unsigned char c = folder[at];
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ++at;  // a trail byte may be '\\'
    else if (at > 0 && (c == '/' || c == '\\')) CreateDirectoryA(folder.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryA(folder.c_str(), nullptr);
}

namespace {

std::string currentFolder() {
  char buffer[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  // For a buffer that is too small the call returns the size it needs, so a length at or above the
  // buffer's also means failure.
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
    // GetTempPathA ends its result with a backslash, so the name follows directly. The counter
    // rises with each attempt and lasts for the process, so a name already tried is not tried
    // again.
    std::string candidate = std::string(base) + "callrec-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(counter++);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) throw std::runtime_error("CreateDirectoryA");
  // Read before the switch, since the destructor needs the directory to go back to.
  previous = currentFolder();
  if (!SetCurrentDirectoryA(path.c_str())) throw std::runtime_error("SetCurrentDirectoryA");
}

TempFolder::~TempFolder() {
  // Windows does not remove a process's current directory, so the test's folder is left before its
  // tree is deleted.
  SetCurrentDirectoryA(previous.c_str());
  removeTree(path);
}

std::set<std::string> listFolder(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  // A folder that cannot be searched gives an empty set, as an empty folder does.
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

void setLastWriteTime(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME t = {};
  t.wYear = WORD(year);
  t.wMonth = WORD(month);
  t.wDay = WORD(day);
  t.wHour = WORD(hour);
  t.wMinute = WORD(minute);
  t.wSecond = WORD(second);
  FILETIME local, utc;
  // Changing the time needs only the right to write attributes, and the sharing flags admit other
  // handles that read or write the file.
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  // The given time is local and SetFileTime takes UTC, hence the conversion in between. The chain
  // stops at the first step that fails, and one throw below covers them all.
  bool done = file != INVALID_HANDLE_VALUE && SystemTimeToFileTime(&t, &local) &&
              LocalFileTimeToFileTime(&local, &utc) && SetFileTime(file, nullptr, nullptr, &utc);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!done) throw std::runtime_error("SetFileTime " + path + " error " + std::to_string(GetLastError()));
}
