// MP3 encoder binding: load, open and reopen the stream, fall back to WAV with a notice, shut down.
#include "engine/encoder.h"

#include <cstdlib>
#include <cstring>

#include "engine/le_bytes.h"
#include "engine/recorder.h"

EncoderEntryPoints encoderApi;
HbeStream encoderStream;
bool encoderStreamOpen = false;
uint32_t encoderSamples;
uint32_t encoderOutputSize;
uint8_t* encoderInput;
uint8_t* encoderOutput;
int32_t previousBitrateKbps;
uint8_t showEncoderNotice;

namespace {
const char kNoticeCaption[] = "ソルメト";
const char kMissingLibrary[] =
    " lame_enc.dll が見付からないため、\n録音ファイルは圧縮保存されません。\n\n今後このメッセージを表示しない（Yes）";
const char kMissingEntryPoint[] =
    "DLLインタフェースを検索できないため、\n録音ファイルは圧縮保存されません。\n\n今後このメッセージを表示しない（Yes）";
const char kFailedInit[] = "初期化不能のため、\n録音ファイルは圧縮保存されません。\n\n今後このメッセージを表示しない（Yes）";
const char kNoMemory[] = "メモリーが確保できないため\n今回、録音ファイルは圧縮保存されません。";

// The notice is shown only while the live flag is set; Yes switches it off for good.
void notice(const char* text) {
  if (showEncoderNotice == 0) return;
  if (engineHooks.messageBox(false, text, kNoticeCaption, kMbYesNo) == kIdYes) showEncoderNotice = 0;
}

// A chunk of samples * 2 bytes must not wrap to 0 (the encode loop would never advance).
bool streamValuesUsable(uint32_t samples) { return samples != 0 && samples <= UINT32_MAX / 2; }

void fallBackToWav() {
  releaseEncoderLibrary();
  memset(&encoderApi, 0, sizeof encoderApi);
  strcpy(activeExtension, ".wav");
}
}  // namespace

void releaseEncoderBuffers() {
  free(encoderOutput);
  free(encoderInput);
  encoderOutput = nullptr;
  encoderInput = nullptr;
}

bool encoderOutputOverflows(uint32_t outputBytes) { return outputBytes > encoderOutputSize; }

void fillEncoderConfig(uint8_t* config, int32_t kbps) {
  memset(config, 0, kEncoderConfigBytes);
  putU32(config + 0, 256);                 // BE_CONFIG_LAME
  putU32(config + 4, 1);                   // dwStructVersion
  putU32(config + 8, kEncoderConfigBytes); // dwStructSize
  // The line as it is: 8000 Hz mono. (Read as 4000 Hz two-channel pairs, as once configured, each
  // channel was the line halved without a filter: 2-4 kHz folded below 2 kHz.)
  putU32(config + 12, 8000);               // dwSampleRate
  putU32(config + 16, 0);                  // dwReSampleRate: the encoder chooses
  putU32(config + 20, 3);                  // nMode: BE_MP3_MODE_MONO
  putU32(config + 24, static_cast<uint32_t>(kbps));
  putU32(config + 28, static_cast<uint32_t>(kbps));
  putU32(config + 32, 1000);               // nPreset: LQP_PHONE
  // dwMpegVersion, psychoacoustics, flags, VBR (off) and the reserved bytes stay zero.
}

void loadEncoder() {
  strcpy(activeExtension, ".mp3");
  if (!loadEncoderLibrary("lame_enc.dll")) {
    notice(kMissingLibrary);
    strcpy(activeExtension, ".wav");
    return;
  }
  encoderApi.beInitStream = reinterpret_cast<decltype(encoderApi.beInitStream)>(encoderEntryPoint("beInitStream"));
  encoderApi.beEncodeChunk = reinterpret_cast<decltype(encoderApi.beEncodeChunk)>(encoderEntryPoint("beEncodeChunk"));
  encoderApi.beDeinitStream =
      reinterpret_cast<decltype(encoderApi.beDeinitStream)>(encoderEntryPoint("beDeinitStream"));
  encoderApi.beCloseStream = reinterpret_cast<decltype(encoderApi.beCloseStream)>(encoderEntryPoint("beCloseStream"));
  encoderApi.beVersion = reinterpret_cast<decltype(encoderApi.beVersion)>(encoderEntryPoint("beVersion"));
  if (!encoderApi.beInitStream || !encoderApi.beEncodeChunk || !encoderApi.beDeinitStream ||
      !encoderApi.beCloseStream || !encoderApi.beVersion) {
    notice(kMissingEntryPoint);
    fallBackToWav();
  }
}

void initEncoder() {
  if (encoderStreamOpen) {
    encoderApi.beCloseStream(encoderStream);
    encoderStreamOpen = false;
    releaseEncoderBuffers();
  }
  uint8_t config[kEncoderConfigBytes];
  fillEncoderConfig(config, bitrateKbps);
  uint32_t samples = 0, outputSize = 0;
  HbeStream stream = 0;
  BeErr result = encoderApi.beInitStream(config, &samples, &outputSize, &stream);
  // A library that reports a chunk size the writer cannot walk did not initialise either.
  if (result != 0 || !streamValuesUsable(samples)) {
    if (result == 0) encoderApi.beCloseStream(stream);
    notice(kFailedInit);
    fallBackToWav();
    return;
  }
  encoderStream = stream;
  encoderStreamOpen = true;
  encoderSamples = samples;
  encoderOutputSize = outputSize;
  encoderOutput = static_cast<uint8_t*>(malloc(encoderOutputSize ? encoderOutputSize : 1));
  encoderInput = static_cast<uint8_t*>(malloc(encoderSamples * 2));
  if (encoderOutput == nullptr || encoderInput == nullptr) {
    engineHooks.messageBox(false, kNoMemory, kNoticeCaption, kMbOk);
    releaseEncoderBuffers();
    encoderApi.beCloseStream(encoderStream);
    encoderStreamOpen = false;
    fallBackToWav();
  }
}

void shutdownEncoder() {
  releaseEncoderBuffers();
  if (encoderStreamOpen) encoderApi.beCloseStream(encoderStream);
  encoderStreamOpen = false;
  releaseEncoderLibrary();
}
