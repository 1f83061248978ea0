// Fuzz target: a setting.ini of any length and content, and everything derived from the record:
// the save folder and recording paths, the stop list, the entry rules and the stored list indices.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appcontrol/stop_apps.h"
#include "engine/naming.h"
#include "engine/recorder.h"
#include "engine/sjis.h"
#include "engine/writer.h"
#include "settings/settings_file.h"

namespace {
void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "settings: %s\n", what);
    abort();
  }
}

// A text that a reader took from a slot: terminated, within 260 bytes, no half character at the end.
void checkText(const char* text, const char* slot) {
  // The scan stops at the size of the caller's buffer, so a text without a terminator fails the
  // check instead of being read past its end.
  size_t length = strnlen(text, kSlotTextMax + 1);
  check(length <= kSlotTextMax, "slot text longer than 260 bytes");
  check(memcmp(text, slot, length) == 0, "slot text is not a prefix of the slot");
  check(length == 0 || !isSjisLeadByte(static_cast<unsigned char>(text[length - 1])) ||
            isSjisTrailByteAt(text, length - 1),
        "slot text ends in half a two-byte character");
}

// Entries are numbered over the filled slots only. With slots 1 and 3 filled the count is 2, entry
// 0 is slot 1, entry 1 is slot 3, and the first empty slot is 0.
void checkList(SettingsRecord& record, PathList list) {
  int count = entryCount(record, list);
  check(count >= 0 && count <= 5, "entry count out of 0..5");
  int previous = -1;
  for (int n = 0; n < count; ++n) {
    // Strictly increasing slots also prove that no slot is listed twice.
    int slot = entrySlot(record, list, n);
    check(slot > previous && slot < 5 && !slotIsEmpty(record, list, slot), "entry slots not increasing filled slots");
    previous = slot;
    char text[kSlotTextMax + 1];
    slotText(record, list, slot, text);
    checkText(text, slotBytes(record, list, slot));
  }
  // Both ends are probed: the index just past the last entry and a negative one must give -1.
  check(entrySlot(record, list, count) == -1 && entrySlot(record, list, -1) == -1, "entry beyond the list");
  int empty = firstEmptySlot(record, list);
  check((empty == -1) == (count == 5), "first empty slot disagrees with the count");
  if (empty >= 0) check(slotIsEmpty(record, list, empty), "first empty slot is filled");
  // The settings window's stored index selects an entry only when it is below the count.
  uint8_t stored = record.bytes[list == PathList::SaveFolders ? kOffFolderChoice : kOffAppChoice];
  int selected = entrySlot(record, list, stored);
  check((selected >= 0) == (stored < count), "stored index selects an entry that does not exist");

  // Adding and deleting work on copies, so the checks that follow still see the record as the
  // input gave it.
  SettingsRecord copy = record;
  int added = addEntry(copy, list, "C:\\x\\y.exe");
  // Holds for a full list too, where both values are -1.
  check(added == empty, "a new entry does not take the first empty slot");
  if (added >= 0) check(entryCount(copy, list) == count + 1, "adding did not add one entry");
  if (count > 0) {
    SettingsRecord removed = record;
    deleteEntry(removed, list, count - 1);
    // Deleting the only save folder still leaves one entry, so there is always a folder to save
    // in; a stop list may shrink to none.
    bool keepsDefault = list == PathList::SaveFolders && count == 1;
    check(entryCount(removed, list) == (keepsDefault ? count : count - 1), "deleting did not remove one entry");
  }
}
}  // namespace

// Nothing here loads the encoder or touches processes.
bool loadEncoderLibrary(const char*) { return false; }
void* encoderEntryPoint(const char*) { return nullptr; }
void releaseEncoderLibrary() {}
bool forEachProcess(ProcessVisitor, void*) { return true; }
void terminateProcessById(uint32_t) {}
bool startProgram(const char*) { return true; }
bool readProcessImagePath(uint32_t, char*, size_t) { return false; }
void longPathForm(const char* path, char* longPath, size_t capacity) { snprintf(longPath, capacity, "%s", path); }

// Treats the input as the raw settings record. Single values are checked first, then both path
// lists, then the save folder and the stop list that are derived from them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // What readSettings leaves: the bytes the file holds, the rest as the record held them (zero at start).
  SettingsRecord record;
  memset(record.bytes, 0, sizeof record.bytes);
  // A short input leaves zeros behind it, and anything beyond the size of the record is ignored.
  memcpy(record.bytes, data, size < kSettingsBytes ? size : kSettingsBytes);

  int q = settings::qualityChoice(record);
  check(q >= 0 && q <= 3, "quality choice out of 0..3");
  int32_t kbps = qualityFor(q, OutputKind::Mp3).kbps;
  // Choices 0 to 3 give 32, 16, 8 and 4 kbps.
  check(kbps == (32 >> q), "bitrate is not 32 shifted by the quality choice");
  int format = settings::nameFormat(record), formats = static_cast<int>(nameFormats().size());
  // The byte is read as signed: 0xFF is -1, which is outside the table and must give format 0.
  int storedFormat = static_cast<int8_t>(record.bytes[kOffNameFormat]);
  check(format == (storedFormat >= 0 && storedFormat < formats ? storedFormat : 0),
        "name format neither the stored one of the table nor 0");
  // Stored 2 means 30 seconds. The first half accepts the plain formula for any byte, even 200
  // giving 2010; any other result must lie within 10 to 60.
  check(settings::silenceSeconds(record) == (record.bytes[kOffSilenceChoice] + 1) * 10 ||
            (settings::silenceSeconds(record) >= 10 && settings::silenceSeconds(record) <= 60),
        "silence time neither the stored choice nor within 10..60");

  checkList(record, PathList::SaveFolders);
  checkList(record, PathList::StopApps);

  // The capture loop's derived paths must fit their buffers, whatever the slots hold.
  char folder[kSlotTextMax + 1];
  saveFolderPath(record, folder);
  size_t length = strnlen(folder, sizeof folder);
  check(length < sizeof folder && length > 0, "save folder empty or unterminated");
  int choice = record.bytes[kOffFolderChoice];
  // Choice 0 stands for the default folder whatever its slot holds, and a choice beyond the list
  // also gives -1, so both expect the default path.
  int slot = choice == 0 ? -1 : entrySlot(record, PathList::SaveFolders, choice);
  // A path other than the default must come from the chosen slot. The default is accepted for a
  // filled slot only if its text is at most one byte long or itself begins with the default
  // folder's name.
  if (slot >= 0 && strcmp(folder, kDefaultFolder) != 0) checkText(folder, slotBytes(record, PathList::SaveFolders, slot));
  else if (slot >= 0) check(strnlen(slotBytes(record, PathList::SaveFolders, slot), 2) <= 1 ||
                            strncmp(slotBytes(record, PathList::SaveFolders, slot), kDefaultFolder, strlen(kDefaultFolder)) == 0,
                            "a usable folder slot gives the default folder");
  else check(strcmp(folder, kDefaultFolder) == 0, "an unusable folder choice does not give the default folder");
  // The added 1 is the separator between folder and file name; the strict comparison leaves room
  // for the terminator.
  check(length + 1 + strlen(kTemporaryFileName) < sizeof recordFolder, "the temporary path does not fit");

  buildStopList(record);
  check(stopAppCount == entryCount(record, PathList::StopApps), "stop list does not hold every entry");
  for (int i = 0; i < stopAppCount; ++i) {
    // The list runs from the highest slot down: with three entries, item 0 is entry 2 and item 2
    // is entry 0.
    int s = entrySlot(record, PathList::StopApps, stopAppCount - 1 - i);  // slot 4 first
    checkText(stopAppList[i], slotBytes(record, PathList::StopApps, s));
    // The results of these two calls are not checked; they only run the matching code over
    // arbitrary path bytes.
    stopAppMatches(stopAppList[i], "pad.exe", nullptr);
    mayBeListedProgram(stopAppList[i], "pad.exe");
    // Wraps round at the end, so the last path is compared with the first, and a single path with
    // itself.
    const char* next = stopAppList[(i + 1) % stopAppCount];
    check(stopAppMatches(stopAppList[i], "pad.exe", stopAppList[i]), "a listed path is not its own image path");
    check(samePathAsWindows(stopAppList[i], next) == samePathAsWindows(next, stopAppList[i]),
          "two paths compare differently in the two orders");
  }
  return 0;
}
