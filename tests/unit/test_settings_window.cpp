// The settings window's decisions: rows, lists and their selections, commands, adding, deleting, the loop's turns.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "engine/quality.h"
#include "settings/settings_window.h"
#include "tests/unit/exact_double.h"

namespace {
// With each byte 0, both lists are empty and each stored choice is 0, so a test sees only the
// slots and bytes it sets itself.
SettingsRecord zero() {
  SettingsRecord r;
  memset(r.bytes, 0, sizeof r.bytes);
  return r;
}

// Sets a chosen slot directly, which addChosenPath cannot do because it takes the first empty one.
// The caller keeps the slot within 0 to 4 and the text within kSlotBytes, terminator included.
void putSlot(SettingsRecord& r, PathList list, int slot, const char* text) {
  uint32_t base = (list == PathList::SaveFolders ? kOffSaveFolders : kOffStopApps) + kSlotBytes * slot;
  memcpy(r.bytes + base, text, strlen(text) + 1);
}

// Resolves the stored folder choice as saveFolderPath does and returns a string, so that EXPECT_EQ
// compares the text and not pointers.
std::string folder(const SettingsRecord& r) {
  char text[kSlotTextMax + 1];
  saveFolderPath(r, text);
  return text;
}

// Indexed directly by control id, so an id used here must stay below 2010. The array outlives a
// test: each test has to set the selections it depends on, and an id never set reads as 0.
int fakeSelection[2010];
int readFake(int listId) { return fakeSelection[listId]; }
}  // namespace

TEST(SettingsWindow, RowsAndPlacement) {
  struct Case {
    int height;
    int rows[6];
  } cases[] = {{215, {9, 52, 89, 109, 153, 173}}, {213, {9, 51, 89, 108, 152, 171}}};
  // Each row is the height times two factors, cut off and not rounded. For height 215 the third
  // row is 215 * 0.38 * 1.1 = 89.87, which gives 89. The factors stand in the next test.
  for (const Case& c : cases) {
    int rows[6];
    computeSettingsRows(c.height, rows);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rows[i], c.rows[i]) << "height " << c.height << " row " << i + 1;
  }
  int x, y;
  // The origin is width / 2 - 330 and height / 2 - 120: 512 - 330 = 182 and 384 - 120 = 264. For
  // 1025 by 601 the halves are cut to 512 and 300.
  settingsWindowOrigin(1024, 768, &x, &y);
  EXPECT_EQ(x, 182);
  EXPECT_EQ(y, 264);
  settingsWindowOrigin(1025, 601, &x, &y);  // integer halves
  EXPECT_EQ(x, 182);
  EXPECT_EQ(y, 180);
}

// Truncation makes tiny rounding errors visible: 500 * 0.22 * 1.1 is exactly 121 in decimals, yet
// a double product just below that gives 120. The sweep over heights 0 to 2000 therefore demands
// the double result, not the decimal one.
TEST(SettingsWindow, EveryHeightGivesWhatDoubleGives) {
  const double factors[6][2] = {{0.04, 1.1}, {0.22, 1.1}, {0.38, 1.1}, {0.45, 1.13}, {0.65, 1.1}, {0.72, 1.12}};
  for (int h = 0; h <= 2000; ++h) {
    int rows[6];
    computeSettingsRows(h, rows);
    for (int i = 0; i < 6; ++i)
      ASSERT_EQ(rows[i], exact::truncatedProduct(h, {factors[i][0], factors[i][1]})) << h << " row " << i + 1;
  }
}

TEST(SettingsWindow, LabelsAndListsHoldTheirShiftJisTexts) {
  const size_t labelBytes[6] = {10, 4, 4, 48, 18, 38};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(strlen(kSettingsLabels[i].text), labelBytes[i]) << "label " << i;
  struct Case {
    int id;
    const char* extension;
    int count;
    int probe;
    const char* text;
  } cases[] = {{kIdSilenceList, ".mp3", 6, 5, "60"},
               {kIdStartupList, ".wav", 2, 1, "自動録音"},
               {kIdQualityList, ".mp3", 3, 1, "中音質 MP3(FileSize = 6.8Mb/h)"},
               {kIdQualityList, ".wav", 2, 1, "低音質 WAV(FileSize =27.5Mb/h)"},
               {kIdNameFormatList, ".wav", 8, 4, "xxxx-xx-xx-xx-xx-xx"}};
  for (const Case& c : cases) {
    ASSERT_EQ(fixedListCount(c.id, c.extension), c.count) << c.id << c.extension;
    EXPECT_STREQ(fixedListEntry(c.id, c.extension, c.probe), c.text) << c.id << c.extension;
  }
}

// An index outside the list gives -1, no selection; 0xFF is already -1 as a signed byte. The
// quality is bits 1 and 2 of the flags: with WAV, any quality but 0 selects entry 1, so 0x04 and
// 0x06 both give 1. With MP3, 0x06 is quality 3, which has no entry, so it gives -1.
TEST(SettingsWindow, InitialSelectionsTakeStoredBytesAsSigned8BitIndices) {
  struct Case {
    int id;
    uint32_t offset;
    uint8_t stored;
    const char* extension;
    int selected;
  } cases[] = {
      {kIdSilenceList, kOffSilenceChoice, 5, ".wav", 5},        {kIdSilenceList, kOffSilenceChoice, 6, ".wav", -1},
      {kIdSilenceList, kOffSilenceChoice, 0xFF, ".wav", -1},    {kIdStartupList, kOffModeQualityFlags, 0x07, ".wav", 1},
      {kIdStartupList, kOffModeQualityFlags, 0x06, ".mp3", 0},  {kIdQualityList, kOffModeQualityFlags, 0x00, ".wav", 0},
      {kIdQualityList, kOffModeQualityFlags, 0x02, ".wav", 1},  {kIdQualityList, kOffModeQualityFlags, 0x04, ".wav", 1},
      {kIdQualityList, kOffModeQualityFlags, 0x06, ".wav", 1},  {kIdQualityList, kOffModeQualityFlags, 0x05, ".mp3", 2},
      {kIdQualityList, kOffModeQualityFlags, 0x06, ".mp3", -1}, {kIdQualityList, kOffModeQualityFlags, 0xFF, ".mp3", -1},
      {kIdNameFormatList, kOffNameFormat, 7, ".wav", 7},        {kIdNameFormatList, kOffNameFormat, 8, ".wav", -1},
      {kIdNameFormatList, kOffNameFormat, 0x80, ".wav", -1},    {kIdFolderList, kOffFolderChoice, 2, ".wav", 2},
      {kIdFolderList, kOffFolderChoice, 3, ".wav", -1},         {kIdFolderList, kOffFolderChoice, 0xFE, ".wav", -1},
      {kIdProgramList, kOffAppChoice, 0, ".wav", 0},            {kIdProgramList, kOffAppChoice, 1, ".wav", -1},
  };
  SettingsRecord r = zero();
  putSlot(r, PathList::SaveFolders, 0, "通話記録");
  putSlot(r, PathList::SaveFolders, 1, "C:\\a");
  // Slot 2 stays empty, so the three folders are entries 0 to 2 and choice 3 is already out of
  // range. The single program in slot 4 is entry 0.
  putSlot(r, PathList::SaveFolders, 3, "C:\\b");
  putSlot(r, PathList::StopApps, 4, "C:\\x\\p.exe");
  // The cases share one record and leave their bytes behind, so each selection has to come from
  // its own byte and the slots alone.
  for (const Case& c : cases) {
    r.bytes[c.offset] = c.stored;
    EXPECT_EQ(initialSelection(r, c.id, c.extension), c.selected)
        << "list " << c.id << " stored " << int(c.stored) << " " << c.extension;
  }
  SettingsRecord empty = zero();
  EXPECT_EQ(initialSelection(empty, kIdProgramList, ".wav"), -1) << "no programs: nothing to select";
}

// CBN_SELCHANGE can arrive while the user is still moving through an open list and may yet cancel,
// so only the accepted selection is stored. The buttons set a request whatever the code and leave
// the record untouched.
TEST(SettingsWindow, ListsActOnSelEndOkOnlyButtonsOnAnyCode) {
  struct Case {
    int id;
    int code;
    // Offset 0 can mark "no change" because the threshold lives there and no list stores into it.
    uint32_t offset;  // 0: the record stays as it was
    uint8_t stored;
    uint8_t browse, erase;
  } cases[] = {
      {kIdSilenceList, kCbnSelEndOk, kOffSilenceChoice, 4, 0, 0},
      {kIdSilenceList, 1 /* CBN_SELCHANGE */, 0, 0, 0, 0},
      {kIdNameFormatList, kCbnSelEndOk, kOffNameFormat, 6, 0, 0},
      {kIdFolderList, kCbnSelEndOk, kOffFolderChoice, 1, 0, 0},
      {kIdProgramList, kCbnSelEndOk, kOffAppChoice, 3, 0, 0},
      {kIdProgramList, 10 /* CBN_SELENDCANCEL */, 0, 0, 0, 0},
      // Either list reports: both are read.
      {kIdQualityList, kCbnSelEndOk, kOffModeQualityFlags, 0x05, 0, 0},
      {kIdStartupList, kCbnSelEndOk, kOffModeQualityFlags, 0x05, 0, 0},
      {kIdFolderBrowse, 0, 0, 0, kFolderRequest, 0},
      {kIdProgramBrowse, 5, 0, 0, kProgramRequest, 0},
      {kIdFolderDelete, kCbnSelEndOk, 0, 0, 0, kFolderRequest},
      {kIdProgramDelete, 0, 0, 0, 0, kProgramRequest},
  };
  fakeSelection[kIdSilenceList] = 4;
  fakeSelection[kIdNameFormatList] = 6;
  fakeSelection[kIdFolderList] = 1;
  fakeSelection[kIdProgramList] = 3;
  // Quality 2 and start-up 1 combine to 2 * 2 + 1 = 0x05, whichever of the two lists reports.
  fakeSelection[kIdQualityList] = 2;
  fakeSelection[kIdStartupList] = 1;
  for (const Case& c : cases) {
    SettingsRecord r = zero();
    SettingsRecord before = r;
    // The requests are globals that outlive a command, so without this reset one case's request
    // would show up in the next.
    entryBrowseRequest = entryDeleteRequest = kNoEntryRequest;
    applySettingsCommand(r, c.id, c.code, readFake);
    if (c.offset) {
      EXPECT_EQ(r.bytes[c.offset], c.stored) << "id " << c.id;
      // With the expected byte copied over, the comparison below proves that no other byte of the
      // record changed.
      before.bytes[c.offset] = c.stored;
    }
    EXPECT_EQ(0, memcmp(r.bytes, before.bytes, kSettingsBytes)) << "id " << c.id << " code " << c.code;
    EXPECT_EQ(entryBrowseRequest, c.browse) << "id " << c.id;
    EXPECT_EQ(entryDeleteRequest, c.erase) << "id " << c.id;
  }
  entryBrowseRequest = entryDeleteRequest = kNoEntryRequest;
}

// The flags are quality * 2 + startup, cut to 8 bits. With no quality selected, -1 and 0 give -2,
// stored as 254, and -1 and 1 give -1, stored as 255.
TEST(SettingsWindow, ModeQualityFlagsAreTheLow8BitsOfBothIndices) {
  struct Case {
    int quality, startup;
    uint8_t flags;
  } cases[] = {{0, 0, 0}, {1, 1, 3}, {2, 0, 4}, {1, 0, 2}, {-1, 0, 254}, {-1, 1, 255}};
  for (const Case& c : cases) EXPECT_EQ(modeQualityFlags(c.quality, c.startup), c.flags) << c.quality << " " << c.startup;

  // A stored quality 3 with MP3 shows no quality; changing the start-up alone keeps quality choice 3.
  SettingsRecord r = zero();
  r.bytes[kOffModeQualityFlags] = 0x06;
  fakeSelection[kIdQualityList] = initialSelection(r, kIdQualityList, ".mp3");
  fakeSelection[kIdStartupList] = 1;
  applySettingsCommand(r, kIdStartupList, kCbnSelEndOk, readFake);
  // Nothing is selected in the quality list, so the sum is -1 * 2 + 1 = -1, stored as 255. Its
  // bits 1 and 2 still read as quality 3, and bit 0 as the automatic start.
  EXPECT_EQ(r.bytes[kOffModeQualityFlags], 255);
  EXPECT_EQ(settings::qualityChoice(r), 3);
  EXPECT_TRUE(settings::startsInAuto(r));
}

// The width is 8 per text byte but at least 496, which 62 bytes just reach; 100 bytes give 800.
// The longest text sits in slot 2, before the shorter one in slot 3, so the maximum counts and not
// the last slot.
TEST(SettingsWindow, DroppedWidthFollowsTheLongestSlotText) {
  SettingsRecord r = zero();
  EXPECT_EQ(droppedWidth(r, PathList::StopApps), 496);
  putSlot(r, PathList::StopApps, 3, std::string(62, 'a').c_str());
  EXPECT_EQ(droppedWidth(r, PathList::StopApps), 496);
  putSlot(r, PathList::StopApps, 2, std::string(100, 'b').c_str());
  EXPECT_EQ(droppedWidth(r, PathList::StopApps), 800);
  EXPECT_EQ(droppedWidth(r, PathList::SaveFolders), 496) << "the other list is measured on its own";
  // A slot without a terminator counts as its 260 readable bytes.
  memset(r.bytes + kOffSaveFolders + kSlotBytes * 4, 'c', kSlotBytes);
  EXPECT_EQ(droppedWidth(r, PathList::SaveFolders), 8 * 260);
}

TEST(SettingsWindow, AddingFillsTheFirstEmptySlotUntilTheListIsFull) {
  SettingsRecord r = zero();
  putSlot(r, PathList::StopApps, 0, "C:\\a.exe");
  putSlot(r, PathList::StopApps, 2, "C:\\c.exe");
  // The new entry also becomes the stored choice. The slot number can serve as entry index because
  // the slots below the first empty one are filled.
  EXPECT_EQ(addChosenPath(r, PathList::StopApps, "C:\\b.exe"), 1);
  EXPECT_EQ(r.bytes[kOffAppChoice], 1);
  EXPECT_EQ(addChosenPath(r, PathList::StopApps, "C:\\d.exe"), 3);
  EXPECT_EQ(addChosenPath(r, PathList::StopApps, "C:\\e.exe"), 4);
  EXPECT_EQ(r.bytes[kOffAppChoice], 4);
  SettingsRecord full = r;
  EXPECT_EQ(addChosenPath(r, PathList::StopApps, "C:\\f.exe"), kListFull);
  EXPECT_EQ(0, memcmp(r.bytes, full.bytes, kSettingsBytes)) << "a full list changes nothing";
  SettingsRecord open = zero();
  SettingsRecord before = open;
  // An empty text and one of 261 bytes are refused without touching the record; 260 bytes is the
  // longest text taken.
  EXPECT_EQ(addChosenPath(open, PathList::SaveFolders, ""), kNotTaken);
  EXPECT_EQ(addChosenPath(open, PathList::SaveFolders, std::string(261, 'x').c_str()), kNotTaken);
  EXPECT_EQ(0, memcmp(open.bytes, before.bytes, kSettingsBytes));
  EXPECT_EQ(addChosenPath(open, PathList::SaveFolders, std::string(260, 'x').c_str()), 0);
}

TEST(SettingsWindow, DeletingLeavesHolesThatTheFolderChoiceResolvesThrough) {
  SettingsRecord r = zero();
  putSlot(r, PathList::SaveFolders, 0, "通話記録");
  putSlot(r, PathList::SaveFolders, 1, "C:\\one");
  putSlot(r, PathList::SaveFolders, 2, "C:\\two");
  r.bytes[kOffFolderChoice] = 1;
  ASSERT_TRUE(deleteChosenEntry(r, PathList::SaveFolders, 1));
  EXPECT_TRUE(slotIsEmpty(r, PathList::SaveFolders, 1));
  // Deleting the chosen entry 1 moves the choice back to 0, the default folder. Had it stayed 1,
  // it would now mean the folder in slot 2.
  EXPECT_EQ(r.bytes[kOffFolderChoice], 0);
  // Reading starts at the slot's second byte, because from its first byte the text would be empty.
  EXPECT_STREQ(reinterpret_cast<const char*>(r.bytes + kOffSaveFolders + kSlotBytes + 1), ":\\one")
      << "only the first byte is cleared";
  // The second entry is now slot 2.
  fakeSelection[kIdFolderList] = 1;
  applySettingsCommand(r, kIdFolderList, kCbnSelEndOk, readFake);
  EXPECT_EQ(folder(r), "C:\\two");
  // A new folder fills the hole, is the second entry and the choice.
  EXPECT_EQ(addChosenPath(r, PathList::SaveFolders, "C:\\new"), 1);
  EXPECT_EQ(r.bytes[kOffFolderChoice], 1);
  EXPECT_EQ(folder(r), "C:\\new");

  SettingsRecord kept = r;
  // Entry 0 is protected in the folder list only; the program list below lets its entry 0 go. An
  // index of -1 is refused for both, and a refusal leaves the record as it was.
  EXPECT_FALSE(deleteChosenEntry(r, PathList::SaveFolders, 0)) << "the default folder stays";
  EXPECT_FALSE(deleteChosenEntry(r, PathList::SaveFolders, -1)) << "nothing selected";
  EXPECT_EQ(0, memcmp(r.bytes, kept.bytes, kSettingsBytes));

  putSlot(r, PathList::StopApps, 1, "C:\\only.exe");
  r.bytes[kOffAppChoice] = 0;
  EXPECT_FALSE(deleteChosenEntry(r, PathList::StopApps, -1));
  EXPECT_TRUE(deleteChosenEntry(r, PathList::StopApps, 0)) << "program entry 0 can go";
  EXPECT_EQ(entryCount(r, PathList::StopApps), 0);
  // The choice stays 0 even with no program left; initialSelection turns that into -1 for an empty
  // list.
  EXPECT_EQ(r.bytes[kOffAppChoice], 0);
}

namespace {
// The platform callbacks capture nothing, so they reach the script through this one object. Each
// call adds its mark to the log, which makes the order of a whole run comparable as a single
// string.
struct LoopScript {
  std::deque<uint32_t> messages;  // 0: no message pending this turn
  std::string log;
} script;

// Returns false for a scripted 0 and also once the queue is empty, and then leaves *message
// unwritten. Taking a message can raise requests, much as a button press would during dispatch.
bool scriptedMessage(uint32_t* message) {
  uint32_t next = script.messages.empty() ? 0 : script.messages.front();
  if (!script.messages.empty()) script.messages.pop_front();
  if (next == 0) {
    script.log += "-";
    return false;
  }
  // 0x111 (WM_COMMAND) stands for a press of both browse buttons and both delete buttons at once.
  if (next == 0x111) {
    entryBrowseRequest = kFolderRequest;
    entryDeleteRequest = kProgramRequest;
  }
  if (next == 0x112) entryBrowseRequest = kProgramRequest;
  script.log += "m";
  *message = next;
  return true;
}
}  // namespace

TEST(SettingsWindow, LoopServesTheFolderBrowseOnlyBetweenMessagesAndEndsAfterTheQuitsTurn) {
  SettingsLoopPlatform platform = {
      .takeMessage = scriptedMessage,
      .browseFolder = [] { script.log += 'F'; script.log += std::to_string(entryBrowseRequest); },
      .browseProgram = [] { script.log += 'P'; script.log += std::to_string(entryBrowseRequest); },
      .deleteFolder = [] { script.log += "D"; },
      .deleteProgram = [] { script.log += 'E'; script.log += std::to_string(entryDeleteRequest); },
      .sleepOne = [] { script.log += "."; },
  };
  entryBrowseRequest = entryDeleteRequest = kNoEntryRequest;
  // The turns are a double request, a plain message, a turn without a message, a program browse,
  // and 18, which is WM_QUIT. The folder browse raised in the first turn must wait until the
  // third.
  script = {{0x111, 0x0F, 0, 0x112, 18}, ""};
  runSettingsLoop(platform);
  // The program deletion is served in the turn of its message; the folder browse waits for a turn without one.
  // The quit's own turn still ends with its rest; no message is taken after it.
  EXPECT_EQ(script.log, "mE0.m.-F0.mP0.m.");
  EXPECT_EQ(entryBrowseRequest, kNoEntryRequest);
  EXPECT_EQ(entryDeleteRequest, kNoEntryRequest);
}

// The quality list shows the rows of the output's kind in the table's order, and the index chosen is the stored
// choice: what the window stores back picks the row it showed, for either kind.
TEST(SettingsWindow, AQualityChosenInTheListIsTheRowRecordedWith) {
  for (const char* extension : {".mp3", ".wav"}) {
    OutputKind kind = outputKindOf(extension);
    ASSERT_GT(fixedListCount(kIdQualityList, extension), 0) << extension;
    for (int index = 0; index < fixedListCount(kIdQualityList, extension); ++index) {
      SettingsRecord r = zero();
      r.bytes[kOffModeQualityFlags] = modeQualityFlags(index, 1);
      const RecordingQuality& row = qualityFor(settings::qualityChoice(r), kind);
      EXPECT_EQ(row.kind, kind) << extension << " " << index;
      EXPECT_STREQ(row.listText, fixedListEntry(kIdQualityList, extension, index)) << extension << " " << index;
      EXPECT_EQ(initialSelection(r, kIdQualityList, extension), index) << extension << " " << index;
      EXPECT_STREQ(row.extension, extension);
    }
  }
}
