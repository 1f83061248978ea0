#!/usr/bin/python3
"""Tests the lame_enc.dll bridge under Wine: probe.exe encodes generated tones through it, real decoders judge the MP3."""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
INPUT_RATE = 8000      # the recorder's capture rate, mono, as it tells the encoder
STEREO_RATE = 4000     # the configuration of recordings made before: pairs of samples as stereo frames
OUTPUT_RATE = 8000     # the library's own choice for either (MPEG-2.5)
# That older record, patched over the recorder's: 4000 Hz, BE_MP3_MODE_STEREO.
OLD_CONFIG = ['--config', '12=4000', '--config', '20=0']
FRAME_SAMPLES = 576    # per channel, MPEG-2/2.5 layer III
# Without a Xing/LAME header a decoder cannot trim the encoder delay (576 + 529 samples) and the last
# frame's padding, so the decoded sound is this much longer at most.
DELAY_SLACK = (1105 + FRAME_SAMPLES) / OUTPUT_RATE

MPEG2_KBPS = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]

passed = 0
failed = 0


def check(ok, what, detail=''):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
    print(('ok   ' if ok else 'FAIL ') + what + (': ' + detail if detail else ''))
    return ok


def pcm(seconds, tone_hz, extra_samples=0, odd_silent=False, amplitude=16000):
    n = int(seconds * INPUT_RATE) + extra_samples
    samples = [0 if odd_silent and i % 2 else int(amplitude * math.sin(2 * math.pi * tone_hz * i / INPUT_RATE))
               for i in range(n)]
    return struct.pack('<%dh' % n, *samples)


def mp3_frames(data):
    """Walks the file frame by frame; returns (frames, error). The bridge writes nothing but frames."""
    frames = []
    pos = 0
    while pos < len(data):
        if len(data) - pos < 4:
            return frames, 'trailing %d bytes at %d' % (len(data) - pos, pos)
        b0, b1, b2, b3 = data[pos:pos + 4]
        if b0 != 0xff or (b1 & 0xe0) != 0xe0:
            return frames, 'no frame sync at %d' % pos
        version = (b1 >> 3) & 3
        layer = (b1 >> 1) & 3
        crc = not (b1 & 1)
        if version != 0 or layer != 1:
            return frames, 'frame at %d is not MPEG-2.5 layer III' % pos
        kbps = MPEG2_KBPS[b2 >> 4] if (b2 >> 4) < len(MPEG2_KBPS) else 0
        rate = [11025, 12000, 8000, 0][(b2 >> 2) & 3]
        if not kbps or not rate:
            return frames, 'bad bitrate or rate index at %d' % pos
        length = 72000 * kbps // rate + ((b2 >> 1) & 1)
        main_data_begin = data[pos + 4 + (2 if crc else 0)]
        frames.append({'kbps': kbps, 'rate': rate, 'mode': b3 >> 6, 'length': length,
                       'main_data_begin': main_data_begin})
        pos += length
    if pos != len(data):
        return frames, 'last frame runs %d bytes past the end' % (pos - len(data))
    return frames, ''


def decode(path, channels):
    """mpg123's decoding as one sample list per channel, or None."""
    run = subprocess.run(['mpg123', '-q', '-s', path], capture_output=True, timeout=60)
    if run.returncode != 0 or len(run.stdout) % (2 * channels):
        return None
    values = struct.unpack('<%dh' % (len(run.stdout) // 2), run.stdout)
    return [values[c::channels] for c in range(channels)]


def tone_of(channel, rate):
    """(frequency from rising zero crossings, RMS) of the middle of a channel, away from delay and tail."""
    middle = channel[int(0.5 * rate):len(channel) - int(0.5 * rate)]
    if len(middle) < rate // 2:
        return 0.0, 0.0
    rising = sum(1 for a, b in zip(middle, middle[1:]) if a < 0 <= b)
    rms = math.sqrt(sum(v * v for v in middle) / len(middle))
    return rising * rate / len(middle), rms


def judge_mp3(path, label, input_bytes, kbps, tone_hz=None, left_only=False, channels=1):
    """Every check a recording made through the bridge must pass: mono as the recorder asks, or the
    two-channel record of earlier recordings."""
    data = open(path, 'rb').read()
    described = subprocess.run(['file', '-b', '-k', path], capture_output=True, text=True).stdout
    # file -k: at 8 kbps the first bytes also look like a FAT boot sector to file(1), which then names that
    # first; every match is listed, the MPEG one among them.
    mode_name, mode_bits = ('Monaural', 3) if channels == 1 else ('Stereo', 0)
    want = re.compile(r'MPEG ADTS, layer III, +v2\.5, +%d kbps, +8 kHz, +%s' % (kbps, mode_name))
    check(bool(want.search(described)), label + ' is MPEG ADTS layer III, %d kbps, 8 kHz, %s' % (kbps, mode_name),
          described.strip().replace('\\012', ' | '))

    frames, error = mp3_frames(data)
    check(not error and frames, label + ' is whole frames only', error or '%d frames' % len(frames))
    if frames:
        check(all(f['kbps'] == kbps and f['rate'] == OUTPUT_RATE and f['mode'] == mode_bits for f in frames),
              label + ' every frame is %d kbps CBR, 8000 Hz, %s' % (kbps, mode_name))
        check(frames[0]['main_data_begin'] == 0, label + ' first frame does not reach back into an earlier file',
              'main_data_begin %d' % frames[0]['main_data_begin'])

    input_seconds = input_bytes / 2 / (INPUT_RATE if channels == 1 else 2 * STEREO_RATE)
    decoded = decode(path, channels)
    if not check(decoded is not None, label + ' decodes with mpg123'):
        return None
    left = decoded[0]
    seconds = len(left) / OUTPUT_RATE
    check(frames and len(left) == len(frames) * FRAME_SAMPLES,
          label + ' decoder returns every frame', '%d samples per channel' % len(left))
    check(input_seconds <= seconds <= input_seconds + DELAY_SLACK,
          label + ' decoded duration fits the input',
          '%.3f s decoded, %.3f s in (%d samples, %d channel(s))' % (seconds, input_seconds, input_bytes // 2, channels))
    if tone_hz and channels == 1:
        f, rms = tone_of(left, OUTPUT_RATE)
        check(abs(f - tone_hz) < tone_hz * 0.03 and rms > 4000, label + ' carries the %d Hz tone' % tone_hz,
              '%.1f Hz, RMS %.0f' % (f, rms))
    elif tone_hz:
        (lf, lrms), (rf, rrms) = tone_of(left, OUTPUT_RATE), tone_of(decoded[1], OUTPUT_RATE)
        check(abs(lf - tone_hz) < tone_hz * 0.03 and lrms > 4000,
              label + ' left channel carries the %d Hz tone' % tone_hz, '%.1f Hz, RMS %.0f' % (lf, lrms))
        if left_only:
            check(rrms < 200, label + ' right channel (odd input samples) is silent', 'RMS %.0f' % rrms)
        else:
            check(abs(rf - tone_hz) < tone_hz * 0.03 and rrms > 4000,
                  label + ' right channel carries the %d Hz tone' % tone_hz, '%.1f Hz, RMS %.0f' % (rf, rrms))
    return {'bytes': len(data), 'seconds': seconds, 'frames': len(frames)}


class Wine:
    def __init__(self, root):
        self.env = dict(os.environ)
        self.env.pop('DISPLAY', None)
        self.env.update(WINEPREFIX=os.path.join(root, 'prefix'), WINEDEBUG='-all',
                        WINEDLLOVERRIDES='mscoree,mshtml=')
        subprocess.run(['wineboot', '-u'], env=self.env, check=True, timeout=300,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(['wineserver', '-w'], env=self.env, check=True, timeout=300)
        # A server that stays up, and with it Wine's system processes, instead of starting again for every probe
        # run: about two seconds a run, most of the test's time.
        self.server = subprocess.Popen(['wineserver', '-f', '-p'], env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def probe(self, folder, *args):
        # Output into a file: the system processes that a run starts inherit it and outlive the run with the
        # server, so a pipe would never end.
        with tempfile.TemporaryFile() as out:
            run = subprocess.run(['wine', 'probe.exe'] + [str(a) for a in args], cwd=folder, env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL, timeout=120)
            out.seek(0)
            return run.returncode, out.read().decode(errors='replace').replace('\r', '')

    def close(self):
        subprocess.run(['wineserver', '-k'], env=self.env, timeout=60)
        try:
            self.server.wait(30)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()


def init_line(out):
    m = re.search(r'init result (\d+) samples (\d+) bufferBytes (\d+) stream (yes|no)', out)
    return (int(m.group(1)), int(m.group(2)), int(m.group(3)), m.group(4) == 'yes') if m else None


def main():
    for tool in ('wine', 'wineboot', 'wineserver', 'mpg123', 'file'):
        if not shutil.which(tool):
            print('lame bridge test: %s not found (run scripts/setup.sh)' % tool)
            return 2
    root = tempfile.mkdtemp(prefix='lame-bridge-')
    wine = None
    try:
        build = os.path.join(root, 'build')
        for script in ('build_wine_bridge.sh', 'build_probe.sh'):
            subprocess.run([os.path.join(HERE, script), build], check=True)
        # One folder per DLL, the probe beside it, as the recorder sits beside the user's DLL.
        folders = {}
        for variant in ('', 'noversion', 'failinit'):
            folder = os.path.join(root, 'run-' + (variant or 'bridge'))
            os.makedirs(folder)
            shutil.copy(os.path.join(build, variant, 'lame_enc.dll'), folder)
            shutil.copy(os.path.join(build, 'probe.exe'), folder)
            folders[variant or 'bridge'] = folder
        run = folders['bridge']
        inputs = {
            'tone.raw': pcm(6.0, 440),
            'short.raw': pcm(2.5, 880),
            'odd.raw': pcm(2.5, 880, extra_samples=1),                 # ends half-way through a stereo frame
            'oddpad.raw': pcm(2.5, 880, extra_samples=1) + b'\0\0',    # the same with its silent partner
            'left.raw': pcm(3.0, 440, odd_silent=True),
            'high.raw': pcm(3.0, 3000),
        }
        for name, data in inputs.items():
            open(os.path.join(run, name), 'wb').write(data)
        wine = Wine(root)

        # Entry points as the recorder looks them up, per DLL.
        for variant, missing, status in (('bridge', [], 0), ('noversion', ['beVersion'], 2),
                                         ('failinit', [], 3)):
            rc, out = wine.probe(folders[variant], '--report')
            names = ['beInitStream', 'beEncodeChunk', 'beDeinitStream', 'beCloseStream', 'beVersion']
            seen = {n: ('entry %s missing' % n if n in missing else 'entry %s found' % n) in out for n in names}
            check(all(seen.values()) and rc == status,
                  '%s: entry points found/missing as built (missing: %s), exit %d' %
                  (variant, ', '.join(missing) or 'none', status), 'exit %d, %s' % (rc, out.strip().splitlines()))
        rc, out = wine.probe(folders['failinit'], '--report', '--in', 'none.raw', '--out', 'none.mp3')
        init = init_line(out)
        check(init is not None and init[0] != 0 and not init[3], 'failinit: beInitStream fails and gives no stream',
              out.strip().splitlines()[-1] if out.strip() else 'no output, exit %d' % rc)

        # Records the recorder must not open a stream for.
        for label, args in (('dwConfig 0 (BE_CONFIG_MP3)', ['--config', '0=0']),
                            ('struct version 2', ['--config', '4=2']),
                            ('struct size 330', ['--config', '8=330']),
                            ('VBR asked for', ['--config', '68=1']),
                            ('nMode 4', ['--config', '20=4']),
                            ('NULL config', ['--null', 'config']),
                            ('NULL samples', ['--null', 'samples']),
                            ('NULL buffer size', ['--null', 'buffer']),
                            ('NULL stream', ['--null', 'stream'])):
            rc, out = wine.probe(run, *args)
            init = init_line(out)
            check(rc == 3 and init is not None and init[0] != 0 and not init[3], 'refused: ' + label,
                  'exit %d, %s' % (rc, out.strip()))

        # The recorder's qualities, one recording each on a fresh stream.
        measured = {}
        for asked, kbps in ((32, 32), (16, 16), (8, 8), (4, 8)):
            out_name = 'tone%d.mp3' % asked
            rc, out = wine.probe(run, '--kbps', asked, '--in', 'tone.raw', '--out', out_name)
            init = init_line(out)
            if not check(rc == 0 and init and init[0] == 0, '%d kbps: stream opens, whole recording encodes' % asked,
                         'exit %d, %s' % (rc, out.strip())):
                continue
            _, samples, buffer_bytes, _ = init
            check(samples == 576 and buffer_bytes >= 1.25 * samples + 7200,
                  '%d kbps: chunk is one mono MPEG-2.5 frame, buffer holds lame\'s worst case' % asked,
                  'samples %d, buffer %d bytes' % (samples, buffer_bytes))
            result = judge_mp3(os.path.join(run, out_name), '%d kbps' % asked, len(inputs['tone.raw']), kbps, 440)
            if result:
                result.update(samples=samples, buffer=buffer_bytes)
                measured[asked] = result
        if 4 in measured and 8 in measured:
            check(open(os.path.join(run, 'tone4.mp3'), 'rb').read() == open(os.path.join(run, 'tone8.mp3'), 'rb').read(),
                  '4 kbps: the library snaps it to 8 kbps, same file as 8 kbps')

        # The upper band of the line: a 3000 Hz tone stays 3000 Hz at the lowest bitrate.
        rc, out = wine.probe(run, '--kbps', 8, '--in', 'high.raw', '--out', 'high.mp3')
        if check(rc == 0, '3000 Hz tone encodes at 8 kbps', out.strip()):
            judge_mp3(os.path.join(run, 'high.mp3'), '3000 Hz, 8 kbps', len(inputs['high.raw']), 8, 3000)

        # The two-channel record of earlier recordings still opens; interleaving: odd input samples are the
        # right channel.
        rc, out = wine.probe(run, *OLD_CONFIG, '--kbps', 32, '--in', 'left.raw', '--out', 'left.mp3')
        if check(rc == 0, 'left-only input encodes with the two-channel record', out.strip()):
            init = init_line(out)
            check(init is not None and init[1] == 1152, 'two-channel record: chunk is one frame of both channels',
                  out.strip())
            judge_mp3(os.path.join(run, 'left.mp3'), 'left-only', len(inputs['left.raw']), 32, 440, left_only=True,
                      channels=2)

        # Chunks of odd length (blocks of 8002 / 7998 bytes) and recordings in a row on one stream must give
        # the very bytes a fresh stream gives for that recording alone. An odd sample count matters to the
        # two-channel record (half a frame waits for its partner), so that case runs with it.
        fresh = {}
        for name, config in (('short.raw', []), ('tone.raw', []), ('oddpad.raw', OLD_CONFIG), ('tone.raw', OLD_CONFIG)):
            out_name = 'fresh-%s-%d.mp3' % (name, len(config))
            rc, out = wine.probe(run, *config, '--kbps', 32, '--in', name, '--out', out_name)
            check(rc == 0, 'fresh stream encodes %s%s' % (name, ' (two-channel)' if config else ''), out.strip())
            fresh[name, bool(config)] = open(os.path.join(run, out_name), 'rb').read()
        for label, block, first, first_like, config in (
                ('two files, one stream', 8000, 'short.raw', 'short.raw', []),
                ('two files, odd chunks', 8002, 'short.raw', 'short.raw', []),
                ('odd-length first file, two-channel', 7998, 'odd.raw', 'oddpad.raw', OLD_CONFIG)):
            rc, out = wine.probe(run, *config, '--kbps', 32, '--block', block, '--in', first, '--out', 'row1.mp3',
                                 '--in', 'tone.raw', '--out', 'row2.mp3')
            if not check(rc == 0, label + ': both recordings encode', out.strip()):
                continue
            row1 = open(os.path.join(run, 'row1.mp3'), 'rb').read()
            row2 = open(os.path.join(run, 'row2.mp3'), 'rb').read()
            want1, want2 = fresh[first_like, bool(config)], fresh['tone.raw', bool(config)]
            check(row1 == want1, label + ': first file as from a fresh stream (%s)' % first_like,
                  '%d vs %d bytes' % (len(row1), len(want1)))
            check(row2 == want2 and row2, label + ': second file as from a fresh stream',
                  '%d vs %d bytes' % (len(row2), len(want2)))
            if label == 'two files, one stream':
                judge_mp3(os.path.join(run, 'row1.mp3'), 'row 1', len(inputs[first]), 32, 880)
                judge_mp3(os.path.join(run, 'row2.mp3'), 'row 2', len(inputs['tone.raw']), 32, 440)

        for asked, r in sorted(measured.items(), reverse=True):
            print('measured %2d kbps: samples %d, buffer %d bytes, %d bytes, %d frames, %.3f s decoded' %
                  (asked, r['samples'], r['buffer'], r['bytes'], r['frames'], r['seconds']))
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError) as e:
        check(False, 'test run', str(e))
    finally:
        if wine:
            wine.close()
        shutil.rmtree(root, ignore_errors=True)
    print('lame bridge: %d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
