#!/usr/bin/env python3
"""Draws the program's icon: a white microphone on a red disc, as 16x16 and 32x32 16-colour, 48x48 256-colour
and 256x256 true-colour images in one .ico file (the 256x256 one a PNG, as Windows Vista and later read it)."""
import math
import struct
import sys
import zlib

RED, WHITE, DARK, CLEAR = 1, 2, 3, 0
PALETTE = [(0, 0, 0), (220, 20, 30), (255, 255, 255), (110, 0, 10)]


def pixel(u, v):
    """Colour at (u, v) in 0..1 coordinates, v downwards."""
    dx, dy = u - 0.5, v - 0.5
    r = math.hypot(dx, dy)
    if r > 0.49:
        return CLEAR
    if r > 0.44:
        return DARK
    # Capsule of the microphone.
    if 0.40 <= u <= 0.60 and 0.16 <= v <= 0.52:
        return WHITE
    if math.hypot(u - 0.5, v - 0.16) <= 0.10 or math.hypot(u - 0.5, v - 0.52) <= 0.10:
        return WHITE
    # The U-shaped holder around it.
    ring = math.hypot(u - 0.5, v - 0.46)
    if 0.17 <= ring <= 0.22 and v >= 0.46:
        return WHITE
    # Stem and foot.
    if 0.47 <= u <= 0.53 and 0.66 <= v <= 0.80:
        return WHITE
    if 0.34 <= u <= 0.66 and 0.78 <= v <= 0.83:
        return WHITE
    return RED


def image(size, bits):
    colours = 16 if bits == 4 else 256
    palette = PALETTE + [(0, 0, 0)] * (colours - len(PALETTE))
    rows_xor, rows_and = [], []
    for y in range(size - 1, -1, -1):  # bottom-up
        idx = [pixel((x + 0.5) / size, (y + 0.5) / size) for x in range(size)]
        if bits == 4:
            row = bytes((idx[i] << 4) | idx[i + 1] for i in range(0, size, 2))
        else:
            row = bytes(idx)
        row += b"\0" * ((-len(row)) % 4)
        rows_xor.append(row)
        mask = 0
        bits_row = bytearray()
        for x in range(size):
            mask = (mask << 1) | (1 if idx[x] == CLEAR else 0)
            if x % 8 == 7:
                bits_row.append(mask)
                mask = 0
        bits_row += b"\0" * ((-len(bits_row)) % 4)
        rows_and.append(bytes(bits_row))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, colours, 0)
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    return header + pal + b"".join(rows_xor) + b"".join(rows_and), colours


def png(size, samples=4):
    """A size x size RGBA PNG, each pixel the mean of samples x samples points, so the disc's edge is smooth."""
    colours = [PALETTE[i] + (255,) for i in range(len(PALETTE))]
    rows = []
    for y in range(size):
        row = bytearray(b"\0")  # filter type 0
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = pixel((x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size)
                    if c != CLEAR:
                        r, g, b, a = colours[c]
                        acc[0] += r; acc[1] += g; acc[2] += b; acc[3] += a
            n = samples * samples
            opaque = acc[3] // 255
            row += bytes([acc[0] // opaque, acc[1] // opaque, acc[2] // opaque, acc[3] // n] if opaque else [0, 0, 0, 0])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8 bits a channel, RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b"")), 0


def main(out):
    images = [(16, 4), (32, 4), (48, 8), (256, 32)]
    blobs = [png(s) if b == 32 else image(s, b) for s, b in images]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, bits), (blob, colours) in zip(images, blobs):
        # A size of 256 is written as 0; so is a colour count of 256 or more.
        data += struct.pack("<BBBBHHII", size % 256, size % 256, colours if colours < 256 else 0, 0, 1, bits,
                            len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for blob, _ in blobs)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
