// The None codec, driven through its method slots.
#include "support/diag_capture.h"
#include "tests/codecs/codec_harness.h"
#include "tests/codecs/sample_bytes.h"

namespace {

class NoneCodecDiag : public DiagTest {};

TEST_F(NoneCodecDiag, DecodesRowsUntilTheDataRunsOut) {
    CodecHandle h(COMPRESSION_NONE);
    Bytes raw = distinct(250);
    ASSERT_EQ(h.begin(raw), 1);
    Bytes row;
    ASSERT_EQ(h.decode(row, 100, true), 1);
    EXPECT_EQ(row, Bytes(raw.begin(), raw.begin() + 100));
    // decode() leaves tif_row alone, so the test advances it by hand; the value set before the
    // failing call is the number the report quotes.
    h.tif->tif_row = 1;
    ASSERT_EQ(h.decode(row, 100, true), 1);
    EXPECT_EQ(row, Bytes(raw.begin() + 100, raw.begin() + 200));
    h.tif->tif_row = 2;
    // Two rows have used 200 of the 250 bytes, and the 50 left cannot fill a row of 100.
    EXPECT_EQ(h.decode(row, 100, true), 0);
    EXPECT_EQ(diag.onlyError(), "DumpModeDecode: Not enough data for scanline 2");
    EXPECT_EQ(diag.errors[0].module, "codec.tif");
}

TEST_F(NoneCodecDiag, SeeksForwardAndStopsAtTheEndOfTheData) {
    CodecHandle h(COMPRESSION_NONE, 10);
    // The seek counts in rows of this size, so 5 rows forward lands on byte 50.
    h.tif->tif_scanlinesize = 10;
    Bytes raw = distinct(100);
    ASSERT_EQ(h.begin(raw), 1);
    EXPECT_EQ((*h.tif->tif_seek)(h.tif, 5), 1);
    Bytes row;
    ASSERT_EQ(h.decode(row, 10, true), 1);
    EXPECT_EQ(row, Bytes(raw.begin() + 50, raw.begin() + 60));

    // A seek past the end leaves the position at the end; the next row
    // reports the shortage.
    EXPECT_EQ((*h.tif->tif_seek)(h.tif, 0xffffffffu), 1);
    EXPECT_EQ(h.rawOffset(), 100u);
    EXPECT_EQ(h.tif->tif_rawcc, 0);
    h.tif->tif_row = 7;
    EXPECT_EQ(h.decode(row, 10, true), 0);
    EXPECT_EQ(diag.onlyError(), "DumpModeDecode: Not enough data for scanline 7");
}

TEST_F(NoneCodecDiag, EncodesThroughFlushesOfASmallBuffer) {
    const tsize_t sizes[] = {1, 7, 100, 1000};
    Bytes in = mixed(777, 3);
    for (tsize_t size : sizes) {
        CodecHandle h(COMPRESSION_NONE);
        bool ok = false;
        EXPECT_EQ(h.encode(in, size, CodecHandle::Unit::Strip, 0, &ok), in) << size;
        EXPECT_TRUE(ok);
        // A full buffer is flushed at once and the remainder stays for produced() to append: size
        // 7 gives exactly 111 flushes, size 100 gives 7 with 77 bytes left, size 1000 gives none.
        EXPECT_EQ(h.flushes, int(in.size() / size)) << size;
    }
    EXPECT_TRUE(diag.errors.empty());

    CodecHandle h(COMPRESSION_NONE);
    // Starts true so that the false expected below can only come from encode().
    bool ok = true;
    h.encode(in, 0, CodecHandle::Unit::Strip, 0, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(diag.onlyError(), "DumpModeEncode: No space in output buffer");
}

TEST(NoneCodec, RawBufferThatIsTheCallersDataIsNotCopied) {
    CodecHandle h(COMPRESSION_NONE);
    Bytes raw = distinct(16);
    ASSERT_EQ(h.begin(raw), 1);
    unsigned char *start = h.tif->tif_rawcp;
    // The slot is called directly because decode() would supply its own block, and here output and
    // input must be the same address.
    EXPECT_EQ((*h.tif->tif_decodestrip)(h.tif, start, 16, 0), 1);
    EXPECT_EQ(h.tif->tif_rawcc, 0);
    EXPECT_EQ(Bytes(start, start + 16), raw);
}

} // namespace
