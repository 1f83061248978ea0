// Reading and writing setting.ini in the current directory: existing file only, never created.
#include "engine/file_ops.h"
#include "settings/settings_file.h"

// Moves the settings image between memory and setting.ini; each call opens the file, transfers a
// bounded span and closes it, so no handle outlives the call.
bool readSettings(SettingsRecord& record, uint32_t count) {
  if (count > kSettingsBytes) count = kSettingsBytes;
  FileHandle file = fileOpenExisting(kSettingsFileName, false);
  if (file == kNoFile) return false;
  fileRead(file, record.bytes, count);
  fileClose(file);
  return true;
}

void writeSettings(const SettingsRecord& record, uint32_t offset, uint32_t count) {
  if (offset >= kSettingsBytes) return;
  // Subtracting cannot wrap, since offset is already below the size: offset 2634 with count 100
  // leaves 1.
  if (count > kSettingsBytes - offset) count = kSettingsBytes - offset;
  FileHandle file = fileOpenExisting(kSettingsFileName, true);
  if (file == kNoFile) return;
  if (fileSeek(file, offset)) fileWrite(file, record.bytes + offset, count);
  fileClose(file);
}
