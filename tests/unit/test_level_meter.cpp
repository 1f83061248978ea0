// The level meter's arithmetic: where the fill ends at each level, and the fill's span read from two drawings.
#include <gtest/gtest.h>

#include <vector>

#include "app/level_meter.h"

// The 460-pixel meter at 96 DPI (range 0..128, fill inside a 1-pixel frame: columns 1..459): the ends Wine's
// own progress bar draws, read back from its pixels, and Windows' smooth bar computes the same way.
TEST(LevelMeter, FillEndsAreTheControlsOwn) {
  const int drawn[][2] = {{0, 1},     {1, 5},     {2, 8},     {3, 12},    {7, 26},    {8, 30},   {20, 73},
                          {36, 130},  {62, 223},  {64, 230},  {65, 234},  {100, 359}, {126, 452}, {127, 455},
                          {128, 459}};
  for (const auto& d : drawn) EXPECT_EQ(meterFillEnd(d[0], 0, 128, 1, 459), d[1]) << "level " << d[0];
}

TEST(LevelMeter, FillEndIsHeldToTheRangeAndRoundsHalfAway) {
  EXPECT_EQ(meterFillEnd(-5, 0, 128, 1, 459), 1);
  EXPECT_EQ(meterFillEnd(200, 0, 128, 1, 459), 459);
  EXPECT_EQ(meterFillEnd(1, 0, 2, 0, 3), 2);    // 1.5 rounds up
  EXPECT_EQ(meterFillEnd(1, 0, 4, 0, 2), 1);    // 0.5 rounds up
  EXPECT_EQ(meterFillEnd(1, 0, 4, 0, 1), 0);    // 0.25 rounds down
  EXPECT_EQ(meterFillEnd(15, 10, 20, 5, 25), 15);
  EXPECT_EQ(meterFillEnd(7, 3, 3, 4, 90), 4);  // an empty range fills nothing
  // A wider meter (a higher DPI): 690 pixels inside the frame.
  EXPECT_EQ(meterFillEnd(64, 0, 128, 2, 692), 347);
}

TEST(LevelMeter, FillSpanIsWhereEmptyAndFullDiffer) {
  const uint32_t frame = 0x808080, back = 0xF0F0F0, fill = 0x00C000;
  std::vector<uint32_t> empty(10, back), full(10, fill);
  empty[0] = empty[9] = full[0] = full[9] = frame;
  int left = -1, right = -1;
  ASSERT_TRUE(meterFillSpan(empty.data(), full.data(), 10, &left, &right));
  EXPECT_EQ(left, 1);
  EXPECT_EQ(right, 9);
  full[8] = back;  // a fill column like the background is not told apart (the drawing check catches that)
  ASSERT_TRUE(meterFillSpan(empty.data(), full.data(), 10, &left, &right));
  EXPECT_EQ(right, 8);
  EXPECT_FALSE(meterFillSpan(empty.data(), empty.data(), 10, &left, &right));
}
