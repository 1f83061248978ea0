// A fresh temporary folder that becomes the current directory for one test, removed afterwards.
#pragma once
#include <set>
#include <string>

struct TempFolder {
  TempFolder();
  ~TempFolder();
  std::string path;
  std::string previous;
};

// Names in a folder (relative to the current directory), without "." and "..".
std::set<std::string> listFolder(const std::string& folder);
void writeBytes(const std::string& path, const std::string& bytes);
// Creates a folder with every missing level ('/' or '\\' between them); removes one with all it holds.
void makeFolders(const std::string& folder);
void removeTree(const std::string& folder);
// Sets a file's last write time to this local date and time.
void setLastWriteTime(const std::string& path, int year, int month, int day, int hour, int minute, int second);
