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
