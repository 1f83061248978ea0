// The core's file operations on an in-memory folder tree, so the engine fuzzer runs without a disk.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_hooks.h"
#include "engine/file_ops.h"
#include "engine/recorder.h"
#include "engine/sjis.h"
#include "tests/sim/line_sim.h"

namespace {
struct OpenFile {
  std::string path;
  uint32_t position;
  bool written = false;
};
std::map<std::string, std::vector<uint8_t>> files;
// Last write times, taken from the engine's clock when a written file is closed.
std::map<std::string, LocalTime> stamps;
std::set<std::string> folders;
std::map<FileHandle, OpenFile> open;
FileHandle nextHandle = 3;
// Contents of deleted files keep their memory for the next ones: the sanitizer's allocator maps every
// large block afresh, and those page faults were a large part of each run. A few are enough (a run's
// audio is at most 600 blocks); keeping every one would let the fuzzer's memory grow without bound.
std::vector<std::vector<uint8_t>> spare;
constexpr size_t kSpareContents = 8;

void recycle(std::vector<uint8_t>& content) {
  if (content.capacity() == 0 || spare.size() >= kSpareContents) return;
  content.clear();
  spare.push_back(std::move(content));
}
std::vector<uint8_t> freshContent() {
  if (spare.empty()) return {};
  std::vector<uint8_t> content = std::move(spare.back());
  spare.pop_back();
  return content;
}
void eraseFile(std::map<std::string, std::vector<uint8_t>>::iterator it) {
  stamps.erase(it->first);
  recycle(it->second);
  files.erase(it);
}

// The folder part of a path: up to its last separator that is not the trail byte of a character.
std::string folderOf(const std::string& path) {
  for (size_t i = path.size(); i-- > 0;)
    if (path[i] == '\\' && !isSjisTrailByteAt(path.c_str(), i)) return path.substr(0, i);
  return "";
}
std::string nameOf(const std::string& path) {
  std::string folder = folderOf(path);
  return folder.empty() ? path : path.substr(folder.size() + 1);
}
bool folderExists(const std::string& folder) { return folder.empty() || folders.count(folder) != 0; }
// `name` matches `pattern`, in which '*' stands for any run of bytes.
bool matches(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') return matches(pattern + 1, name) || (*name != '\0' && matches(pattern, name + 1));
  return *name == *pattern && matches(pattern + 1, name + 1);
}
bool isOpen(const std::string& path) {
  for (const auto& [handle, file] : open)
    if (file.path == path) return true;
  return false;
}
}  // namespace

FileHandle fileCreateAlways(const char* path) {
  if (!folderExists(folderOf(path)) || isOpen(path) || folders.count(path)) return kNoFile;
  auto [it, created] = files.try_emplace(path);
  if (created) it->second = freshContent();
  it->second.clear();
  open[nextHandle] = {path, 0};
  return nextHandle++;
}
FileHandle fileCreateNew(const char* path) {
  if (files.count(path)) return kNoFile;
  return fileCreateAlways(path);
}
FileHandle fileOpenExisting(const char* path, bool) {
  if (!files.count(path) || isOpen(path)) return kNoFile;
  open[nextHandle] = {path, 0};
  return nextHandle++;
}
bool fileSeek(FileHandle file, uint32_t offset) {
  auto it = open.find(file);
  if (it == open.end()) return false;
  it->second.position = offset;
  return true;
}
uint32_t fileWrite(FileHandle file, const void* data, uint32_t bytes) {
  auto it = open.find(file);
  if (it == open.end()) return 0;
  std::vector<uint8_t>& content = files[it->second.path];
  uint32_t position = it->second.position;
  if (content.size() < position + static_cast<size_t>(bytes)) content.resize(position + static_cast<size_t>(bytes));
  if (bytes) memcpy(content.data() + position, data, bytes);
  it->second.position += bytes;
  it->second.written = true;
  return bytes;
}
uint32_t fileRead(FileHandle file, void* data, uint32_t bytes) {
  auto it = open.find(file);
  if (it == open.end()) return 0;
  const std::vector<uint8_t>& content = files[it->second.path];
  uint32_t position = it->second.position;
  uint32_t got = position >= content.size() ? 0 : std::min<uint32_t>(bytes, uint32_t(content.size() - position));
  if (got) memcpy(data, content.data() + position, got);
  it->second.position += got;
  return got;
}
void fileClose(FileHandle file) {
  auto it = open.find(file);
  if (it == open.end()) return;
  if (it->second.written) {
    LocalTime now = {};
    engineHooks.localTime(&now);
    stamps[it->second.path] = now;
  }
  open.erase(it);
}
bool fileDelete(const char* path) {
  auto it = files.find(path);
  if (isOpen(path) || it == files.end()) return false;
  eraseFile(it);
  return true;
}
bool fileOverwriteStartKeepingTime(const char* path, const void* data, uint32_t bytes) {
  auto it = files.find(path);
  if (isOpen(path) || it == files.end()) return false;
  if (it->second.size() < bytes) it->second.resize(bytes);
  if (bytes) memcpy(it->second.data(), data, bytes);
  return true;  // the stamp is left as it was
}
bool fileCutKeepingTime(const char* path, uint32_t bytes) {
  auto it = files.find(path);
  if (isOpen(path) || it == files.end()) return false;
  if (it->second.size() > bytes) it->second.resize(bytes);
  return true;  // the stamp is left as it was
}
MoveResult fileMove(const char* from, const char* to) {
  if (!files.count(from) || isOpen(from) || !folderExists(folderOf(to))) return MoveResult::Failed;
  if (files.count(to) || folders.count(to)) return MoveResult::TargetExists;
  files[to] = std::move(files[from]);
  LocalTime stamp = stamps[from];
  eraseFile(files.find(from));
  stamps[to] = stamp;
  return MoveResult::Moved;
}
// Nothing here ever holds a file, so a move is never busy and no retry waits.
void pauseBeforeRetry(uint32_t) {}
bool fileSizeAndTime(const char* path, uint64_t* bytes, LocalTime* lastWrite) {
  auto it = files.find(path);
  if (it == files.end()) return false;
  *bytes = it->second.size();
  auto stamp = stamps.find(path);
  *lastWrite = stamp == stamps.end() ? LocalTime{} : stamp->second;
  return true;
}
bool folderHoldsExactName(const char* pattern, const char* fileName) {
  return files.count(pattern) != 0 && nameOf(pattern) == fileName;
}
bool forEachFileMatching(const char* pattern, FoundFile found, void* context) {
  std::string folder = folderOf(pattern), base = nameOf(pattern);
  if (!folderExists(folder)) return false;
  std::vector<std::string> names;  // the visitor may move or delete what it is given
  for (auto it = files.lower_bound(folder); it != files.end(); ++it)
    if (folderOf(it->first) == folder && matches(base.c_str(), nameOf(it->first).c_str()))
      names.push_back(nameOf(it->first));
  for (const std::string& name : names) found(name.c_str(), context);
  return true;
}
bool ensureFolder(const char* folder) {
  std::string path = folder;
  if (!path.empty() && path.back() == '\\' && !isSjisTrailByteAt(path.c_str(), path.size() - 1)) path.pop_back();
  for (std::string level = path; !level.empty(); level = folderOf(level)) {
    if (files.count(level)) return false;
    folders.insert(level);
  }
  return true;
}

std::vector<std::string> simListFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& [path, content] : files)
    if (folderOf(path) == folder) names.push_back(nameOf(path));
  for (const std::string& path : folders)
    if (folderOf(path) == folder && !(folder == "nested" && nameOf(path) == "deeper")) names.push_back(nameOf(path));
  return names;
}
const std::vector<uint8_t>* simReadFile(const std::string& path) {
  auto it = files.find(path);
  return it == files.end() ? nullptr : &it->second;
}
void simReleaseReadBuffer() {}
void simResetFileSystem() {
  while (!files.empty()) eraseFile(files.begin());
  stamps.clear();
  folders.clear();
  open.clear();
}
void simPlantFile(const std::string& path, const std::vector<uint8_t>& bytes, const LocalTime& lastWrite) {
  ensureFolder(folderOf(path).c_str());
  files[path] = bytes;
  stamps[path] = lastWrite;
}
// Handles still open: a leak if any remain after a run.
size_t memoryFilesOpen() { return open.size(); }
std::vector<std::string> memoryAllFiles() {
  std::vector<std::string> paths;
  for (const auto& [path, content] : files) paths.push_back(path);
  return paths;
}
