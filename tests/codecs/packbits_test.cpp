// The PackBits codec, driven through its method slots.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "support/diag_capture.h"
#include "tests/codecs/codec_harness.h"
#include "tests/codecs/sample_bytes.h"

namespace {

// Checks both directions of the codec against bytes written out by hand and against a small
// decoder that applies the record rules one byte at a time. The encoder tests compare exact
// output, first with room to spare and then through buffers so small that the output must leave in
// pieces. The decoder tests load raw bytes with begin, decode into an output of a chosen size, and
// then compare the bytes, the raw position and the reports. Random inputs come from generators
// with fixed seeds, so a failing iteration number names the same data on the next run.
Bytes str(const std::string &s) { return Bytes(s.begin(), s.end()); }
// Joins the parts in order, so an expected encoding can be written as header, data, header, data.
// The parts are copied, so temporaries may be passed.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Tests on this fixture share one diag for the whole test body, so loops that expect a single
// report clear it at the start of each pass.
class PackBitsDiag : public DiagTest {};

struct KnownEncoding {
    const char *what;
    Bytes in;
    Bytes out;
};

// A header byte n is read as signed: 0 to 127 means n + 1 literal bytes follow, -127 to -1 means
// the next byte is repeated 1 - n times. So 300 equal bytes become 128 + 128 + 44, and 44 copies
// need n = -43, which is 0xD5. A pair is folded into the literal before it only if the sum stays
// within 128: 126 + 2 fits and gives header 0x7F, 127 + 2 does not and the pair stays a run.
TEST(PackBits, KnownEncodings) {
    const KnownEncoding cases[] = {
        {"one byte", str("A"), {0x00, 'A'}},
        {"run of two", str("AA"), {0xFF, 'A'}},
        {"two-byte run between literals is folded", str("AAABGDDE"),
         {0xFE, 'A', 0x04, 'B', 'G', 'D', 'D', 'E'}},
        {"two-byte run ending the row stays a run", str("ABCC"), {0x01, 'A', 'B', 0xFF, 'C'}},
        {"longer run between literals", str("ABCCCD"), {0x01, 'A', 'B', 0xFE, 'C', 0x00, 'D'}},
        {"300 equal bytes", Bytes(300, 'z'), {0x81, 'z', 0x81, 'z', 0xD5, 'z'}},
        {"run of 129", Bytes(129, 'z'), {0x81, 'z', 0x00, 'z'}},
        {"run of 130", Bytes(130, 'z'), {0x81, 'z', 0xFF, 'z'}},
        {"129 different bytes", distinct(129),
         cat({{0x7F}, distinct(128), {0x00, 128}})},
        {"fold closes a literal of 126 at 128", cat({distinct(126, 1), str("XXY")}),
         cat({{0x7F}, distinct(126, 1), str("XX"), {0x00, 'Y'}})},
        {"no fold after a literal of 127", cat({distinct(127, 1), str("XXY")}),
         cat({{0x7E}, distinct(127, 1), {0xFF, 'X', 0x00, 'Y'}})},
        {"long run after a literal", cat({str("AB"), Bytes(140, 'Q'), str("C")}),
         {0x01, 'A', 'B', 0x81, 'Q', 0xF5, 'Q', 0x00, 'C'}},
    };
    for (const KnownEncoding &c : cases) {
        // The width equals the input's size, so the whole input is one row and no record is split
        // by a row end.
        CodecHandle h(COMPRESSION_PACKBITS, uint32(c.in.size()));
        // Starts at the opposite of the expected value, so the check below also proves that encode
        // set it.
        bool ok = false;
        EXPECT_EQ(h.encode(c.in, 8192, CodecHandle::Unit::Rows, c.in.size(), &ok), c.out) << c.what;
        EXPECT_TRUE(ok) << c.what;
    }
}

// A strip of 23 bytes at width 5 is encoded as four rows of 5 and a last one of 3, so its equal
// bytes give five runs and not one.
TEST(PackBits, StripsAreCutIntoRowsAndRoundTrip) {
    const struct {
        uint32 width;
        Bytes in;
    } cases[] = {
        {8, str("AAABGDDEAAABGDDE")},
        {5, Bytes(23, 'r')},
        {300, mixed(3000, 1)},
        {64, mixed(64 * 50 + 17, 2)}, // last piece shorter than a row
        {1, distinct(40)},
    };
    for (const auto &c : cases) {
        CodecHandle h(COMPRESSION_PACKBITS, c.width);
        bool ok = false;
        Bytes strip = h.encode(c.in, 1 << 20, CodecHandle::Unit::Strip, 0, &ok);
        ASSERT_TRUE(ok);
        // Row by row encoding gives the same bytes: no record crosses a row.
        CodecHandle r(COMPRESSION_PACKBITS, c.width);
        EXPECT_EQ(r.encode(c.in, 1 << 20, CodecHandle::Unit::Rows, c.width), strip) << c.width;

        Bytes out;
        ASSERT_EQ(h.begin(strip), 1);
        ASSERT_EQ(h.decode(out, c.in.size()), 1);
        EXPECT_EQ(out, c.in);
        // The first decode moved the raw position to the end of the strip, so the same bytes must
        // be loaded again before the row by row pass.
        ASSERT_EQ(h.begin(strip), 1);
        ASSERT_EQ(h.decodeRows(out, c.in.size(), c.width), 1);
        EXPECT_EQ(out, c.in);
        // Nothing may be left over: a decoder that filled the output but stopped before the last
        // record's end would pass the comparison above and fail here.
        EXPECT_EQ(h.tif->tif_rawcc, 0);
    }
}

TEST_F(PackBitsDiag, EncoderCarriesOpenRecordsAcrossFlushes) {
    // 133 bytes hold the longest record that may have to move (a literal of
    // 128 and a run after it) plus the room kept free.
    const tsize_t sizes[] = {133, 134, 140, 257, 1000};
    // The 256 different bytes encode to two full literals of 129 bytes, 258 in all, one more than
    // the 257 byte buffer. The 1000 equal bytes need only 8 runs, 16 bytes, and fit every size.
    // The last input takes 128 + 2 + 2 = 132 bytes, one less than the smallest buffer.
    const Bytes inputs[] = {mixed(5000, 7), distinct(256), Bytes(1000, 3), cat({distinct(127), str("XXY")})};
    for (const Bytes &in : inputs) {
        CodecHandle ref(COMPRESSION_PACKBITS, uint32(in.size()));
        // The reference buffer is far larger than any of these encodings, so its bytes are those
        // of an encoder that never has to flush midway.
        Bytes expect = ref.encode(in, 1 << 20, CodecHandle::Unit::Rows, in.size());
        for (tsize_t size : sizes) {
            CodecHandle h(COMPRESSION_PACKBITS, uint32(in.size()));
            bool ok = false;
            EXPECT_EQ(h.encode(in, size, CodecHandle::Unit::Rows, in.size(), &ok), expect) << size;
            EXPECT_TRUE(ok);
        }
    }
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(PackBitsDiag, EncoderRefusesBuffersTooSmallToProgress) {
    const tsize_t sizes[] = {0, 1, 2, 3, 20};
    for (tsize_t size : sizes) {
        diag.clear();
        CodecHandle h(COMPRESSION_PACKBITS, 300);
        bool ok = true;
        // Different bytes build up a literal of 128, which needs 129 bytes with its header, so
        // even the size of 20 cannot hold the open record.
        h.encode(distinct(300), size, CodecHandle::Unit::Rows, 300, &ok);
        EXPECT_FALSE(ok) << size;
        EXPECT_EQ(diag.onlyError(), "PackBitsEncode: Output buffer too small") << size;
    }
}

TEST_F(PackBitsDiag, RowsOfNoSizeFailInsteadOfLooping) {
    // Width 0 makes the row size 0. Cutting a strip into such rows would never use up its input,
    // so the call has to fail.
    CodecHandle h(COMPRESSION_PACKBITS, 0);
    bool ok = true;
    h.encode(distinct(10), 8192, CodecHandle::Unit::Strip, 0, &ok);
    EXPECT_FALSE(ok);
    // Stops the test before back() is called on an empty vector. Only the last report is compared,
    // so others may come before it.
    ASSERT_FALSE(diag.errors.empty());
    EXPECT_EQ(diag.errors.back().text, "PackBitsEncodeRows: Invalid row size 0");
}

// rawLeft is checked twice, against the count of remaining raw bytes and, subtracted from the raw
// size, against the offset, so the two cannot drift apart.
struct HostileCase {
    const char *what;
    Bytes raw;
    size_t outSize;
    int result;
    Bytes out;             // expected output (0xEE = untouched)
    size_t rawLeft;        // raw bytes left after the call
    const char *warning;   // or nullptr
    const char *error;     // or nullptr
};

TEST_F(PackBitsDiag, DecoderStaysInsideBothBuffers) {
    // Header 0xF7 is -9, so 10 copies: 4 are stored, 6 dropped, and no raw byte is left because a
    // run has just one. Header 0x09 announces 10 literals: 4 are stored and the other 6 stay
    // unread, which puts the offset at 5 of 11. Surplus output is a warning with result 1, missing
    // input an error with result 0.
    const HostileCase cases[] = {
        {"no-op header then a literal", {0x80, 0x00, 'X'}, 1, 1, str("X"), 0, nullptr, nullptr},
        {"run longer than the output", {0xF7, 'Z'}, 4, 1, str("ZZZZ"), 0,
         "PackBitsDecode: discarding 6 bytes to avoid buffer overrun", nullptr},
        {"literal longer than the output keeps its tail", {0x09, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, 4, 1,
         str("0123"), 6, "PackBitsDecode: discarding 6 bytes to avoid buffer overrun", nullptr},
        {"literal running past the raw data", {0x05, 'a', 'b', 'c'}, 6, 0, {'a', 'b', 'c', 0xEE, 0xEE, 0xEE}, 0,
         nullptr, "PackBitsDecode: Not enough data for scanline 0"},
        {"run header without its byte", {0x00, 'q', 0xFD}, 5, 0, {'q', 0xEE, 0xEE, 0xEE, 0xEE}, 0, nullptr,
         "PackBitsDecode: Not enough data for scanline 0"},
        {"no raw data", {}, 3, 0, {0xEE, 0xEE, 0xEE}, 0, nullptr, "PackBitsDecode: Not enough data for scanline 0"},
        {"only no-ops", {0x80, 0x80}, 2, 0, {0xEE, 0xEE}, 0, nullptr,
         "PackBitsDecode: Not enough data for scanline 0"},
    };
    for (const HostileCase &c : cases) {
        diag.clear();
        CodecHandle h(COMPRESSION_PACKBITS);
        ASSERT_EQ(h.begin(c.raw), 1);
        Bytes out;
        EXPECT_EQ(h.decode(out, c.outSize), c.result) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(size_t(h.tif->tif_rawcc), c.rawLeft) << c.what;
        EXPECT_EQ(h.rawOffset(), c.raw.size() - c.rawLeft) << c.what;
        if (c.warning) {
            EXPECT_EQ(diag.onlyWarning(), c.warning) << c.what;
            EXPECT_EQ(diag.warnings[0].module, "codec.tif");
        } else {
            EXPECT_TRUE(diag.warnings.empty()) << c.what;
        }
        if (c.error) {
            EXPECT_EQ(diag.onlyError(), c.error) << c.what;
            EXPECT_EQ(diag.errors[0].module, "codec.tif");
        } else {
            EXPECT_TRUE(diag.errors.empty()) << c.what;
        }
    }
}

TEST(PackBits, RandomRecordsNeverLeaveTheBuffers) {
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; i++) {
        Bytes raw(rng() % 64);
        for (uint8_t &b : raw)
            b = uint8_t(rng());
        DiagCapture quiet;
        CodecHandle h(COMPRESSION_PACKBITS);
        ASSERT_EQ(h.begin(raw), 1);
        Bytes out;
        // May be 0, and may be more than the raw bytes can fill, so both results occur.
        size_t size = rng() % 300;
        int r = h.decode(out, size);
        EXPECT_LE(h.rawOffset(), raw.size());
        EXPECT_EQ(size_t(h.tif->tif_rawcc), raw.size() - h.rawOffset());
        // Warnings about discarded bytes are allowed here; only errors are tied to the result.
        EXPECT_EQ(r == 1, quiet.errors.empty());
    }
}

// The record rules one byte at a time: the decoded bytes (at most occ),
// and the raw bytes consumed.
std::pair<Bytes, size_t> referenceDecode(const Bytes &raw, size_t occ) {
    Bytes out;
    size_t at = 0;
    // Both limits are tested before each header, so a no-op after the last wanted byte stays
    // unread, and an output of 0 bytes reads nothing.
    while (at < raw.size() && out.size() < occ) {
        const int n = static_cast<signed char>(raw[at++]);
        if (n >= 0) {
            // A literal cut by the output leaves its tail unread. The outer loop then ends too, so
            // that tail is never taken for a header.
            for (int i = 0; i <= n && at < raw.size() && out.size() < occ; i++)
                out.push_back(raw[at++]);
        } else if (n != -128 && at < raw.size()) {
            // The run's byte is consumed before the copies are counted, so it is used up even when
            // some copies do not fit. A run header at the very end of the data is consumed and
            // gives nothing.
            const uint8_t b = raw[at++];
            for (int i = 0; i < 1 - n && out.size() < occ; i++)
                out.push_back(b);
        }
    }
    return {out, at};
}

// Decodes `raw` into an output of `occ` bytes and checks it against the
// record rules: the bytes, the untouched tail, the result, the raw position,
// and an error exactly when the output is not filled.
void expectDecodesByTheRules(const Bytes &raw, size_t occ, const std::string &label) {
    const auto [want, used] = referenceDecode(raw, occ);
    DiagCapture quiet;
    CodecHandle h(COMPRESSION_PACKBITS);
    ASSERT_EQ(h.begin(raw), 1) << label;
    Bytes out;
    const int result = h.decode(out, occ);
    Bytes expected = want;
    // want never exceeds occ, so this only appends: every byte the record rules do not produce
    // must still hold the fill value.
    expected.resize(occ, 0xEE);
    // A fatal failure returns from this helper only; the caller's loop goes on with its next
    // stream.
    ASSERT_EQ(out, expected) << label;
    EXPECT_EQ(result, want.size() == occ ? 1 : 0) << label;
    EXPECT_EQ(h.rawOffset(), used) << label;
    EXPECT_EQ(quiet.errors.empty(), result == 1) << label;
}

// Long streams of every kind of record (literals and runs of every length,
// no-ops), decoded into outputs that end anywhere, some mid-record: the
// bytes, the raw position and the untouched tail all match the rules.
TEST(PackBits, LongRandomStreamsMatchTheRecordRules) {
    std::mt19937 rng(12);
    for (int i = 0; i < 300; i++) {
        Bytes raw;
        const size_t records = 1 + rng() % 200;
        for (size_t r = 0; r < records; r++) {
            const unsigned kind = rng() % 8;
            // Kind 0 gives literals of any length, kinds 1 to 3 literals of 125 to 128 bytes,
            // kinds 4 to 6 a run of up to 128 or, for 0, a literal of one byte, and kind 7 a
            // no-op.
            const int n = kind < 4 ? 127 - int(rng() % (kind == 0 ? 128 : 4)) : kind < 7 ? -int(rng() % 128) : -128;
            raw.push_back(uint8_t(n));
            // The bytes that must follow the header: n + 1 for a literal, one for a run, none for
            // a no-op.
            const size_t data = n >= 0 ? size_t(n) + 1 : n != -128 ? 1 : 0;
            for (size_t k = 0; k < data; k++)
                raw.push_back(uint8_t(rng()));
        }
        if (rng() % 4 == 0)
            raw.resize(raw.size() - rng() % std::min<size_t>(raw.size(), 200));
        const size_t whole = referenceDecode(raw, SIZE_MAX).first.size();
        // A third of the outputs match the stream's length exactly. The others range from 0 to 299
        // bytes past it, so some end inside a record and some cannot be filled.
        const size_t occ = rng() % 3 == 0 ? whole : rng() % (whole + 300);
        expectDecodesByTheRules(raw, occ, "stream " + std::to_string(i));
    }
}

// Streams of mostly 128-byte literals (what the encoder writes for a
// photograph) with other records between them, decoded with the raw data
// and the output ending on, just before and just after record boundaries
// near the end: the bytes, the raw position and the result match the rules.
TEST(PackBits, LongestLiteralsEndAnywhere) {
    std::mt19937 rng(13);
    for (int i = 0; i < 40; i++) {
        Bytes raw;
        for (int r = 0; r < 24; r++) {
            const unsigned kind = rng() % 6;
            const int n = kind < 4 ? 127 : kind == 4 ? int(rng() % 127) : -int(1 + rng() % 127);
            raw.push_back(uint8_t(n));
            for (size_t k = 0; k < (n >= 0 ? size_t(n) + 1 : 1); k++)
                raw.push_back(uint8_t(rng()));
        }
        const size_t whole = referenceDecode(raw, SIZE_MAX).first.size();
        // A full literal takes 129 raw bytes. If one ends the stream, cutting 128 leaves its
        // header alone, 129 removes it whole and 130 also takes a byte of the record before.
        for (size_t cut : {size_t(0), size_t(1), size_t(128), size_t(129), size_t(130), size_t(260)}) {
            const Bytes in(raw.begin(), raw.end() - ptrdiff_t(cut));
            for (size_t shortBy : {size_t(0), size_t(1), size_t(127), size_t(128), size_t(129), size_t(257)}) {
                // The sizes are unsigned, so a larger shortBy would wrap to a huge output size.
                if (shortBy > whole)
                    continue;
                // Measured on the uncut stream, so a cut input can be asked for more than it holds
                // and must then fail. With a full literal last, cut 129 and short 128 end on the
                // same boundary and succeed.
                const size_t occ = whole - shortBy;
                expectDecodesByTheRules(
                    in, occ, "stream " + std::to_string(i) + " cut " + std::to_string(cut) + " short " + std::to_string(shortBy));
            }
        }
    }
}

} // namespace
