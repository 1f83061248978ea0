/* lame_enc.dll: the BE_CONFIG entry points of the LAME encoder DLL, over libmp3lame (Linux's, or LAME built for Windows). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef __WINE__
/* winegcc defines these, and lame.h would then declare its functions with winelib's own __cdecl; declare
   them exactly as the Linux library was built instead. The Windows build (mingw, over LAME built by the
   same toolchain) takes lame.h as it stands. */
#undef WIN32
#undef _WIN32
#endif
#include <lame/lame.h>

/* Callers are Win32 code that keeps the stack only 4-byte aligned; libmp3lame (SSE paths) expects 16. */
#define BRIDGE_ENTRY __attribute__((__cdecl__, __force_align_arg_pointer__))

enum {
    beOk = 0,
    beErrInvalidFormat = 1,
    beErrInvalidFormatParameters = 2,
    beErrNoMoreHandles = 3,
    beErrInvalidHandle = 4,
    beErrBufferTooSmall = 5
};

enum {
    configLame = 256,
    configStructVersion = 1,
    configStructSize = 331,
    versionRecordSize = 265
};

/* BE_CONFIG LHV1, packed to 1 byte. */
enum {
    offConfig = 0, offStructVersion = 4, offStructSize = 8, offSampleRate = 12, offReSampleRate = 16,
    offMode = 20, offBitrate = 24, offMaxBitrate = 28, offPreset = 32, offMpegVersion = 36,
    offPsyModel = 40, offEmphasis = 44, offPrivate = 48, offCrc = 52, offCopyright = 56,
    offOriginal = 60, offWriteVbrHeader = 64, offEnableVbr = 68, offVbrQuality = 72,
    offVbrAbrBps = 76, offVbrMethod = 80, offNoRes = 84, offStrictIso = 88, offQuality = 92
};

enum { modeStereo = 0, modeJointStereo = 1, modeDualChannel = 2, modeMono = 3 };

#define STREAM_MAGIC 0x4c414d45u

typedef struct {
    uint32_t sampleRate, reSampleRate, mode, bitrate, emphasis;
    uint32_t isPrivate, crc, copyright, original, noRes, strictIso;
    int quality; /* -1: the library's default */
} StreamSettings;

typedef struct {
    uint32_t magic;
    StreamSettings settings;
    lame_global_flags *lame;
    int channels;
    uint32_t chunkSamples;      /* samples (all channels) per beEncodeChunk, as told to the caller */
    uint32_t outputBufferBytes; /* what the caller's output buffer holds, as told to the caller */
    int haveCarry;              /* an odd sample left over, waiting for its partner channel */
    int16_t carry;
} Stream;

static uint32_t readU32(const uint8_t *record, size_t offset)
{
    uint32_t value;
    memcpy(&value, record + offset, sizeof value);
    return value;
}

static uint16_t readU16(const uint8_t *record, size_t offset)
{
    uint16_t value;
    memcpy(&value, record + offset, sizeof value);
    return value;
}

static uint32_t readSettings(const uint8_t *record, StreamSettings *out)
{
    if (readU32(record, offConfig) != configLame) return beErrInvalidFormat;
    if (readU32(record, offStructVersion) != configStructVersion ||
        readU32(record, offStructSize) != configStructSize)
        return beErrInvalidFormatParameters;

    /* Variable bitrate is not offered by this bridge; refusing beats silently encoding CBR. */
    if (readU32(record, offEnableVbr) != 0) return beErrInvalidFormatParameters;

    memset(out, 0, sizeof *out);
    out->sampleRate = readU32(record, offSampleRate);
    out->reSampleRate = readU32(record, offReSampleRate);
    out->mode = readU32(record, offMode);
    out->bitrate = readU32(record, offBitrate);
    out->emphasis = readU32(record, offEmphasis);
    out->isPrivate = readU32(record, offPrivate);
    out->crc = readU32(record, offCrc);
    out->copyright = readU32(record, offCopyright);
    out->original = readU32(record, offOriginal);
    out->noRes = readU32(record, offNoRes);
    out->strictIso = readU32(record, offStrictIso);
    if (out->mode > modeMono || out->sampleRate == 0 || out->bitrate == 0 || out->emphasis > 3)
        return beErrInvalidFormatParameters;

    /* nQuality counts only when its high byte is the complement of its low byte (0 means "default"). */
    uint16_t quality = readU16(record, offQuality);
    uint8_t low = (uint8_t)(quality & 0xff), high = (uint8_t)(quality >> 8);
    out->quality = (low + high == 0xff && low <= 9) ? low : -1;

    /* Not used: nPreset (LAME's own preset numbers differ, 1000 is its R3MIX VBR preset, and a preset
       would override the bitrate asked for), dwMaxBitrate/VBR fields (CBR only), dwMpegVersion and
       dwPsyModel (the output rate decides the MPEG version), bWriteVBRHeader (that header is written by
       beWriteVBRHeader, which this bridge does not offer). */
    return beOk;
}

/* The top of the telephone band (300-3400 Hz) with the filter's slope above it. */
#define TELEPHONE_LOWPASS_HZ 3500

/* lowpass 0: the library's own choice for the bitrate. */
static lame_global_flags *openLameWith(const StreamSettings *s, int lowpass)
{
    lame_global_flags *lame = lame_init();
    if (!lame) return NULL;
    int mono = s->mode == modeMono;
    /* LAME has no dual-channel coding; plain stereo keeps the two channels apart as well. */
    MPEG_mode mode = mono ? MONO : s->mode == modeJointStereo ? JOINT_STEREO : STEREO;
    int ok = lame_set_in_samplerate(lame, (int)s->sampleRate) == 0 &&
             lame_set_num_channels(lame, mono ? 1 : 2) == 0 &&
             lame_set_mode(lame, mode) == 0 &&
             lame_set_out_samplerate(lame, (int)s->reSampleRate) == 0 &&
             lame_set_VBR(lame, vbr_off) == 0 &&
             lame_set_brate(lame, (int)s->bitrate) == 0 &&
             lame_set_bWriteVbrTag(lame, 0) == 0 &&
             lame_set_emphasis(lame, (int)s->emphasis) == 0 &&
             lame_set_extension(lame, s->isPrivate != 0) == 0 &&
             lame_set_error_protection(lame, s->crc != 0) == 0 &&
             lame_set_copyright(lame, s->copyright != 0) == 0 &&
             lame_set_original(lame, s->original != 0) == 0 &&
             lame_set_disable_reservoir(lame, s->noRes != 0) == 0 &&
             lame_set_strict_ISO(lame, s->strictIso != 0) == 0 &&
             (s->quality < 0 || lame_set_quality(lame, s->quality) == 0) &&
             (lowpass == 0 || lame_set_lowpassfreq(lame, lowpass) == 0);
    /* Nothing but MP3 frames in the file: no ID3 tag at the flush. */
    lame_set_write_id3tag_automatic(lame, 0);
    if (!ok || lame_init_params(lame) < 0) {
        lame_close(lame);
        return NULL;
    }
    /* A bitrate the output rate does not have is snapped by the library (4 kbps gives 8 at 8000 Hz),
       not refused, as in the Windows DLL built on the same library. */
    return lame;
}

static lame_global_flags *openLame(const StreamSettings *s)
{
    lame_global_flags *lame = openLameWith(s, 0);
    if (!lame) return NULL;
    /* For its lowest bitrates the library low-passes below the telephone band (3000 Hz at 8 kbps mono),
       which cuts the consonants off a call; keeping the band costs about 0.1 dB of speech SNR there. */
    int chosen = lame_get_lowpassfreq(lame);
    int rate = (int)s->sampleRate < lame_get_out_samplerate(lame) ? (int)s->sampleRate : lame_get_out_samplerate(lame);
    if (chosen <= 0 || chosen >= TELEPHONE_LOWPASS_HZ || rate / 2 <= TELEPHONE_LOWPASS_HZ) return lame;
    lame_close(lame);
    return openLameWith(s, TELEPHONE_LOWPASS_HZ);
}

static Stream *streamFromHandle(uintptr_t handle)
{
    Stream *stream = (Stream *)handle;
    if (!stream || stream->magic != STREAM_MAGIC) return NULL;
    return stream;
}

BRIDGE_ENTRY uint32_t beInitStream(const void *config, uint32_t *samples, uint32_t *outputBufferBytes,
                                   uintptr_t *handle)
{
#ifdef LAME_BRIDGE_FAIL_INIT
    /* Test build: stands for a DLL that cannot open a stream. */
    return beErrInvalidFormatParameters;
#endif
    if (!config || !samples || !outputBufferBytes || !handle) return beErrInvalidFormatParameters;
    StreamSettings settings;
    uint32_t result = readSettings((const uint8_t *)config, &settings);
    if (result != beOk) return result;

    lame_global_flags *lame = openLame(&settings);
    if (!lame) return beErrInvalidFormatParameters;
    Stream *stream = calloc(1, sizeof *stream);
    if (!stream) {
        lame_close(lame);
        return beErrNoMoreHandles;
    }
    stream->magic = STREAM_MAGIC;
    stream->settings = settings;
    stream->lame = lame;
    stream->channels = lame_get_num_channels(lame);

    /* One frame's worth of input; the output bound follows lame.h's worst case (1.25 x samples + 7200),
       counted in output-rate samples because the library may resample upwards. */
    uint32_t framePerChannel = (uint32_t)lame_get_framesize(lame);
    uint32_t inRate = settings.sampleRate, outRate = (uint32_t)lame_get_out_samplerate(lame);
    uint64_t outPerChannel = ((uint64_t)framePerChannel * outRate + inRate - 1) / inRate;
    stream->chunkSamples = framePerChannel * (uint32_t)stream->channels;
    stream->outputBufferBytes = (uint32_t)((outPerChannel * 5 + 3) / 4 + 7200);

    *samples = stream->chunkSamples;
#ifdef LAME_BRIDGE_HUGE_CHUNK
    /* Test build: a chunk size whose byte count (twice it) wraps to 0 in 32 bits. */
    *samples = 0x80000000u;
#endif
    *outputBufferBytes = stream->outputBufferBytes;
    *handle = (uintptr_t)stream;
    return beOk;
}

BRIDGE_ENTRY uint32_t beEncodeChunk(uintptr_t handle, uint32_t sampleCount, const int16_t *samples,
                                    uint8_t *output, uint32_t *outputBytes)
{
    Stream *stream = streamFromHandle(handle);
    if (!stream || !stream->lame) return beErrInvalidHandle;
#ifdef LAME_BRIDGE_FAIL_ENCODE
    /* Test build: stands for an encoder that breaks down in the middle of a recording. */
    return beErrInvalidFormat;
#endif
    if (!output || !outputBytes || (sampleCount && !samples)) return beErrInvalidFormatParameters;
    if (sampleCount > stream->chunkSamples) return beErrBufferTooSmall;
    *outputBytes = 0;

    /* Whole frames (one sample per channel) only; an odd sample waits for the next call. */
    int16_t pcm[2 * 4608 + 2];
    uint32_t total = sampleCount, used = 0;
    if (stream->channels == 2 && stream->haveCarry) {
        pcm[0] = stream->carry;
        used = 1;
        total++;
    }
    if (total > sizeof pcm / sizeof pcm[0]) return beErrBufferTooSmall;
    if (sampleCount) memcpy(pcm + used, samples, sampleCount * sizeof(int16_t));
    uint32_t frames = total / (uint32_t)stream->channels;
    stream->haveCarry = (total % (uint32_t)stream->channels) != 0;
    if (stream->haveCarry) stream->carry = pcm[total - 1];
    if (frames == 0) return beOk;

    int written = stream->channels == 2
        ? lame_encode_buffer_interleaved(stream->lame, pcm, (int)frames, output,
                                         (int)stream->outputBufferBytes)
        : lame_encode_buffer(stream->lame, pcm, pcm, (int)frames, output, (int)stream->outputBufferBytes);
    if (written < 0) return written == -1 ? beErrBufferTooSmall : beErrInvalidFormatParameters;
    *outputBytes = (uint32_t)written;
#ifdef LAME_BRIDGE_OVERREPORT
    /* Test build: claims more output than the buffer it was given can hold. */
    *outputBytes = stream->outputBufferBytes + 4096u;
#endif
    return beOk;
}

BRIDGE_ENTRY uint32_t beDeinitStream(uintptr_t handle, uint8_t *output, uint32_t *outputBytes)
{
    Stream *stream = streamFromHandle(handle);
    if (!stream || !stream->lame) return beErrInvalidHandle;
    if (!output || !outputBytes) return beErrInvalidFormatParameters;
    *outputBytes = 0;

    uint32_t used = 0;
    if (stream->haveCarry) {
        /* The recording ended mid-frame: the missing channel is silence. */
        int16_t pair[2] = { stream->carry, 0 };
        stream->haveCarry = 0;
        int written = lame_encode_buffer_interleaved(stream->lame, pair, 1, output,
                                                     (int)stream->outputBufferBytes);
        if (written < 0) return beErrBufferTooSmall;
        used = (uint32_t)written;
    }
    int flushed = lame_encode_flush(stream->lame, output + used, (int)(stream->outputBufferBytes - used));
    if (flushed < 0) return beErrBufferTooSmall;
    *outputBytes = used + (uint32_t)flushed;

    /* The program goes on with the same stream for the next file, which must decode on its own: a fresh
       context has no bit reservoir pointing back into this file and no buffered samples. */
    lame_close(stream->lame);
    stream->lame = openLame(&stream->settings);
    return stream->lame ? beOk : beErrInvalidFormatParameters;
}

BRIDGE_ENTRY uint32_t beCloseStream(uintptr_t handle)
{
    Stream *stream = streamFromHandle(handle);
    if (!stream) return beErrInvalidHandle;
    if (stream->lame) lame_close(stream->lame);
    stream->magic = 0;
    free(stream);
    return beOk;
}

/* BE_VERSION, packed: DLL major/minor, engine major/minor, day, month, year (u16), homepage (129 bytes),
   alpha, beta, MMX flag, 125 reserved. */
BRIDGE_ENTRY void beVersion(void *record)
{
    if (!record) return;
    uint8_t *out = record;
    lame_version_t version;
    get_lame_version_numerical(&version);
    memset(out, 0, versionRecordSize);
    out[0] = 1;
    out[1] = 32;
    out[2] = (uint8_t)version.major;
    out[3] = (uint8_t)version.minor;
    /* The date LAME 3.100, the library Debian ships, was released. */
    out[4] = 13;
    out[5] = 10;
    uint16_t year = 2017;
    memcpy(out + 6, &year, sizeof year);
    const char *url = get_lame_url();
    strncpy((char *)out + 8, url ? url : "", 128);
    out[137] = (uint8_t)version.alpha;
    out[138] = (uint8_t)version.beta;
}
