// The recording file writer: the temporary file, the WAV header, MP3 chunking, naming and the move into place.
#pragma once
#include <cstdint>

extern const char kTemporaryFileName[];  // "このファイルは削除ＯＫ、一時ファイルの消し忘れです.dat"
constexpr uint32_t kWavHeaderBytes = 44;

void appendBlock(const uint8_t* block, uint32_t bytes);
void finishRecording(const uint8_t* block, uint32_t bytes);
void discardRecording();

// At shutdown: a recording that holds samples is finished as a Yes to the save prompt would.
void finishRecordingAtShutdown();

// Forgets any recording in progress (a fresh run).
void resetWriter();

// The 44-byte header for a file of `fileBytes` bytes at the rate that `kbps` selects.
void buildWavHeader(uint8_t* header, int32_t fileBytes, int32_t kbps);
