// setting.ini: byte-exact round trips, short, missing and damaged files, the path lists and derived values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/quality.h"
#include "settings/settings_file.h"
#include "tests/unit/temp_folder.h"
#include "tests/unit/test_support.h"

namespace {
// Gives byte i the value i * 31 + seed modulo 256, so seed 7 starts 7, 38, 69. Two different seeds
// disagree at every offset, so a byte that was not copied shows up in a comparison, and
// neighbouring bytes differ, so a shift by one does too.
SettingsRecord filled(uint8_t seed) {
  SettingsRecord r;
  for (uint32_t i = 0; i < kSettingsBytes; ++i) r.bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return r;
}

// Writes straight into the record, past addEntry, so a test can leave holes or plant damaged text.
// Nothing is bounds-checked: the slot must be 0 to 4 and the text with its terminator must fit in
// kSlotBytes. Bytes behind the terminator keep their old values.
void putSlot(SettingsRecord& r, PathList list, int slot, const char* text) {
  uint32_t base = (list == PathList::SaveFolders ? kOffSaveFolders : kOffStopApps) + kSlotBytes * slot;
  memcpy(r.bytes + base, text, strlen(text) + 1);
}

// A slot counts as empty when its first byte is 0, so this record has no entries in either list,
// and each stored choice is 0.
SettingsRecord zero() {
  SettingsRecord r;
  memset(r.bytes, 0, sizeof r.bytes);
  return r;
}
}  // namespace

TEST(SettingsFile, RoundTripIsByteExactIncludingTheTrailingByte) {
  TempFolder temp;
  SettingsRecord original = filled(7);
  writeBytes(kSettingsFileName, std::string(reinterpret_cast<char*>(original.bytes), kSettingsBytes));

  // Seed 99 differs from seed 7 in every byte, so the comparison below passes only if the read
  // replaced the whole record.
  SettingsRecord read = filled(99);
  readSettings(read, kSettingsBytes);
  EXPECT_EQ(0, memcmp(read.bytes, original.bytes, kSettingsBytes));

  // Patch the threshold the way the shutdown does and write the whole record back.
  putI32(read, kOffThreshold, 42);
  writeSettings(read, 0, kSettingsBytes);
  std::vector<uint8_t> file = readWholeFile(kSettingsFileName);
  ASSERT_EQ(file.size(), kSettingsBytes);
  EXPECT_EQ(file[kOffTrailingByte], original.bytes[kOffTrailingByte]);
  EXPECT_EQ(getI32(read, kOffThreshold), 42);
  // The threshold takes bytes 0 to 3; from byte 4 on the file must still hold what was there
  // before the patch.
  EXPECT_EQ(0, memcmp(file.data() + 4, original.bytes + 4, kSettingsBytes - 4));
}

TEST(SettingsFile, PartialWriteTouchesOnlyItsRange) {
  TempFolder temp;
  SettingsRecord original = filled(3);
  writeBytes(kSettingsFileName, std::string(reinterpret_cast<char*>(original.bytes), kSettingsBytes));
  SettingsRecord edited = filled(200);
  // The arguments are offset and length: only bytes 4 to 7 go out, although the whole record is
  // passed. Seeds 3 and 200 differ everywhere, so one byte written too many would be noticed.
  writeSettings(edited, 4, 4);
  std::vector<uint8_t> file = readWholeFile(kSettingsFileName);
  ASSERT_EQ(file.size(), kSettingsBytes);
  for (uint32_t i = 0; i < kSettingsBytes; ++i)
    ASSERT_EQ(file[i], (i >= 4 && i < 8) ? edited.bytes[i] : original.bytes[i]) << "offset " << i;
}

TEST(SettingsFile, MissingFileIsNeverCreatedAndChangesNothing) {
  TempFolder temp;
  SettingsRecord r = filled(5), before = r;
  readSettings(r, kSettingsBytes);
  EXPECT_EQ(0, memcmp(r.bytes, before.bytes, kSettingsBytes));
  // A full write needs an existing file. The empty folder below proves that none was created,
  // while the ten-byte file of the next test may grow.
  writeSettings(r, 0, kSettingsBytes);
  EXPECT_TRUE(listFolder(".").empty());
}

TEST(SettingsFile, TenByteFileFillsTheFirstBytesAndGrowsOnAFullWrite) {
  TempFolder temp;
  // The explicit length 10 is needed because the literal contains zero bytes; without it the
  // string would end after the first byte. The first four bytes are the little-endian threshold,
  // 5.
  writeBytes(kSettingsFileName, std::string("\x05\x00\x00\x00\x10\x00\x00\x00\x02\x01", 10));
  SettingsRecord r = filled(9), before = r;
  readSettings(r, kSettingsBytes);
  EXPECT_EQ(getI32(r, kOffThreshold), 5);
  EXPECT_EQ(r.bytes[kOffShowEncoderNotice], 1);
  // A short read leaves the rest of the record alone: from byte 10 on, the values of seed 9
  // remain.
  EXPECT_EQ(0, memcmp(r.bytes + 10, before.bytes + 10, kSettingsBytes - 10));

  writeSettings(r, 0, kSettingsBytes);
  std::vector<uint8_t> file = readWholeFile(kSettingsFileName);
  ASSERT_EQ(file.size(), kSettingsBytes);
  EXPECT_EQ(0, memcmp(file.data(), r.bytes, kSettingsBytes));
}

TEST(SettingsFile, ZeroRecordGivesTheDefaultsOfAMissingFile) {
  SettingsRecord r = zero();
  char folder[kSlotTextMax + 1];
  saveFolderPath(r, folder);
  EXPECT_EQ(settings::silenceSeconds(r), 10);
  EXPECT_FALSE(settings::startsInAuto(r));
  EXPECT_EQ(qualityFor(settings::qualityChoice(r), OutputKind::Mp3).kbps, 32);
  EXPECT_STREQ(folder, "通話記録");
  EXPECT_EQ(entryCount(r, PathList::SaveFolders), 0);
  EXPECT_EQ(entryCount(r, PathList::StopApps), 0);
}

TEST(SettingsFile, DerivedValues) {
  struct Case {
    uint8_t silenceChoice, flags;
    int seconds;
    bool automatic;
    int quality, kbps;
    uint32_t wavRate;
  } cases[] = {
      {0, 0x00, 10, false, 0, 32, 8000}, {5, 0x01, 60, true, 0, 32, 8000}, {2, 0x02, 30, false, 1, 16, 4000},
      {1, 0x05, 20, true, 2, 8, 4000},   {3, 0x06, 40, false, 3, 4, 4000}, {4, 0xF9, 50, true, 0, 32, 8000},
  };
  for (const Case& c : cases) {
    SettingsRecord r = zero();
    r.bytes[kOffSilenceChoice] = c.silenceChoice;
    r.bytes[kOffModeQualityFlags] = c.flags;
    EXPECT_EQ(settings::silenceSeconds(r), c.seconds) << int(c.silenceChoice);
    EXPECT_EQ(settings::startsInAuto(r), c.automatic) << int(c.flags);
    EXPECT_EQ(settings::qualityChoice(r), c.quality) << int(c.flags);
    EXPECT_EQ(qualityFor(settings::qualityChoice(r), OutputKind::Mp3).kbps, c.kbps) << int(c.flags);
    EXPECT_EQ(qualityFor(settings::qualityChoice(r), OutputKind::Wav).rate, c.wavRate) << int(c.flags);
  }
}

TEST(SettingsFile, EntriesFollowNonEmptySlots) {
  SettingsRecord r = zero();
  putSlot(r, PathList::StopApps, 2, "C:\\a\\one.exe");
  putSlot(r, PathList::StopApps, 4, "C:\\b\\two.exe");
  EXPECT_EQ(entryCount(r, PathList::StopApps), 2);
  // An entry index counts only the filled slots, so entries 0 and 1 are slots 2 and 4; an index
  // past the last entry gives -1.
  EXPECT_EQ(entrySlot(r, PathList::StopApps, 0), 2);
  EXPECT_EQ(entrySlot(r, PathList::StopApps, 1), 4);
  EXPECT_EQ(entrySlot(r, PathList::StopApps, 2), -1);
  EXPECT_EQ(firstEmptySlot(r, PathList::StopApps), 0);

  for (int slot = 0; slot < 5; ++slot) putSlot(r, PathList::SaveFolders, slot, "D:\\x");
  EXPECT_EQ(firstEmptySlot(r, PathList::SaveFolders), -1);
  EXPECT_EQ(addEntry(r, PathList::SaveFolders, "D:\\y"), -1);
}

TEST(SettingsFile, SaveFolderFollowsEntryIndexAcrossHoles) {
  SettingsRecord r = zero();
  putSlot(r, PathList::SaveFolders, 0, "既定");
  putSlot(r, PathList::SaveFolders, 2, "D:\\録音");
  // The stored choice is an entry index, not a slot number. With slot 1 empty, choice 1 means slot
  // 2; once slot 1 is filled, the same byte means slot 1.
  r.bytes[kOffFolderChoice] = 1;
  char folder[kSlotTextMax + 1];
  saveFolderPath(r, folder);
  EXPECT_STREQ(folder, "D:\\録音");

  // Adding fills the hole, whose index is its slot; deleting entry 1 again leaves a hole.
  EXPECT_EQ(addEntry(r, PathList::SaveFolders, "E:\\short"), 1);
  saveFolderPath(r, folder);
  EXPECT_STREQ(folder, "E:\\short");
  deleteEntry(r, PathList::SaveFolders, 1);
  EXPECT_EQ(r.bytes[kOffSaveFolders + kSlotBytes], 0);
  EXPECT_EQ(r.bytes[kOffSaveFolders + kSlotBytes + 1], ':');  // only the first byte is cleared
  saveFolderPath(r, folder);
  EXPECT_STREQ(folder, "D:\\録音");

  deleteEntry(r, PathList::SaveFolders, 0);  // the default folder is never deleted
  EXPECT_EQ(entryCount(r, PathList::SaveFolders), 2);

  // A shorter path over a longer one leaves the old tail behind the terminator.
  putSlot(r, PathList::StopApps, 0, "C:\\long\\name.exe");
  deleteEntry(r, PathList::StopApps, 0);
  EXPECT_EQ(addEntry(r, PathList::StopApps, "C:\\x"), 0);
  // The old path has 16 bytes and the new one 4 plus a terminator, so bytes 5 to 15 still hold the
  // old text. Code that compares raw records must not expect zeros there.
  EXPECT_EQ(0, memcmp(r.bytes + kOffStopApps, "C:\\x\0ng\\name.exe", 16));
}

TEST(SettingsFile, DamagedRecordIsReadSafely) {
  SettingsRecord r;
  memset(r.bytes, 'A', sizeof r.bytes);  // no slot has a terminator
  r.bytes[kOffFolderChoice] = 4;
  r.bytes[kOffNameFormat] = 9;
  char text[kSlotTextMax + 1];
  slotText(r, PathList::StopApps, 4, text);
  EXPECT_EQ(strlen(text), kSlotTextMax);
  saveFolderPath(r, text);  // entry 4 exists: its text stops after 260 bytes
  EXPECT_EQ(strlen(text), kSlotTextMax);
  EXPECT_EQ(settings::nameFormat(r), 0);

  r.bytes[kOffSaveFolders + kSlotBytes] = 0;  // four entries left: choice 4 is beyond them
  saveFolderPath(r, text);
  EXPECT_STREQ(text, "通話記録");
  // Both 200 and its signed reading, -56, lie outside the list, so the default folder is used.
  r.bytes[kOffFolderChoice] = 200;
  saveFolderPath(r, text);
  EXPECT_STREQ(text, "通話記録");
  r.bytes[kOffNameFormat] = 0x80;
  EXPECT_EQ(settings::nameFormat(r), 0);
  r.bytes[kOffNameFormat] = 7;
  EXPECT_EQ(settings::nameFormat(r), 7);
}

TEST(SettingsFile, DamagedValuesAreClampedWhereTheyAreUsed) {
  struct Case {
    int32_t stored, threshold;
  } thresholds[] = {{64, 64}, {0, 0}, {127, 127}, {128, 127}, {300, 127}, {-1, 0},
                    {INT32_MAX, 127}, {INT32_MIN, 0}};
  for (const Case& c : thresholds) {
    SettingsRecord r = zero();
    putI32(r, kOffThreshold, c.stored);
    EXPECT_EQ(settings::threshold(r), c.threshold) << c.stored;
  }
  struct Choice {
    uint8_t stored;
    int choice, seconds;
  } choices[] = {{0, 0, 10}, {5, 5, 60}, {6, 5, 60}, {255, 5, 60}};
  for (const Choice& c : choices) {
    SettingsRecord r = zero();
    r.bytes[kOffSilenceChoice] = c.stored;
    EXPECT_EQ(settings::silenceChoice(r), c.choice) << int(c.stored);
    EXPECT_EQ(settings::silenceSeconds(r), c.seconds) << int(c.stored);
  }
}

TEST(SettingsFile, SlotTextNeverEndsInALoneLeadByte) {
  struct Case {
    const char* slot;
    const char* text;
  } cases[] = {
      {"D:\\録\x83", "D:\\録"},     // the '\' appended later would pair with 0x83
      {"\x83", "通話記録"},              // nothing left: the default folder, not the root
      {"D:\\ソ", "D:\\ソ"},          // ends in a whole character whose second byte is 0x5C
      {"D:\\\x98\x83", "D:\\\x98\x83"},  // 0x83 here is the trail byte of a character
  };
  for (const Case& c : cases) {
    SettingsRecord r = zero();
    putSlot(r, PathList::SaveFolders, 0, "既定");
    putSlot(r, PathList::SaveFolders, 1, c.slot);
    r.bytes[kOffFolderChoice] = 1;
    char text[kSlotTextMax + 1];
    saveFolderPath(r, text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(SettingsFile, ShippedDefaults) {
  SettingsRecord r;
  makeDefaultSettings(r);
  char text[kSlotTextMax + 1];
  slotText(r, PathList::SaveFolders, 0, text);
  EXPECT_STREQ(text, "通話記録");
  // Here the default folder is a real entry in slot 0. A zeroed record yields the same name
  // through the fallback, with an entry count of 0.
  EXPECT_EQ(entryCount(r, PathList::SaveFolders), 1);
  EXPECT_EQ(entryCount(r, PathList::StopApps), 0);
  EXPECT_EQ(r.bytes[kOffFolderChoice], 0);
  EXPECT_NE(r.bytes[kOffShowEncoderNotice], 0);
  int32_t threshold = getI32(r, kOffThreshold);
  EXPECT_GE(threshold, 0);
  EXPECT_LE(threshold, 127);
}
