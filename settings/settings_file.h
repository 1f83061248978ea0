// The 2635-byte image of setting.ini: layout, path-list rules, file access and the values derived from it.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kSettingsBytes = 2635;
constexpr uint32_t kSlotBytes = 262;
constexpr uint32_t kSlotCount = 5;
// A slot's text is at most this long; a reader stops here even without a terminator.
constexpr uint32_t kSlotTextMax = 260;

constexpr uint32_t kOffThreshold = 0;
constexpr uint32_t kOffPlaybackVolume = 4;
constexpr uint32_t kOffSilenceChoice = 8;
constexpr uint32_t kOffShowEncoderNotice = 9;
constexpr uint32_t kOffModeQualityFlags = 10;
constexpr uint32_t kOffNameFormat = 11;
constexpr uint32_t kOffFolderChoice = 12;
constexpr uint32_t kOffAppChoice = 13;
constexpr uint32_t kOffSaveFolders = 14;
constexpr uint32_t kOffStopApps = 1324;
constexpr uint32_t kOffTrailingByte = 2634;

extern const char kSettingsFileName[];     // "setting.ini", relative to the current directory
extern const char kDefaultFolder[];        // "通話記録"

struct SettingsRecord {
  uint8_t bytes[kSettingsBytes];
};

enum class PathList { SaveFolders, StopApps };

// File access: open existing only, never create; a missing file changes nothing.
// False when the file could not be opened (missing, or held by another program): the record is left as it was.
bool readSettings(SettingsRecord& record, uint32_t count);
void writeSettings(const SettingsRecord& record, uint32_t offset, uint32_t count);

int32_t getI32(const SettingsRecord& record, uint32_t offset);
void putI32(SettingsRecord& record, uint32_t offset, int32_t value);

namespace settings {
// A damaged file may hold anything: the threshold is clamped to 0..127, the silence choice to 0..5.
int32_t threshold(const SettingsRecord& record);
int silenceChoice(const SettingsRecord& record);
int32_t silenceSeconds(const SettingsRecord& record);
bool startsInAuto(const SettingsRecord& record);
// Two bits, 0..3: the list index of the quality of either kind (engine/quality.h picks the row).
int qualityChoice(const SettingsRecord& record);
// The date and time format, an index of nameFormats(); a damaged value gives 0.
int nameFormat(const SettingsRecord& record);
}  // namespace settings

// Pointer to the first byte of a slot.
const char* slotBytes(const SettingsRecord& record, PathList list, int slot);
bool slotIsEmpty(const SettingsRecord& record, PathList list, int slot);
// Copies the slot's text into `text` (at least kSlotTextMax + 1 bytes), stopping at the first NUL
// or after kSlotTextMax bytes; a lone lead byte at the end is dropped.
void slotText(const SettingsRecord& record, PathList list, int slot, char* text);

int entryCount(const SettingsRecord& record, PathList list);
// Slot 0..4 of entry n, or -1 when there is no such entry.
int entrySlot(const SettingsRecord& record, PathList list, int n);
// Lowest empty slot, or -1 when all five are filled.
int firstEmptySlot(const SettingsRecord& record, PathList list);
// Stores `path` in the first empty slot; returns that slot (equal to the new entry's index), or -1.
int addEntry(SettingsRecord& record, PathList list, const char* path);
// Empties the slot of entry n (only its first byte); entry 0 of the save folders is never deleted.
void deleteEntry(SettingsRecord& record, PathList list, int n);

// The save folder: "通話記録" for folderChoice 0, a choice beyond the entries or a text that is
// empty once read, else the entry's text.
void saveFolderPath(const SettingsRecord& record, char* text);

// The record the distribution ships as setting.ini.
void makeDefaultSettings(SettingsRecord& record);
