// The qualities a recording can have, one row each, and the row that the stored choice and the output kind pick.
#pragma once
#include <cstdint>
#include <span>

// What the recordings are written as: MP3 while the encoder's stream is usable, else WAV.
enum class OutputKind : uint8_t { Mp3, Wav };

struct RecordingQuality {
  OutputKind kind;
  const char* extension;  // ".mp3" or ".wav"
  int32_t kbps;           // the MP3 bitrate the encoder is opened at; 0 for a WAV
  uint32_t rate;          // samples a second the file holds: a WAV's header, the encoder's input
  bool halved;            // the line's blocks go to the file halved (every second sample, low-passed first)
  const char* listText;   // the settings window's entry; nullptr for a row only a damaged setting.ini picks
};

// Every row, the rows of one kind together and in the settings window's order.
std::span<const RecordingQuality> qualities();
// The rows of one kind: the listed ones first, in list order (the list index is the stored choice).
std::span<const RecordingQuality> qualitiesOf(OutputKind kind);
// The row a stored choice (0..3, setting.ini's two bits) picks for `kind`: the choice-th row of the kind, its last
// row for a choice beyond them.
const RecordingQuality& qualityFor(int choice, OutputKind kind);
// The settings window's entries for `kind`: the rows with a list text, in order.
int listedQualities(OutputKind kind);
// Where the row sits among the listed ones of its kind, or -1 when it is not listed.
int listIndexOf(const RecordingQuality& quality);
// ".mp3" is MP3; any other text (".wav", or nothing yet before the encoder's loading) is WAV.
OutputKind outputKindOf(const char* extension);
// True for a rate some WAV row is written at.
bool isWavRate(uint32_t rate);
