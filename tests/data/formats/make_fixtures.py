#!/usr/bin/env python3
"""Writes the loader's format fixtures into this folder.

The source pixels are made here; ImageMagick (Debian's imagemagick package)
encodes them as PNG, JPEG, GIF, TIFF and WebP, and writes the expected
pixels of each file as a binary PPM with `-alpha off -depth 8`, as a decoder
other than ours sees them. BMP variants, which ImageMagick cannot write in
every layout, are written by this script from the source pixels.
Run it from anywhere: python3 tests/data/formats/make_fixtures.py
"""
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 5, 3  # 15 bytes a row: the record pads rows to 16


def color_pixels():
    return [((x * 53 + y * 17) % 256, (x * 29 + y * 91 + 40) % 256,
             (x * 7 + y * 131 + 200) % 256) for y in range(H) for x in range(W)]


def gray_pixels():
    return [((x * 60 + y * 25) % 256,) * 3 for y in range(H) for x in range(W)]


def two_colors():
    return [(0, 0, 0) if (x + y) % 2 else (255, 255, 255)
            for y in range(H) for x in range(W)]


def write_ppm(path, pixels, width=W, height=H):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for r, g, b in pixels:
            f.write(bytes((r, g, b)))


def magick(*args):
    subprocess.run(["convert", *args], check=True, cwd=HERE)


def expected_from(name):
    magick(name, "-alpha", "off", "-depth", "8", name + ".ppm")


def bmp(name, pixels, bits, top_down=False, rle8=False, masks=None,
        palette=None, width=W, height=H):
    """Writes a Windows BMP with a 40-byte header (plus masks if given)."""
    rows = [pixels[y * width:(y + 1) * width] for y in range(height)]
    if not top_down:
        rows.reverse()
    index = {c: n for n, c in enumerate(palette or [])}
    data = bytearray()
    if rle8:
        for row in rows:
            x = 0
            while x < width:
                run = 1
                while x + run < width and row[x + run] == row[x] and run < 255:
                    run += 1
                data += bytes((run, index[row[x]]))
                x += run
            data += b"\x00\x00"
        data += b"\x00\x01"
    else:
        for row in rows:
            line = bytearray()
            if bits == 24:
                for r, g, b in row:
                    line += bytes((b, g, r))
            elif bits == 32:
                for r, g, b in row:
                    line += bytes((b, g, r, 0x7F))  # the fourth byte is ignored
            elif bits == 16:
                rm, gm, bm = masks
                for r, g, b in row:
                    value = 0
                    for channel, mask in ((r, rm), (g, gm), (b, bm)):
                        shift = (mask & -mask).bit_length() - 1
                        top = mask >> shift
                        value |= (channel * top // 255) << shift
                    line += struct.pack("<H", value)
            else:
                acc, count = 0, 0
                for c in row:
                    acc = (acc << bits) | index[c]
                    count += bits
                    if count == 8:
                        line.append(acc)
                        acc, count = 0, 0
                if count:
                    line.append(acc << (8 - count))
            while len(line) % 4:
                line.append(0)
            data += line
    compression = 1 if rle8 else (3 if masks else 0)
    extra = struct.pack("<III", *masks) if masks else b""
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in (palette or []))
    offset = 14 + 40 + len(extra) + len(pal)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height,
                       1, bits, compression, len(data), 2835, 2835,
                       len(palette or []), 0)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset))
        f.write(info + extra + pal + data)
    write_ppm(os.path.join(HERE, name + ".ppm"), pixels, width, height)


def main():
    write_ppm(os.path.join(HERE, "color.ppm"), color_pixels())
    write_ppm(os.path.join(HERE, "gray.ppm"), gray_pixels())
    write_ppm(os.path.join(HERE, "two.ppm"), two_colors())

    # PNG in its colour types, depths and interlacing.
    for name, args in [
        ("rgb8.png", ["color.ppm", "PNG24:rgb8.png"]),
        ("rgb16.png", ["color.ppm", "-depth", "16", "PNG48:rgb16.png"]),
        ("rgba8.png", ["color.ppm", "(", "gray.ppm", "-colorspace", "gray", ")",
                       "-alpha", "off", "-compose", "copy_opacity", "-composite",
                       "PNG32:rgba8.png"]),
        ("rgba16.png", ["color.ppm", "(", "gray.ppm", "-colorspace", "gray", ")",
                        "-alpha", "off", "-compose", "copy_opacity", "-composite",
                        "-depth", "16", "PNG64:rgba16.png"]),
        ("palette.png", ["color.ppm", "PNG8:palette.png"]),
        ("gray8.png", ["gray.ppm", "-colorspace", "gray", "-depth", "8",
                       "-define", "png:color-type=0", "gray8.png"]),
        ("gray16.png", ["gray.ppm", "-colorspace", "gray", "-depth", "16",
                        "-define", "png:bit-depth=16", "-define",
                        "png:color-type=0", "gray16.png"]),
        ("palette_alpha.png", ["color.ppm", "(", "gray.ppm", "-colorspace", "gray",
                               ")", "-alpha", "off", "-compose", "copy_opacity",
                               "-composite", "PNG8:palette_alpha.png"]),
        ("gray_alpha.png", ["gray.ppm", "-colorspace", "gray", "(", "color.ppm",
                            "-colorspace", "gray", ")", "-alpha", "off",
                            "-compose", "copy_opacity", "-composite",
                            "-define", "png:color-type=4", "gray_alpha.png"]),
        ("gray1.png", ["two.ppm", "-colorspace", "gray", "-depth", "1",
                       "-define", "png:bit-depth=1", "-define", "png:color-type=0",
                       "gray1.png"]),
        ("interlaced.png", ["color.ppm", "-interlace", "PNG", "PNG24:interlaced.png"]),
        ("one.png", ["-size", "1x1", "xc:#123456", "PNG24:one.png"]),
        # Other formats.
        ("color.jpg", ["color.ppm", "-quality", "100", "-sampling-factor", "1x1",
                       "color.jpg"]),
        ("gray.jpg", ["gray.ppm", "-colorspace", "gray", "-quality", "100",
                      "gray.jpg"]),
        ("progressive.jpg", ["color.ppm", "-quality", "100", "-sampling-factor",
                             "1x1", "-interlace", "JPEG", "progressive.jpg"]),
        ("color.gif", ["color.ppm", "color.gif"]),
        ("color.tif", ["color.ppm", "-compress", "none", "color.tif"]),
        ("rgba.tif", ["color.ppm", "(", "gray.ppm", "-colorspace", "gray", ")",
                      "-alpha", "off", "-compose", "copy_opacity", "-composite",
                      "-compress", "lzw", "rgba.tif"]),
        ("lossless.webp", ["color.ppm", "-define", "webp:lossless=true",
                           "lossless.webp"]),
    ]:
        magick(*args)
        expected_from(name)

    # Several frames or pages: the first is the image.
    magick("color.ppm", "gray.ppm", "two_frames.gif")
    magick("color.ppm", "gray.ppm", "-compress", "none", "two_pages.tif")
    write_ppm(os.path.join(HERE, "two_frames.gif.ppm"), color_pixels())
    write_ppm(os.path.join(HERE, "two_pages.tif.ppm"), color_pixels())
    # 16-bit TIFF samples keep their high byte (other decoders round them).
    wide = [0x01FF, 0x80C0, 0xFFFF, 0x0080, 0x7F7F, 0x00FF, 0x1234, 0xFEFF, 0x0000]
    with open(os.path.join(HERE, "rgb16.ppm"), "wb") as f:
        f.write(b"P6\n3 1\n65535\n" + struct.pack(">9H", *wide))
    magick("rgb16.ppm", "-depth", "16", "-compress", "none", "rgb16.tif")
    with open(os.path.join(HERE, "gray16.pgm"), "wb") as f:
        f.write(b"P5\n9 1\n65535\n" + struct.pack(">9H", *wide))
    magick("gray16.pgm", "-depth", "16", "-compress", "none", "gray16.tif")
    os.remove(os.path.join(HERE, "rgb16.ppm"))
    os.remove(os.path.join(HERE, "gray16.pgm"))
    write_ppm(os.path.join(HERE, "gray16.tif.ppm"), [(v >> 8,) * 3 for v in wide], 9, 1)
    write_ppm(os.path.join(HERE, "rgb16.tif.ppm"),
              [tuple(v >> 8 for v in wide[n:n + 3]) for n in range(0, 9, 3)], 3, 1)

    # A variant TurboJPEG cannot turn into BGR.
    magick("color.ppm", "-colorspace", "CMYK", "cmyk.jpg")

    palette = sorted(set(color_pixels()))
    bmp("bottom_up24.bmp", color_pixels(), 24)
    bmp("top_down24.bmp", color_pixels(), 24, top_down=True)
    bmp("bgrx32.bmp", color_pixels(), 32)
    bmp("pal8.bmp", color_pixels(), 8, palette=palette)
    bmp("pal4.bmp", gray_pixels(), 4, palette=sorted(set(gray_pixels())))
    bmp("pal1.bmp", two_colors(), 1, palette=[(0, 0, 0), (255, 255, 255)])
    bmp("rle8.bmp", color_pixels(), 8, rle8=True, palette=palette)
    # Extreme channel values survive any mask width exactly.
    bmp("rgb565.bmp", [tuple(255 if c > 127 else 0 for c in p) for p in color_pixels()],
        16, masks=(0xF800, 0x07E0, 0x001F))
    for ppm in ("color.ppm", "gray.ppm", "two.ppm"):
        os.remove(os.path.join(HERE, ppm))


if __name__ == "__main__":
    main()
