// The recordings window's arithmetic and decisions: its place and rows, the list's selection after a fill, paths.
#pragma once
#include <cstddef>

#include "ui/control_ids.h"

constexpr int kRecordingsWidth = 660;
constexpr int kRecordingsHeight = 180;
// WS_VISIBLE | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU with 8 in the class-specific low word.
constexpr unsigned kRecordingsStyle = 0x12C80008;

struct RecordingsRows {
  int label;          // "選択ファイルの名前の修正と削除"
  int name;           // rename box and its two buttons
  int list;
  int playbackLabel;  // the playback label and the volume slider
  int seek;           // seek bar, play/pause and stop
};

// Each row is the client height times its factor, truncated toward zero.
RecordingsRows computeRecordingsRows(int clientHeight);
// Centred on the desktop rectangle (the window's size taken at `dpi`), not clamped.
void recordingsWindowOrigin(int desktopRight, int desktopBottom, int* x, int* y, int dpi = 96);

enum class FillRule { Last, ByName, AfterDelete };

// The index a fill selects once the list holds `count` (> 0) items. `deletedIndex` is the index the deleted item
// had (-1: nothing was selected); `foundByName` is the platform's exact search result for ByName (-1: no match).
int fillSelection(FillRule rule, int count, int deletedIndex, int foundByName);

// The dropped list's minimum width: 8.52 pixels per byte of the longest name.
int droppedWidth(int longestNameBytes);

// Paths hold at most this many bytes plus the terminator.
constexpr size_t kRecordingPathBytes = 260;
// folder + "\" + name + extension; false when that does not fit in 259 bytes (`path` then holds nothing usable).
bool recordingPath(char* path, const char* folder, const char* name, const char* extension);
// folder (already ending in '\') + name + extension, the way playback builds it.
bool playbackPath(char* path, const char* recordFolder, const char* name, const char* extension);

enum class RenameVerdict { NothingSelected, UnusableName, CheckTaken };
// What a press of "入力確定" may do before the existence test: nothing without a selection, the refusal for a
// typed text that is not a plain file name or makes the new path too long, else the existence test.
RenameVerdict renameVerdict(bool hasSelection, const char* typed, bool newPathFits);

extern const char kNameTakenText[];
extern const char kNameUnusableText[];
extern const char kErrorCaption[];  // "エラー"

// The name, without extension, of the recording selected in the list.
extern char selectedName[kRecordingPathBytes];
