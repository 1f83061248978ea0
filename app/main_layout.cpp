// Main window arithmetic, in double precision and truncated toward zero as the layout asks.
#include "app/main_layout.h"

#include "engine/recorder.h"
#include "ui/dpi_scale.h"

// Computes the main window's geometry and turns button ids into changes of the shared `recorder`.
// applyMainCommand only records modes, thresholds and requests there; it opens no window itself.
// mainRepaintParts compares the same state with what was last shown to choose what to repaint.
void computeLayoutRows(int clientHeight, int rows[7]) {
  static const double factors[7] = {0, 0.23, 0.26, 0.36, 0.58, 0.68, 0.85};
  rows[0] = 8;
  for (int i = 1; i < 7; ++i) rows[i] = static_cast<int>(clientHeight * factors[i]);
}

void mainWindowOrigin(int screenWidth, int screenHeight, int* x, int* y, int dpi) {
  *x = screenWidth / 2 - scaleToDpi(kMainWidth, dpi) / 2;
  *y = screenHeight / 2 - scaleToDpi(kMainHeight, dpi) / 2;
  // A 400 pixel wide screen at 96 DPI would give 200 - 250 = -50.
  if (*x < 0) *x = 0;
  if (*y < 0) *y = 0;
}

// The highest threshold, 127, gives 453.
int thresholdBarWidth(int32_t threshold) { return static_cast<int>(threshold * 3.57); }

namespace {
void moveThreshold(int32_t step) {
  // Held to 0..127, so a step can be cut short: 120 + 10 gives 127, and -10 then gives 117.
  int32_t value = recorder.threshold + step;
  recorder.threshold = value > 127 ? 127 : value < 0 ? 0 : value;
}
}  // namespace

bool applyMainCommand(int controlId) {
  switch (controlId) {
    case kIdManual: recorder.requestedMode = Manual; break;
    case kIdAuto: recorder.requestedMode = Auto; break;
    case kIdStop: recorder.requestedMode = Stopped; break;
    case kIdThresholdUp10: moveThreshold(10); break;
    case kIdThresholdDown10: moveThreshold(-10); break;
    case kIdThresholdUp1: moveThreshold(1); break;
    case kIdThresholdDown1: moveThreshold(-1); break;
    case kIdSettings: recorder.settingsRequested = 1; break;
    case kIdRecordings: recorder.browserRequested = 1; break;
    // Changes nothing in `recorder`; the caller empties the box.
    case kIdClearName: return true;
    default: break;
  }
  return false;
}

unsigned mainRepaintParts(MainShown* shown) {
  unsigned parts = 0;
  if (shown->threshold != recorder.threshold) parts |= kRepaintBar;
  if (shown->statusSlot != recorder.statusSlot || shown->statusColour != recorder.statusColour) parts |= kRepaintStatus;
  *shown = {recorder.threshold, recorder.statusSlot, recorder.statusColour};
  // No difference means something else asked, so everything is repainted.
  return parts ? parts : kRepaintAll;
}
