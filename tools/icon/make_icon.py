#!/usr/bin/env python3
"""Draws the client's application icon (a rounded tile with a toolbox mark) at every size the
executable carries, and packs the Windows .ico from the same images. Pure Python, no image library:
each pixel is sampled on a 4 x 4 grid for smooth edges.

Usage: tools/icon/make_icon.py OUTPUT_DIR
"""
import math
import os
import struct
import sys
import zlib

SIZES = [16, 24, 32, 48, 64, 256]
SS = 4  # samples per pixel edge


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(u, v):
    """Colour of one sample at unit coordinates (u, v); None when outside the icon."""
    if not rounded_rect(u, v, 0.04, 0.04, 0.96, 0.96, 0.2):
        return None
    # Tile: diagonal gradient from teal to deep blue.
    t = (u + v) / 2
    tile = (int(28 + 20 * (1 - t)), int(190 - 90 * t), int(170 + 60 * t))
    # Toolbox body, lid handle and latch in near-white.
    white = (245, 248, 252)
    if rounded_rect(u, v, 0.2, 0.42, 0.8, 0.8, 0.07):
        # A dark band across the box reads as the lid's seam.
        if 0.53 <= v <= 0.57:
            return (22, 60, 96)
        if rounded_rect(u, v, 0.44, 0.5, 0.56, 0.62, 0.03):
            return (240, 180, 60)
        return white
    handle_outer = rounded_rect(u, v, 0.35, 0.24, 0.65, 0.46, 0.08)
    handle_inner = rounded_rect(u, v, 0.41, 0.3, 0.59, 0.46, 0.04)
    if handle_outer and not handle_inner and v < 0.43:
        return white
    return tile


def render(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = shade((px + (sx + 0.5) / SS) / size, (py + (sy + 0.5) / SS) / size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = acc[3]
            if n == 0:
                row += bytes(4)
            else:
                row += bytes([acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // (SS * SS)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return out + entries + blobs


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    images = []
    for size in SIZES:
        data = render(size)
        images.append((size, data))
        with open(os.path.join(out, f"tamsel-{size}.png"), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "tamsel.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
