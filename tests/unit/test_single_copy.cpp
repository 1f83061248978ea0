// One copy per folder: the folder's object name, and start-up's rule against a platform of held names.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/single_copy.h"

namespace {
std::string nameOf(const std::string& folder) {
  char name[kCopyNameBytes];
  folderCopyName(folder.c_str(), name);
  return name;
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

TEST(SingleCopy, OneFolderGivesOneNameHoweverItIsSpelled) {
  // Shift-JIS: "ア" is 83 41 and "ヂ" is 83 61, so folding trail bytes as letters would make them one;
  // "ソ" is 83 5C, whose trail byte is no separator to strip.
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"C:\\Users\\rec\\通話", "c:\\USERS\\Rec\\通話", true},
      {"C:\\Users\\rec\\通話", "C:\\Users\\rec\\通話\\", true},
      {"C:\\Users\\rec\\通話", "C:/Users/rec/通話/", true},
      {"C:\\Users\\rec\\通話", "C:\\Users\\rec\\通話2", false},
      {"C:\\Users\\rec\\通話", "D:\\Users\\rec\\通話", false},
      {"C:\\録音\\ア", "C:\\録音\\ヂ", false},
      {"C:\\録音\\ソ", "C:\\録音\\\x83", false},
      {"C:\\録音\\ソ", "C:\\録音\\ソ\\", true},
  };
  for (const Case& c : cases) {
    std::string a = nameOf(c.a), b = nameOf(c.b);
    EXPECT_EQ(a == b, c.same) << c.a << " | " << c.b;
    for (const std::string& name : {a, b}) {
      ASSERT_EQ(name.rfind("Local\\", 0), 0u) << name;
      EXPECT_EQ(name.find('\\', 6), std::string::npos) << name;
      EXPECT_LT(name.size(), kCopyNameBytes);
    }
  }
}

TEST(SingleCopy, ASecondCopyInTheSameFolderPointsAtTheFirstAndEnds) {
  names = HeldNames();
  copyPlatform = {.claim = claim, .bringForward = bringForward, .tell = tell};
  EXPECT_TRUE(claimFolder("C:\\電話\\録音"));
  EXPECT_TRUE(claimFolder("C:\\電話\\別の机"));
  EXPECT_TRUE(names.broughtForward.empty());
  EXPECT_TRUE(names.told.empty());

  EXPECT_FALSE(claimFolder("c:\\電話\\録音\\"));
  ASSERT_EQ(names.broughtForward.size(), 1u);
  EXPECT_EQ(names.broughtForward[0], nameOf("C:\\電話\\録音"));
  ASSERT_EQ(names.told.size(), 1u);
  EXPECT_EQ(names.told[0].first, kAlreadyRunning);
  EXPECT_EQ(names.told[0].second, "ソルメト");
  EXPECT_EQ(std::string(kAlreadyRunning), "ソルメトはこのフォルダーで既に起動しています。");
  // The box first: closing it would otherwise take the foreground from the copy just brought forward.
  EXPECT_EQ(names.order, "tb");

  // The first copy ended (its name went with it): the next one runs.
  names.held.erase(nameOf("C:\\電話\\録音"));
  EXPECT_TRUE(claimFolder("C:\\電話\\録音"));
  EXPECT_EQ(names.told.size(), 1u);
}
