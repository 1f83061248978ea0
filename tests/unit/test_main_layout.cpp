// The main window's arithmetic: rows, placement, threshold buttons and bar, capture error codes.
#include <gtest/gtest.h>

#include "app/main_layout.h"
#include "engine/recorder.h"
#include "tests/unit/exact_double.h"
#include "tests/unit/test_support.h"
#include "ui/dpi_scale.h"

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

// Every height and threshold against IEEE double worked out in integers: the product's compiler must not compute
// in more precision and truncate something else (the x87 gave 71 for 200 × 0.36 and 356 for 100 × 3.57).
TEST(MainLayout, EveryHeightAndThresholdGivesWhatDoubleGives) {
  ASSERT_EQ(exact::truncatedProduct(200, {0.58}), 115);  // 115.99999999999999 in double
  ASSERT_EQ(exact::truncatedProduct(200, {0.36}), 72);   // 72 in double, 71.99... as a real number
  const double factors[7] = {0, 0.23, 0.26, 0.36, 0.58, 0.68, 0.85};
  for (int h = 0; h <= 2000; ++h) {
    int rows[7];
    computeLayoutRows(h, rows);
    ASSERT_EQ(rows[0], 8);
    for (int i = 1; i < 7; ++i) ASSERT_EQ(rows[i], exact::truncatedProduct(h, {factors[i]})) << h << " row " << i;
  }
  for (int32_t t = 0; t <= 2000; ++t) ASSERT_EQ(thresholdBarWidth(t), exact::truncatedProduct(t, {3.57})) << t;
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

// MulDiv's rounding (half away from zero) at the DPIs of 100 % to 200 %; 96 DPI leaves every value as it is.
TEST(DpiScale, SizesScaleAsMulDivRoundsThem) {
  struct Case {
    int value, dpi, scaled;
  } cases[] = {{500, 96, 500},  {25, 96, 25},   {1, 96, 1},     {-5, 96, -5},  {25, 120, 31},  {18, 120, 23},
               {10, 120, 13},   {2, 120, 3},    {1, 120, 1},    {-5, 120, -6}, {25, 144, 38},  {1, 144, 2},
               {453, 144, 680}, {-9, 144, -14}, {500, 192, 1000}, {7, 192, 14}, {3, 168, 5},   {240, 0, 240}};
  for (const Case& c : cases) EXPECT_EQ(scaleToDpi(c.value, c.dpi), c.scaled) << c.value << " at " << c.dpi;
  for (int v = -1000; v <= 2000; ++v) ASSERT_EQ(scaleToDpi(v, 96), v) << v;
  // Back to 96-DPI units: a 192-DPI client height of 426 is 213, and every scaled value comes back.
  EXPECT_EQ(unscaleFromDpi(426, 192), 213);
  EXPECT_EQ(unscaleFromDpi(267, 120), 214);  // 213.6
  for (int dpi : {96, 120, 144, 168, 192})
    for (int v = 0; v <= 1000; ++v) ASSERT_EQ(unscaleFromDpi(scaleToDpi(v, dpi), dpi), v) << v << " at " << dpi;
}

// The outer size given for 96 DPI: the inside scaled as MulDiv rounds, the frame as it is drawn at the DPI.
TEST(DpiScale, OuterSizeScalesTheInsideAndAddsTheFrameAsDrawn) {
  struct Case {
    int size, frameAt96, frameAtDpi, dpi, outer;
  } cases[] = {
      {500, 16, 16, 96, 500},  {240, 39, 39, 96, 240},  {500, 16, 16, 0, 500},   // an unusable DPI is 96's
      {500, 16, 28, 192, 996}, {240, 39, 70, 192, 472}, {660, 16, 20, 120, 825},  // 484 × 2 + 28, 644 × 1.25 + 20
      {240, 39, 54, 144, 356}, {180, 39, 47, 120, 223},                           // 301.5 up, 176.25 down
  };
  for (const Case& c : cases)
    EXPECT_EQ(outerSizeAtDpi(c.size, c.frameAt96, c.frameAtDpi, c.dpi), c.outer) << c.size << " at " << c.dpi;
}

TEST(DpiScale, WindowsAreCentredWithTheirScaledSize) {
  int x, y;
  mainWindowOrigin(1024, 768, &x, &y, 96);
  EXPECT_EQ(x, 262);
  EXPECT_EQ(y, 264);
  mainWindowOrigin(2048, 1536, &x, &y, 192);
  EXPECT_EQ(x, 524);
  EXPECT_EQ(y, 528);
  mainWindowOrigin(1280, 720, &x, &y, 144);  // 750 × 360
  EXPECT_EQ(x, 265);
  EXPECT_EQ(y, 180);
}

// A blink (the status colour) repaints the status line only, a threshold change the bar only; a repaint asked for
// with nothing changed still repaints the whole window.
TEST(MainLayout, RepaintCoversWhatChanged) {
  FakeUi ui;
  installFakes(ui);
  recorder.threshold = 10;
  recorder.statusSlot = 24;
  recorder.statusColour = 0;
  MainShown shown = {10, 24, 0};
  struct Step {
    int32_t threshold, slot;
    uint8_t colour;
    unsigned parts;
  } steps[] = {{10, 24, 255, kRepaintStatus}, {10, 36, 255, kRepaintStatus}, {11, 36, 255, kRepaintBar},
               {11, 36, 255, kRepaintAll},    {1, 12, 0, kRepaintBar | kRepaintStatus}};
  for (const Step& s : steps) {
    recorder.threshold = s.threshold;
    recorder.statusSlot = s.slot;
    recorder.statusColour = s.colour;
    EXPECT_EQ(mainRepaintParts(&shown), s.parts) << s.threshold << " " << s.slot << " " << int(s.colour);
    EXPECT_EQ(shown.threshold, s.threshold);
    EXPECT_EQ(shown.statusColour, s.colour);
  }
}
