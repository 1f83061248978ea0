// The recordings window's arithmetic: rows, placement, the selection after a fill, the drop-down width, paths, rename.
#include <gtest/gtest.h>

#include <string>

#include "recordings/recordings_list.h"
#include "tests/unit/exact_double.h"

TEST(RecordingsWindow, RowsAndPlacementAreTruncated) {
  RecordingsRows r = computeRecordingsRows(153);
  EXPECT_EQ(r.label, 9);           // 9.18
  EXPECT_EQ(r.name, 30);           // 30.6
  EXPECT_EQ(r.list, 58);           // 58.14
  EXPECT_EQ(r.playbackLabel, 96);  // 96.39
  EXPECT_EQ(r.seek, 119);          // 119.34
  EXPECT_EQ(computeRecordingsRows(150).label, 9);  // 150 × 0.06 is 9 in double, 8.99... as a real number
  int x, y;
  recordingsWindowOrigin(1024, 768, &x, &y);
  EXPECT_EQ(x, 182);
  EXPECT_EQ(y, 294);
  recordingsWindowOrigin(641, 179, &x, &y);  // not clamped; truncated toward zero
  EXPECT_EQ(x, -9);
  EXPECT_EQ(y, 0);
}

TEST(RecordingsWindow, FillSelectsByItsRule) {
  struct Case {
    FillRule rule;
    int count, deleted, found, expected;
  } cases[] = {
      {FillRule::Last, 3, -1, -1, 2},
      {FillRule::ByName, 3, -1, 1, 1},
      {FillRule::ByName, 3, -1, -1, -1},     // no item equals the typed name: nothing selected
      {FillRule::AfterDelete, 2, 1, -1, 1},  // d < count: the item that moved into its place
      {FillRule::AfterDelete, 2, 0, -1, 0},
      {FillRule::AfterDelete, 2, 2, -1, 1},  // d = count: the new last item
      {FillRule::AfterDelete, 1, 1, -1, 0},
      // The refill found two fewer (one deleted outside the program, then the last one here): the new last item.
      {FillRule::AfterDelete, 1, 2, -1, 0},
      {FillRule::AfterDelete, 3, 7, -1, 2},
      {FillRule::AfterDelete, 4, -1, -1, 3},  // nothing was selected: as Last
  };
  for (const Case& c : cases)
    EXPECT_EQ(fillSelection(c.rule, c.count, c.deleted, c.found), c.expected)
        << static_cast<int>(c.rule) << " count " << c.count << " d " << c.deleted;
}

TEST(RecordingsWindow, DroppedWidthIs852HundredthsPerByte) {
  EXPECT_EQ(droppedWidth(10), 85);
  EXPECT_EQ(droppedWidth(0), 0);
  EXPECT_EQ(droppedWidth(59), 502);  // 502.68
  // In double these products are whole numbers; as real numbers just below (the x87 gave 212, 638, 851, 2129).
  EXPECT_EQ(droppedWidth(25), 213);
  EXPECT_EQ(droppedWidth(75), 639);
  EXPECT_EQ(droppedWidth(100), 852);
  EXPECT_EQ(droppedWidth(250), 2130);
}

TEST(RecordingsWindow, EveryHeightAndNameLengthGivesWhatDoubleGives) {
  for (int h = 0; h <= 2000; ++h) {
    RecordingsRows r = computeRecordingsRows(h);
    int rows[5] = {r.label, r.name, r.list, r.playbackLabel, r.seek};
    const double factors[5] = {0.06, 0.2, 0.38, 0.63, 0.78};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(rows[i], exact::truncatedProduct(h, {factors[i]})) << h << " row " << i;
    ASSERT_EQ(droppedWidth(h), exact::truncatedProduct(h, {8.52})) << h << " bytes";
  }
}

TEST(RecordingsWindow, PathsStopAt259Bytes) {
  char path[kRecordingPathBytes];
  ASSERT_TRUE(recordingPath(path, "通話記録", "会議", ".wav"));
  EXPECT_STREQ(path, "通話記録\\会議.wav");
  ASSERT_TRUE(playbackPath(path, "通話記録\\", "会議", ".mp3"));
  EXPECT_STREQ(path, "通話記録\\会議.mp3");

  std::string folder(250, 'f');
  EXPECT_TRUE(recordingPath(path, folder.c_str(), "abcd", ".wav"));  // 250 + 1 + 4 + 4 = 259
  EXPECT_EQ(std::string(path).size(), 259u);
  EXPECT_FALSE(recordingPath(path, folder.c_str(), "abcde", ".wav"));
  EXPECT_TRUE(playbackPath(path, (folder + "\\").c_str(), "abcd", ".wav"));
  EXPECT_FALSE(playbackPath(path, (folder + "\\").c_str(), "abcde", ".wav"));
  // Two-byte characters count as two bytes.
  EXPECT_TRUE(recordingPath(path, std::string(249, 'f').c_str(), "abcあ", ".wav"));
  EXPECT_FALSE(recordingPath(path, std::string(250, 'f').c_str(), "abcあ", ".wav"));
}

TEST(RecordingsWindow, RenameTakesPlainFileNamesOnly) {
  struct Case {
    bool selected;
    const char* typed;
    bool fits;
    RenameVerdict expected;
  } cases[] = {
      {true, "新しい名前", true, RenameVerdict::CheckTaken},
      {true, "ソフト", true, RenameVerdict::CheckTaken},  // the trail byte of ソ is '\', and is no separator
      {true, "a\\b", true, RenameVerdict::UnusableName},
      {true, "C:x", true, RenameVerdict::UnusableName},
      {true, "a/b", true, RenameVerdict::UnusableName},
      {true, "*", true, RenameVerdict::UnusableName},
      {true, "..", true, RenameVerdict::UnusableName},
      {true, "", true, RenameVerdict::UnusableName},
      {true, "長い名前", false, RenameVerdict::UnusableName},
      // Device names, the writer's rule: "folder\AUX.wav" opens the device.
      {true, "AUX", true, RenameVerdict::UnusableName},
      {true, "nul.txt", true, RenameVerdict::UnusableName},
      {true, "Com7", true, RenameVerdict::UnusableName},
      {true, "AUX1", true, RenameVerdict::CheckTaken},
      {false, "名前", true, RenameVerdict::NothingSelected},
      {false, "a\\b", true, RenameVerdict::NothingSelected},
  };
  for (const Case& c : cases) EXPECT_EQ(renameVerdict(c.selected, c.typed, c.fits), c.expected) << c.typed;
}

TEST(RecordingsWindow, BothKindsAreListedTheExtensionShownOnlyWhereANameIsShared) {
  struct Kind {
    const char* file;
    int kind;
    size_t nameBytes;
  } kinds[] = {
      {"会議.wav", 0, 4}, {"会議.mp3", 1, 4}, {"X.WAV", 0, 1}, {"x.Mp3", 1, 1}, {".wav", 0, 0},
      {"会議.dat", -1, 0}, {"wav", -1, 0}, {"会議.wav.txt", -1, 0}, {"会議.wav.mp3", 1, 8},
  };
  for (const Kind& k : kinds) {
    size_t nameBytes = 0;
    EXPECT_EQ(recordingKind(k.file, &nameBytes), k.kind) << k.file;
    if (k.kind >= 0) {
      EXPECT_EQ(nameBytes, k.nameBytes) << k.file;
    }
  }

  std::vector<ListedRecording> listed = {{"b", 0, false}, {"A", 1, false}, {"a", 0, false}, {"b.wav", 1, false},
                                         {"会議", 1, false}, {"ア", 0, false}, {"\x83\x61", 1, false}};
  markSharedNames(listed);
  std::vector<std::string> texts;
  for (const ListedRecording& r : listed) texts.push_back(listText(r));
  // "A" and "a" are one name to the user and the file system; "ア" (0x83 0x41) and "ャ" (0x83 0x61) are not.
  EXPECT_EQ(texts, (std::vector<std::string>{"b", "A.mp3", "a.wav", "b.wav", "会議", "ア", "\x83\x61"}));

  for (int kind = 0; kind < kRecordingKinds; ++kind)
    for (bool shown : {false, true}) {
      EXPECT_EQ(itemKind(itemData(kind, shown)), kind);
      EXPECT_EQ(itemShowsExtension(itemData(kind, shown)), shown);
    }
}
