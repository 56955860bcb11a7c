#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (corpus/<target>/seed-*). Run from fuzz/."""
import math
import os
import struct
import zlib


def write(target, name, data):
    os.makedirs(os.path.join("corpus", target), exist_ok=True)
    with open(os.path.join("corpus", target, "seed-" + name), "wb") as f:
        f.write(bytes(data))


# Detector core entry: flags, cols - 1, rows - 1, pixels, magnitude field, angle field.
DOUBLE, NORM, ANGLE, NFA, VIEWS, RESAMPLE = 1, 2, 4, 8, 16, 32
ANGLE_UNDEFINED = 200  # first angle special
UNDEF_NORM = 210  # ANGLE_UNDEFINED among the magnitude specials


def angle_byte(a):
    return max(0, min(199, round((a + math.pi) * 199 / (2 * math.pi))))


def step_image(cols, rows, edge_row):
    return [0 if y < edge_row else 200 for y in range(rows) for x in range(cols)]


def lsd_seeds():
    write("lsd_fuzzer", "step", [0, 31, 31] + step_image(32, 32, 16))
    write("lsd_fuzzer", "step-resampled", [RESAMPLE | VIEWS, 31, 31] + step_image(32, 32, 10) + [0])
    diagonal = [220 if abs(x - y) < 2 else 10 for y in range(48) for x in range(48)]
    write("lsd_fuzzer", "diagonal", [NFA, 47, 47] + diagonal)
    # Supplied fields that show the step's edge: magnitude 20 on the edge row, the level-line
    # angle of a dark-to-bright step downward there, undefined elsewhere.
    cols, rows = 32, 24
    norm = [40 if y == 12 else 0 for y in range(rows) for x in range(cols)]
    angle = [angle_byte(0.0) if y == 12 else ANGLE_UNDEFINED for y in range(rows)
             for x in range(cols)]
    image = step_image(cols, rows, 12)
    for nfa in (0, NFA):
        write("lsd_fuzzer", "fields-nfa%d" % bool(nfa),
              [NORM | ANGLE | nfa, cols - 1, rows - 1] + image + norm + angle)
    # A line in the fields where the image is flat.
    write("lsd_fuzzer", "fields-flat-image",
          [NORM | ANGLE | NFA, cols - 1, rows - 1] + [90] * (cols * rows) + norm + angle)
    # Double image and fields with every special value sprinkled in.
    cols, rows = 16, 16
    pixels = [(224 + i % 14) if i % 7 == 0 else (x * 13) % 224 for i, (y, x) in
              enumerate((y, x) for y in range(rows) for x in range(cols))]
    norm = [(200 + i % 14) if i % 5 == 0 else 60 for i in range(cols * rows)]
    angle = [(200 + i % 14) if i % 3 == 0 else angle_byte(1.0) for i in range(cols * rows)]
    write("lsd_fuzzer", "specials", [DOUBLE | NORM | ANGLE | NFA, cols - 1, rows - 1] + pixels + norm +
          angle)
    # One field only, and a single row.
    write("lsd_fuzzer", "angle-only", [ANGLE, 15, 15] + step_image(16, 16, 8) + [angle_byte(0.0)] * 256)
    write("lsd_fuzzer", "one-row", [DOUBLE, 63, 0] + list(range(0, 192, 3)))


# Candidate search: (cols - 1) / 2, (rows - 1) / 2, then segments (opcode, four values).
EXTENT = 319.0


def coord(v):
    w = round((v + 0.25 * EXTENT) / (1.5 * EXTENT) * 65535)
    return [0] + list(struct.pack(">H", max(0, min(65535, w))))


def seg(x1, y1, x2, y2, op=0):
    return [op] + coord(x1) + coord(y1) + coord(x2) + coord(y2)


def special(i):
    return [240 + i]


def candidate_seeds():
    head = [159, 119]  # 319 x 239
    board = (seg(60, 60, 260, 62) + seg(58, 180, 262, 178) + seg(270, 40, 268, 200) +
             seg(50, 200, 52, 40))
    write("candidate_search_fuzzer", "board", head + board)
    clutter = (seg(0, 10, 300, 12) + seg(5, 230, 310, 228) + seg(290, 0, 292, 239) +
               seg(10, 239, 12, 0) + seg(100, 100, 220, 140))
    write("candidate_search_fuzzer", "board-clutter", head + board + clutter)
    # Coincident (5), parallel (6) and reversed (7) copies of the board's sides.
    write("candidate_search_fuzzer", "copies",
          head + seg(60, 60, 260, 62) + [5] + [6, 0, 120] + seg(270, 40, 268, 200) + [7] +
          [6, 216, 0])
    # Ends at NaN (0), infinities (1, 2), float's limits (5, 6), beyond int (12, 13).
    odd = ([0] + special(0) + coord(10) + coord(300) + coord(12) +
           [0] + coord(60) + special(1) + coord(260) + coord(62) +
           [0] + special(5) + coord(180) + special(6) + coord(178) +
           [0] + special(12) + coord(40) + special(13) + coord(200) +
           [0] + special(14) + special(14) + special(15) + special(15))
    write("candidate_search_fuzzer", "non-finite", head + board + odd)
    zero = seg(100, 100, 100, 100) * 4
    write("candidate_search_fuzzer", "zero-length", head + zero + board)
    write("candidate_search_fuzzer", "tiny-photo", [0, 0] + board)


# Whole pipeline: cols - 1, rows - 1, type, background, then 8-byte drawing operations.
def op(kind, a, b, colour):
    return [kind, a[0], a[1], b[0], b[1]] + list(colour)


def pipeline_seeds():
    board = (op(0, (18, 16), (78, 56), (30, 30, 30)) + op(1, (26, 26), (40, 26), (240, 240, 240)) +
             op(1, (50, 30), (70, 30), (240, 240, 240)) + op(2, (30, 44), (66, 46), (200, 220, 255)))
    write("pipeline_fuzzer", "board", [95, 71, 0, 170, 180, 190] + board)
    write("pipeline_fuzzer", "board-4ch", [95, 71, 13, 170, 180, 190] + board)
    write("pipeline_fuzzer", "board-16bit", [95, 71, 14, 170, 180, 190] + board)
    write("pipeline_fuzzer", "one-pixel", [0, 0, 0, 1, 2, 3])
    write("pipeline_fuzzer", "column", [0, 95, 0, 9, 9, 9] + op(0, (0, 10), (0, 60), (250, 250, 250)))
    noise = op(3, (0, 0), (0, 0), (255, 0, 0)) + [(i * 97 + 13) % 256 for i in range(255)]
    write("pipeline_fuzzer", "noise", [31, 31, 0, 128, 128, 128] + noise)


# Photo reader: small files of each format read, and headers that declare far more pixels
# than their data holds.
def jpeg(width, height, scan=True, end=True):
    """A grey baseline JPEG of 8 x 8 blocks that are all mid-grey: one DC and one AC Huffman
    code ('0': no difference, end of block), so each block takes two bits of the scan."""
    out = [0xFF, 0xD8]
    out += [0xFF, 0xDB, 0x00, 0x43, 0x00] + [1] * 64  # quantisation table 0
    out += [0xFF, 0xC0, 0x00, 0x0B, 0x08] + list(struct.pack(">HH", height, width))
    out += [0x01, 0x01, 0x11, 0x00]  # one component, 1 x 1, table 0
    for table_class in (0x00, 0x10):  # DC then AC table 0: one code of length 1, symbol 0
        out += [0xFF, 0xC4, 0x00, 0x14, table_class] + [1] + [0] * 15 + [0x00]
    out += [0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00]
    if scan:
        blocks = ((width + 7) // 8) * ((height + 7) // 8)
        bits = "00" * blocks
        bits += "1" * (-len(bits) % 8)
        out += [int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)]
    if end:
        out += [0xFF, 0xD9]
    return out


def png_chunk(kind, data):
    body = kind + bytes(data)
    return list(struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body)))


def png(width, height, rows):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    raw = b"".join(b"\x00" + bytes(width * 3) for _ in range(rows))
    return ([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A] + png_chunk(b"IHDR", ihdr) +
            png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def bmp(width, height):
    row = (width * 3 + 3) // 4 * 4
    pixels = bytes(row * min(abs(height), 4))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 0, 0, 0, 0)
    return list(header + info + pixels)


def tiff(width, height):
    """Little-endian, uncompressed, 8-bit grey, one strip; the directory after the data."""
    data = bytes(min(width * height, 64))
    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 1), (262, 3, 1),
               (273, 4, 8), (277, 3, 1), (278, 4, height), (279, 4, len(data))]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        ifd += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3
                                                    else struct.pack("<I", value))
    ifd += struct.pack("<I", 0)
    return list(struct.pack("<2sHI", b"II", 42, 8 + len(data)) + data + ifd)


def webp_canvas(width, height):
    data = struct.pack("<I", 0) + struct.pack("<I", width - 1)[:3] + struct.pack("<I", height - 1)[:3]
    return list(b"RIFF" + struct.pack("<I", 4 + 8 + len(data)) + b"WEBPVP8X" +
                struct.pack("<I", len(data)) + data)


def photo_reader_seeds():
    target = "photo_reader_fuzzer"
    write(target, "jpeg", jpeg(16, 16))
    write(target, "jpeg-bomb", jpeg(30000, 30000, scan=False))
    write(target, "jpeg-scan-short", jpeg(16, 800, scan=False))
    write(target, "jpeg-cut-in-scan", jpeg(64, 64, end=False)[:-20])
    write(target, "png", png(4, 4, 4))
    write(target, "png-bomb", png(20000, 20000, 1))
    write(target, "bmp", bmp(4, 4))
    write(target, "bmp-top-down-bomb", bmp(40000, -40000))
    write(target, "tiff", tiff(8, 8))
    write(target, "tiff-bomb", tiff(1 << 20, 1 << 20))
    write(target, "webp-canvas-bomb", webp_canvas(1 << 24, 1 << 24))


if __name__ == "__main__":
    lsd_seeds()
    candidate_seeds()
    pipeline_seeds()
    photo_reader_seeds()
