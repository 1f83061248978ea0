// The main window's arithmetic: layout rows, the window's place on the screen, the threshold bar, the buttons.
#pragma once
#include <cstdint>

#include "ui/control_ids.h"

constexpr int kMainWidth = 500;
constexpr int kMainHeight = 240;

// Row 0 is 8; the others are the client height times a factor, truncated toward zero.
void computeLayoutRows(int clientHeight, int rows[7]);
// Centred on the screen, the window's size taken at `dpi`; a negative coordinate becomes 0.
void mainWindowOrigin(int screenWidth, int screenHeight, int* x, int* y, int dpi = 96);
// The red part of the threshold bar: threshold × 3.57, truncated.
int thresholdBarWidth(int32_t threshold);
// Applies a button of the main window to the RecorderState; true when the name box is to be cleared.
bool applyMainCommand(int controlId);

// What the main window was last asked to repaint with, so that a change repaints only its own part.
struct MainShown {
  int32_t threshold, statusSlot, statusColour;
};
enum MainRepaint : unsigned { kRepaintBar = 1, kRepaintStatus = 2, kRepaintAll = 4 };
// The parts that differ between `shown` and the RecorderState now (the whole window when none does: the
// repaint was asked for something else); `shown` then holds the values now.
unsigned mainRepaintParts(MainShown* shown);
