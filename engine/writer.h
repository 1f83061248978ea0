// The recording file writer: the temporary file, the WAV header, MP3 chunking, naming and the move into place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/file_ops.h"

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

// Forgets any recording in progress (a fresh run).
void resetWriter();

// The 44-byte header for a file of `fileBytes` bytes of 16-bit mono at `sampleRate`.
void buildWavHeader(uint8_t* header, int32_t fileBytes, uint32_t sampleRate);

// What the recovery of leftovers shares with the writer.
// The fixed temporary name and its " (2)" ... " (99)" alternatives.
constexpr int kTemporaryNames = 99;
// Temporary file `copy` of `folder`: 1 is the fixed name, 2.. its " (2)" alternatives.
void temporaryFilePath(const char* folder, int copy, char* path, size_t capacity);
// Moves `from` to `name` + `extension` in `folder`, or to "name (2)", "name (3)", ... while those are taken;
// a held file is tried again while `retries` lasts (pausing: never on the capture thread). `used` receives
// the name that was used. A name that does not fit in a path, or that does not reach the disk as it is,
// counts as refused; TargetExists when every copy of the name was taken.
MoveResult moveIntoPlace(const char* from, const char* folder, const char* extension, const char* name, char* used,
                         size_t capacity, int* retries);
bool fileExists(const char* path);

// The last recordings that moveIntoPlace placed (the writer's and the recovered ones), so the recordings window adds
// a call that ended while it was open without searching its folder. Placements are counted from the start of the
// run; only the last kPlacedKept are kept.
constexpr int kPlacedKept = 16;
struct PlacedRecording {
  char folder[1024];   // as the writer was given it: the save folder with its trailing '\'
  char fileName[340];  // the name it landed under, extension included
};
uint32_t recordingsPlaced();
// Placement `n` (0 the run's first), or nullptr once it is no longer kept (or not yet made).
const PlacedRecording* placedRecording(uint32_t n);
// The file of a held move or the open recording: not a leftover for recovery.
bool writerKeeps(const char* path);
// True when `path` is a discarded call's file that could not be deleted then: it is deleted now if it can be.
bool writerSettlesDiscarded(const char* path);
