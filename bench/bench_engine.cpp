// Benchmark driver: an hour of generated call audio through the block processing and the writer
// (Auto mode, WAV 8000/4000 Hz or MP3 through the encoder bridge), or through the bridge alone.
// usage: bench_engine generate OUT.raw CALLS.txt
//        bench_engine record wav8|wav4|mp3 IN.raw CALLS.txt FOLDER   (prints CPU seconds, checks the files)
//        bench_engine encode IN.raw OUT.mp3                           (the bridge alone, 32 kbps)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "appcontrol/stop_apps.h"
#include "engine/capture_thread.h"
#include "engine/encoder.h"
#include "engine/engine.h"
#include "lame_enc/lame_enc.h"
#include "engine/recorder.h"
#include "engine/writer.h"

// The stop-applications list stays empty here: no process is looked at, stopped or started.
bool forEachProcess(ProcessVisitor, void*) { return true; }
void terminateProcessById(uint32_t) {}
bool startProgram(const char*) { return true; }
bool readProcessImagePath(uint32_t, char*, size_t) { return false; }
void longPathForm(const char* path, char* longPath, size_t capacity) { snprintf(longPath, capacity, "%s", path); }

namespace {
constexpr int kRate = 8000;
constexpr int kThreshold = 8;       // level (high byte) above which a block is sound
constexpr int kSilenceSeconds = 10;

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

std::vector<int16_t> readRaw(const char* path) {
  std::vector<int16_t> samples;
  FILE* f = fopen(path, "rb");
  if (!f) return samples;
  fseek(f, 0, SEEK_END);
  samples.resize(static_cast<size_t>(ftell(f)) / 2);
  fseek(f, 0, SEEK_SET);
  size_t got = fread(samples.data(), 2, samples.size(), f);
  samples.resize(got);
  fclose(f);
  return samples;
}

// Eight calls in an hour: talk bursts of a voiced tone with noise, short pauses, quiet line between.
int generate(const char* rawPath, const char* callsPath) {
  std::mt19937 random(8000);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  std::vector<int16_t> out;
  out.reserve(3600 * kRate);
  FILE* calls = fopen(callsPath, "w");
  auto quiet = [&](double seconds) {
    for (int i = 0; i < int(seconds * kRate); ++i) out.push_back(static_cast<int16_t>(uniform(-60, 60)));
  };
  const double lengths[8] = {95, 410, 180, 62, 300, 240, 130, 520};
  double total = 0;
  for (double l : lengths) total += l;
  double gap = (3600 - total) / 9;
  for (int c = 0; c < 8; ++c) {
    quiet(gap);
    double start = out.size() / double(kRate);
    double talked = 0;
    while (talked < lengths[c]) {
      double burst = uniform(0.3, 3.0), pitch = uniform(90, 240), amplitude = uniform(3000, 12000);
      int n = int(burst * kRate);
      for (int i = 0; i < n; ++i) {
        double envelope = sin(M_PI * i / n);
        double v = amplitude * envelope * (0.6 * sin(2 * M_PI * pitch * i / kRate) +
                                           0.3 * sin(2 * M_PI * 3 * pitch * i / kRate) + 0.1 * uniform(-1, 1));
        out.push_back(static_cast<int16_t>(v));
      }
      double pause = uniform(0.2, 2.5);
      quiet(pause);
      talked += burst + pause;
    }
    fprintf(calls, "%.3f %.3f\n", start, out.size() / double(kRate));
  }
  quiet(3600.0 - out.size() / double(kRate));
  fclose(calls);
  FILE* f = fopen(rawPath, "wb");
  fwrite(out.data(), 2, out.size(), f);
  fclose(f);
  return 0;
}

const std::vector<int16_t>* line;
size_t linePosition;
std::string nameBox;
int savedCount;

bool lockLine(uint32_t, uint32_t bytes, LockedPieces* pieces) {
  *pieces = {const_cast<int16_t*>(line->data() + linePosition), bytes, nullptr, 0};
  return true;
}
void unlockLine(const LockedPieces*) {}
void nothing() {}
void noMeter(int32_t) {}
bool saveYes() { return true; }
void readNameBox(char* text, int) { text[0] = '\0'; }
void showNameBox(const char* text) { nameBox = text, ++savedCount; }
int messageBox(bool, const char* text, const char*, unsigned) {
  fprintf(stderr, "message: %s\n", text);
  return 1;
}
void localTime(LocalTime* now) {
  int s = static_cast<int>(linePosition / kRate);
  *now = {2026, 12, 22, 8 + s / 3600, (s / 60) % 60, s % 60};
}

int record(const char* mode, const char* rawPath, const char* callsPath, const char* folder) {
  std::vector<int16_t> samples = readRaw(rawPath);
  line = &samples;
  bool mp3 = !strcmp(mode, "mp3");
  resetEngine();
  wireEngine({
      .lock = lockLine, .unlock = unlockLine, .invalidateMainWindow = nothing, .setLevelMeter = noMeter,
      .clearNameBox = nothing,
      .readNameBox = readNameBox, .showNameBox = showNameBox, .messageBox = messageBox, .localTime = localTime,
  });
  engineWiring.askSaveRecording = saveYes;
  silenceSeconds = kSilenceSeconds;
  qualityChoice = !strcmp(mode, "wav4") ? 1 : 0;
  strcpy(activeExtension, mp3 ? ".mp3" : ".wav");
  snprintf(recordFolder, sizeof recordFolder, "%s\\", folder);
  recorder.threshold = kThreshold;
  recorder.requestedMode = Auto;
  if (mp3) {
    encoder.encoderApi = bridgeEntryPoints();
    initEncoder();
    if (!encoder.encoderStreamOpen) return fprintf(stderr, "the encoder did not open\n"), 1;
  }
  double started = cpuSeconds();
  // The capture loop's turns: a block every half second, the tick after each second half.
  for (int half = 1; linePosition + kLineFormat.halfBytes / 2 <= samples.size(); half = 3 - half) {
    refreshLevelMeter();
    processBlock(half == 1 ? 1 : 0);
    if (blocks.blockHalf == 2) secondTick();
    linePosition += kLineFormat.halfBytes / 2;
  }
  finishHeldRecording();
  if (mp3) shutdownEncoder();
  double cpu = cpuSeconds() - started;

  // The files: one per call, each holding the call and at most the silence time and a second after it.
  std::vector<std::pair<double, double>> calls;
  FILE* c = fopen(callsPath, "r");
  double a, b;
  while (c && fscanf(c, "%lf %lf", &a, &b) == 2) calls.push_back({a, b});
  if (c) fclose(c);
  int files = 0;
  std::vector<off_t> sizes;
  if (DIR* dir = opendir(folder)) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      struct stat info;
      std::string path = std::string(folder) + "/" + e->d_name;
      if (stat(path.c_str(), &info) == 0) sizes.push_back(info.st_size), ++files;
    }
    closedir(dir);
  }
  bool ok = files == int(calls.size()) && savedCount == int(calls.size());
  if (!mp3) {
    double bytesPerSecond = activeQuality().rate * 2.0;
    std::vector<double> lengths;
    for (off_t s : sizes) lengths.push_back((s - 44) / bytesPerSecond);
    std::sort(lengths.begin(), lengths.end());
    std::vector<double> want;
    for (auto& [s, e] : calls) want.push_back(e - s);
    std::sort(want.begin(), want.end());
    for (size_t i = 0; ok && i < want.size(); ++i)
      ok = lengths[i] >= want[i] - 1.0 && lengths[i] <= want[i] + kSilenceSeconds + 1.5;
  }
  printf("%s cpu %.3f files %d %s\n", mode, cpu, files, ok ? "ok" : "WRONG");
  return ok ? 0 : 1;
}

// The bridge alone: the recorder's stream settings, 32 kbps, chunks of what the stream asks for.
int encode(const char* rawPath, const char* outPath) {
  std::vector<int16_t> samples = readRaw(rawPath);
  uint8_t config[kEncoderConfigBytes];
  fillEncoderConfig(config, qualityFor(0, OutputKind::Mp3));
  uint32_t chunk = 0, outSize = 0;
  HbeStream stream = 0;
  if (beInitStream(config, &chunk, &outSize, &stream) != 0) return 1;
  std::vector<uint8_t> output(outSize);
  FILE* f = fopen(outPath, "wb");
  double started = cpuSeconds();
  for (size_t at = 0; at < samples.size(); at += chunk) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, samples.size() - at));
    uint32_t bytes = 0;
    if (beEncodeChunk(stream, n, samples.data() + at, output.data(), &bytes) != 0) return 1;
    fwrite(output.data(), 1, bytes, f);
  }
  uint32_t bytes = 0;
  beDeinitStream(stream, output.data(), &bytes);
  fwrite(output.data(), 1, bytes, f);
  beCloseStream(stream);
  double cpu = cpuSeconds() - started;
  fclose(f);
  printf("bridge cpu %.3f\n", cpu);
  return 0;
}
}  // namespace

// Nothing here loads a library or touches processes.
bool loadEncoderLibrary(const char*) { return false; }
void* encoderEntryPoint(const char*) { return nullptr; }
void releaseEncoderLibrary() {}

int main(int argc, char** argv) {
  if (argc == 4 && !strcmp(argv[1], "generate")) return generate(argv[2], argv[3]);
  if (argc == 6 && !strcmp(argv[1], "record")) return record(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 4 && !strcmp(argv[1], "encode")) return encode(argv[2], argv[3]);
  fprintf(stderr, "usage: see the first lines of bench_engine.cpp\n");
  return 2;
}
