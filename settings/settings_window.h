// The settings window's decisions: placement, rows, list contents and selections, commands, adding and deleting.
#pragma once
#include <cstdint>

#include "settings/settings_file.h"
#include "ui/control_ids.h"

constexpr int kSettingsWidth = 660;
constexpr int kSettingsHeight = 240;
constexpr uint32_t kSettingsStyle = 0x10C80008;
constexpr int kCbnSelEndOk = 9;

// A child control: a list (its entries filled from the record) or a push button (its caption).
struct SettingsControlSpec {
  int id;
  bool isButton;
  bool isPathList;  // the two path lists are also CBS_NOINTEGRALHEIGHT
  int x, row, width, height;
  const char* caption;
};
// In creation order.
extern const SettingsControlSpec kSettingsControls[10];

struct SettingsLabel {
  int x, row;
  const char* text;
};
extern const SettingsLabel kSettingsLabels[6];

// Requests of the window procedure, served and reset by the settings loop.
enum EntryRequest : uint8_t { kNoEntryRequest = 0, kFolderRequest = 1, kProgramRequest = 2 };
extern uint8_t entryBrowseRequest;
extern uint8_t entryDeleteRequest;

// Screen centre minus 330 and 120 (the halves of the size taken at `dpi`), from integer halves.
void settingsWindowOrigin(int screenWidth, int screenHeight, int* x, int* y, int dpi = 96);
// The six rows r1..r6 (index 0..5): (h × a) × b in double precision, truncated.
void computeSettingsRows(int clientHeight, int rows[6]);

// The fixed entries of a list that is not a path list (0 for another); the quality list follows the output
// extension. An entry's index is what setting.ini stores.
int fixedListCount(int listId, const char* extension);
// Entry `index` (0..fixedListCount-1) of such a list.
const char* fixedListEntry(int listId, const char* extension, int index);
// The list index to select at creation, or -1 for none (a stored index outside the list).
int initialSelection(const SettingsRecord& record, int listId, const char* extension);

// bits 1-2 the quality index, bit 0 the start-up index; the low 8 bits, so "no quality selected" (-1) gives 254/255.
uint8_t modeQualityFlags(int qualityIndex, int startupIndex);

// Applies a WM_COMMAND: lists act on CBN_SELENDOK only, buttons on any code. `selectedIndex` reads CB_GETCURSEL.
void applySettingsCommand(SettingsRecord& record, int controlId, int notification, int (*selectedIndex)(int listId));

// CB_SETDROPPEDWIDTH of a path list: 8 × the longest slot text in bytes, at least 62.
int droppedWidth(const SettingsRecord& record, PathList list);

// A path chosen in a browser: stores it in the first empty slot and makes it the list's choice.
// Gives the slot (= the new list index), kListFull when five entries are there, kNotTaken for an empty or long path.
constexpr int kListFull = -1;
constexpr int kNotTaken = -2;
int addChosenPath(SettingsRecord& record, PathList list, const char* path);
// Deletes the selected entry n (folder entry 0 and "no selection" never): empties its slot and makes entry 0
// the choice. True when the list item is to be deleted and index 0 selected.
bool deleteChosenEntry(SettingsRecord& record, PathList list, int selected);

// What the settings loop needs of the platform.
struct SettingsLoopPlatform {
  // Takes one pending message (and translates and dispatches it); false when none was pending.
  bool (*takeMessage)(uint32_t* message);
  void (*browseFolder)();
  void (*browseProgram)();
  void (*deleteFolder)();
  void (*deleteProgram)();
  void (*sleepOne)();
};
// Turns until WM_QUIT was taken; each serve sees its request already reset.
void runSettingsLoop(const SettingsLoopPlatform& platform);
