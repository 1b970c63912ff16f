// Files written by tifffile (an independent writer; write_tifffile_fixtures.py)
// with Deflate and horizontal differencing of 32-bit integer samples, in
// both byte orders, strips and tiles: decoded here through a Deflate
// decoder registered at run time (zlib's inflate) that carries the
// library's predictor, as an outside codec would, they give back the
// writer's samples.
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "codecs/predict.h"
#include "interop/manifest.h"
#include "support/diag_capture.h"

namespace {

// The codec state begins with the predictor's, as the predictor requires.
struct InflateState {
    kadrin::PredictorState predict;
};
static_assert(offsetof(InflateState, predict) == 0);

// A whole strip or tile: the stream must fill the chunk exactly.
int inflateChunk(TIFF *tif, tidata_t buf, tsize_t size, tsample_t) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return 0;
    z.next_in = tif->tif_rawcp;
    z.avail_in = uInt(tif->tif_rawcc);
    z.next_out = buf;
    z.avail_out = uInt(size);
    const int r = inflate(&z, Z_FINISH);
    tif->tif_rawcp = z.next_in;
    tif->tif_rawcc = tsize_t(z.avail_in);
    inflateEnd(&z);
    return (r == Z_STREAM_END || r == Z_BUF_ERROR) && z.avail_out == 0 ? 1 : 0;
}

void inflateCleanup(TIFF *tif) {
    TIFFPredictorCleanup(tif);
    _TIFFFree(tif->tif_data);
    tif->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

int inflateInitCodec(TIFF *tif, int) {
    auto *sp = static_cast<InflateState *>(_TIFFAlloc(tsize_t(sizeof(InflateState))));
    if (sp == nullptr)
        return 0;
    memset(static_cast<void *>(sp), 0, sizeof *sp);
    tif->tif_data = reinterpret_cast<tidata_t>(sp);
    tif->tif_decodestrip = inflateChunk;
    tif->tif_decodetile = inflateChunk;
    tif->tif_cleanup = inflateCleanup;
    if (!TIFFPredictorInit(tif)) {
        _TIFFFree(sp);
        tif->tif_data = nullptr;
        _TIFFSetDefaultCompressionState(tif);
        return 0;
    }
    return 1;
}

std::string fixture(const std::string &name) { return std::string(KADRIN_TIFFFILE_FIXTURES) + "/" + name; }

std::vector<uint8_t> fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The whole image as 32-bit samples in the machine's order, strip by strip
// or tile by tile.
std::vector<uint32_t> readImage(TIFF *tif, uint32 width, uint32 length, uint32 spp) {
    std::vector<uint32_t> image(size_t(width) * length * spp);
    const size_t pixel = 4 * size_t(spp);
    if (TIFFIsTiled(tif)) {
        uint32 tw = 0, tl = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
        for (uint32 y = 0; y < length; y += tl)
            for (uint32 x = 0; x < width; x += tw) {
                EXPECT_EQ(TIFFReadTile(tif, tile.data(), x, y, 0, 0), tsize_t(tile.size())) << x << "," << y;
                for (uint32 r = 0; r < tl && y + r < length; r++)
                    memcpy(reinterpret_cast<uint8_t *>(image.data()) + ((y + r) * size_t(width) + x) * pixel,
                           tile.data() + r * tw * pixel, std::min(tw, width - x) * pixel);
            }
    } else {
        const size_t bytes = image.size() * 4;
        size_t at = 0;
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); s++) {
            tsize_t n = TIFFReadEncodedStrip(tif, s, reinterpret_cast<uint8_t *>(image.data()) + at, -1);
            EXPECT_GT(n, 0) << s;
            if (n <= 0 || at + size_t(n) > bytes)
                break;
            at += size_t(n);
        }
        EXPECT_EQ(at, bytes);
    }
    return image;
}

TEST(TifffileInterop, HorizontalDifferencingOf32BitSamples) {
    const auto records = kadrin::readManifest(fixture("manifest.txt"));
    ASSERT_EQ(records.size(), 8u);
    TIFFCodec *codec = TIFFRegisterCODEC(COMPRESSION_ADOBE_DEFLATE, "Inflate", inflateInitCodec);
    ASSERT_NE(codec, nullptr);
    for (const auto &r : records) {
        const std::string name = r.at("file");
        SCOPED_TRACE(name);
        DiagCapture diag;
        const uint32 width = uint32(std::stoul(r.at("width"))), length = uint32(std::stoul(r.at("length")));
        const uint32 spp = uint32(std::stoul(r.at("spp")));
        // The writer's samples, little-endian.
        const std::vector<uint8_t> le = fileBytes(fixture(name + ".samples"));
        ASSERT_EQ(le.size(), size_t(width) * length * spp * 4);
        std::vector<uint32_t> want(le.size() / 4);
        for (size_t i = 0; i < want.size(); i++)
            want[i] = uint32_t(le[4 * i]) | uint32_t(le[4 * i + 1]) << 8 | uint32_t(le[4 * i + 2]) << 16 |
                      uint32_t(le[4 * i + 3]) << 24;

        TIFF *tif = TIFFOpen(fixture(name).c_str(), "r");
        ASSERT_NE(tif, nullptr) << diag.listing();
        uint16 predictor = 0, bits = 0, format = 0;
        TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldWithDefault(tif, TIFFTAG_SAMPLEFORMAT, &format);
        EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
        EXPECT_EQ(bits, 32);
        EXPECT_EQ(format, r.at("signed") == "1" ? SAMPLEFORMAT_INT : SAMPLEFORMAT_UINT);
        EXPECT_TRUE(readImage(tif, width, length, spp) == want);
        TIFFClose(tif);
        EXPECT_TRUE(diag.errors.empty()) << diag.listing();
    }
    TIFFUnRegisterCODEC(codec);
}

} // namespace
