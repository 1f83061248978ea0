// The core's message boxes, held while a block is processed and shown after it.
#include "engine/held_boxes.h"

#include <cstring>

#include "engine/engine_hooks.h"
#include "engine/sjis.h"

namespace {
constexpr int kHeldBoxes = 8;

// The boxes held, in the order raised; a fresh run is HeldBoxes{}.
struct HeldBoxes {
  HeldBox boxes[kHeldBoxes];
  int count;
  bool holding;
};
HeldBoxes held;
}  // namespace

int raiseBox(bool ownedByMainWindow, const char* text, const char* caption, unsigned flags) {
  if (!held.holding || (flags & kMbYesNo) || held.count == kHeldBoxes)
    return engineHooks.messageBox(ownedByMainWindow, text, caption, flags);
  // The same news twice before the user has seen it once (a refused move on every call) is one box.
  for (int i = 0; i < held.count; ++i)
    if (held.boxes[i].owned == ownedByMainWindow && held.boxes[i].flags == flags &&
        strcmp(held.boxes[i].text, text) == 0 && strcmp(held.boxes[i].caption, caption) == 0)
      return 1;
  HeldBox& box = held.boxes[held.count++];
  copyText(box.text, sizeof box.text, text);
  copyText(box.caption, sizeof box.caption, caption);
  box.flags = flags;
  box.owned = ownedByMainWindow;
  return 1;  // IDOK
}

bool holdBoxes() {
  bool was = held.holding;
  held.holding = true;
  return was;
}

void releaseBoxes(bool wasHolding) { held.holding = wasHolding; }

bool takeHeldBox(HeldBox* box) {
  if (held.count == 0) return false;
  *box = held.boxes[0];
  --held.count;
  memmove(&held.boxes[0], &held.boxes[1], sizeof held.boxes[0] * held.count);
  return true;
}

int heldBoxCount() { return held.count; }

void resetHeldBoxes() {
  held.count = 0;
  held.holding = false;
}
