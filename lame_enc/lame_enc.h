// The encoder bridge's entry points, for native code linked straight against it (the tone table, the benchmark).
#pragma once

#include <cstdint>

#include "engine/encoder.h"

extern "C" {
BeErr beInitStream(const void* config, uint32_t* samples, uint32_t* outputBytes, HbeStream* stream);
BeErr beEncodeChunk(HbeStream stream, uint32_t samples, const int16_t* input, uint8_t* output, uint32_t* outputBytes);
BeErr beDeinitStream(HbeStream stream, uint8_t* output, uint32_t* outputBytes);
BeErr beCloseStream(HbeStream stream);
void beVersion(void* record);
}

// The encoder's table of entry points filled with the bridge's own, as loading lame_enc.dll would fill it.
inline EncoderEntryPoints bridgeEntryPoints() {
  return {.beInitStream = reinterpret_cast<decltype(EncoderEntryPoints::beInitStream)>(beInitStream),
          .beEncodeChunk = beEncodeChunk,
          .beDeinitStream = beDeinitStream,
          .beCloseStream = beCloseStream,
          .beVersion = reinterpret_cast<decltype(EncoderEntryPoints::beVersion)>(reinterpret_cast<void*>(beVersion))};
}
