// The core put together: the one place where its subsystems are linked to each other and reset.
#include "engine/engine.h"

#include <cstring>

#include "appcontrol/stop_apps.h"
#include "engine/capture_loop.h"
#include "engine/encoder.h"
#include "engine/recorder.h"
#include "engine/writer.h"

EngineHooks engineHooks;
EngineWiring engineWiring;

void wireEngine(const EngineHooks& platform) {
  engineHooks = platform;
  engineWiring = {
      .appendBlock = appendBlock,
      .finishRecording = finishRecording,
      .discardRecording = discardRecording,
      .askSaveRecording = askSaveRecording,
      .stopAppsTick = stopAppsTick,
  };
}

void resetEngine() {
  resetWriter();
  resetStopApps();
  resetRecorder();
  resetEncoder();
  resetCaptureLoop();
  silenceSeconds = 10;
  qualityChoice = 0;
  activeExtension[0] = '\0';
  recordFolder[0] = '\0';
  fileNameFormat = 0;
}
