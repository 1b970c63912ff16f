// Feeds arbitrary bytes to the LZW and PackBits decoders through their
// method slots.  The first byte chooses: bit 0 the codec (LZW, PackBits),
// bit 1 whole-strip or row-by-row decoding, bits 2-7 the output size
// (0 to 63 rows of a row size taken from the second byte, at least 1).
// The rest is the strip's raw data, held in a block of exactly its size.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/handle.h"
#include "support/test_handle.h"

namespace {
void quiet(const char *, const char *, va_list) {}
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
    const bool lzw = (data[0] & 1) == 0;
    const bool byRows = (data[0] & 2) != 0;
    const size_t rows = data[0] >> 2;
    const size_t rowSize = size_t(data[1]) * 37 + 1;
    data += 2;
    size -= 2;

    TIFF *tif = createTestHandle("fuzz.tif", 0);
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
    destroyTestHandle(tif);
    return 0;
}
