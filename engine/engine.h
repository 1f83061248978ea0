// The core put together: its subsystems linked to each other, with the platform's hooks, and a fresh start.
#pragma once
#include <cstdint>

#include "engine/engine_hooks.h"

// How the block processing reaches the writer, its save prompt and the stop-applications list. wireEngine fills it; a test
// that means to watch the recorder alone replaces an entry after that.
struct EngineWiring {
  void (*appendBlock)(const uint8_t* block, uint32_t bytes);
  void (*finishRecording)(const uint8_t* block, uint32_t bytes);
  void (*discardRecording)();
  // The save prompt (the recorder's own, over the platform's box); the benchmark answers it itself.
  bool (*askSaveRecording)();
  void (*stopAppsTick)();
};

extern EngineWiring engineWiring;

// Installs the platform's hooks and links the core's own subsystems: the one wiring of the product, the
// tests, the simulation, the fuzzers and the benchmark.
void wireEngine(const EngineHooks& platform);

// Every subsystem of the core back to the state of a fresh run: recorder and blocks, writer, encoder,
// capture loop, stop-applications list, and the values derived from the settings at their defaults.
void resetEngine();
