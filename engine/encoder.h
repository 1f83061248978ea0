// The MP3 encoder binding: lame_enc.dll's entry points, its one stream and buffers, the WAV fallback.
#pragma once
#include <cstdint>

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

extern EncoderEntryPoints encoderApi;
extern HbeStream encoderStream;
extern bool encoderStreamOpen;
extern uint32_t encoderSamples;
extern uint32_t encoderOutputSize;
extern uint8_t* encoderInput;
extern uint8_t* encoderOutput;
extern int32_t previousBitrateKbps;
// The live copy of the notice flag of setting.ini; the capture loop stores it at shutdown.
extern uint8_t showEncoderNotice;

// The BE_CONFIG record in its LHV1 form, packed.
constexpr uint32_t kEncoderConfigBytes = 331;
void fillEncoderConfig(uint8_t* config, int32_t kbps);

void loadEncoder();
void initEncoder();
void shutdownEncoder();
// The binding owns encoderInput and encoderOutput; the writer gives them back through this after
// a fatal write error.
void releaseEncoderBuffers();
// What the library reported for one call cannot be true: more output than the buffer holds.
bool encoderOutputOverflows(uint32_t outputBytes);

// What the platform provides: the library by its bare name and its entry points by name.
bool loadEncoderLibrary(const char* name);
void* encoderEntryPoint(const char* name);
void releaseEncoderLibrary();
