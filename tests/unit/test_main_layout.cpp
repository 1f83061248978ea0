// The main window's arithmetic: rows, placement, threshold buttons and bar, capture error codes.
#include <gtest/gtest.h>

#include "app/main_layout.h"
#include "engine/recorder.h"
#include "tests/unit/test_support.h"

TEST(MainLayout, RowsAreTruncatedFractionsOfTheClientHeight) {
  struct Case {
    int height;
    int rows[7];
  } cases[] = {{213, {8, 48, 55, 76, 123, 144, 181}}, {200, {8, 46, 52, 72, 115, 136, 170}}};
  for (const Case& c : cases) {
    int rows[7];
    computeLayoutRows(c.height, rows);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(rows[i], c.rows[i]) << "height " << c.height << " row " << i;
  }
}

TEST(MainLayout, WindowIsCentredAndNeverOffTheScreen) {
  int x, y;
  mainWindowOrigin(1024, 768, &x, &y);
  EXPECT_EQ(x, 262);
  EXPECT_EQ(y, 264);
  mainWindowOrigin(480, 200, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

TEST(MainLayout, ThresholdButtonsClampAndTheBarFollows) {
  FakeUi ui;
  installFakes(ui);
  struct Case {
    int32_t from;
    int id;
    int32_t to;
  } cases[] = {{120, kIdThresholdUp10, 127}, {127, kIdThresholdUp10, 127}, {5, kIdThresholdDown10, 0},
               {127, kIdThresholdUp1, 127},  {0, kIdThresholdDown1, 0},    {50, kIdThresholdDown1, 49}};
  for (const Case& c : cases) {
    recorder.threshold = c.from;
    EXPECT_FALSE(applyMainCommand(c.id));
    EXPECT_EQ(recorder.threshold, c.to) << c.from << " " << c.id;
  }
  EXPECT_EQ(thresholdBarWidth(0), 0);
  EXPECT_EQ(thresholdBarWidth(100), 357);
  EXPECT_EQ(thresholdBarWidth(127), 453);

  applyMainCommand(kIdManual);
  EXPECT_EQ(recorder.requestedMode, Manual);
  applyMainCommand(kIdAuto);
  EXPECT_EQ(recorder.requestedMode, Auto);
  applyMainCommand(kIdStop);
  EXPECT_EQ(recorder.requestedMode, Stopped);
  applyMainCommand(kIdSettings);
  applyMainCommand(kIdRecordings);
  EXPECT_EQ(recorder.settingsRequested, 1);
  EXPECT_EQ(recorder.browserRequested, 1);
  EXPECT_TRUE(applyMainCommand(kIdClearName));
  EXPECT_FALSE(applyMainCommand(1234));
}
