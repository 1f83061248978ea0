// The setting.ini record: fields at explicit offsets, the two path lists and the derived values.
#include "settings/settings_file.h"

#include <cstring>

#include "engine/le_bytes.h"
#include "engine/naming.h"
#include "engine/sjis.h"

const char kSettingsFileName[] = "setting.ini";
const char kDefaultFolder[] = "通話記録";

namespace {
// What the shipped file holds; a missing file leaves everything zero instead.
constexpr int32_t kDefaultThreshold = 10;
constexpr int32_t kDefaultPlaybackVolume = 0;
constexpr uint8_t kDefaultSilenceChoice = 1;  // 20 seconds
constexpr uint8_t kDefaultShowEncoderNotice = 1;
constexpr uint8_t kDefaultModeQualityFlags = 0x01;  // start in Auto, best quality
constexpr uint8_t kDefaultNameFormat = 0;
const char kDefaultFolderDisplay[] = "通話記録";

uint32_t listOffset(PathList list) {
  return list == PathList::SaveFolders ? kOffSaveFolders : kOffStopApps;
}
}  // namespace

int32_t getI32(const SettingsRecord& record, uint32_t offset) {
  return static_cast<int32_t>(getU32(record.bytes + offset));
}

void putI32(SettingsRecord& record, uint32_t offset, int32_t value) {
  putU32(record.bytes + offset, static_cast<uint32_t>(value));
}

namespace settings {
int32_t threshold(const SettingsRecord& record) {
  int32_t stored = getI32(record, kOffThreshold);
  return stored < 0 ? 0 : stored > 127 ? 127 : stored;
}

int silenceChoice(const SettingsRecord& record) {
  int stored = record.bytes[kOffSilenceChoice];
  return stored > 5 ? 5 : stored;
}

int32_t silenceSeconds(const SettingsRecord& record) {
  return (silenceChoice(record) + 1) * 10;
}

bool startsInAuto(const SettingsRecord& record) {
  return (record.bytes[kOffModeQualityFlags] & 1) != 0;
}

int qualityChoice(const SettingsRecord& record) {
  return (record.bytes[kOffModeQualityFlags] >> 1) & 3;
}

int nameFormat(const SettingsRecord& record) {
  int format = static_cast<int8_t>(record.bytes[kOffNameFormat]);
  return (format >= 0 && format < int(nameFormats().size())) ? format : 0;
}
}  // namespace settings

const char* slotBytes(const SettingsRecord& record, PathList list, int slot) {
  return reinterpret_cast<const char*>(record.bytes + listOffset(list) + kSlotBytes * slot);
}

bool slotIsEmpty(const SettingsRecord& record, PathList list, int slot) {
  return slotBytes(record, list, slot)[0] == '\0';
}

void slotText(const SettingsRecord& record, PathList list, int slot, char* text) {
  const char* slotStart = slotBytes(record, list, slot);
  size_t length = strnlen(slotStart, kSlotTextMax);
  // A text ending in half a two-byte character (cut off after 260 bytes, or damaged) would make the
  // '\' appended to it a trail byte, naming another folder.
  if (length > 0 && isSjisLeadByte(static_cast<unsigned char>(slotStart[length - 1])) &&
      !isSjisTrailByteAt(slotStart, length - 1))
    --length;
  memcpy(text, slotStart, length);
  text[length] = '\0';
}

int entryCount(const SettingsRecord& record, PathList list) {
  int count = 0;
  for (int slot = 0; slot < int(kSlotCount); ++slot)
    if (!slotIsEmpty(record, list, slot)) ++count;
  return count;
}

int entrySlot(const SettingsRecord& record, PathList list, int n) {
  if (n < 0) return -1;
  int seen = 0;
  for (int slot = 0; slot < int(kSlotCount); ++slot) {
    if (slotIsEmpty(record, list, slot)) continue;
    if (++seen == n + 1) return slot;
  }
  return -1;
}

int firstEmptySlot(const SettingsRecord& record, PathList list) {
  for (int slot = 0; slot < int(kSlotCount); ++slot)
    if (slotIsEmpty(record, list, slot)) return slot;
  return -1;
}

int addEntry(SettingsRecord& record, PathList list, const char* path) {
  int slot = firstEmptySlot(record, list);
  if (slot < 0 || path[0] == '\0') return -1;
  char* dest = reinterpret_cast<char*>(record.bytes + listOffset(list) + kSlotBytes * slot);
  // Only the new text and its terminator are written: what stood behind stays, as readers stop at the NUL.
  copyText(dest, kSlotTextMax + 1, path);
  return slot;
}

void deleteEntry(SettingsRecord& record, PathList list, int n) {
  if (list == PathList::SaveFolders && n == 0) return;
  int slot = entrySlot(record, list, n);
  if (slot < 0) return;
  record.bytes[listOffset(list) + kSlotBytes * slot] = 0;
}

void saveFolderPath(const SettingsRecord& record, char* text) {
  int choice = record.bytes[kOffFolderChoice];
  int slot = choice == 0 ? -1 : entrySlot(record, PathList::SaveFolders, choice);
  if (slot < 0) {
    strcpy(text, kDefaultFolder);
    return;
  }
  slotText(record, PathList::SaveFolders, slot, text);
  // Nothing left of a damaged text: "\" alone would put recordings at the root of the drive.
  if (text[0] == '\0') strcpy(text, kDefaultFolder);
}

void makeDefaultSettings(SettingsRecord& record) {
  memset(record.bytes, 0, sizeof record.bytes);
  putI32(record, kOffThreshold, kDefaultThreshold);
  putI32(record, kOffPlaybackVolume, kDefaultPlaybackVolume);
  record.bytes[kOffSilenceChoice] = kDefaultSilenceChoice;
  record.bytes[kOffShowEncoderNotice] = kDefaultShowEncoderNotice;
  record.bytes[kOffModeQualityFlags] = kDefaultModeQualityFlags;
  record.bytes[kOffNameFormat] = kDefaultNameFormat;
  addEntry(record, PathList::SaveFolders, kDefaultFolderDisplay);
}
