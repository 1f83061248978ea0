// The recording file writer: the temporary file, the WAV header, MP3 chunking, naming and the move into place.
#pragma once
#include <cstdint>

extern const char kTemporaryFileName[];  // "このファイルは削除ＯＫ、一時ファイルの消し忘れです.dat"
constexpr uint32_t kWavHeaderBytes = 44;

void appendBlock(const uint8_t* block, uint32_t bytes);
void finishRecording(const uint8_t* block, uint32_t bytes);
void discardRecording();

// At shutdown and before the settings window: a recording that holds samples is finished as a Yes
// to the save prompt would, in its own format and folder; one that could not be named is tried again.
void finishHeldRecording();

// Between blocks: one more try at each finished recording whose final move a held file (a virus scanner, an
// indexer) refused; the capture thread never waits for one. After a few seconds of refusals the recording
// stays under its temporary name and the user is told.
void retryHeldMoves();
// At the shutdown, when capture has ended: the held moves are waited for a little, then left as they are.
void waitForHeldMoves();

// A recording is finished and the call goes on in a new file before fileBytes would pass this
// (the WAV sizes are 32-bit). Only tests lower it; resetWriter restores it.
constexpr int32_t kMaxRecordingBytes = INT32_MAX;
extern int32_t recordingBytesLimit;

// Once at start-up, for every save folder (each with its trailing '\'): a temporary file left by an
// earlier run or a crash that holds a recording of ours becomes a recording named by its last write
// time, one that holds no audio is removed, anything else stays untouched, and the user is told once
// which recordings were recovered and which files were left. The same recovery runs, silently, before
// each recording opens its temporary file.
void recoverLeftoverRecordings(const char* const folders[], int count);

// Forgets any recording in progress (a fresh run).
void resetWriter();

// The 44-byte header for a file of `fileBytes` bytes at the rate that `kbps` selects.
void buildWavHeader(uint8_t* header, int32_t fileBytes, int32_t kbps);
