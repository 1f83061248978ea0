// The recordings window's arithmetic and decisions: its place and rows, the list's selection after a fill, paths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The kinds of recording the window lists, by extension: the recordings made before the encoder went (or came
// back) are found and played too.
constexpr int kRecordingKinds = 2;
extern const char* const kRecordingExtensions[kRecordingKinds];  // ".wav", ".mp3"
// The kind whose extension ends `fileName` (ASCII letter case aside), or -1; `nameBytes` gets the length before it.
int recordingKind(const char* fileName, size_t* nameBytes);

// One recording as the list shows it: by its name alone, or with its extension where the folder holds the same name
// (letter case aside) in the other kind too, so that the two items read apart.
struct ListedRecording {
  std::string name;
  int kind;
  bool extensionShown;
};
// Sets extensionShown on every recording whose name another of `listed` has.
void markSharedNames(std::vector<ListedRecording>& listed);
std::string listText(const ListedRecording& recording);
// A list item's data: the kind of its file and whether its text carries the extension.
intptr_t itemData(int kind, bool extensionShown);
int itemKind(intptr_t data);
bool itemShowsExtension(intptr_t data);

// The recording selected in the list: its name without extension, and its kind.
extern char selectedName[kRecordingPathBytes];
extern int selectedKind;
