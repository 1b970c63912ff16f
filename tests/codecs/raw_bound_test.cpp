// The raw bounds of the row codecs whose codes may yield nothing, at
// decoded sizes where rows times the bytes of a row pass 64 bits.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "codecs/luv.h"
#include "support/diag_capture.h"
#include "tests/codecs/codec_harness.h"

namespace {

// Sizes picked so that the product, cut to 64 bits, is a few bytes: a
// bound that small would cut a strip of any real length.  Past 64 bits
// there is no bound.
TEST(RawBound, ProductsPast64BitsAreNoBound) {
    DiagCapture diag;
    const struct {
        const char *name;
        std::function<std::unique_ptr<CodecHandle>()> make;
        uint64_t decoded;
    } cases[] = {
        // A row of 8 pixels: 1 byte, at most 8 + 8 raw bytes.
        {"CCITTRLE", [] {
             auto h = std::make_unique<PackedCodecHandle>(COMPRESSION_CCITTRLE, 8, 1);
             EXPECT_EQ((*h->tif->tif_setupdecode)(h->tif), 1);
             return std::unique_ptr<CodecHandle>(std::move(h));
         },
         (uint64_t(1) << 60) + 1},
        // 8-bit LogL values, two planes of at most two bytes each.
        {"OrvLog LogL", [] {
             auto h = std::make_unique<CodecHandle>(COMPRESSION_ORVLOG, 4);
             EXPECT_EQ(TIFFSetField(h->tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGL), 1);
             EXPECT_EQ(TIFFSetField(h->tif, TIFFTAG_BITSPERSAMPLE, 16), 1);
             EXPECT_EQ(TIFFSetField(h->tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT), 1);
             EXPECT_EQ(TIFFSetField(h->tif, kadrin::TIFFTAG_ORVLOGDATAFMT, kadrin::LOGDATAFMT_8BIT), 1);
             return h;
         },
         (uint64_t(1) << 62) + 1},
        // Rows of 1 byte, 2 pixels: at most 2 raw bytes.
        {"ThunderScan", [] { return std::unique_ptr<CodecHandle>(std::make_unique<PackedCodecHandle>(COMPRESSION_THUNDERSCAN, 2, 4)); },
         (uint64_t(1) << 63) + 1},
        // Rows of 1 byte, 4 pixels: at most 1 + 5 raw bytes.
        {"NeXT", [] { return std::unique_ptr<CodecHandle>(std::make_unique<PackedCodecHandle>(COMPRESSION_NEXT, 4, 2)); },
         ~uint64_t(0) / 6 + 1},
    };
    for (const auto &c : cases) {
        auto h = c.make();
        EXPECT_EQ((*h->tif->tif_rawbound)(h->tif, c.decoded), kNoRawBound) << c.name;
    }
    EXPECT_TRUE(diag.errors.empty()) << diag.listing();
}

} // namespace
