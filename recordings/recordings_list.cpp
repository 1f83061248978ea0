// The recordings window's arithmetic and decisions: rows, placement, fill selection, paths and the rename check.
#include "recordings/recordings_list.h"

#include <algorithm>
#include <cstring>

#include "engine/naming.h"
#include "engine/sjis.h"
#include "ui/dpi_scale.h"

// Turns file names, sizes and typed text into the values a window needs to list, place, select and
// rename recordings, without calling the window system itself. A file name is split by kind, names
// that occur more than once are flagged to show their extension, and kind and flag are packed into
// one integer per list item. The selected name and kind are shared state, while the functions work
// only on their arguments and the constant tables.
const char kNameTakenText[] = "指定されたファイル名は既に存在します、\n別の名前に変更してください。";
const char kNameUnusableText[] = "指定されたファイル名は使用できません、\n別の名前に変更してください。";
const char kErrorCaption[] = "エラー";

char selectedName[kRecordingPathBytes];
const char* const kRecordingExtensions[kRecordingKinds] = {".wav", ".mp3"};
int selectedKind = 0;

namespace {
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Letter case aside, ASCII only: a trail byte that looks like a letter is compared as it is.
int compareNames(const std::string& a, const std::string& b) {
  bool trail = false;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    char x = trail ? a[i] : asciiLower(a[i]), y = trail ? b[i] : asciiLower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    // The same bytes so far, so b's next byte is a trail byte exactly when a's is.
    trail = !trail && isSjisLeadByte(static_cast<unsigned char>(a[i]));
  }
  // One name is a prefix of the other here, and the shorter sorts first.
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}
}  // namespace

// "Take.MP3" gives kind 1 and nameBytes 4. With no match nameBytes is left unwritten, so test the
// result first. Comparing plain bytes is enough, as a dot cannot be a Shift-JIS trail byte.
int recordingKind(const char* fileName, size_t* nameBytes) {
  size_t length = strlen(fileName);
  for (int kind = 0; kind < kRecordingKinds; ++kind) {
    size_t extensionBytes = strlen(kRecordingExtensions[kind]);
    if (length < extensionBytes) continue;
    const char* end = fileName + length - extensionBytes;
    bool same = true;
    for (size_t i = 0; i < extensionBytes; ++i) same = same && asciiLower(end[i]) == kRecordingExtensions[kind][i];
    if (!same) continue;
    *nameBytes = length - extensionBytes;
    return kind;
  }
  return -1;
}

// Sorts indices rather than the recordings, so the caller's order stays. Flags are only ever set,
// so they must come in false.
void markSharedNames(std::vector<ListedRecording>& listed) {
  std::vector<size_t> order(listed.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return compareNames(listed[a].name, listed[b].name) < 0; });
  // Equal names are neighbours after the sort, so checking adjacent pairs also marks a run of
  // three or more completely.
  for (size_t i = 1; i < order.size(); ++i) {
    if (compareNames(listed[order[i - 1]].name, listed[order[i]].name) != 0) continue;
    listed[order[i - 1]].extensionShown = listed[order[i]].extensionShown = true;
  }
}

std::string listText(const ListedRecording& recording) {
  return recording.extensionShown ? recording.name + kRecordingExtensions[recording.kind] : recording.name;
}

// Bit 0 is the kind and bit 1 the flag: kind 1 with its extension shown is 3. A third kind would
// collide with the flag.
intptr_t itemData(int kind, bool extensionShown) { return kind | (extensionShown ? 2 : 0); }
int itemKind(intptr_t data) { return static_cast<int>(data & 1); }
bool itemShowsExtension(intptr_t data) { return (data & 2) != 0; }

RecordingsRows computeRecordingsRows(int h) {
  return {static_cast<int>(h * 0.06), static_cast<int>(h * 0.2), static_cast<int>(h * 0.38),
          static_cast<int>(h * 0.63), static_cast<int>(h * 0.78)};
}

void recordingsWindowOrigin(int desktopRight, int desktopBottom, int* x, int* y, int dpi) {
  *x = (desktopRight - scaleToDpi(kRecordingsWidth, dpi)) / 2;
  *y = (desktopBottom - scaleToDpi(kRecordingsHeight, dpi)) / 2;
}

// An empty list yields -1 except under ByName. Deleting index 2 of 3 leaves count 2, so index 1 is
// selected; deleting index 0 keeps 0, the item that moved up.
int fillSelection(FillRule rule, int count, int deletedIndex, int foundByName) {
  switch (rule) {
    case FillRule::ByName: return foundByName;
    case FillRule::AfterDelete:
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

bool playbackPath(char* path, const char* recordFolder, const char* name, const char* extension) {
  return copyText(path, kRecordingPathBytes, recordFolder) && appendText(path, kRecordingPathBytes, name) &&
         appendText(path, kRecordingPathBytes, extension);
}

// The selection is tested first, so without one the typed text is not examined.
RenameVerdict renameVerdict(bool hasSelection, const char* typed, bool newPathFits) {
  if (!hasSelection) return RenameVerdict::NothingSelected;
  if (!isUsableFileName(typed) || !newPathFits) return RenameVerdict::UnusableName;
  return RenameVerdict::CheckTaken;
}
