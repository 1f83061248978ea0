// The eight date and time names and the typed-name check.
#include <gtest/gtest.h>

#include "engine/naming.h"
#include "engine/platform_types.h"

TEST(Naming, EightDateFormatsPadWithSpaces) {
  const LocalTime t = {2011, 9, 29, 8, 5, 3};
  const char* expected[] = {
      "2011年 9月29日 8時 5分 3秒", " 9月29日 8時 5分 3秒", "29日 8時 5分 3秒", " 8時 5分 3秒",
      "2011- 9-29- 8- 5- 3",       " 9-29- 8- 5- 3",      "29- 8- 5- 3",      " 8- 5- 3",
  };
  ASSERT_EQ(nameFormats().size(), std::size(expected));
  for (int format = 0; format < int(std::size(expected)); ++format) {
    char text[64];
    formatDateName(format, t, text, sizeof text);
    EXPECT_STREQ(text, expected[format]) << "format " << format;
  }
  char text[64];
  formatDateName(3, LocalTime{2026, 12, 22, 14, 7, 9}, text, sizeof text);
  EXPECT_STREQ(text, "14時 7分 9秒");
  formatDateName(42, t, text, sizeof text);  // only a damaged file holds this
  EXPECT_STREQ(text, expected[0]);
}

TEST(Naming, TypedNameMustBeAPlainFileName) {
  struct Case {
    const char* name;
    bool usable;
  } cases[] = {
      {"会議", true},         {"abc.wav", true},     {"ソフト", true},  // ソ's second byte is 0x5C
      {"表示", true},         {"a b-c_(1)", true},   {"..a", true},
      {"a\\b", false},        {"..\\up", false},     {"C:x", false},     {"a/b", false},
      {"what?", false},       {"star*", false},      {"\"q\"", false},   {"<a>", false},
      {"pipe|", false},       {"tab\there", false},  {".", false},       {"..", false},
      {"ソ\\x", false},
      // Device names, in any letter case, also before an extension and spaces.
      {"CON", false},         {"prn", false},        {"Aux", false},     {"nul.txt", false},
      {"NUL.tar.gz", false},  {"con .x", false},     {"COM1", false},    {"lpt9", false},
      {"COM0", true},         {"LPT10", true},       {"CONSOLE", true},  {"nul_", true},
      {"aux2.wav", true},     {".con", true},        {"ＣＯＮ", true},
      // Lead bytes need a trail byte (0x40-0x7E, 0x80-0xFC) after them.
      {"\x83/x", false},     {"ab\x83", false},    {"\x83\x7Fz", false}, {"\xE0\xFDz", false},
      {"\x83\x40", true},   {"\x9F\xFC", true},  {"\xFC\x80", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isUsableFileName(c.name), c.usable) << c.name;
}
