// The recordings window's arithmetic and decisions: rows, placement, fill selection, paths and the rename check.
#include "recordings/recordings_list.h"

#include "engine/naming.h"
#include "engine/sjis.h"
#include "ui/dpi_scale.h"

// Turns sizes, list positions and names into plain values for the recordings window, which does
// the drawing, messages and file operations itself. The window takes its rows from here, asks
// which item to select after a refill, and builds each path before it renames or deletes. Only
// selectedName is shared state; the window rewrites it whenever it reads the selection.
const char kNameTakenText[] = "指定されたファイル名は既に存在します、\n別の名前に変更してください。";
const char kNameUnusableText[] = "指定されたファイル名は使用できません、\n別の名前に変更してください。";
const char kErrorCaption[] = "エラー";

char selectedName[kRecordingPathBytes];

// A height of 152 gives rows 9, 30, 57, 95 and 118.
RecordingsRows computeRecordingsRows(int h) {
  return {static_cast<int>(h * 0.06), static_cast<int>(h * 0.2), static_cast<int>(h * 0.38),
          static_cast<int>(h * 0.63), static_cast<int>(h * 0.78)};
}

void recordingsWindowOrigin(int desktopRight, int desktopBottom, int* x, int* y, int dpi) {
  *x = (desktopRight - scaleToDpi(kRecordingsWidth, dpi)) / 2;
  *y = (desktopBottom - scaleToDpi(kRecordingsHeight, dpi)) / 2;
}

int fillSelection(FillRule rule, int count, int deletedIndex, int foundByName) {
  switch (rule) {
    case FillRule::ByName: return foundByName;
    case FillRule::AfterDelete:
      // Deleting index 1 of four keeps index 1, the following item; deleting index 3 leaves count
      // 3, so index 2.
      if (deletedIndex < 0) return count - 1;
      // A refill may find fewer than one item less (a file deleted outside the program): the new last item.
      return deletedIndex < count ? deletedIndex : count - 1;
    case FillRule::Last:
    default: return count - 1;
  }
}

int droppedWidth(int longestNameBytes) { return static_cast<int>(longestNameBytes * 8.52); }

bool recordingPath(char* path, const char* folder, const char* name, const char* extension) {
  return copyText(path, kRecordingPathBytes, folder) && appendText(path, kRecordingPathBytes, "\\") &&
         appendText(path, kRecordingPathBytes, name) && appendText(path, kRecordingPathBytes, extension);
}

// No separator is inserted, so a folder without its trailing backslash would merge with the name.
bool playbackPath(char* path, const char* recordFolder, const char* name, const char* extension) {
  return copyText(path, kRecordingPathBytes, recordFolder) && appendText(path, kRecordingPathBytes, name) &&
         appendText(path, kRecordingPathBytes, extension);
}

RenameVerdict renameVerdict(bool hasSelection, const char* typed, bool newPathFits) {
  // Tested first, so a press without a selection stays silent even when the typed name is
  // unusable.
  if (!hasSelection) return RenameVerdict::NothingSelected;
  if (!isUsableFileName(typed) || !newPathFits) return RenameVerdict::UnusableName;
  return RenameVerdict::CheckTaken;
}
