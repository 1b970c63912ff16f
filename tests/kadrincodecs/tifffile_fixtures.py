#!/usr/bin/python3
"""Deflate TIFF fixtures written, and files read, by Python's tifffile, for
the layouts the JDK's writer cannot make: 16- and 32-bit and signed
samples with horizontal differencing (tifffile writes it on samples of up
to 32 bits), separate planes, both byte orders.

  tifffile_fixtures.py write <folder>   the files, each with its samples
                                        and a line in manifest.txt
  tifffile_fixtures.py read <file>...   for each file one line:
                                        <file> <shape> <dtype> <crc32>

Samples files and the crc cover the image as the library lays it out
(contiguous: rows of pixels of samples; separate: planes of rows), every
sample little-endian.
"""
import os
import sys
import zlib

import numpy
import tifffile

# name, dtype, samples per pixel, planar, predictor, tiled, byte order, compression
CASES = [
    ("u16_grey_pred_strips_be", "u2", 1, "contig", True, False, ">", "zlib"),
    ("u16_grey_pred_strips_le", "u2", 1, "contig", True, False, "<", "deflate"),
    ("i16_rgb_pred_separate_tiles_be", "i2", 3, "separate", True, True, ">", "zlib"),
    ("i16_grey_pred_tiles_le", "i2", 1, "contig", True, True, "<", "zlib"),
    ("u32_grey_strips_be", "u4", 1, "contig", False, False, ">", "deflate"),
    ("i32_grey_strips_le", "i4", 1, "contig", False, False, "<", "zlib"),
    ("u8_rgb_pred_separate_strips_be", "u1", 3, "separate", True, False, ">", "deflate"),
    ("u16_rgb_pred_contig_tiles_le", "u2", 3, "contig", True, True, "<", "deflate"),
    ("u16_rgba_separate_strips_be", "u2", 4, "separate", False, False, ">", "zlib"),
    ("u32_grey_pred_strips_be", "u4", 1, "contig", True, False, ">", "zlib"),
    ("i32_rgb_pred_tiles_le", "i4", 3, "contig", True, True, "<", "deflate"),
    ("i32_rgb_pred_separate_strips_be", "i4", 3, "separate", True, False, ">", "zlib"),
]

WIDTH, LENGTH = 61, 37


def image(dtype, spp, planar, seed):
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:LENGTH, 0:WIDTH]
    info = numpy.iinfo(numpy.dtype(dtype))
    planes = []
    for s in range(spp):
        v = (x * 37 + y * 23 + s * 1000) * max(1, (info.max - info.min) // 8000)
        v = v + rng.integers(0, 64, size=v.shape)
        planes.append((v % (int(info.max) - int(info.min)) + int(info.min)).astype(dtype))
    a = numpy.stack(planes, axis=0 if planar == "separate" else -1)
    return a[..., 0] if spp == 1 else a


def samples(a):
    return a.astype(a.dtype.newbyteorder("<")).tobytes()


def write(folder):
    os.makedirs(folder, exist_ok=True)
    lines = []
    for i, (name, dtype, spp, planar, pred, tiled, order, comp) in enumerate(CASES):
        a = image(dtype, spp, planar, i)
        path = os.path.join(folder, name + ".tif")
        extra = {"tile": (32, 32)} if tiled else {"rowsperstrip": 8}
        photometric = "rgb" if spp >= 3 else "minisblack"
        tifffile.imwrite(path, a, byteorder=order, compression=comp, predictor=pred, planarconfig=planar,
                         photometric=photometric, extrasamples=[2] if spp == 4 else None, metadata=None, **extra)
        if not numpy.array_equal(tifffile.imread(path), a):
            sys.exit(name + ": tifffile does not read back what it wrote")
        with open(os.path.join(folder, name + ".samples"), "wb") as f:
            f.write(samples(a))
        bits = numpy.dtype(dtype).itemsize * 8
        fmt = 2 if numpy.dtype(dtype).kind == "i" else 1
        lines.append("file=%s.tif samples=%s.samples width=%d length=%d bits=%d format=%d spp=%d planar=%d "
                     "predictor=%d tiled=%d" % (name, name, WIDTH, LENGTH, bits, fmt, spp,
                                                2 if planar == "separate" else 1, 2 if pred else 1, 1 if tiled else 0))
    # Written last: it stands for the whole set.
    with open(os.path.join(folder, "manifest.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def read(paths):
    for path in paths:
        try:
            a = tifffile.imread(path)
            print(path, "x".join(str(n) for n in a.shape), a.dtype.str[1:], zlib.crc32(samples(a)))
        except Exception as e:  # the test shows what went wrong
            print(path, "error", str(e).replace("\n", " "))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "write":
        write(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "read":
        read(sys.argv[2:])
    else:
        sys.exit(__doc__)
