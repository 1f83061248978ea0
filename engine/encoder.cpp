// MP3 encoder binding: load, open and reopen the stream, fall back to WAV with a notice, shut down.
#include "engine/encoder.h"

#include <cstdlib>
#include <cstring>

#include "engine/held_boxes.h"
#include "engine/le_bytes.h"
#include "engine/recorder.h"

EncoderState encoder;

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
  if (encoder.showEncoderNotice == 0) return;
  if (raiseBox(false, text, kNoticeCaption, kMbYesNo) == kIdYes) encoder.showEncoderNotice = 0;
}

// A chunk of samples * 2 bytes must not wrap to 0 (the encode loop would never advance).
bool streamValuesUsable(uint32_t samples) { return samples != 0 && samples <= UINT32_MAX / 2; }

void fallBackToWav() {
  releaseEncoderLibrary();
  memset(&encoder.encoderApi, 0, sizeof encoder.encoderApi);
  strcpy(activeExtension, ".wav");
}
}  // namespace

void releaseEncoderBuffers() {
  free(encoder.encoderOutput);
  free(encoder.encoderInput);
  encoder.encoderOutput = nullptr;
  encoder.encoderInput = nullptr;
}

bool encoderOutputOverflows(uint32_t outputBytes) { return outputBytes > encoder.encoderOutputSize; }

uint32_t encoderChunkBytes() { return encoder.encoderSamples * 2; }

bool encodeChunk(const uint8_t* samples, uint32_t bytes, const uint8_t** output, uint32_t* outputBytes) {
  memcpy(encoder.encoderInput, samples, bytes);
  *outputBytes = 0;
  if (encoder.encoderApi.beEncodeChunk(encoder.encoderStream, bytes / 2,
                                       reinterpret_cast<const int16_t*>(encoder.encoderInput), encoder.encoderOutput,
                                       outputBytes) != 0 ||
      encoderOutputOverflows(*outputBytes)) {
    closeEncoderStream();
    return false;
  }
  *output = encoder.encoderOutput;
  return true;
}

bool flushEncoderStream(const uint8_t** output, uint32_t* outputBytes) {
  *outputBytes = 0;
  if (encoder.encoderApi.beDeinitStream(encoder.encoderStream, encoder.encoderOutput, outputBytes) != 0 ||
      encoderOutputOverflows(*outputBytes)) {
    closeEncoderStream();
    return false;
  }
  *output = encoder.encoderOutput;
  return true;
}

void closeEncoderStream() {
  encoder.encoderApi.beCloseStream(encoder.encoderStream);
  encoder.encoderStreamOpen = false;
}

bool encoderStreamIsOpen() { return encoder.encoderStreamOpen; }

void resetEncoder() {
  // A fatal error leaves the buffers to the ending process; a fresh run starts without them.
  releaseEncoderBuffers();
  encoder = EncoderState{};
}

void fillEncoderConfig(uint8_t* config, const RecordingQuality& quality) {
  memset(config, 0, kEncoderConfigBytes);
  putU32(config + 0, 256);                 // BE_CONFIG_LAME
  putU32(config + 4, 1);                   // dwStructVersion
  putU32(config + 8, kEncoderConfigBytes); // dwStructSize
  // The line as it is: 8000 Hz mono. (Read as 4000 Hz two-channel pairs, as once configured, each
  // channel was the line halved without a filter: 2-4 kHz folded below 2 kHz.)
  putU32(config + 12, quality.rate);       // dwSampleRate
  putU32(config + 16, 0);                  // dwReSampleRate: the encoder chooses
  putU32(config + 20, 3);                  // nMode: BE_MP3_MODE_MONO
  putU32(config + 24, static_cast<uint32_t>(quality.kbps));
  putU32(config + 28, static_cast<uint32_t>(quality.kbps));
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
  encoder.encoderApi.beInitStream = reinterpret_cast<decltype(encoder.encoderApi.beInitStream)>(encoderEntryPoint("beInitStream"));
  encoder.encoderApi.beEncodeChunk = reinterpret_cast<decltype(encoder.encoderApi.beEncodeChunk)>(encoderEntryPoint("beEncodeChunk"));
  encoder.encoderApi.beDeinitStream =
      reinterpret_cast<decltype(encoder.encoderApi.beDeinitStream)>(encoderEntryPoint("beDeinitStream"));
  encoder.encoderApi.beCloseStream = reinterpret_cast<decltype(encoder.encoderApi.beCloseStream)>(encoderEntryPoint("beCloseStream"));
  encoder.encoderApi.beVersion = reinterpret_cast<decltype(encoder.encoderApi.beVersion)>(encoderEntryPoint("beVersion"));
  if (!encoder.encoderApi.beInitStream || !encoder.encoderApi.beEncodeChunk || !encoder.encoderApi.beDeinitStream ||
      !encoder.encoderApi.beCloseStream || !encoder.encoderApi.beVersion) {
    notice(kMissingEntryPoint);
    fallBackToWav();
  }
}

void initEncoder() {
  if (encoder.encoderStreamOpen) {
    encoder.encoderApi.beCloseStream(encoder.encoderStream);
    encoder.encoderStreamOpen = false;
    releaseEncoderBuffers();
  }
  uint8_t config[kEncoderConfigBytes];
  fillEncoderConfig(config, activeQuality());
  uint32_t samples = 0, outputSize = 0;
  HbeStream stream = 0;
  BeErr result = encoder.encoderApi.beInitStream(config, &samples, &outputSize, &stream);
  // A library that reports a chunk size the writer cannot walk did not initialise either.
  if (result != 0 || !streamValuesUsable(samples)) {
    if (result == 0) encoder.encoderApi.beCloseStream(stream);
    notice(kFailedInit);
    fallBackToWav();
    return;
  }
  encoder.encoderStream = stream;
  encoder.encoderStreamOpen = true;
  encoder.encoderSamples = samples;
  encoder.encoderOutputSize = outputSize;
  encoder.encoderOutput = static_cast<uint8_t*>(malloc(encoder.encoderOutputSize ? encoder.encoderOutputSize : 1));
  encoder.encoderInput = static_cast<uint8_t*>(malloc(encoder.encoderSamples * 2));
  if (encoder.encoderOutput == nullptr || encoder.encoderInput == nullptr) {
    raiseBox(false, kNoMemory, kNoticeCaption, kMbOk);
    releaseEncoderBuffers();
    encoder.encoderApi.beCloseStream(encoder.encoderStream);
    encoder.encoderStreamOpen = false;
    fallBackToWav();
  }
}

void shutdownEncoder() {
  releaseEncoderBuffers();
  if (encoder.encoderStreamOpen) encoder.encoderApi.beCloseStream(encoder.encoderStream);
  encoder.encoderStreamOpen = false;
  releaseEncoderLibrary();
}
