// Feeds arbitrary bytes to the decoders through their method slots.  The
// first byte chooses the target (its value modulo the number of targets);
// each target reads its own parameters from the next bytes and takes the
// rest as a strip's raw data, held in a block of exactly its size:
//   0  LZW or PackBits (lzwPackBits)
//   1  ThunderScan     (rowCodec)
//   2  NeXT            (rowCodec)
//   3  LZW with the horizontal or floating-point predictor (lzwPredictor)
//   4  OrvLog and OrvLog24 in every user data format (fuzzLogLuv)
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codecs/luv.h"
#include "core/handle.h"
#include "support/test_handle.h"

namespace {
void quiet(const char *, const char *, va_list) {}

// Makes the handle's raw data a copy of data, in a block of exactly its
// size (which the caller keeps until the handle is done with it).
std::unique_ptr<uint8_t[]> attachRaw(TIFF *tif, const uint8_t *data, size_t size) {
    std::unique_ptr<uint8_t[]> raw(new uint8_t[size ? size : 1]);
    if (size)
        memcpy(raw.get(), data, size);
    tif->tif_rawdata = raw.get();
    tif->tif_rawdatasize = tsize_t(size);
    tif->tif_rawcp = raw.get();
    tif->tif_rawcc = tsize_t(size);
    tif->tif_flags &= ~TIFF_MYBUFFER;
    tif->tif_curstrip = 0;
    tif->tif_row = 0;
    return raw;
}

// Decodes rows of rowSize bytes, or the whole strip in one call.
void decodeStrip(TIFF *tif, size_t rows, size_t rowSize, bool byRows) {
    const size_t total = rows * rowSize;
    if (byRows) {
        std::unique_ptr<uint8_t[]> row(new uint8_t[rowSize ? rowSize : 1]);
        for (size_t r = 0; r < rows; r++, tif->tif_row++)
            if ((*tif->tif_decoderow)(tif, row.get(), tsize_t(rowSize), 0) <= 0)
                break;
    } else if (total > 0) {
        std::unique_ptr<uint8_t[]> out(new uint8_t[total]);
        (*tif->tif_decodestrip)(tif, out.get(), tsize_t(total), 0);
    }
}

// Byte 0: bit 0 the codec (LZW, PackBits), bit 1 whole-strip or row-by-row
// decoding, bits 2-7 the output size (0 to 63 rows of a row size taken
// from byte 1, at least 1).
void lzwPackBits(const uint8_t *data, size_t size) {
    if (size < 2)
        return;
    const bool lzw = (data[0] & 1) == 0;
    const bool byRows = (data[0] & 2) != 0;
    const size_t rows = data[0] >> 2;
    const size_t rowSize = size_t(data[1]) * 37 + 1;
    TIFF *tif = createTestHandle("fuzz.tif", 0);
    if (tif == nullptr)
        return;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_PACKBITS);
    auto raw = attachRaw(tif, data + 2, size - 2);
    if ((*tif->tif_setupdecode)(tif) && (*tif->tif_predecode)(tif, 0))
        decodeStrip(tif, rows, rowSize, byRows);
    tif->tif_rawdata = nullptr;
    destroyTestHandle(tif);
}

// ThunderScan or NeXT.  Byte 0: bit 0 whole-strip or row-by-row decoding,
// bit 1 tile decoding instead, bits 2-7 the rows (0 to 63); byte 1 the
// width in pixels (0 to 255); byte 2 BitsPerSample (the codec's own
// width when 0, else any: the scanline size then disagrees with the
// pixels); with bit 7 of byte 2 the buffer is one byte short of the rows.
void rowCodec(int scheme, const uint8_t *data, size_t size) {
    if (size < 3)
        return;
    const bool byRows = (data[0] & 1) != 0;
    const bool tile = (data[0] & 2) != 0;
    const size_t rows = data[0] >> 2;
    const uint32 width = data[1];
    const int bits = (data[2] & 0x7f) ? (data[2] & 0x7f) : scheme == COMPRESSION_THUNDERSCAN ? 4 : 2;
    const bool short1 = (data[2] & 0x80) != 0;
    TIFF *tif = createTestHandle("fuzz.tif", 0);
    if (tif == nullptr)
        return;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    tif->tif_scanlinesize = TIFFScanlineSize(tif);
    auto raw = attachRaw(tif, data + 3, size - 3);
    const size_t rowSize = size_t(tif->tif_scanlinesize > 0 ? tif->tif_scanlinesize : 1);
    if ((*tif->tif_setupdecode)(tif) && (*tif->tif_predecode)(tif, 0)) {
        size_t total = rows * rowSize;
        if (short1 && total > 0)
            total--;
        if (tile && total > 0) {
            std::unique_ptr<uint8_t[]> out(new uint8_t[total]);
            (*tif->tif_decodetile)(tif, out.get(), tsize_t(total), 0);
        } else if (byRows) {
            decodeStrip(tif, rows, rowSize, true);
        } else if (total > 0) {
            std::unique_ptr<uint8_t[]> out(new uint8_t[total]);
            (*tif->tif_decodestrip)(tif, out.get(), tsize_t(total), 0);
        }
    }
    tif->tif_rawdata = nullptr;
    destroyTestHandle(tif);
}

// One image shape for the predictor target.
struct PredictorImage {
    int bits;
    int format;
    int predictor;
    int spp;
    int planar;
    uint32 width;
    uint32 rows;
    bool swab;
};

TIFF *predictorHandle(const PredictorImage &im) {
    TIFF *tif = createTestHandle("fuzz.tif", 2);
    if (tif == nullptr)
        return nullptr;
    if (im.swab)
        tif->tif_flags |= TIFF_SWAB;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, im.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, im.rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, im.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, im.spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, im.planar);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, im.format);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, im.predictor);
    tif->tif_scanlinesize = TIFFScanlineSize(tif);
    return tif;
}

// Encodes samples (changed in place) as the write path does: setup, the
// swap of the caller's samples, the strip, post-encode.  The encoded bytes
// go to out; false when a method failed.
bool encodeStrip(const PredictorImage &im, uint8_t *samples, size_t n, std::unique_ptr<uint8_t[]> &out,
                 size_t &outSize) {
    TIFF *tif = predictorHandle(im);
    if (tif == nullptr)
        return false;
    // Room for 12 bits a byte and the codes around them: nothing is flushed.
    const size_t room = n * 2 + 64;
    out.reset(new uint8_t[room]);
    tif->tif_flags &= ~TIFF_MYBUFFER;
    tif->tif_rawdata = out.get();
    tif->tif_rawdatasize = tsize_t(room);
    tif->tif_rawcp = out.get();
    tif->tif_rawcc = 0;
    bool ok = (*tif->tif_setupencode)(tif) && (*tif->tif_preencode)(tif, 0);
    if (ok) {
        (*tif->tif_postdecode)(tif, samples, tsize_t(n));
        ok = (*tif->tif_encodestrip)(tif, samples, tsize_t(n), 0) > 0 && (*tif->tif_postencode)(tif);
    }
    outSize = size_t(tif->tif_rawcc);
    tif->tif_rawdata = nullptr;
    destroyTestHandle(tif);
    return ok;
}

// Byte 0: bits 0-1 the samples (8-bit and 16-bit with horizontal
// differencing, 32-bit and 64-bit floating point), bits 2-3 the samples
// per pixel less 1, bit 4 the file of the other byte order, bit 5 row by
// row, bit 6 separate planes, bit 7 an odd BitsPerSample (byte 3) with the
// floating-point predictor.  Byte 1: the width less 1; byte 2: the rows
// less 1 (at most 16).  The rest is the raw strip.  The same bytes, taken
// as samples, must also come back unchanged through encoding and decoding.
void lzwPredictor(const uint8_t *data, size_t size) {
    if (size < 4)
        return;
    static constexpr int kBits[4] = {8, 16, 32, 64};
    PredictorImage im;
    const int kind = data[0] & 3;
    const bool odd = (data[0] & 0x80) != 0;
    im.bits = odd ? (data[3] ? data[3] : 1) : kBits[kind];
    im.format = kind >= 2 || odd ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
    im.predictor = kind >= 2 || odd ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL;
    im.spp = 1 + ((data[0] >> 2) & 3);
    im.swab = (data[0] & 0x10) != 0;
    const bool byRows = (data[0] & 0x20) != 0;
    im.planar = (data[0] & 0x40) ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG;
    im.width = uint32(data[1]) + 1;
    im.rows = uint32(data[2] & 15) + 1;
    data += 4;
    size -= 4;

    TIFF *tif = predictorHandle(im);
    if (tif == nullptr)
        return;
    const size_t rowSize = size_t(tif->tif_scanlinesize > 0 ? tif->tif_scanlinesize : 1);
    auto raw = attachRaw(tif, data, size);
    if ((*tif->tif_setupdecode)(tif) && (*tif->tif_predecode)(tif, 0))
        decodeStrip(tif, im.rows, rowSize, byRows);
    tif->tif_rawdata = nullptr;
    destroyTestHandle(tif);

    // Round trip of whole rows of the input taken as samples.
    const size_t n = std::min(size / rowSize, size_t(im.rows)) * rowSize;
    if (n == 0)
        return;
    std::unique_ptr<uint8_t[]> samples(new uint8_t[n]);
    memcpy(samples.get(), data, n);
    std::unique_ptr<uint8_t[]> encoded;
    size_t encodedSize = 0;
    if (!encodeStrip(im, samples.get(), n, encoded, encodedSize))
        return;
    tif = predictorHandle(im);
    if (tif == nullptr)
        return;
    auto again = attachRaw(tif, encoded.get(), encodedSize);
    std::unique_ptr<uint8_t[]> back(new uint8_t[n]);
    if ((*tif->tif_setupdecode)(tif) && (*tif->tif_predecode)(tif, 0) &&
        (*tif->tif_decodestrip)(tif, back.get(), tsize_t(n), 0) > 0) {
        (*tif->tif_postdecode)(tif, back.get(), tsize_t(n));
        if (memcmp(back.get(), data, n) != 0)
            abort(); // the predictor lost data
    } else {
        abort(); // the encoder's own output does not decode
    }
    tif->tif_rawdata = nullptr;
    destroyTestHandle(tif);
}

// The OrvLog decoders.  Byte 0: bit 0 OrvLog24 instead of OrvLog, bit 1
// LogLuv instead of LogL; byte 1: bits 0-1 the user data format, bit 2
// row-by-row decoding, bits 3-7 the rows (1 to 32); byte 2: the width
// (3 to 768 pixels).  The rest is the strip's raw data.
void fuzzLogLuv(const uint8_t *data, size_t size) {
    if (size < 3)
        return;
    const int scheme = (data[0] & 1) ? COMPRESSION_ORVLOG24 : COMPRESSION_ORVLOG;
    const bool luv = (data[0] & 2) != 0;
    const int datafmt = data[1] & 3;
    const bool byRows = (data[1] & 4) != 0;
    const uint32 rows = uint32(data[1] >> 3) + 1;
    const uint32 width = uint32(data[2]) * 3 + 3;
    data += 3;
    size -= 3;

    TIFF *tif = createTestHandle("fuzz.tif", 0);
    if (tif == nullptr)
        return;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, luv ? PHOTOMETRIC_LOGLUV : PHOTOMETRIC_LOGL);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, luv ? 3 : 1);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tif, kadrin::TIFFTAG_ORVLOGDATAFMT, datafmt);
    std::unique_ptr<uint8_t[]> raw(new uint8_t[size ? size : 1]);
    if (size)
        memcpy(raw.get(), data, size);
    tif->tif_rawdata = raw.get();
    tif->tif_rawdatasize = tsize_t(size);
    tif->tif_rawcp = raw.get();
    tif->tif_rawcc = tsize_t(size);
    tif->tif_flags &= ~TIFF_MYBUFFER;
    tif->tif_curstrip = 0;
    tif->tif_row = 0;

    const tsize_t rowSize = TIFFScanlineSize(tif);
    if (rowSize > 0 && (*tif->tif_setupdecode)(tif) && (*tif->tif_predecode)(tif, 0)) {
        if (byRows) {
            std::unique_ptr<uint8_t[]> row(new uint8_t[size_t(rowSize)]);
            for (uint32 r = 0; r < rows; r++, tif->tif_row++)
                if ((*tif->tif_decoderow)(tif, row.get(), rowSize, 0) <= 0)
                    break;
        } else {
            const size_t total = size_t(rowSize) * rows;
            std::unique_ptr<uint8_t[]> out(new uint8_t[total]);
            (*tif->tif_decodestrip)(tif, out.get(), tsize_t(total), 0);
        }
    }
    tif->tif_rawdata = nullptr;
    destroyTestHandle(tif);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static bool init = [] {
        TIFFSetErrorHandler(quiet);
        TIFFSetWarningHandler(quiet);
        return true;
    }();
    (void)init;
    constexpr int kTargets = 5;
    switch (data[0] % kTargets) {
    case 0:
        lzwPackBits(data + 1, size - 1);
        break;
    case 1:
        rowCodec(COMPRESSION_THUNDERSCAN, data + 1, size - 1);
        break;
    case 2:
        rowCodec(COMPRESSION_NEXT, data + 1, size - 1);
        break;
    case 3:
        lzwPredictor(data + 1, size - 1);
        break;
    case 4:
        fuzzLogLuv(data + 1, size - 1);
        break;
    }
    return 0;
}
