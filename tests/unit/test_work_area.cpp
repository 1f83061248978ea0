// A window's placement inside the work area, and the settings and recordings windows' at 200 % on a small screen.
#include <gtest/gtest.h>

#include "recordings/recordings_list.h"
#include "settings/settings_window.h"
#include "ui/dpi_scale.h"
#include "ui/work_area.h"

TEST(WorkArea, AWindowStaysInsideWhereItFitsAndKeepsItsTopLeftWhereItDoesNot) {
  struct Case {
    int origin, size, workStart, workEnd, placed;
  } cases[] = {
      {182, 660, 0, 1024, 182},    // inside: where it was asked for
      {-20, 1320, 0, 1280, 0},     // wider than the screen: the left edge on it
      {-20, 1320, 0, 1200, 0},     // wider than the work area: its left edge, not its right
      {100, 480, 0, 560, 80},      // over the taskbar at the bottom: moved up above it
      {20, 480, 40, 720, 40},      // under a taskbar at the top: moved down below it
      {-5, 200, -1280, 0, -200},   // a work area left of the primary screen
      {0, 1024, 0, 1024, 0},       // exactly the work area
      {1, 1025, 0, 1024, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(originInWorkArea(c.origin, c.size, c.workStart, c.workEnd), c.placed)
        << c.origin << " + " << c.size << " in " << c.workStart << ".." << c.workEnd;
}

// At 200 % on 1280 × 720 both windows are 1320 px wide as created: centred, their left edge is at -20.
TEST(WorkArea, SettingsAndRecordingsWindowsAt200PercentOn1280By720StartOnTheScreen) {
  int x, y;
  settingsWindowOrigin(1280, 720, &x, &y, 192);
  EXPECT_EQ(x, -20);
  EXPECT_EQ(originInWorkArea(x, scaleToDpi(kSettingsWidth, 192), 0, 1280), 0);
  EXPECT_EQ(originInWorkArea(y, scaleToDpi(kSettingsHeight, 192), 0, 720), y);
  recordingsWindowOrigin(1280, 720, &x, &y, 192);
  EXPECT_EQ(x, -20);
  EXPECT_EQ(originInWorkArea(x, scaleToDpi(kRecordingsWidth, 192), 0, 1280), 0);
  EXPECT_EQ(originInWorkArea(y, scaleToDpi(kRecordingsHeight, 192), 0, 720), y);
}
