// Drives lame_enc.dll the way the recorder does (load, five entry points, 8000-byte blocks) to test a build of it.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Loads the encoder DLL, opens one stream with a config record built from the command line, and
// runs each input and output pair through it in order. Each recording is split into blocks and
// then into chunks of at most the sample count the init call returned, and is flushed before the
// next one begins. The stream is closed once, after the last recording or the first failure. The
// exit code tells the stage: 1 for usage or files, 2 for loading, 3 for init, 4 for encode, flush
// or close.
typedef uint32_t(__cdecl *BeInitStream)(void *config, uint32_t *samples, uint32_t *bufferBytes,
                                        uintptr_t *stream);
typedef uint32_t(__cdecl *BeEncodeChunk)(uintptr_t stream, uint32_t sampleCount, const int16_t *samples,
                                         uint8_t *output, uint32_t *outputBytes);
typedef uint32_t(__cdecl *BeDeinitStream)(uintptr_t stream, uint8_t *output, uint32_t *outputBytes);
typedef uint32_t(__cdecl *BeCloseStream)(uintptr_t stream);

// The order matters: main casts entries 0 to 3 to their function types by index.
const char *const entryNames[] = {"beInitStream", "beEncodeChunk", "beDeinitStream", "beCloseStream",
                                  "beVersion"};
const int entryCount = 5;

const size_t configSize = 331;

// Copies bytes instead of storing through a pointer, since --config accepts offsets that are not
// multiples of four. The caller must ensure that offset + 4 fits in the record.
void putU32(std::vector<uint8_t> &record, size_t offset, uint32_t value)
{
    std::memcpy(record.data() + offset, &value, sizeof value);
}

// The record the recorder passes: LHV1, 8000 Hz mono, CBR.
std::vector<uint8_t> recorderConfig(uint32_t kbps)
{
    std::vector<uint8_t> record(configSize, 0);
    putU32(record, 0, 256);    // BE_CONFIG_LAME
    putU32(record, 4, 1);      // struct version
    putU32(record, 8, configSize);
    putU32(record, 12, 8000);  // input rate
    putU32(record, 16, 0);     // output rate: the encoder's choice
    putU32(record, 20, 3);     // BE_MP3_MODE_MONO
    putU32(record, 24, kbps);
    putU32(record, 28, kbps);
    putU32(record, 32, 1000);  // LQP_PHONE
    return record;
}

// One --config override, checked against the record's size while parsing and applied once the
// record is built.
struct ConfigPatch {
    size_t offset;
    uint32_t value;
};

struct Recording {
    std::string input, output;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: probe.exe [--report] [--kbps N] [--block BYTES] [--config OFFSET=U32]...\n"
                 "                 [--null config|samples|buffer|stream] [--in PCM --out MP3]...\n"
                 "  each --in/--out pair is one recording on the same stream (raw 16-bit PCM in);\n"
                 "  --config overwrites a field of the record, --null passes that beInitStream argument as NULL\n");
    return 1;
}

// Appends the whole file to data. An empty file succeeds with no bytes, so its recording makes no
// encode calls but is still flushed.
bool readFile(const std::string &path, std::vector<uint8_t> &data)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + got);
    std::fclose(f);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    bool report = false;
    uint32_t kbps = 32;
    size_t blockBytes = 8000;
    std::vector<Recording> recordings;
    std::vector<ConfigPatch> patches;
    std::string nullArgument;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--report") report = true;
        else if (arg == "--kbps" && hasValue) kbps = (uint32_t)std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--block" && hasValue) blockBytes = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--config" && hasValue) {
            char *end = nullptr;
            size_t offset = std::strtoul(argv[++i], &end, 10);
            // The number must end at the equals sign and all four bytes must fit, so 327 is the
            // last offset accepted in the 331-byte record. For example, 12=16000 replaces the
            // input rate.
            if (*end != '=' || offset + 4 > configSize) return usage();
            patches.push_back({offset, (uint32_t)std::strtoul(end + 1, nullptr, 10)});
        } else if (arg == "--null" && hasValue) nullArgument = argv[++i];
        else if (arg == "--in" && hasValue) recordings.push_back({argv[++i], ""});
        else if (arg == "--out" && hasValue && !recordings.empty()) recordings.back().output = argv[++i];
        else return usage();
    }
    // An --in starts a pair with an empty output name and --out fills the latest one, so a name
    // still empty here means an --in without its --out.
    for (const Recording &r : recordings)
        if (r.output.empty()) return usage();
    // A block needs at least one whole 16-bit sample, and a size of 0 would keep the block loop
    // from advancing.
    if (blockBytes < 2) return usage();

    HMODULE dll = LoadLibraryA("lame_enc.dll");
    if (!dll) {
        std::printf("load failed %lu\n", (unsigned long)GetLastError());
        return 2;
    }
    FARPROC entries[entryCount];
    bool allFound = true;
    // Goes on past a missing name, so one run lists every missing entry point.
    for (int i = 0; i < entryCount; ++i) {
        entries[i] = GetProcAddress(dll, entryNames[i]);
        if (!entries[i]) allFound = false;
        if (report || !entries[i]) std::printf("entry %s %s\n", entryNames[i], entries[i] ? "found" : "missing");
    }
    if (!allFound) return 2;
    // FARPROC is typed stdcall whatever the export is; the detour through void* says we know.
    BeInitStream initStream = reinterpret_cast<BeInitStream>(reinterpret_cast<void *>(entries[0]));
    BeEncodeChunk encodeChunk = reinterpret_cast<BeEncodeChunk>(reinterpret_cast<void *>(entries[1]));
    BeDeinitStream deinitStream = reinterpret_cast<BeDeinitStream>(reinterpret_cast<void *>(entries[2]));
    BeCloseStream closeStream = reinterpret_cast<BeCloseStream>(reinterpret_cast<void *>(entries[3]));

    std::vector<uint8_t> config = recorderConfig(kbps);
    // Applied after the defaults in command-line order, so a patch overrides --kbps and a later
    // patch overrides an earlier one at the same offset.
    for (const ConfigPatch &p : patches) putU32(config, p.offset, p.value);
    uint32_t samples = 0, bufferBytes = 0;
    uintptr_t stream = 0;
    uint32_t result = initStream(nullArgument == "config" ? nullptr : config.data(),
                                 nullArgument == "samples" ? nullptr : &samples,
                                 nullArgument == "buffer" ? nullptr : &bufferBytes,
                                 nullArgument == "stream" ? nullptr : &stream);
    std::printf("init result %lu samples %lu bufferBytes %lu stream %s\n", (unsigned long)result,
                (unsigned long)samples, (unsigned long)bufferBytes, stream ? "yes" : "no");
    if (result != 0) return 3;
    // A zero chunk size would stop the chunk loop from advancing. With --null samples or --null
    // buffer the matching variable keeps its 0, so an init that reports success still ends here.
    if (samples == 0 || bufferBytes == 0) {
        std::printf("init gave an empty chunk or buffer\n");
        return 3;
    }

    // One buffer of the size init asked for serves every encode and flush call, so its contents
    // are written out before the next call.
    std::vector<uint8_t> output(bufferBytes);
    int status = 0;
    for (const Recording &r : recordings) {
        std::vector<uint8_t> pcm;
        if (!readFile(r.input, pcm)) {
            std::printf("cannot read %s\n", r.input.c_str());
            status = 1;
            break;
        }
        FILE *out = std::fopen(r.output.c_str(), "wb");
        if (!out) {
            std::printf("cannot write %s\n", r.output.c_str());
            status = 1;
            break;
        }
        unsigned long calls = 0, emptyCalls = 0, total = 0;
        // The recorder hands over whole capture blocks; each is cut into chunks of the encoder's size.
        for (size_t block = 0; block < pcm.size() && status == 0; block += blockBytes) {
            // The last block may be short, and an odd final byte is dropped: 20001 bytes in blocks
            // of 8000 give 4000, 4000 and 2000 samples.
            size_t blockSamples = (pcm.size() - block < blockBytes ? pcm.size() - block : blockBytes) / 2;
            const int16_t *base = reinterpret_cast<const int16_t *>(pcm.data() + block);
            for (size_t done = 0; done < blockSamples; done += samples) {
                // The remainder goes out as a short chunk and is not joined to the next block.
                // With a chunk size of 1152, 4000 samples become three chunks of 1152 and one of
                // 544.
                uint32_t count = (uint32_t)(blockSamples - done < samples ? blockSamples - done : samples);
                // Preset to the largest value, so a call that leaves the count unset fails the
                // size check below.
                uint32_t written = 0xffffffffu;
                result = encodeChunk(stream, count, base + done, output.data(), &written);
                if (result != 0 || written > bufferBytes) {
                    std::printf("encode result %lu bytes %lu\n", (unsigned long)result, (unsigned long)written);
                    // The break leaves just the chunk loop; the nonzero status then ends the block
                    // loop and skips the flush.
                    status = 4;
                    break;
                }
                std::fwrite(output.data(), 1, written, out);
                ++calls;
                if (written == 0) ++emptyCalls;
                total += written;
            }
        }
        uint32_t flushed = 0xffffffffu;
        if (status == 0) {
            // Flushes the encoder's remaining output into this recording's file while the handle
            // stays in use for the next recording.
            result = deinitStream(stream, output.data(), &flushed);
            if (result != 0 || flushed > bufferBytes) {
                std::printf("deinit result %lu bytes %lu\n", (unsigned long)result, (unsigned long)flushed);
                status = 4;
            } else {
                std::fwrite(output.data(), 1, flushed, out);
                total += flushed;
            }
        }
        std::fclose(out);
        if (status != 0) break;
        std::printf("file %s calls %lu empty %lu flush %lu bytes %lu\n", r.output.c_str(), calls, emptyCalls,
                    (unsigned long)flushed, total);
    }
    // Reached after a failed recording too, so a stream that was opened gets closed. A close
    // failure sets the exit code only if no earlier failure did.
    result = closeStream(stream);
    if (result != 0) {
        std::printf("close result %lu\n", (unsigned long)result);
        if (status == 0) status = 4;
    }
    FreeLibrary(dll);
    return status;
}
