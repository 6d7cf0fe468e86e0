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
import random
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 5, 3  # 15 bytes a row: the record pads rows to 16


def color_pixels():
    return [((x * 53 + y * 17) % 256, (x * 29 + y * 91 + 40) % 256,
             (x * 7 + y * 131 + 200) % 256) for y in range(H) for x in range(W)]


def palette_of_color():
    return sorted(set(color_pixels()))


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
    subprocess.run(["/usr/bin/convert", *args], check=True, cwd=HERE)


def lzw_codes(pixels, min_size=8):
    """GIF's LZW of `pixels` that keeps a full code table in use (no clear
    code after the table's 4096 entries are taken), as encoders may."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    table = {bytes([i]): i for i in range(clear)}
    next_code, width = end + 1, min_size + 1
    codes = [(clear, width)]
    run = b""
    for p in pixels:
        longer = run + bytes([p])
        if longer in table:
            run = longer
            continue
        codes.append((table[run], width))
        if next_code < 4096:
            table[longer] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        run = bytes([p])
    codes += [(table[run], width), (end, width)]
    bits, count, data = 0, 0, bytearray()
    for code, size in codes:
        bits |= code << (count)
        count += size
        while count >= 8:
            data.append(bits & 255)
            bits >>= 8
            count -= 8
    if count:
        data.append(bits & 255)
    return bytes(data)


def full_table_gif(name, width, height):
    """A GIF of random indices into a palette of distinct colours, whose
    LZW codes fill the table and go on with it full."""
    rng = random.Random(5)
    pixels = [rng.randrange(256) for _ in range(width * height)]
    palette = bytes(((i * 7) % 256, (i * 13 + 5) % 256, (255 - i) % 256)[c]
                    for i in range(256) for c in range(3))
    data = lzw_codes(pixels)
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + palette
    out += b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + bytes([8])
    for n in range(0, len(data), 255):
        out += bytes([len(data[n:n + 255])]) + data[n:n + 255]
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out + b"\x00;")


def framed_gif(name, screen, frame_box, background=1):
    """A GIF whose one frame covers part of its logical screen (or reaches
    past its edge); the rest shows the background colour."""
    sw, sh = screen
    fx, fy, fw, fh = frame_box
    palette = [(0, 0, 0), (200, 150, 100)] + [(i, 255 - i, (7 * i) % 256)
                                              for i in range(2, 256)]
    indices = [2 + (x * 3 + y * 5) % 20 for y in range(fh) for x in range(fw)]
    data = lzw_codes(indices)
    out = b"GIF89a" + struct.pack("<HHBBB", sw, sh, 0xF7, background, 0)
    out += b"".join(bytes(c) for c in palette)
    out += b"," + struct.pack("<HHHHB", fx, fy, fw, fh, 0) + bytes([8])
    for n in range(0, len(data), 255):
        out += bytes([len(data[n:n + 255])]) + data[n:n + 255]
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out + b"\x00;")
    pixels = []
    for y in range(sh):
        for x in range(sw):
            inside = fx <= x < fx + fw and fy <= y < fy + fh
            pixels.append(palette[indices[(y - fy) * fw + (x - fx)]] if inside
                          else palette[background])
    write_ppm(os.path.join(HERE, name + ".ppm"), pixels, sw, sh)


def icon_bitmap(pixels, width, height, bits, palette=None):
    """The bitmap of an icon entry: info header (height counting the AND
    mask), colours, bottom-up rows, then an AND mask of ones."""
    index = {c: n for n, c in enumerate(palette or [])}
    data = bytearray()
    for y in reversed(range(height)):
        row = pixels[y * width:(y + 1) * width]
        line = bytearray()
        for c in row:
            if bits == 8:
                line.append(index[c])
            else:
                r, g, b = c
                line += bytes((b, g, r)) + (b"\xff" if bits == 32 else b"")
        while len(line) % 4:
            line.append(0)
        data += line
    mask_row = (width + 31) // 32 * 4
    data += b"\xff" * (mask_row * height)
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in (palette or []))
    info = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, bits, 0,
                       len(data), 0, 0, len(palette or []), 0)
    return info + pal + data


def icon_file(name, kind, entries):
    """Writes an ICO (kind 1) or CUR (kind 2) of (width, height, bytes)."""
    offset = 6 + 16 * len(entries)
    directory = struct.pack("<HHH", 0, kind, len(entries))
    body = b""
    for width, height, image in entries:
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0,
                                 1 if kind == 1 else 2, 32 if kind == 1 else 3,
                                 len(image), offset + len(body))
        body += image
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(directory + body)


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

    # A variant that cannot be turned into BGR.
    magick("color.ppm", "-colorspace", "CMYK", "cmyk.jpg")
    # Components with different sampling factors, which TurboJPEG's header
    # call cannot name; other decoders read them.
    for name, extra in (("mixed_sampling.jpg", []),
                        ("mixed_progressive.jpg", ["-progressive"])):
        with open(os.path.join(HERE, "color.ppm"), "rb") as source, \
                open(os.path.join(HERE, name), "wb") as out:
            subprocess.run(["cjpeg", "-quality", "100", "-sample", "2x2,2x1,1x2",
                            *extra], stdin=source, stdout=out, check=True)
        expected_from(name)

    # A full LZW code table, read by ImageMagick's own decoder for the
    # expected pixels.
    full_table_gif("full_code_table.gif", 64, 64)
    expected_from("full_code_table.gif")

    # Frames on a larger logical screen, inside it and past its corner.
    framed_gif("framed.gif", (7, 5), (2, 1, 3, 2))
    framed_gif("frame_past_edge.gif", (7, 5), (5, 3, 4, 4))

    # Icons. ImageMagick's: every image of the sequence, the larger second,
    # which is the one read.
    magick("color.ppm", "(", "color.ppm", "-scale", "200%", ")", "magick.ico")
    magick("color.ppm", "-scale", "200%", "magick.ico.ppm")
    # By hand: a cursor of a 24-bit and an 8-bit bitmap, the 8-bit one
    # largest; an icon whose largest image is a PNG file.
    small = [(10, 20, 30), (40, 50, 60), (70, 80, 90), (1, 2, 3), (4, 5, 6), (7, 8, 9)]
    icon_file("cursor.cur", 2, [
        (3, 2, icon_bitmap(small, 3, 2, 24)),
        (W, H, icon_bitmap(color_pixels(), W, H, 8, palette=palette_of_color())),
    ])
    write_ppm(os.path.join(HERE, "cursor.cur.ppm"), color_pixels())
    with open(os.path.join(HERE, "rgb8.png"), "rb") as f:
        png = f.read()
    icon_file("png_inside.ico", 1, [
        (3, 2, icon_bitmap(small, 3, 2, 32)),
        (W, H, png),
    ])
    write_ppm(os.path.join(HERE, "png_inside.ico.ppm"), color_pixels())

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
