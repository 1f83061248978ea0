// lame_enc.dll loaded at run time by its bare name, so the system's usual search finds it.
#include <windows.h>

#include "engine/encoder.h"

namespace {
HMODULE encoderLibrary = nullptr;
}

bool loadEncoderLibrary(const char* name) {
  encoderLibrary = LoadLibraryA(name);
  return encoderLibrary != nullptr;
}

void* encoderEntryPoint(const char* name) {
  return encoderLibrary ? reinterpret_cast<void*>(GetProcAddress(encoderLibrary, name)) : nullptr;
}

void releaseEncoderLibrary() {
  if (encoderLibrary) FreeLibrary(encoderLibrary);
  encoderLibrary = nullptr;
}
