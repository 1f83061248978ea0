// The MP3 encoder binding: lame_enc.dll's entry points, its one stream and buffers, the WAV fallback.
#pragma once
#include <cstdint>

#include "engine/quality.h"

#ifdef _WIN32
#define BE_CALL __cdecl
#else
#define BE_CALL
#endif

using BeErr = uint32_t;
using HbeStream = uintptr_t;

struct EncoderEntryPoints {
  BeErr(BE_CALL* beInitStream)(void* config, uint32_t* samples, uint32_t* outputBytes, HbeStream* stream);
  BeErr(BE_CALL* beEncodeChunk)(HbeStream stream, uint32_t samples, const int16_t* input, uint8_t* output,
                                uint32_t* outputBytes);
  BeErr(BE_CALL* beDeinitStream)(HbeStream stream, uint8_t* output, uint32_t* outputBytes);
  BeErr(BE_CALL* beCloseStream)(HbeStream stream);
  void*(BE_CALL* beVersion)(void* version);
};

// The binding's state: the library's entry points, its one stream and the stream's buffers.
struct EncoderState {
  EncoderEntryPoints encoderApi;
  HbeStream encoderStream;
  bool encoderStreamOpen;
  uint32_t encoderSamples;
  uint32_t encoderOutputSize;
  uint8_t* encoderInput;
  uint8_t* encoderOutput;
  int32_t previousBitrateKbps;
  // The live copy of the notice flag of setting.ini; the capture loop stores it at shutdown.
  uint8_t showEncoderNotice;
};
extern EncoderState encoder;

// The BE_CONFIG record in its LHV1 form, packed.
constexpr uint32_t kEncoderConfigBytes = 331;
void fillEncoderConfig(uint8_t* config, const RecordingQuality& quality);

void loadEncoder();
void initEncoder();
void shutdownEncoder();
// The binding owns encoderInput and encoderOutput; the writer gives them back through this after
// a fatal write error.
void releaseEncoderBuffers();
// What the library reported for one call cannot be true: more output than the buffer holds.
bool encoderOutputOverflows(uint32_t outputBytes);
// A fresh run: no stream, no buffers, no entry points.
void resetEncoder();

// What the writer asks of the open stream (initEncoder opens it for activeQuality()).
// The most bytes of samples that one chunk takes.
uint32_t encoderChunkBytes();
// Encodes `bytes` (at most encoderChunkBytes) of 16-bit samples; `output` receives what the stream gave. False
// when the library failed or claims more output than its buffer holds: the stream is then closed.
bool encodeChunk(const uint8_t* samples, uint32_t bytes, const uint8_t** output, uint32_t* outputBytes);
// The stream's last output, as encodeChunk.
bool flushEncoderStream(const uint8_t** output, uint32_t* outputBytes);
void closeEncoderStream();
bool encoderStreamIsOpen();

// What the platform provides: the library by its bare name and its entry points by name.
bool loadEncoderLibrary(const char* name);
void* encoderEntryPoint(const char* name);
void releaseEncoderLibrary();
