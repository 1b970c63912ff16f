// Feeds arbitrary bytes to the decoders through their method slots.  The
// first byte chooses the target (its value modulo the number of targets);
// each target reads its own parameters from the next bytes and takes the
// rest as a strip's raw data, held in a block of exactly its size:
//   0  LZW or PackBits (lzwPackBits)
//   1  ThunderScan     (rowCodec)
//   2  NeXT            (rowCodec)
//   3  LZW with the horizontal or floating-point predictor (predictorCodec)
//   4  OrvLog and OrvLog24 in every user data format (fuzzLogLuv)
// Inputs starting with "FAX" go to the fax decoders instead (fuzzFax), and
// those starting with "JPG" to the codec package's JPEG decoder and those
// starting with "ZIP" to its Deflate decoder with the predictor
// (predictorCodec), when the package is built in.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codecs/fax3.h"
#include "codecs/luv.h"
#include "core/handle.h"
#include "support/test_handle.h"
#ifdef KADRIN_FUZZ_CODECS
#include "kadrin/kadrinCodec.h"
#include "kadrincodecs/kadrincodecs.h"
#endif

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
    uint16 scheme = COMPRESSION_LZW;
};

TIFF *predictorHandle(const PredictorImage &im) {
    TIFF *tif = createTestHandle("fuzz.tif", 2);
    if (tif == nullptr)
        return nullptr;
    if (im.swab)
        tif->tif_flags |= TIFF_SWAB;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, im.scheme);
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

// LZW or Deflate with a predictor.  Byte 0: bits 0-1 the samples (8-bit
// and 16-bit with horizontal differencing, 32-bit and 64-bit floating
// point), bits 2-3 the samples per pixel less 1, bit 4 the file of the
// other byte order, bit 5 row by row, bit 6 separate planes, bit 7 an odd
// BitsPerSample (byte 3) with the floating-point predictor.  Byte 1: the
// width less 1; byte 2: the rows less 1 (at most 16).  The rest is the raw
// strip.  The same bytes, taken as samples, must also come back unchanged
// through encoding and decoding.
void predictorCodec(uint16 scheme, const uint8_t *data, size_t size) {
    if (size < 4)
        return;
    static constexpr int kBits[4] = {8, 16, 32, 64};
    PredictorImage im;
    im.scheme = scheme;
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
    std::unique_ptr<uint8_t[]> raw = attachRaw(tif, data, size);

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

// ---- CCITT fax.  Input: "FAX", a mode byte, a width byte, a rows byte,
// then the strip's raw data.  Mode bits 0-1 the scheme (RLE, RLE/W,
// Group 3, Group 4), bit 2 the 2-D option and bit 3 fill bits (Group 3),
// bit 4 row-by-row decoding, bit 5 fill order 2, bit 6 a large width
// (the width byte times 4096, 0 meaning 2^31), bit 7 a round trip
// instead: the raw data taken as rows of pixels, encoded, decoded and
// compared.  The width is otherwise 1 + 13 times the width byte; rows 1 to
// 256.  False when the input is not a fax input.
constexpr size_t kFaxMaxOutput = 8 << 20;

TIFF *faxHandle(int scheme, uint32 width, uint32 options, bool lsb) {
    TIFF *tif = createTestHandle("fuzz.tif", 0);
    if (tif == nullptr)
        return nullptr;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    if (options && scheme == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, options);
    if (lsb)
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    tif->tif_curstrip = 0;
    tif->tif_row = 0;
    return tif;
}

void faxRelease(TIFF *tif) {
    tif->tif_rawdata = nullptr;
    tif->tif_rawdatasize = 0;
    tif->tif_rawcp = nullptr;
    tif->tif_rawcc = 0;
    tif->tif_flags &= ~TIFF_MYBUFFER;
    destroyTestHandle(tif);
}

// Decodes rows of rowBytes into out, whose size is total: whole rows one
// call each, or one call for all, total possibly ending inside a row.
void faxDecodeInto(TIFF *tif, const uint8_t *raw, size_t rawSize, uint8_t *out, size_t total, size_t rowBytes,
                   bool byRows) {
    tif->tif_rawdata = const_cast<uint8_t *>(raw);
    tif->tif_rawdatasize = tsize_t(rawSize);
    tif->tif_rawcp = tif->tif_rawdata;
    tif->tif_rawcc = tsize_t(rawSize);
    tif->tif_flags &= ~TIFF_MYBUFFER;
    if (!(*tif->tif_setupdecode)(tif) || !(*tif->tif_predecode)(tif, 0) || total == 0)
        return;
    if (byRows) {
        for (size_t done = 0; done + rowBytes <= total; done += rowBytes, tif->tif_row++)
            if ((*tif->tif_decoderow)(tif, out + done, tsize_t(rowBytes), 0) <= 0)
                break;
    } else {
        (*tif->tif_decodestrip)(tif, out, tsize_t(total), 0);
    }
}

#ifdef KADRIN_FUZZ_CODECS
// After "JPG": byte 0 bits 0-1 the kind (grey, YCbCr as stored, YCbCr as
// RGB, RGB), bit 2 tiles, bit 3 row-by-row decoding, bit 4 a JPEGTables
// stream whose length is bytes 4-5 (big-endian) and which follows them;
// byte 1 the width less one, byte 2 the rows less one (at most 64), byte 3
// the YCbCr subsampling (bits 0-1 and 2-3: 1, 2 or 4 each).  The rest is
// the chunk.
bool fuzzJpeg(const uint8_t *data, size_t size) {
    if (size < 3 || memcmp(data, "JPG", 3) != 0)
        return false;
    data += 3, size -= 3;
    if (size < 6)
        return true;
    const int kind = data[0] & 3;
    const bool tiled = (data[0] & 4) != 0, byRows = (data[0] & 8) != 0, tables = (data[0] & 16) != 0;
    const uint32 width = uint32(data[1]) + 1, rows = uint32(data[2] & 63) + 1;
    const uint16 factors[4] = {1, 2, 4, 2};
    const uint16 h = factors[data[3] & 3], v = factors[(data[3] >> 2) & 3];
    size_t tablesLength = tables ? size_t(data[4]) << 8 | data[5] : 0;
    data += 6, size -= 6;
    if (tablesLength > size)
        return true;
    TIFF *tif = createTestHandle("fuzz.tif", 0);
    if (tif == nullptr)
        return true;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, kind == 0 ? 1 : 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, kind == 0 ? PHOTOMETRIC_MINISBLACK : kind == 3 ? PHOTOMETRIC_RGB
                                                                                        : PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, h, v);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, (width + 15) / 16 * 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, (rows + 15) / 16 * 16);
    }
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, kind == 2 ? JPEGCOLORMODE_RGB : JPEGCOLORMODE_RAW);
    if (tablesLength > 0)
        TIFFSetField(tif, TIFFTAG_JPEGTABLES, uint32(tablesLength), const_cast<uint8_t *>(data));
    tif->tif_scanlinesize = TIFFScanlineSize(tif);
    tif->tif_tilesize = TIFFTileSize(tif);
    auto raw = attachRaw(tif, data + tablesLength, size - tablesLength);
    const tsize_t total = tiled ? tif->tif_tilesize : TIFFVStripSize(tif, rows);
    if (total > 0 && (*tif->tif_setupdecode)(tif) && (*tif->tif_predecode)(tif, 0)) {
        if (byRows && !tiled) {
            decodeStrip(tif, rows, size_t(tif->tif_scanlinesize > 0 ? tif->tif_scanlinesize : 1), true);
        } else {
            std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(total)]);
            (*(tiled ? tif->tif_decodetile : tif->tif_decodestrip))(tif, out.get(), total, 0);
        }
    }
    tif->tif_rawdata = nullptr;
    destroyTestHandle(tif);
    return true;
}
#else
bool fuzzJpeg(const uint8_t *, size_t) { return false; }
#endif

bool fuzzFax(const uint8_t *data, size_t size) {
    if (size < 6 || memcmp(data, "FAX", 3) != 0)
        return false;
    static const int kSchemes[] = {COMPRESSION_CCITTRLE, COMPRESSION_CCITTRLEW, COMPRESSION_CCITTFAX3,
                                   COMPRESSION_CCITTFAX4};
    const uint8_t mode = data[3];
    const int scheme = kSchemes[mode & 3];
    const uint32 options = ((mode & 4) ? T4OPT_2DCODING : 0) | ((mode & 8) ? T4OPT_FILLBITS : 0);
    const bool byRows = (mode & 16) != 0, lsb = (mode & 32) != 0, roundTrip = (mode & 128) != 0;
    uint32 width = (mode & 64) ? (data[4] ? uint32(data[4]) << 12 : 0x80000000u) : 1 + 13u * data[4];
    size_t rows = size_t(data[5]) + 1;
    data += 6;
    size -= 6;
    const size_t rowBytes = (size_t(width) + 7) / 8;
    if (rows * rowBytes > kFaxMaxOutput)
        rows = kFaxMaxOutput / rowBytes; // 0 rows: setup only

    if (roundTrip) {
        // The data as rows (pad bits cleared), encoded then decoded.  The
        // raw buffer holds the worst case (a colour change at every pixel
        // costs up to 12 bits a pixel in horizontal mode), so it is never
        // flushed.
        rows = std::min(size, size_t(1) << 16) / rowBytes;
        if (rows == 0)
            return true;
        const size_t total = rows * rowBytes;
        std::unique_ptr<uint8_t[]> img(new uint8_t[total]);
        memcpy(img.get(), data, total);
        if (width % 8)
            for (size_t r = 0; r < rows; r++)
                img[r * rowBytes + rowBytes - 1] &= uint8_t(0xff << (8 - width % 8));
        TIFF *enc = faxHandle(scheme, width, options, false);
        if (enc == nullptr)
            return true;
        const size_t cap = rows * (rowBytes * 8 * 2 + 16) + 1024;
        std::unique_ptr<uint8_t[]> coded(new uint8_t[cap]);
        enc->tif_rawdata = coded.get();
        enc->tif_rawdatasize = tsize_t(cap);
        enc->tif_rawcp = coded.get();
        enc->tif_rawcc = 0;
        enc->tif_flags &= ~TIFF_MYBUFFER;
        bool ok = (*enc->tif_setupencode)(enc) && (*enc->tif_preencode)(enc, 0) &&
                  (*enc->tif_encodestrip)(enc, img.get(), tsize_t(total), 0) && (*enc->tif_postencode)(enc);
        if (size_t(enc->tif_rawcc) >= cap)
            abort(); // the worst case above is wrong
        if (ok) {
            TIFF *dec = faxHandle(scheme, width, options, false);
            if (dec != nullptr) {
                std::unique_ptr<uint8_t[]> out(new uint8_t[total]);
                memset(out.get(), 0, total);
                faxDecodeInto(dec, coded.get(), size_t(enc->tif_rawcc), out.get(), total, rowBytes, byRows);
                if (memcmp(out.get(), img.get(), total) != 0)
                    abort(); // a round trip that does not give back its rows
                faxRelease(dec);
            }
        }
        faxRelease(enc);
        return true;
    }

    TIFF *tif = faxHandle(scheme, width, options, lsb);
    if (tif == nullptr)
        return true;
    std::unique_ptr<uint8_t[]> raw(new uint8_t[size ? size : 1]);
    if (size)
        memcpy(raw.get(), data, size);
    // A strip read may end inside its last row.
    const size_t total = rows * rowBytes - (!byRows && rows > 1 ? 1 : 0);
    std::unique_ptr<uint8_t[]> out(new uint8_t[total ? total : 1]);
    faxDecodeInto(tif, raw.get(), size, out.get(), total, rowBytes, byRows);
    faxRelease(tif);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static bool init = [] {
        TIFFSetErrorHandler(quiet);
        TIFFSetWarningHandler(quiet);
#ifdef KADRIN_FUZZ_CODECS
        KadrinCodecs_Register();
#endif
        return true;
    }();
    (void)init;
    if (fuzzFax(data, size) || fuzzJpeg(data, size))
        return 0;
#ifdef KADRIN_FUZZ_CODECS
    if (size >= 3 && memcmp(data, "ZIP", 3) == 0) {
        predictorCodec(COMPRESSION_ADOBE_DEFLATE, data + 3, size - 3);
        return 0;
    }
#endif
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
        predictorCodec(COMPRESSION_LZW, data + 1, size - 1);
        break;
    case 4:
        fuzzLogLuv(data + 1, size - 1);
        break;
    }
    return 0;
}
