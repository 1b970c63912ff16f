// Feeds arbitrary bytes to the LZW and PackBits decoders through their
// method slots.  The first byte chooses: bit 0 the codec (LZW, PackBits),
// bit 1 whole-strip or row-by-row decoding, bits 2-7 the output size
// (0 to 63 rows of a row size taken from the second byte, at least 1).
// The rest is the strip's raw data, held in a block of exactly its size.
// A first byte of 0xFC to 0xFF selects the log-luminance decoders instead
// (see fuzzLogLuv).
#include <cstdint>
#include <cstring>
#include <memory>

#include "codecs/luv.h"
#include "core/handle.h"
#include "core/test_handle.h"

namespace {
void quiet(const char *, const char *, va_list) {}

// The OrvLog decoders.  Byte 0: bit 0 OrvLog24 instead of OrvLog, bit 1
// LogLuv instead of LogL; byte 1: bits 0-1 the user data format, bit 2
// row-by-row decoding, bits 3-7 the rows (1 to 32); byte 2: the width
// (3 to 768 pixels).  The rest is the strip's raw data.
int fuzzLogLuv(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    const int scheme = (data[0] & 1) ? COMPRESSION_ORVLOG24 : COMPRESSION_ORVLOG;
    const bool luv = (data[0] & 2) != 0;
    const int datafmt = data[1] & 3;
    const bool byRows = (data[1] & 4) != 0;
    const uint32 rows = uint32(data[1] >> 3) + 1;
    const uint32 width = uint32(data[2]) * 3 + 3;
    data += 3;
    size -= 3;

    TIFF *tif = _TIFFCreateTestHandle("fuzz.tif", 0);
    if (tif == nullptr)
        return 0;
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
    _TIFFDestroyTestHandle(tif);
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    static bool init = [] {
        TIFFSetErrorHandler(quiet);
        TIFFSetWarningHandler(quiet);
        return true;
    }();
    (void)init;
    if (data[0] >= 0xFC)
        return fuzzLogLuv(data, size);
    const bool lzw = (data[0] & 1) == 0;
    const bool byRows = (data[0] & 2) != 0;
    const size_t rows = data[0] >> 2;
    const size_t rowSize = size_t(data[1]) * 37 + 1;
    data += 2;
    size -= 2;

    TIFF *tif = _TIFFCreateTestHandle("fuzz.tif", 0);
    if (tif == nullptr)
        return 0;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_PACKBITS);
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

    if ((*tif->tif_setupdecode)(tif) && (*tif->tif_predecode)(tif, 0)) {
        const size_t total = rows * rowSize;
        if (byRows) {
            std::unique_ptr<uint8_t[]> row(new uint8_t[rowSize]);
            for (size_t r = 0; r < rows; r++, tif->tif_row++)
                if ((*tif->tif_decoderow)(tif, row.get(), tsize_t(rowSize), 0) <= 0)
                    break;
        } else if (total > 0) {
            std::unique_ptr<uint8_t[]> out(new uint8_t[total]);
            (*tif->tif_decodestrip)(tif, out.get(), tsize_t(total), 0);
        }
    }
    tif->tif_rawdata = nullptr;
    _TIFFDestroyTestHandle(tif);
    return 0;
}
