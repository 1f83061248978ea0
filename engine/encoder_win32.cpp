// lame_enc.dll loaded at run time from the program's folder (else the system folder): nowhere a stranger could put it.
#include <windows.h>

#include "app/system_libraries_win32.h"
#include "engine/encoder.h"

namespace {
HMODULE encoderLibrary = nullptr;
}

bool loadEncoderLibrary(const char* name) {
  encoderLibrary = loadLibraryBesideProgram(name);
  return encoderLibrary != nullptr;
}

void* encoderEntryPoint(const char* name) {
  return encoderLibrary ? reinterpret_cast<void*>(GetProcAddress(encoderLibrary, name)) : nullptr;
}

void releaseEncoderLibrary() {
  if (encoderLibrary) FreeLibrary(encoderLibrary);
  encoderLibrary = nullptr;
}
