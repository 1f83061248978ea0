// The core's message boxes: a layer in front of the platform's box that holds them while a block is processed.
#pragma once
#include "engine/platform_types.h"

// Boxes raised while a block is processed (the writer's, at a call's finish or start), while a held move is tried
// again, or in a start-up step (recordings recovered, setting.ini not opened) are held, and the capture loop shows
// them once that is done, so that their modal loops serve the blocks: a box nobody answers costs no audio. A
// question (the save prompt) is asked at once: what becomes of the block being processed waits for its answer.
struct HeldBox {
  char text[4096];
  char caption[64];
  unsigned flags;
  bool owned;
};

// Every box of the core goes through here: held while holding (the same news twice before it was shown is one
// box), else shown at once by the platform's box. Returns the button pressed (IDOK for a held one).
int raiseBox(bool ownedByMainWindow, const char* text, const char* caption, unsigned flags);
// Holds boxes from here on; gives what was in force, for releaseBoxes.
bool holdBoxes();
void releaseBoxes(bool wasHolding);
// The oldest held box, taken off the list; false when none is held.
bool takeHeldBox(HeldBox* box);
int heldBoxCount();
// None held, not holding.
void resetHeldBoxes();
