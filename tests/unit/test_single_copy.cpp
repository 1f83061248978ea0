// One copy per folder: the folder's object name, and start-up's rule against a platform of held names.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/single_copy.h"

namespace {
// A folder known only by its path (no file index); the path must outlive it.
FolderIdentity byPath(const char16_t* path) {
  return {.haveFileId = false, .volumeSerial = 0, .fileIndex = 0, .path = reinterpret_cast<const uint16_t*>(path)};
}
FolderIdentity byId(uint32_t serial, uint64_t index, const char16_t* path) {
  FolderIdentity f = byPath(path);
  f.haveFileId = true;
  f.volumeSerial = serial;
  f.fileIndex = index;
  return f;
}

std::string nameOf(const FolderIdentity& folder) {
  char name[kCopyNameBytes];
  folderCopyName(folder, name);
  return name;
}

void expectObjectName(const std::string& name) {
  ASSERT_EQ(name.rfind("Local\\", 0), 0u) << name;
  EXPECT_EQ(name.find('\\', 6), std::string::npos) << name;
  EXPECT_LT(name.size(), kCopyNameBytes);
}

struct HeldNames {
  std::set<std::string> held;
  std::vector<std::string> broughtForward;
  std::vector<std::pair<std::string, std::string>> told;
  std::string order;  // "t" for each tell, "b" for each bringing forward
} names;

bool claim(const char* name) { return names.held.insert(name).second; }
void bringForward(const char* name) {
  names.broughtForward.push_back(name);
  names.order += "b";
}
void tell(const char* text, const char* caption) {
  names.told.emplace_back(text, caption);
  names.order += "t";
}
}  // namespace

TEST(SingleCopy, AFolderKnownByItsPathGivesOneNameHoweverItIsSpelled) {
  // "ぁ" is U+3041 and "ち" U+3061: a fold of the low byte alone would make them one; "ぜ" is U+305C, no separator
  // to strip. "한국" and "조선" are outside Shift-JIS, where an ANSI spelling makes both "??".
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool same;
  } cases[] = {
      {u"C:\\Users\\rec\\通話", u"c:\\USERS\\Rec\\通話", true},
      {u"C:\\Users\\rec\\通話", u"C:\\Users\\rec\\通話\\", true},
      {u"C:\\Users\\rec\\通話", u"C:/Users/rec/通話/", true},
      {u"C:\\Users\\rec\\通話", u"\\\\?\\C:\\Users\\rec\\通話", true},
      {u"\\\\?\\UNC\\srv\\share\\通話", u"\\\\SRV\\share\\通話\\", true},
      {u"C:\\", u"\\\\?\\C:\\", true},
      {u"C:\\Users\\rec\\通話", u"C:\\Users\\rec\\通話2", false},
      {u"C:\\Users\\rec\\通話", u"D:\\Users\\rec\\通話", false},
      {u"C:\\録音\\ぁ", u"C:\\録音\\ち", false},
      {u"C:\\録音\\ぜ", u"C:\\録音\\", false},
      {u"C:\\録音\\한국", u"C:\\録音\\조선", false},
      {u"C:\\録音\\한국", u"C:\\録音\\??", false},
      {u"\\\\?\\UNC\\srv\\share", u"\\\\?\\srv\\share", false},
  };
  for (const Case& c : cases) {
    std::string a = nameOf(byPath(c.a)), b = nameOf(byPath(c.b));
    EXPECT_EQ(a == b, c.same) << a << " | " << b;
    expectObjectName(a);
    expectObjectName(b);
  }
}

TEST(SingleCopy, AFolderWithAFileIdIsKnownByItWhateverPathLeadsThere) {
  struct Case {
    FolderIdentity a, b;
    bool same;
  } cases[] = {
      // A drive letter mapped to the folder, a link to it, a network drive against its UNC path.
      {byId(0x1234abcd, 0x0001000000000042ull, u"\\\\?\\C:\\録音"), byId(0x1234abcd, 0x0001000000000042ull, u"\\\\?\\S:\\"), true},
      {byId(0x1234abcd, 0x0001000000000042ull, u"C:\\録音"), byId(0x1234abcd, 0x0001000000000042ull, u"C:\\リンク"), true},
      // Two folders: another index on the volume, the same index on another volume, only the high half apart.
      {byId(0x1234abcd, 0x42, u"C:\\録音"), byId(0x1234abcd, 0x43, u"C:\\録音"), false},
      {byId(0x1234abcd, 0x42, u"C:\\録音"), byId(0x1234abce, 0x42, u"C:\\録音"), false},
      {byId(0x1234abcd, 0x0000000100000042ull, u"C:\\x"), byId(0x1234abcd, 0x42, u"C:\\x"), false},
      {byId(0xffffffffu, 0xffffffffffffffffull, u"C:\\x"), byId(0, 1, u"C:\\x"), false},
  };
  for (const Case& c : cases) {
    std::string a = nameOf(c.a), b = nameOf(c.b);
    EXPECT_EQ(a == b, c.same) << a << " | " << b;
    expectObjectName(a);
    expectObjectName(b);
  }
}

TEST(SingleCopy, ASecondCopyInTheSameFolderPointsAtTheFirstAndEnds) {
  names = HeldNames();
  copyPlatform = {.claim = claim, .bringForward = bringForward, .tell = tell};
  const FolderIdentity first = byId(7, 100, u"\\\\?\\C:\\電話\\録音");
  // Outside the assertions: their message spells the expression in Shift-JIS, which has no Hangul.
  const FolderIdentity korea = byPath(u"C:\\電話\\한국"), chosun = byPath(u"C:\\電話\\조선"),
                       koreaAgain = byPath(u"c:\\電話\\한국\\");
  EXPECT_TRUE(claimFolder(first));
  EXPECT_TRUE(claimFolder(byId(7, 101, u"\\\\?\\C:\\電話\\別の机")));
  EXPECT_TRUE(claimFolder(korea));
  EXPECT_TRUE(claimFolder(chosun));
  EXPECT_TRUE(names.broughtForward.empty());
  EXPECT_TRUE(names.told.empty());

  // The first folder through a drive letter mapped to it.
  EXPECT_FALSE(claimFolder(byId(7, 100, u"\\\\?\\S:\\")));
  ASSERT_EQ(names.broughtForward.size(), 1u);
  EXPECT_EQ(names.broughtForward[0], nameOf(first));
  ASSERT_EQ(names.told.size(), 1u);
  EXPECT_EQ(names.told[0].first, kAlreadyRunning);
  EXPECT_EQ(names.told[0].second, "ソルメト");
  EXPECT_EQ(std::string(kAlreadyRunning), "ソルメトはこのフォルダーで既に起動しています。");
  // The box first: closing it would otherwise take the foreground from the copy just brought forward.
  EXPECT_EQ(names.order, "tb");
  EXPECT_FALSE(claimFolder(koreaAgain));
  EXPECT_EQ(names.order, "tbtb");

  // The first copy ended (its name went with it): the next one runs.
  names.held.erase(nameOf(first));
  EXPECT_TRUE(claimFolder(first));
  EXPECT_EQ(names.told.size(), 2u);
}
