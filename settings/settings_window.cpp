// The settings window's arithmetic and decisions, realised by settings_window_win32.cpp.
#include "settings/settings_window.h"

#include <cstring>
#include <iterator>

#include "engine/naming.h"
#include "engine/quality.h"
#include "ui/dpi_scale.h"

// Turns the settings record into list contents and selections, and turns the user's input back
// into record bytes. A list choice goes straight into the record through applySettingsCommand,
// while a browse or delete button only leaves a request in one of two shared bytes.
// runSettingsLoop takes messages, serves those requests through the platform's callbacks and
// resets them. The path edits then pass through addChosenPath and deleteChosenEntry, which keep
// the stored choice in step with the list.
uint8_t entryBrowseRequest = kNoEntryRequest;
// Each byte holds one pending request, so a later button press replaces one not yet served.
uint8_t entryDeleteRequest = kNoEntryRequest;

// The row field indexes the array computeSettingsRows fills, so row 3 is r4. A combo box's height
// of 200 includes its dropped part.
const SettingsControlSpec kSettingsControls[10] = {
    {kIdSilenceList, false, false, 102, 0, 56, 200, ""},
    {kIdStartupList, false, false, 542, 0, 100, 200, ""},
    {kIdQualityList, false, false, 206, 0, 282, 200, ""},
    {kIdNameFormatList, false, false, 398, 1, 244, 200, ""},
    {kIdFolderList, false, true, 16, 3, 510, 200, ""},
    {kIdProgramList, false, true, 16, 5, 510, 200, ""},
    {kIdFolderBrowse, true, false, 530, 3, 50, 24, "参照"},
    {kIdFolderDelete, true, false, 590, 3, 50, 24, "削除"},
    {kIdProgramBrowse, true, false, 530, 5, 50, 24, "参照"},
    {kIdProgramDelete, true, false, 590, 5, 50, 24, "削除"},
};

const SettingsLabel kSettingsLabels[6] = {
    {18, 0, "無音の秒数"},
    {506, 0, "起動"},
    {170, 0, "音質"},
    {18, 1, "通話記録のファイル名形式(名前入力窓が空白で有効)"},
    {18, 2, "通話記録の保存場所"},
    {20, 4, "停止アプリケーション(リスト全てが対象)"},
};

namespace {
const char* const kSilenceEntries[] = {"10", "20", "30", "40", "50", "60"};
const char* const kStartupEntries[] = {"停止状態", "自動録音"};

// A stored choice byte is a signed 8-bit index; outside 0..count-1 the list shows no selection.
int storedIndex(uint8_t stored, int count) {
  int index = static_cast<int8_t>(stored);
  return index >= 0 && index < count ? index : -1;
}
}  // namespace

// A 1920 × 1080 screen at 96 DPI gives 960 - 330 = 630 and 540 - 120 = 420.
void settingsWindowOrigin(int screenWidth, int screenHeight, int* x, int* y, int dpi) {
  *x = screenWidth / 2 - scaleToDpi(kSettingsWidth, dpi) / 2;
  *y = screenHeight / 2 - scaleToDpi(kSettingsHeight, dpi) / 2;
}

void computeSettingsRows(int clientHeight, int rows[6]) {
  static const double factors[6][2] = {{0.04, 1.1}, {0.22, 1.1}, {0.38, 1.1},
                                       {0.45, 1.13}, {0.65, 1.1}, {0.72, 1.12}};
  // Multiplying in this order matters, as rounding may differ otherwise and truncation could then
  // move a row by one. Height 200 gives 8, 48, 83 and 101 for the first four rows.
  for (int i = 0; i < 6; ++i) rows[i] = static_cast<int>((clientHeight * factors[i][0]) * factors[i][1]);
}

int fixedListCount(int listId, const char* extension) {
  switch (listId) {
    case kIdSilenceList: return static_cast<int>(std::size(kSilenceEntries));
    case kIdStartupList: return static_cast<int>(std::size(kStartupEntries));
    case kIdQualityList: return listedQualities(outputKindOf(extension));
    case kIdNameFormatList: return static_cast<int>(nameFormats().size());
    default: return 0;
  }
}

const char* fixedListEntry(int listId, const char* extension, int index) {
  switch (listId) {
    case kIdSilenceList: return kSilenceEntries[index];
    case kIdStartupList: return kStartupEntries[index];
    case kIdQualityList: return qualitiesOf(outputKindOf(extension))[static_cast<size_t>(index)].listText;
    case kIdNameFormatList: return nameFormats()[static_cast<size_t>(index)].listText;
    default: return "";
  }
}

int initialSelection(const SettingsRecord& record, int listId, const char* extension) {
  switch (listId) {
    case kIdSilenceList: return storedIndex(record.bytes[kOffSilenceChoice], fixedListCount(listId, extension));
    case kIdStartupList: return settings::startsInAuto(record) ? 1 : 0;
    case kIdQualityList:
      return listIndexOf(qualityFor(settings::qualityChoice(record), outputKindOf(extension)));
    case kIdNameFormatList: return storedIndex(record.bytes[kOffNameFormat], fixedListCount(listId, extension));
    case kIdFolderList:
      return storedIndex(record.bytes[kOffFolderChoice], entryCount(record, PathList::SaveFolders));
    case kIdProgramList: return storedIndex(record.bytes[kOffAppChoice], entryCount(record, PathList::StopApps));
    default: return -1;
  }
}

// Quality 2 with start-up 1 gives (2 << 1) | 1 = 5.
uint8_t modeQualityFlags(int qualityIndex, int startupIndex) {
  // Unsigned arithmetic gives the two's-complement low byte that -1 (no selection) shifted by one has.
  return static_cast<uint8_t>((static_cast<unsigned>(qualityIndex) << 1) | static_cast<unsigned>(startupIndex));
}

void applySettingsCommand(SettingsRecord& record, int controlId, int notification, int (*selectedIndex)(int listId)) {
  bool listChoice = notification == kCbnSelEndOk;
  auto store = [&](uint32_t offset, int listId) {
    if (listChoice) record.bytes[offset] = static_cast<uint8_t>(selectedIndex(listId));
  };
  switch (controlId) {
    case kIdSilenceList: store(kOffSilenceChoice, kIdSilenceList); break;
    // Both lists share one byte, so a change in either rebuilds it from both current selections.
    case kIdQualityList:
    case kIdStartupList:
      if (listChoice)
        record.bytes[kOffModeQualityFlags] =
            modeQualityFlags(selectedIndex(kIdQualityList), selectedIndex(kIdStartupList));
      break;
    case kIdFolderList: store(kOffFolderChoice, kIdFolderList); break;
    case kIdProgramList: store(kOffAppChoice, kIdProgramList); break;
    case kIdNameFormatList: store(kOffNameFormat, kIdNameFormatList); break;
    // Only noted here; the dialog opens from the loop, after this message's dispatch has returned.
    case kIdFolderBrowse: entryBrowseRequest = kFolderRequest; break;
    case kIdProgramBrowse: entryBrowseRequest = kProgramRequest; break;
    case kIdFolderDelete: entryDeleteRequest = kFolderRequest; break;
    case kIdProgramDelete: entryDeleteRequest = kProgramRequest; break;
    default: break;
  }
}

int droppedWidth(const SettingsRecord& record, PathList list) {
  // The floor of 62 gives a width of 496; a 70-byte path widens it to 560.
  size_t longest = 62;
  char text[kSlotTextMax + 1];
  for (int slot = 0; slot < int(kSlotCount); ++slot) {
    slotText(record, list, slot, text);
    if (strlen(text) > longest) longest = strlen(text);
  }
  return static_cast<int>(8 * longest);
}

int addChosenPath(SettingsRecord& record, PathList list, const char* path) {
  // Looking one byte past the limit tells a path of exactly 260 bytes from a longer one without
  // scanning further.
  size_t length = strnlen(path, kSlotTextMax + 1);
  if (length == 0 || length > kSlotTextMax) return kNotTaken;
  int slot = addEntry(record, list, path);
  if (slot < 0) return kListFull;
  // Every slot below the first empty one is filled, so the slot number is also the list index:
  // with 0, 1 and 3 filled, the new entry is 2 in both.
  record.bytes[list == PathList::SaveFolders ? kOffFolderChoice : kOffAppChoice] = static_cast<uint8_t>(slot);
  return slot;
}

bool deleteChosenEntry(SettingsRecord& record, PathList list, int selected) {
  // Also turns away -1, which the list gives when nothing is selected.
  if (selected < 0 || selected >= entryCount(record, list)) return false;
  if (list == PathList::SaveFolders && selected == 0) return false;
  deleteEntry(record, list, selected);
  // Later entries move down by one after a deletion, so the old index could name another path;
  // entry 0 replaces it.
  record.bytes[list == PathList::SaveFolders ? kOffFolderChoice : kOffAppChoice] = 0;
  return true;
}

void runSettingsLoop(const SettingsLoopPlatform& platform) {
  constexpr uint32_t kQuit = 18;  // WM_QUIT
  uint32_t last = 0;
  bool taken = false;
  for (;;) {
    // 1. The quit taken last turn ends the loop.
    if (taken && last == kQuit) return;
    // 2. One message, or, when none was pending, the folder browse.
    taken = platform.takeMessage(&last);
    // Waits for a turn with no message pending, unlike the other three requests, which are served
    // in any turn.
    if (!taken && entryBrowseRequest == kFolderRequest) {
      // Reset before the call, because the dialog dispatches messages itself and a request made
      // meanwhile would be wiped by a later reset.
      entryBrowseRequest = kNoEntryRequest;
      platform.browseFolder();
    }
    // 3. to 5. The program browse and the two deletions.
    if (entryBrowseRequest == kProgramRequest) {
      entryBrowseRequest = kNoEntryRequest;
      platform.browseProgram();
    }
    // Still reached in the turn that takes the quit, so a deletion already requested is carried
    // out before the loop ends.
    if (entryDeleteRequest == kFolderRequest) {
      entryDeleteRequest = kNoEntryRequest;
      platform.deleteFolder();
    }
    if (entryDeleteRequest == kProgramRequest) {
      entryDeleteRequest = kNoEntryRequest;
      platform.deleteProgram();
    }
    // Gives up the processor each turn, since takeMessage returns at once when nothing is pending
    // and the loop would otherwise spin.
    platform.sleepOne();
  }
}
