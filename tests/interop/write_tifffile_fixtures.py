#!/usr/bin/env python3
"""Writes TIFF fixtures with tifffile, an independent writer, for the
horizontal predictor on 32-bit integer samples: Deflate (compression 8)
with Predictor 2, unsigned and signed, grey and RGB, strips and tiles, in
both byte orders.  Beside each file its samples in little-endian order
(<file>.samples); manifest.txt, written last, lists them one a line.

    write_tifffile_fixtures.py <output folder>
"""
import os
import sys

import numpy
import tifffile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = numpy.random.default_rng(20)
cases = [
    # name, dtype, samples per pixel, tile (None: strips of 8 rows)
    ('u32_grey', numpy.uint32, 1, None),
    ('i32_rgb', numpy.int32, 3, None),
    ('u32_grey_tiled', numpy.uint32, 1, (16, 16)),
    ('i32_rgb_tiled', numpy.int32, 3, (16, 16)),
]
lines = []
for name, dtype, spp, tile in cases:
    info = numpy.iinfo(dtype)
    shape = (37, 29) if spp == 1 else (37, 29, spp)
    # Full-range noise: every difference wraps somewhere.
    samples = rng.integers(info.min, info.max, size=shape, dtype=dtype, endpoint=True)
    for order, suffix in (('<', 'le'), ('>', 'be')):
        fname = '%s_%s.tif' % (name, suffix)
        args = dict(byteorder=order, compression='zlib', predictor=True,
                    photometric='rgb' if spp == 3 else 'minisblack')
        if tile:
            args['tile'] = tile
        else:
            args['rowsperstrip'] = 8
        tifffile.imwrite(os.path.join(out, fname), samples, **args)
        samples.astype(samples.dtype.newbyteorder('<')).tofile(os.path.join(out, fname + '.samples'))
        lines.append('file=%s bits=32 spp=%d signed=%d width=%d length=%d'
                     % (fname, spp, int(info.min < 0), shape[1], shape[0]))
with open(os.path.join(out, 'manifest.txt'), 'w') as f:
    f.write('\n'.join(lines) + '\n')
