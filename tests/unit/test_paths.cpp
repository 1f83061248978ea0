// The path helpers: a path's folder, a path under a folder, a trailing separator, in Shift-JIS.
#include <gtest/gtest.h>

#include "engine/paths.h"

// The folder part of the program's path: the last '\' that is not the trail byte of ソ or 表.
TEST(FolderOfPath, CutsAtTheLastSeparator) {
  struct Case {
    const char* path;
    bool found;
    const char* folder;
  } cases[] = {
      {"C:\\solmeto\\solmeto.exe", true, "C:\\solmeto"},
      {"C:\\ソ\\表", true, "C:\\ソ"},
      {"C:\\ソ表", true, "C:"},
      {"\\\\server\\share\\x.exe", true, "\\\\server\\share"},
      {"solmeto.exe", false, ""},
      {"表", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char out[64] = "unchanged";
    EXPECT_EQ(folderOfPath(c.path, out, sizeof out), c.found);
    if (c.found) {
      EXPECT_STREQ(out, c.folder);
    }
  }
  char small[4];
  EXPECT_FALSE(folderOfPath("C:\\abcd\\x.exe", small, sizeof small));
}

