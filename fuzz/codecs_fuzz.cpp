// Feeds arbitrary bytes to the LZW and PackBits decoders through their
// method slots.  The first byte chooses: bit 0 the codec (LZW, PackBits),
// bit 1 whole-strip or row-by-row decoding, bits 2-7 the output size
// (0 to 63 rows of a row size taken from the second byte, at least 1).
// The rest is the strip's raw data, held in a block of exactly its size.
// Inputs starting with "FAX" go to the fax decoders instead (fuzzFax).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codecs/fax3.h"
#include "core/handle.h"
#include "core/test_handle.h"

namespace {
void quiet(const char *, const char *, va_list) {}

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
    TIFF *tif = _TIFFCreateTestHandle("fuzz.tif", 0);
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
    _TIFFDestroyTestHandle(tif);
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
    if (size < 2)
        return 0;
    static bool init = [] {
        TIFFSetErrorHandler(quiet);
        TIFFSetWarningHandler(quiet);
        return true;
    }();
    (void)init;
    if (fuzzFax(data, size))
        return 0;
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
