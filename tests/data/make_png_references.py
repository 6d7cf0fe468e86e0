#!/usr/bin/env python3
"""Writes pngsuite/references.txt: for every PngSuite file that is not broken
(x*.png), its size and a 64-bit FNV-1a hash of its pixels as the loader must
deliver them: rows from the top, bytes blue, green, red, no padding; alpha
dropped with the colours kept; 16-bit samples cut to their high byte; no
gamma applied.

The pixels come from ImageMagick (Debian's imagemagick), a decoder other than
the loader's: `-alpha off -depth 16` as raw big-endian RGB, of which the high
byte of each sample is kept; `-set colorspace sRGB` keeps ImageMagick from
converting what a gAMA chunk calls linear. Run: python3 tests/data/make_png_references.py
"""
import os
import subprocess

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pngsuite")


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for byte in data:
        h ^= byte
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def main():
    lines = []
    for name in sorted(os.listdir(HERE)):
        if not name.endswith(".png") or name.startswith("x"):
            continue
        path = os.path.join(HERE, name)
        size = subprocess.run(["identify", "-format", "%w %h", path + "[0]"],
                              check=True, capture_output=True, text=True).stdout
        width, height = map(int, size.split())
        raw = subprocess.run(["convert", path + "[0]", "-set", "colorspace", "sRGB",
                              "-alpha", "off", "-depth", "16",
                              "-endian", "MSB", "rgb:-"],
                             check=True, capture_output=True).stdout
        assert len(raw) == width * height * 6, name
        bgr = bytearray()
        for n in range(0, len(raw), 6):
            bgr += bytes((raw[n + 4], raw[n + 2], raw[n]))
        lines.append("%s %d %d %016x" % (name, width, height, fnv1a64(bgr)))
    with open(os.path.join(HERE, "references.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
