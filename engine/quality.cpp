// The table of qualities: the settings window's entries, the encoder's bitrate, the WAV's rate and halving.
#include "engine/quality.h"

#include <cstring>

namespace {
// The stored choice is the list index of its kind, so a choice picks the 16 kbps MP3 or the 4000 Hz WAV alike.
// Choice 3 is listed nowhere; it gives 4 kbps (the library snaps it to its lowest rate) or the 4000 Hz WAV.
const RecordingQuality kQualities[] = {
    {.kind = OutputKind::Mp3, .extension = ".mp3", .kbps = 32, .rate = 8000, .halved = false,
     .listText = "高音質 MP3(FileSize =13.6Mb/h)"},
    {.kind = OutputKind::Mp3, .extension = ".mp3", .kbps = 16, .rate = 8000, .halved = false,
     .listText = "中音質 MP3(FileSize = 6.8Mb/h)"},
    {.kind = OutputKind::Mp3, .extension = ".mp3", .kbps = 8, .rate = 8000, .halved = false,
     .listText = "低音質 MP3(FileSize = 3.4Mb/h)"},
    {.kind = OutputKind::Mp3, .extension = ".mp3", .kbps = 4, .rate = 8000, .halved = false, .listText = nullptr},
    {.kind = OutputKind::Wav, .extension = ".wav", .kbps = 0, .rate = 8000, .halved = false,
     .listText = "高音質 WAV(FileSize =55.0Mb/h)"},
    {.kind = OutputKind::Wav, .extension = ".wav", .kbps = 0, .rate = 4000, .halved = true,
     .listText = "低音質 WAV(FileSize =27.5Mb/h)"},
};
}  // namespace

std::span<const RecordingQuality> qualities() { return kQualities; }

std::span<const RecordingQuality> qualitiesOf(OutputKind kind) {
  size_t first = 0, count = 0;
  for (size_t i = 0; i < std::size(kQualities); ++i) {
    if (kQualities[i].kind != kind) continue;
    if (count == 0) first = i;
    ++count;
  }
  return std::span<const RecordingQuality>(kQualities).subspan(first, count);
}

const RecordingQuality& qualityFor(int choice, OutputKind kind) {
  std::span<const RecordingQuality> rows = qualitiesOf(kind);
  size_t index = choice < 0 ? 0 : static_cast<size_t>(choice);
  return rows[index < rows.size() ? index : rows.size() - 1];
}

int listedQualities(OutputKind kind) {
  int listed = 0;
  for (const RecordingQuality& row : qualitiesOf(kind)) listed += row.listText != nullptr;
  return listed;
}

int listIndexOf(const RecordingQuality& quality) {
  if (quality.listText == nullptr) return -1;
  return static_cast<int>(&quality - qualitiesOf(quality.kind).data());
}

OutputKind outputKindOf(const char* extension) {
  return strcmp(extension, ".mp3") == 0 ? OutputKind::Mp3 : OutputKind::Wav;
}

bool isWavRate(uint32_t rate) {
  for (const RecordingQuality& row : qualitiesOf(OutputKind::Wav))
    if (row.rate == rate) return true;
  return false;
}
