// The hook table: what the engine asks of the platform (the block in hand, repaint, meter, name box, box, local time).
#pragma once
#include <cstdint>

#include "engine/platform_types.h"

// Everything the engine asks of the platform. The product fills it with the Win32 realisations, a test
// with its fakes; wireEngine installs it with the core's own links (engine/engine.h).
struct EngineHooks {
  bool (*lock)(uint32_t offset, uint32_t bytes, LockedPieces* pieces);
  void (*unlock)(const LockedPieces* pieces);
  void (*invalidateMainWindow)();
  void (*setLevelMeter)(int32_t value);
  void (*clearNameBox)();
  // The name box as the writer reads and sets it; `capacity` includes the terminator.
  void (*readNameBox)(char* text, int capacity);
  void (*showNameBox)(const char* text);
  // A modal message box; ownedByMainWindow false means no owner. Returns the button pressed. The core raises its
  // boxes through raiseBox (engine/held_boxes.h), which holds them while a block is processed.
  int (*messageBox)(bool ownedByMainWindow, const char* text, const char* caption, unsigned flags);
  void (*localTime)(LocalTime* now);
};

extern EngineHooks engineHooks;
