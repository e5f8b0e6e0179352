#!/usr/bin/env python3
"""Builds a Windows .ico file from a text picture.

The source text holds one or more images. Each image starts with a line
    image WIDTH BPP
(BPP 4 or 8) followed by WIDTH rows of WIDTH characters. A character is a
palette index written as a hex digit (0-f, the 16 standard VGA colours); '.'
is a transparent pixel. For 8-bit images the letters g-z give further colours
from the line
    colours g=RRGGBB h=RRGGBB ...
Lines starting with '#' are comments.
"""
import struct
import sys

VGA = [
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
]


def parse(text):
    images, extra = [], {}
    lines = [l.rstrip("\n") for l in text.splitlines()]
    i = 0
    while i < len(lines):
        line = lines[i].strip()
        i += 1
        if not line or line.startswith("#"):
            continue
        words = line.split()
        if words[0] == "colours":
            for w in words[1:]:
                k, v = w.split("=")
                extra[k] = int(v, 16)
        elif words[0] == "image":
            size, bpp = int(words[1]), int(words[2])
            rows = [lines[i + r].strip() for r in range(size)]
            i += size
            for r in rows:
                if len(r) != size:
                    raise SystemExit("row of wrong length: %r" % r)
            images.append((size, bpp, rows))
        else:
            raise SystemExit("unknown line: %r" % line)
    return images, extra


def palette_for(bpp, extra):
    colours = list(VGA)
    keys = []
    if bpp == 8:
        keys = sorted(extra)
        colours += [extra[k] for k in keys]
        colours += [0] * (256 - len(colours))
    return colours, {k: 16 + n for n, k in enumerate(keys)}


def image_bytes(size, bpp, rows, extra):
    colours, more = palette_for(bpp, extra)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, 0, 0, 0, 0, 0)
    pal = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0) for c in colours)
    xor_stride = ((size * bpp + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor, mask = b"", b""
    for row in reversed(rows):  # bottom-up
        idx = []
        bits = []
        for ch in row:
            if ch == ".":
                idx.append(0)
                bits.append(1)
            elif ch in more:
                idx.append(more[ch])
                bits.append(0)
            else:
                idx.append(int(ch, 16))
                bits.append(0)
        if bpp == 4:
            packed = bytes((idx[n] << 4) | idx[n + 1] for n in range(0, size, 2))
        else:
            packed = bytes(idx)
        xor += packed.ljust(xor_stride, b"\0")
        m = bytearray(and_stride)
        for n, b in enumerate(bits):
            if b:
                m[n // 8] |= 0x80 >> (n % 8)
        mask += bytes(m)
    return header + pal + xor + mask


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: make_icon.py SOURCE.txt OUT.ico")
    images, extra = parse(open(sys.argv[1], encoding="ascii").read())
    blobs = [image_bytes(s, b, r, extra) for s, b, r in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, bpp, _), blob in zip(images, blobs):
        ncol = 16 if bpp == 4 else 0
        out += struct.pack("<BBBBHHII", size, size, ncol, 0, 1, bpp, len(blob), offset)
        offset += len(blob)
    out += b"".join(blobs)
    with open(sys.argv[2], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
