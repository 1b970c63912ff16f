// The LZW codec, driven through its method slots.
#include <algorithm>
#include <random>
#include <string>

#include "support/diag_capture.h"
#include "tests/codecs/codec_harness.h"
#include "tests/codecs/lzw_reference.h"
#include "tests/codecs/sample_bytes.h"

namespace {

using lzwref::kClear;
using lzwref::kEOI;

class LZWDiag : public DiagTest {};

Bytes str(const std::string &s) { return Bytes(s.begin(), s.end()); }

// An RGB gradient with a little noise: what photographs look like to LZW.
Bytes natural(size_t width, size_t rows, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b;
    for (size_t y = 0; y < rows; y++)
        for (size_t x = 0; x < width; x++)
            for (int c = 0; c < 3; c++)
                b.push_back(uint8_t((x * (c + 1) + y * 2) / 4 + rng() % 4));
    return b;
}
Bytes repetitive(size_t n) {
    Bytes b;
    while (b.size() < n)
        for (const char *p = "abcabcabd"; *p && b.size() < n; p++)
            b.push_back(uint8_t(*p));
    return b;
}

Bytes encodeWith(const Bytes &in, tsize_t bufSize = 1 << 22, bool *ok = nullptr) {
    CodecHandle h(COMPRESSION_LZW);
    return h.encode(in, bufSize, CodecHandle::Unit::Strip, 0, ok);
}

// Decodes a whole strip of n bytes on a fresh handle.
int decodeWith(const Bytes &raw, size_t n, Bytes &out) {
    CodecHandle h(COMPRESSION_LZW);
    if (h.begin(raw) != 1)
        return 0;
    return h.decode(out, n);
}

TEST(LZW, EncodesCodesOfNineBitsMostSignificantFirst) {
    const struct {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{0x41, 0x42, 0x41}, {0x80, 0x10, 0x48, 0x44, 0x18, 0x08}},
        {{}, {0x80, 0x80}}, // an empty strip is EOI alone
    };
    for (const auto &c : cases) {
        bool ok = false;
        EXPECT_EQ(encodeWith(c.in, 8192, &ok), c.out);
        EXPECT_TRUE(ok);
    }
    Bytes out;
    EXPECT_EQ(decodeWith({0x80, 0x10, 0x48, 0x44, 0x18, 0x08}, 3, out), 1);
    EXPECT_EQ(out, Bytes({0x41, 0x42, 0x41}));
}

// Below the second ratio check the encoder is plain LZW, so its bytes are
// those of the reference; the inputs assign codes 511, 1023 and 2047 and
// fill the table, so every width switch and the CLEAR of a full table are
// compared bit for bit.
TEST(LZW, EncoderWidensCodesWhereTheReferenceDoes) {
    const Bytes inputs[] = {randomBytes(19000, 1), natural(1000, 6, 2), repetitive(19999), Bytes(19999, 0)};
    for (const Bytes &in : inputs) {
        std::vector<lzwref::Code> codes = lzwref::encode(in);
        EXPECT_EQ(encodeWith(in), lzwref::pack(codes));
        CodecHandle rows(COMPRESSION_LZW);
        EXPECT_EQ(rows.encode(in, 1 << 22, CodecHandle::Unit::Rows, 700), lzwref::pack(codes));
    }
    std::vector<lzwref::Code> codes = lzwref::encode(randomBytes(19000, 1));
    int widest = 0, clears = 0;
    for (const lzwref::Code &c : codes) {
        widest = std::max(widest, c.width);
        clears += c.code == kClear;
    }
    EXPECT_EQ(widest, 12);
    EXPECT_GE(clears, 3);
}

TEST(LZW, DecodesReferenceStreamsOfBothStyles) {
    const Bytes inputs[] = {randomBytes(30000, 3), natural(2000, 8, 4), repetitive(50000), Bytes(70000, 9)};
    for (bool compat : {false, true}) {
        for (const Bytes &in : inputs) {
            DiagCapture diag;
            Bytes raw = lzwref::pack(lzwref::encode(in, compat), compat);
            Bytes out;
            EXPECT_EQ(decodeWith(raw, in.size(), out), 1) << compat;
            EXPECT_TRUE(out == in) << compat;
            EXPECT_TRUE(diag.errors.empty());
            EXPECT_EQ(diag.warnings.size(), compat ? 1u : 0u);
        }
    }
}

TEST(LZW, RoundTripsThroughFlushesOfSmallBuffers) {
    const Bytes inputs[] = {{}, {7}, str("AAAAAAAAAAAAAAAAAAAA"), randomBytes(100000, 5), natural(1500, 20, 6),
                            repetitive(300000), Bytes(1 << 20, 0)};
    for (const Bytes &in : inputs) {
        DiagCapture diag;
        Bytes whole = encodeWith(in);
        for (tsize_t size : {5, 6, 64, 1000}) {
            bool ok = false;
            EXPECT_TRUE(encodeWith(in, size, &ok) == whole) << size;
            EXPECT_TRUE(ok);
        }
        Bytes out;
        EXPECT_EQ(decodeWith(whole, in.size(), out), 1);
        EXPECT_TRUE(out == in) << in.size();
        EXPECT_TRUE(diag.errors.empty());
    }
}

TEST_F(LZWDiag, EncoderRefusesBuffersTooSmallForTwoCodes) {
    for (tsize_t size : {0, 1, 4}) {
        diag.clear();
        bool ok = true;
        encodeWith(str("ABC"), size, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(diag.onlyError(), "LZWEncode: Output buffer too small");
    }
}

// The table is cleared at the second ratio check when compression got
// worse: 10000 zeros give a high first ratio, short runs after them a
// lower one.
TEST(LZW, EncoderClearsWhenTheRatioStopsImproving) {
    Bytes in(10000, 0);
    std::mt19937 rng(8);
    while (in.size() < 26000)
        in.insert(in.end(), 30, uint8_t(1 + rng() % 255));
    Bytes raw = encodeWith(in);
    lzwref::Parsed p = lzwref::decode(raw);
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.out == in);
    ASSERT_EQ(p.clears.size(), 2u);
    EXPECT_EQ(p.clears[0], 0u);
    EXPECT_GE(p.clears[1], 19999u);
    EXPECT_LT(p.clears[1], 20000u + 30);
    Bytes out;
    EXPECT_EQ(decodeWith(raw, in.size(), out), 1);
    EXPECT_TRUE(out == in);
}

// Many inputs of every kind and size, up to 1 MB, some long enough for
// several full-table CLEARs and ratio resets, encoded whole and row by
// row through raw buffers from the smallest that holds two codes upward:
// the bytes are those of the plain encoder with ratio checks.  The strips
// are encoded one after another on one handle, each strip starting where
// the previous one left the table.
TEST(LZW, EncoderMatchesTheReferenceOnRandomInputs) {
    std::mt19937 rng(11);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    std::vector<Bytes> inputs;
    for (int i = 0; i < 40; i++) {
        const size_t sizes[] = {pick(4), pick(300), pick(5000), 9000 + pick(40000), 50000 + pick(200000),
                                (1u << 20) - pick(2)};
        const size_t n = sizes[i < 30 ? i % 5 : 5 - (i % 2)];
        Bytes b;
        switch (i % 5) {
        case 0: // random, from a small or the full alphabet
            b = randomBytes(n, unsigned(i));
            if (i % 2)
                for (uint8_t &x : b)
                    x %= 3;
            break;
        case 1: // runs of random lengths
            while (b.size() < n) {
                // Drawn one at a time: the order of arguments' evaluation
                // differs between compilers, and the inputs must not.
                const uint8_t value = uint8_t(rng());
                b.insert(b.end(), std::min<size_t>(1 + pick(i % 3 ? 40 : 3000), n - b.size()), value);
            }
            break;
        case 2: // natural-looking rows
            b = natural(97 + pick(900), n / 300 + 1, unsigned(i));
            b.resize(n);
            break;
        case 3: // repeated phrases with rare changes
            b = repetitive(n);
            for (size_t k = 0; k < n / 500; k++)
                b[pick(n)] = uint8_t(rng());
            break;
        default: // compressible stretches and noise, so the ratio goes up and down
            while (b.size() < n) {
                size_t len = std::min<size_t>(2000 + pick(30000), n - b.size());
                Bytes part = rng() % 2 ? Bytes(len, uint8_t(rng())) : randomBytes(len, unsigned(rng()));
                b.insert(b.end(), part.begin(), part.end());
            }
            break;
        }
        inputs.push_back(std::move(b));
    }
    CodecHandle strips(COMPRESSION_LZW), rows(COMPRESSION_LZW);
    // What the inputs exercise: ratio resets, CLEARs of a full table,
    // codes of every width, and flushes of the raw buffer.
    int ratioResets = 0, fullClears = 0, widest = 0, flushed = 0;
    for (size_t i = 0; i < inputs.size(); i++) {
        const Bytes &in = inputs[i];
        const std::vector<lzwref::Code> codes = lzwref::encode(in, false, true);
        const std::vector<lzwref::Code> plain = lzwref::encode(in);
        ratioResets += codes.size() != plain.size();
        for (size_t k = 1; k < plain.size(); k++)
            fullClears += plain[k].code == kClear;
        for (const lzwref::Code &c : codes)
            widest = std::max(widest, c.width);
        const Bytes want = lzwref::pack(codes);
        const tsize_t bufSizes[] = {5, 6, 7, 64, 1000, 1 << 22};
        const tsize_t bufSize = bufSizes[i % 6];
        flushed += want.size() > size_t(bufSize);
        bool ok = false;
        EXPECT_TRUE(strips.encode(in, bufSize, CodecHandle::Unit::Strip, 0, &ok) == want) << i << " " << in.size();
        EXPECT_TRUE(ok);
        const size_t rowSize = 1 + pick(i % 2 ? 7 : 5000);
        EXPECT_TRUE(rows.encode(in, bufSizes[(i + 3) % 6], CodecHandle::Unit::Rows, rowSize, &ok) == want)
            << i << " " << rowSize;
        EXPECT_TRUE(ok);
    }
    EXPECT_GE(ratioResets, 3);
    EXPECT_GE(fullClears, 3);
    EXPECT_EQ(widest, 12);
    EXPECT_GE(flushed, 10);
}

TEST(LZW, CodeDefinedByItselfIsThePreviousStringAndItsFirstByte) {
    Bytes out;
    ASSERT_EQ(decodeWith(lzwref::stream({kClear, 'A', 258, 259, kEOI}), 6, out), 1);
    EXPECT_EQ(out, str("AAAAAA"));
    // 259 is being defined by this code: "B" and its own first byte.
    ASSERT_EQ(decodeWith(lzwref::stream({kClear, 'A', 'B', 259, kEOI}), 4, out), 1);
    EXPECT_EQ(out, str("ABBB"));
}

TEST(LZW, StringsCrossingRowsContinueOnTheNextRow) {
    CodecHandle h(COMPRESSION_LZW);
    ASSERT_EQ(h.begin(lzwref::stream({kClear, 'A', 'B', 258, 258, kEOI})), 1);
    Bytes row;
    ASSERT_EQ(h.decode(row, 3, true), 1);
    EXPECT_EQ(row, str("ABA"));
    ASSERT_EQ(h.decode(row, 3, true), 1);
    EXPECT_EQ(row, str("BAB"));

    // Any row size gives the strip's bytes, even rows shorter than the
    // strings that cross them.
    const Bytes inputs[] = {repetitive(20000), Bytes(30000, 1), natural(500, 10, 7)};
    for (const Bytes &in : inputs) {
        Bytes raw = encodeWith(in);
        for (size_t rowSize : {1, 2, 3, 7, 100, 4096}) {
            Bytes out;
            ASSERT_EQ(h.begin(raw), 1);
            ASSERT_EQ(h.decodeRows(out, in.size(), rowSize), 1) << rowSize;
            EXPECT_TRUE(out == in) << rowSize;
        }
    }
}

// The raw bound: a strip cut to bound(n) bytes still gives its first n
// bytes, with no report, for streams that spend the most bits a byte
// (CLEAR before every code, a CLEAR at 12 bits, a CLEAR read as a byte)
// and for ordinary ones.
TEST(LZW, StripsCutToTheRawBoundStillGiveTheirBytes) {
    DiagCapture quiet; // the old-style warning of the whole decodes
    std::vector<int> clears;
    for (int i = 0; i < 3000; i++) {
        clears.push_back(kClear);
        clears.push_back(i % 3 ? 'A' : kClear);
    }
    std::vector<int> wide{kClear};
    for (int i = 0; i < 2100; i++)
        wide.push_back(i % 256);
    for (int i = 0; i < 50; i++) {
        wide.push_back(kClear);
        wide.push_back('B');
    }
    const struct {
        Bytes raw;
        size_t n;
    } streams[] = {
        {lzwref::stream(clears), 3000},
        {lzwref::stream(wide), 2150},
        {lzwref::stream(wide, true), 2150},
        {encodeWith(randomBytes(30000, 4)), 30000},
        {encodeWith(natural(1000, 10, 3)), 30000},
    };
    for (const auto &s : streams) {
        Bytes whole;
        ASSERT_EQ(decodeWith(s.raw, s.n, whole), 1);
        for (size_t n : {size_t(1), size_t(2), size_t(7), size_t(100), size_t(1999), s.n}) {
            DiagCapture diag;
            CodecHandle h(COMPRESSION_LZW);
            const uint64_t bound = (*h.tif->tif_rawbound)(h.tif, n);
            ASSERT_LT(bound, 3 * n + 3);
            Bytes cut(s.raw.begin(), s.raw.begin() + long(std::min<uint64_t>(bound, s.raw.size())));
            Bytes out;
            ASSERT_EQ(h.begin(cut), 1);
            ASSERT_EQ(h.decode(out, n), 1) << n;
            EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin())) << n;
            EXPECT_TRUE(diag.errors.empty() && diag.warnings.size() == size_t(s.raw[0] == 0)) << n;
        }
    }
    CodecHandle h(COMPRESSION_LZW);
    EXPECT_EQ((*h.tif->tif_rawbound)(h.tif, ~uint64_t(0) / 4), kNoRawBound);
}

// With a predictor the strip's bytes are accumulated after decoding,
// whether read whole or row by row, and a string crossing a row goes on
// in the next row before that row is accumulated.
TEST(LZW, PredictorAccumulatesDecodedRows) {
    CodecHandle h(COMPRESSION_LZW, 3);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL), 1);
    h.tif->tif_scanlinesize = TIFFScanlineSize(h.tif);
    const Bytes raw = lzwref::stream({kClear, 1, 258, 258, 2, kEOI}); // 1 1 1 1 1 2
    Bytes out;
    ASSERT_EQ(h.begin(raw), 1);
    ASSERT_EQ(h.decode(out, 6), 1);
    EXPECT_EQ(out, Bytes({1, 2, 3, 1, 2, 4}));
    ASSERT_EQ(h.begin(raw), 1);
    ASSERT_EQ(h.decodeRows(out, 6, 3), 1);
    EXPECT_EQ(out, Bytes({1, 2, 3, 1, 2, 4}));
}

TEST_F(LZWDiag, OldStyleDataIsDetectedOnceAndReadLeastSignificantBitFirst) {
    CodecHandle h(COMPRESSION_LZW);
    Bytes raw = lzwref::stream({kClear, 'A', 'B', 258, kEOI}, true);
    ASSERT_EQ(raw[0], 0);
    ASSERT_EQ(raw[1] & 1, 1);
    for (int strip = 0; strip < 2; strip++) {
        ASSERT_EQ(h.begin(raw), 1);
        Bytes out;
        EXPECT_EQ(h.decode(out, 4), 1);
        EXPECT_EQ(out, str("ABAB"));
    }
    EXPECT_EQ(diag.onlyWarning(), "Old-style LZW codes, convert file");
    EXPECT_EQ(diag.warnings[0].module, "codec.tif");
    EXPECT_TRUE(diag.errors.empty());
}

TEST_F(LZWDiag, StripWithoutEOIFailsOnlyWhenTheOutputIsShort) {
    Bytes raw = lzwref::stream({kClear, 'A', 'B'});
    Bytes out;
    EXPECT_EQ(decodeWith(raw, 2, out), 1);
    EXPECT_EQ(out, str("AB"));
    EXPECT_TRUE(diag.warnings.empty());
    EXPECT_EQ(decodeWith(raw, 3, out), 0);
    EXPECT_EQ(diag.onlyWarning(), "LZWDecode: Strip 0 not terminated with EOI code");
    EXPECT_EQ(diag.onlyError(), "LZWDecode: Not enough data at scanline 0 (short 1 bytes)");
}

struct CorruptCase {
    const char *what;
    std::vector<int> codes;
    bool compat;
    size_t outSize;
    int result;
    std::vector<std::string> errors;
};

TEST_F(LZWDiag, DamagedTablesAreReportedWithoutLeavingTheTable) {
    std::vector<int> noClear(1, kClear);
    noClear.insert(noClear.end(), 4900, 'A'); // fills every entry, never clears
    const CorruptCase cases[] = {
        {"first code is not CLEAR", {'A', kEOI}, false, 1, 0, {"LZWDecode: Corrupted LZW table at scanline 0"}},
        {"code of an undefined entry", {kClear, 'A', 300, kEOI}, false, 4, 0,
         {"LZWDecode: Wrong length of decoded string: data probably corrupted at scanline 0"}},
        {"old-style code of an undefined entry", {kClear, 'A', 300, kEOI}, true, 4, 0,
         {"LZWDecodeCompat: Wrong length of decoded string: data probably corrupted at scanline 0"}},
        {"table filled without CLEAR", noClear, false, 5000, 0, {"LZWDecode: Corrupted LZW table at scanline 0"}},
        // After CLEAR, code 300 stands for one byte but links entry 258 to
        // an empty prefix: its chain is longer than its length.
        {"chain longer than its string", {kClear, 300, 'A', 258, kEOI}, false, 3, 0,
         {"LZWDecode: Bogus encoding, loop in the code table; scanline 0",
          "LZWDecode: Not enough data at scanline 0 (short 1 bytes)"}},
        {"old-style chain longer than its string", {kClear, 300, 'A', 258, kEOI}, true, 3, 1, {}},
        // Entry 259 is linked to itself; a string cut by the end of the
        // output once walked that chain for ever.
        {"self-linked entry cut by the output end",
         {kClear, 'A', 'B', 'C', kClear, 'A', 259, 'B', 259, kEOI}, false, 8, 0,
         {"LZWDecode: Bogus encoding, loop in the code table; scanline 0",
          "LZWDecode: Not enough data at scanline 0 (short 1 bytes)"}},
        {"old-style self-linked entry cut by the output end",
         {kClear, 'A', 'B', 'C', kClear, 'A', 259, 'B', 259, kEOI}, true, 8, 0,
         {"LZWDecodeCompat: Not enough data at scanline 0 (short 1 bytes)"}},
    };
    for (const CorruptCase &c : cases) {
        diag.clear();
        Bytes raw = lzwref::stream(c.codes, c.compat);
        Bytes out;
        EXPECT_EQ(decodeWith(raw, c.outSize, out), c.result) << c.what;
        std::vector<std::string> errors;
        for (const Report &r : diag.errors) {
            errors.push_back(r.text);
            EXPECT_EQ(r.module, "codec.tif");
        }
        EXPECT_EQ(errors, c.errors) << c.what;
    }
}

TEST_F(LZWDiag, OldStyleChainLongerThanItsStringIsCutAtTheStringStart) {
    Bytes out;
    EXPECT_EQ(decodeWith(lzwref::stream({kClear, 300, 'A', 258, kEOI}, true), 3, out), 1);
    EXPECT_EQ(out, Bytes({300 & 0xff, 'A', 'A'}));
}

// Decodes raw rowSize bytes at a time, on the library and on the chain
// model, until total bytes or the first failure, and requires the same
// bytes (including the ones a damaged string leaves unwritten: every
// buffer starts out with different bytes), results, messages and raw
// position after every call.
void expectSameAsModel(const Bytes &raw, size_t rowSize, size_t total, std::mt19937 &rng, const char *what) {
    DiagCapture diag;
    CodecHandle h(COMPRESSION_LZW);
    ASSERT_EQ(h.begin(raw), 1);
    lzwref::ChainDecoder model;
    model.begin(raw);
    for (size_t done = 0; done < total; done += rowSize) {
        Bytes got = randomBytes(rowSize, unsigned(rng()));
        Bytes want = got;
        int r = h.decodeOver(got, true);
        int w = model.decode(want.data(), long(rowSize));
        ASSERT_EQ(r, w) << what << " at " << done;
        ASSERT_TRUE(got == want) << what << " at " << done;
        ASSERT_EQ(h.rawOffset(), model.rawPos()) << what;
        std::vector<std::string> errors, warnings;
        for (const Report &e : diag.errors)
            errors.push_back(e.text);
        for (const Report &e : diag.warnings)
            if (e.text != "Old-style LZW codes, convert file")
                warnings.push_back(e.text);
        ASSERT_EQ(errors, model.errors) << what;
        ASSERT_EQ(warnings, model.warnings) << what;
        if (r != 1)
            break;
    }
}

// Streams whose entries are refilled while later entries still lead
// through them: the strings these give must not be copied as if they
// were whole.
TEST(LZW, RefilledPrefixesDecodeAsTheChainModel) {
    const std::vector<int> cases[] = {
        // 260 is refilled shorter: the string of 259 ends before its start
        // and the code after it must not become a copy source.
        {kClear, 'a', 258, 259, 260, 'b', kClear, 'x', 261, 'y', 258, 'q', 259, 'r', 263, kEOI},
        // 260 is refilled with another first byte: 259's string no longer
        // starts with 259's first byte.
        {kClear, 'a', 'b', 'c', 'd', kClear, 'x', 260, 'y', 'p', 259, 261, kEOI},
        // The same, and then strings built on 259's: 262 stands in the
        // output as "ypyp" but its first byte says 'c', so 263, defined
        // when 262 is decoded, ends in 'c' and not in the 'y' written
        // after its prefix.  More codes follow, so that enough raw data
        // is left for every way of decoding.
        {kClear, 'a', 'b', 'c', 'd', kClear, 'x', 260, 'y', 'p', 259, 261, 262, 'q', 263, 264, 'r', 's', 't', 'u',
         'v', 'w', 'x', kEOI},
    };
    std::mt19937 rng(5);
    for (bool compat : {false, true})
        for (const std::vector<int> &codes : cases)
            for (size_t rowSize : {1, 2, 3, 5, 64})
                expectSameAsModel(lzwref::stream(codes, compat), rowSize, 64, rng, compat ? "old-style" : "regular");
}

// Whole strips decoded in one call into a larger buffer, with the raw data
// cut at many points: strings are written ahead of their end while there
// is room, and every byte past the last complete string must still be
// the caller's when decoding stops.
TEST(LZW, CutStripsLeaveTheRestOfTheBufferAsItWas) {
    std::mt19937 rng(9);
    const Bytes sources[] = {natural(2000, 4, 11), repetitive(24000)};
    for (bool compat : {false, true})
        for (const Bytes &src : sources) {
            const Bytes raw = lzwref::pack(lzwref::encode(src, compat), compat);
            for (size_t cut : {raw.size() / 7, raw.size() / 3, raw.size() / 2 + 1, raw.size() - 9, raw.size() - 1}) {
                Bytes part(raw.begin(), raw.begin() + long(cut));
                expectSameAsModel(part, src.size() + 100, src.size() + 100, rng, compat ? "old-style" : "regular");
            }
        }
}

TEST(LZW, DamagedStreamsDecodeAsTheChainModel) {
    std::mt19937 rng(20);
    const Bytes sources[] = {natural(300, 4, 1), repetitive(5000), randomBytes(3000, 2), Bytes(4000, 5)};
    for (int iter = 0; iter < 1500; iter++) {
        bool compat = iter % 3 == 2;
        Bytes raw;
        if (iter % 2 == 0) {
            // A real stream with a few bytes damaged and maybe cut short.
            const Bytes &src = sources[rng() % 4];
            raw = lzwref::pack(lzwref::encode(src, compat), compat);
            for (int k = 1 + rng() % 4; k > 0; k--)
                raw[rng() % raw.size()] ^= uint8_t(1 + rng() % 255);
            if (rng() % 3 == 0)
                raw.resize(rng() % raw.size());
        } else {
            // Codes chosen to hit stale, undefined and self-made entries.
            std::vector<int> codes{kClear};
            int free = 258;
            for (int k = 0, n = 20 + rng() % 3000; k < n; k++) {
                unsigned pick = rng() % 100;
                int code = pick < 3 ? kClear
                           : pick < 50 ? int(rng() % 256)
                           : pick < 90 ? 258 + int(rng() % (free - 256))
                                       : 258 + int(rng() % 3800);
                codes.push_back(code);
                free = code == kClear ? 258 : std::min(free + 1, 4095);
            }
            if (rng() % 2)
                codes.push_back(kEOI);
            raw = lzwref::stream(codes, compat);
        }
        // Both decide on old-style data from the first two bytes.
        size_t rowSize = std::vector<size_t>{1, 3, 16, 250, 100000}[rng() % 5];
        size_t total = std::min<size_t>(rowSize * (1 + rng() % 40), 20000);
        std::string what = "iteration " + std::to_string(iter);
        expectSameAsModel(raw, rowSize, total, rng, what.c_str());
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

} // namespace
