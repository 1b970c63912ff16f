// The OrvLog and OrvLog24 codecs driven through their method slots:
// run-length coding, every user data format in both directions, the
// pseudo-tags, setup refusals and malformed rows.
#include <cstdio>
#include <cstring>

#include "codecs/luv.h"
#include "support/diag_capture.h"
#include "tests/codecs/codec_harness.h"
#include "tests/codecs/luv_builder.h"

using namespace kadrin;

namespace {

using Words = std::vector<uint32_t>;

// A handle for one row (or strip) of `width` pixels of a LogL or LogLuv
// image; datafmt < 0 leaves the format to the codec's guess from the
// 16-bit signed samples of a file.
class LuvHandle : public CodecHandle {
  public:
    // One strip covers the whole image, since the image length and rows per strip are both `rows`.
    // The pseudo-tag is set last because setting it rewrites the sample count, bit depth and
    // sample format. Set earlier, its layout would be overwritten by the 16-bit signed samples.
    LuvHandle(int scheme, uint16 photometric, uint32 width, int datafmt, uint32 rows = 1)
        : CodecHandle(scheme, width) {
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric), 1);
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), 1);
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, photometric == PHOTOMETRIC_LOGL ? 1 : 3), 1);
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16), 1);
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT), 1);
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows), 1);
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows), 1);
        if (datafmt >= 0) {
            EXPECT_EQ(TIFFSetField(tif, TIFFTAG_ORVLOGDATAFMT, datafmt), 1);
        }
    }
    // Gives tests the codec's private state, so they can check its dither method and buffer
    // length.
    LogLuvCodecState *state() { return logLuvState(tif); }
};

// Bytes per pixel as the caller sees them, indexed by format: 0 float, 1 16-bit, 2 raw, 3 8-bit.
// LogL has no raw form, so its entry is 0 and the loops over formats skip it.
constexpr size_t kLogLPixel[] = {4, 2, 0, 1};
constexpr size_t kLogLuvPixel[] = {12, 6, 4, 3};

template <typename T> Bytes bytesOf(const std::vector<T> &v) {
    Bytes b(v.size() * sizeof(T));
    // An empty vector may hand out a null pointer, which memcpy must not be given even for a
    // length of zero.
    if (!b.empty())
        memcpy(b.data(), v.data(), b.size());
    return b;
}
// The inverse of bytesOf. The division drops trailing bytes that do not fill a whole value.
// Copying instead of casting the pointer avoids any alignment or aliasing trouble.
template <typename T> std::vector<T> valuesOf(const Bytes &b) {
    std::vector<T> v(b.size() / sizeof(T));
    if (!v.empty())
        memcpy(v.data(), b.data(), v.size() * sizeof(T));
    return v;
}

// What the caller should see for encoded words in each format, from the
// scalar conversions and the definitions of the 16-bit triples.
Bytes expectedLogL(const Words &w, int fmt) {
    Bytes out;
    for (uint32_t p : w) {
        double Y = LogL16ToY(int(p));
        if (fmt == LOGDATAFMT_FLOAT) {
            float y = float(Y);
            out.insert(out.end(), reinterpret_cast<uint8_t *>(&y), reinterpret_cast<uint8_t *>(&y) + 4);
        } else if (fmt == LOGDATAFMT_16BIT) {
            // The narrowing keeps the low 16 bits, so a word with bit 15 set comes out as a
            // negative sample.
            int16_t v = int16_t(p);
            out.insert(out.end(), reinterpret_cast<uint8_t *>(&v), reinterpret_cast<uint8_t *>(&v) + 2);
        } else {
            // Gamma of 2 with both ends clamped: Y = 0.25 gives 256 * 0.5 = 128. Y = 1 would give
            // 256, which does not fit a byte, hence the separate case for 255.
            out.push_back(Y <= 0 ? 0 : Y >= 1 ? 255 : uint8_t(256 * std::sqrt(Y)));
        }
    }
    return out;
}

// Builds the caller's bytes pixel by pixel. `packed` selects how the word is laid out: 10 bits of
// luminance over a 14-bit chroma index, or 16 bits of luminance over two 8-bit chroma codes.
Bytes expectedLogLuv(const Words &w, int fmt, bool packed) {
    Bytes out;
    for (uint32_t p : w) {
        float xyz[3];
        if (packed)
            LogLuv24ToXYZ(p, xyz);
        else
            LogLuv32ToXYZ(p, xyz);
        if (fmt == LOGDATAFMT_FLOAT) {
            out.insert(out.end(), reinterpret_cast<uint8_t *>(xyz), reinterpret_cast<uint8_t *>(xyz) + 12);
        } else if (fmt == LOGDATAFMT_RAW) {
            out.insert(out.end(), reinterpret_cast<uint8_t *>(&p), reinterpret_cast<uint8_t *>(&p) + 4);
        } else if (fmt == LOGDATAFMT_8BIT) {
            uint8_t rgb[3];
            XYZToRGB24(xyz, rgb);
            out.insert(out.end(), rgb, rgb + 3);
        } else {
            int16_t luv[3];
            double u, v;
            if (packed) {
                // Some of the 14-bit indexes name no chroma cell. Those pixels take the neutral
                // chroma, so u and v are set on either path.
                if (uvDecode(&u, &v, int(p & 0x3fff)) < 0) {
                    u = U_NEUTRAL;
                    v = V_NEUTRAL;
                }
                // Puts the 10-bit luminance on the 16-bit scale: 768 becomes 768 * 4 + 13314 =
                // 16386, the value Packed16BitTriplesRoundTrip expects.
                luv[0] = int16_t((p >> 14 & 0x3ff) * 4 + 13314);
            } else {
                // Half a step is added to land in the middle of the chroma cell: code 102 gives
                // 102.5 / 410 = 0.25, which is 8192 in the triple.
                u = ((p >> 8 & 0xff) + 0.5) / 410;
                v = ((p & 0xff) + 0.5) / 410;
                // The top half of the word carries over unchanged, sign bit included.
                luv[0] = int16_t(p >> 16);
            }
            // Chroma is stored as a fraction of 32768, and the conversion cuts off the remainder.
            luv[1] = int16_t(u * 32768);
            luv[2] = int16_t(v * 32768);
            out.insert(out.end(), reinterpret_cast<uint8_t *>(luv), reinterpret_cast<uint8_t *>(luv) + 6);
        }
    }
    return out;
}

// Independent decoding of OrvLog rows, straight from the format, to check
// what the encoder writes.  False when the data is not a run-length row.
bool referenceDecode(const Bytes &raw, size_t &pos, size_t n, int planes, Words &out) {
    // The words start at zero because each plane is OR-ed into them, highest byte first. `pos` is
    // left after the last code used, so calling again with the same `pos` reads the next row.
    out.assign(n, 0);
    for (int p = planes - 1; p >= 0; p--) {
        size_t i = 0;
        while (i < n) {
            if (pos >= raw.size())
                return false;
            int c = raw[pos++];
            // Codes from 128 up are runs of code - 126 copies of the next byte, so 128 means 2 and
            // 255 means 129. The checks for the value byte and the row end come before any write
            // to `out`.
            if (c >= 128) {
                if (pos >= raw.size() || i + size_t(c - 126) > n)
                    return false; // the encoder never crosses the row end
                for (int k = 0; k < c - 126; k++)
                    out[i++] |= uint32_t(raw[pos]) << (8 * p);
                pos++;
            } else {
                // Codes below 128 are literals, with the count followed by that many bytes. A
                // count of 0 is rejected here although the decoder accepts it, because the encoder
                // is not expected to write one.
                if (c == 0 || pos + size_t(c) > raw.size() || i + size_t(c) > n)
                    return false;
                for (int k = 0; k < c; k++)
                    out[i++] |= uint32_t(raw[pos++]) << (8 * p);
            }
        }
    }
    return true;
}

// Encoded words of the test scene: LogLuv32, LogLuv24 or LogL16.
Words sceneWords(uint32_t width, uint32_t rows, int kind) {
    std::vector<float> xyz = luvfix::hdrScene(width, rows, 5);
    Words w;
    // The scene is X, Y, Z floats, three to a pixel, and `kind` picks the word form; LogL uses
    // just the Y at i + 1. Dithering is off so that the same scene gives the same words in each
    // test.
    for (size_t i = 0; i < xyz.size(); i += 3) {
        if (kind == 32)
            w.push_back(LogLuv32FromXYZ(&xyz[i], LOGENCODE_NODITHER));
        else if (kind == 24)
            w.push_back(LogLuv24FromXYZ(&xyz[i], LOGENCODE_NODITHER));
        else
            w.push_back(uint32_t(LogL16FromY(xyz[i + 1], LOGENCODE_NODITHER)));
    }
    // Negative luminance in the 16-bit forms.
    if (kind != 24 && w.size() > 7)
        w[7] |= kind == 32 ? 0x80000000u : 0x8000u;
    return w;
}

// Encodes each row by itself, as runs do not continue from one row to the next. The number of
// words must be a multiple of `width`, or the last row would reach past the end. `planes` has no
// effect on packed data.
Bytes rowsOf(const Words &w, uint32_t width, int planes, bool packed) {
    Bytes raw;
    for (size_t r = 0; r < w.size(); r += width) {
        Words row(w.begin() + long(r), w.begin() + long(r + width));
        Bytes b = packed ? luvfix::orvLog24Row(row) : luvfix::orvLogRow(row, planes);
        raw.insert(raw.end(), b.begin(), b.end());
    }
    return raw;
}

struct Scheme {
    const char *name;
    int compression;
    uint16 photometric;
};
// Both compressions code LogL as two run-length planes; they differ for LogLuv, which is four
// planes under OrvLog and three packed bytes a pixel under OrvLog24.
const Scheme kSchemes[] = {
    {"OrvLog LogL", COMPRESSION_ORVLOG, PHOTOMETRIC_LOGL},
    {"OrvLog24 LogL", COMPRESSION_ORVLOG24, PHOTOMETRIC_LOGL},
    {"OrvLog LogLuv", COMPRESSION_ORVLOG, PHOTOMETRIC_LOGLUV},
    {"OrvLog24 LogLuv", COMPRESSION_ORVLOG24, PHOTOMETRIC_LOGLUV},
};
bool isLogL(const Scheme &s) { return s.photometric == PHOTOMETRIC_LOGL; }
// OrvLog24 with LogL is not packed, so the compression alone cannot decide this.
bool isPacked(const Scheme &s) { return s.compression == COMPRESSION_ORVLOG24 && !isLogL(s); }
// Gives the `kind` that sceneWords takes.
int kindOf(const Scheme &s) { return isLogL(s) ? 16 : isPacked(s) ? 24 : 32; }

TEST(LogLuv, DecodesEveryFormatOfEverySchemeInStripsOfRows) {
    constexpr uint32_t kWidth = 37, kRows = 5;
    for (const Scheme &s : kSchemes) {
        Words w = sceneWords(kWidth, kRows, kindOf(s));
        Bytes raw = rowsOf(w, kWidth, isLogL(s) ? 2 : 4, isPacked(s));
        for (int fmt = 0; fmt <= 3; fmt++) {
            // Raw LogL is refused at setup, as SetupRefusals shows, so there is nothing to decode.
            if (isLogL(s) && fmt == LOGDATAFMT_RAW)
                continue;
            SCOPED_TRACE(std::string(s.name) + " format " + std::to_string(fmt));
            LuvHandle h(s.compression, s.photometric, kWidth, fmt, kRows);
            size_t pixel = isLogL(s) ? kLogLPixel[fmt] : kLogLuvPixel[fmt];
            // The scanline size has to follow the format set through the pseudo-tag and not the
            // 16-bit samples of the file.
            ASSERT_EQ(TIFFScanlineSize(h.tif), tsize_t(pixel * kWidth));
            ASSERT_EQ(h.begin(raw), 1);
            Bytes out;
            ASSERT_EQ(h.decode(out, pixel * kWidth * kRows), 1);
            EXPECT_EQ(out, isLogL(s) ? expectedLogL(w, fmt) : expectedLogLuv(w, fmt, isPacked(s)));
            // The rows carry no padding, so a correct decoder ends exactly at the end of the
            // input.
            EXPECT_EQ(h.rawOffset(), raw.size());
        }
    }
}

TEST(LogLuv, GuessesTheFormatFromTheFileSamples) {
    // 16-bit signed samples, as every file holds, decode as 16-bit triples.
    Words w = sceneWords(9, 1, 32);
    // A format of -1 leaves the pseudo-tag unset. It reads as unknown until the codec is set up,
    // so the field is read after begin.
    LuvHandle h(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGLUV, 9, -1);
    ASSERT_EQ(h.begin(luvfix::orvLogRow(w, 4)), 1);
    // Starts as a value that is no format, so the check below cannot pass on an untouched
    // variable.
    int fmt = -7;
    ASSERT_EQ(TIFFGetField(h.tif, TIFFTAG_ORVLOGDATAFMT, &fmt), 1);
    EXPECT_EQ(fmt, LOGDATAFMT_16BIT);
    Bytes out;
    // 9 pixels of three 16-bit values are 54 bytes.
    ASSERT_EQ(h.decode(out, 54), 1);
    EXPECT_EQ(out, expectedLogLuv(w, LOGDATAFMT_16BIT, false));
}

TEST(LogLuv, EncodesEveryFormatAndDecodesBack) {
    // 300 pixels are more than the longest run (129) and the longest literal (127), so a plane
    // needs several codes.
    constexpr uint32_t kWidth = 300, kRows = 3;
    std::vector<float> xyz = luvfix::hdrScene(kWidth, kRows, 11);
    for (const Scheme &s : kSchemes) {
        // The 8-bit format is left out because the codec can decode to it but refuses to encode
        // from it.
        for (int fmt : {LOGDATAFMT_FLOAT, LOGDATAFMT_16BIT, LOGDATAFMT_RAW}) {
            if (isLogL(s) && fmt == LOGDATAFMT_RAW)
                continue;
            SCOPED_TRACE(std::string(s.name) + " format " + std::to_string(fmt));
            // The caller's data and the words it must encode to.
            Bytes in;
            Words want;
            for (size_t i = 0; i < xyz.size(); i += 3) {
                const float *p = &xyz[i];
                if (isLogL(s)) {
                    // The sample is signed, but the expected word goes through uint16_t. Sign
                    // extension would set the upper 16 bits, which referenceDecode leaves at zero
                    // for two planes.
                    int16_t l = int16_t(LogL16FromY(p[1], LOGENCODE_NODITHER));
                    want.push_back(uint16_t(l));
                    if (fmt == LOGDATAFMT_FLOAT)
                        in.insert(in.end(), reinterpret_cast<const uint8_t *>(p + 1),
                                  reinterpret_cast<const uint8_t *>(p + 2));
                    else
                        in.insert(in.end(), reinterpret_cast<uint8_t *>(&l), reinterpret_cast<uint8_t *>(&l) + 2);
                    continue;
                }
                uint32_t word = isPacked(s) ? LogLuv24FromXYZ(p, LOGENCODE_NODITHER)
                                            : LogLuv32FromXYZ(p, LOGENCODE_NODITHER);
                if (fmt == LOGDATAFMT_FLOAT) {
                    in.insert(in.end(), reinterpret_cast<const uint8_t *>(p), reinterpret_cast<const uint8_t *>(p + 3));
                    want.push_back(word);
                } else if (fmt == LOGDATAFMT_RAW) {
                    in.insert(in.end(), reinterpret_cast<uint8_t *>(&word), reinterpret_cast<uint8_t *>(&word) + 4);
                    want.push_back(word);
                } else {
                    // 16-bit triples round-trip to the same words.
                    Bytes t = expectedLogLuv({word}, LOGDATAFMT_16BIT, isPacked(s));
                    // The triple holds the middle of each chroma cell, so it falls back into the
                    // same cell even after rounding down: code 102 is 8192, and 8192 / 32768 * 410
                    // = 102.5 gives 102 again.
                    in.insert(in.end(), t.begin(), t.end());
                    want.push_back(word);
                }
            }
            LuvHandle enc(s.compression, s.photometric, kWidth, fmt, kRows);
            // OrvLog24 dithers at random by default, which would make the words differ from those
            // in `want`.
            ASSERT_EQ(TIFFSetField(enc.tif, TIFFTAG_ORVLOGENCODE, LOGENCODE_NODITHER), 1);
            bool ok = false;
            Bytes raw = enc.encode(in, 1 << 16, CodecHandle::Unit::Strip, 0, &ok);
            ASSERT_TRUE(ok);
            // A packed row has one possible form and no row marks, so the three rows compare as
            // one long row. Run-length data can be cut into codes in more than one way, so it is
            // decoded and compared by value.
            if (isPacked(s)) {
                ASSERT_EQ(raw, luvfix::orvLog24Row(want));
            } else {
                size_t pos = 0;
                Words got, all;
                for (uint32_t r = 0; r < kRows; r++) {
                    // `pos` carries over from row to row, and referenceDecode fails on a code that
                    // crosses a row end. This also proves that the encoder starts fresh codes for
                    // each row.
                    ASSERT_TRUE(referenceDecode(raw, pos, kWidth, isLogL(s) ? 2 : 4, got));
                    all.insert(all.end(), got.begin(), got.end());
                }
                EXPECT_EQ(pos, raw.size());
                ASSERT_EQ(all, want);
            }
            // And the decoder reads it back into the same format.
            int back = isLogL(s) ? LOGDATAFMT_16BIT : LOGDATAFMT_RAW;
            LuvHandle dec(s.compression, s.photometric, kWidth, back, kRows);
            ASSERT_EQ(dec.begin(raw), 1);
            Bytes out;
            ASSERT_EQ(dec.decode(out, (isLogL(s) ? 2 : 4) * kWidth * kRows), 1);
            if (isLogL(s)) {
                EXPECT_EQ(valuesOf<uint16_t>(out), std::vector<uint16_t>(want.begin(), want.end()));
            } else {
                EXPECT_EQ(valuesOf<uint32_t>(out), want);
            }
        }
    }
}

TEST(LogLuv, DitheredEncodingStaysWithinOneStep) {
    constexpr uint32_t kWidth = 200;
    std::vector<float> xyz = luvfix::hdrScene(kWidth, 1, 4);
    // A fixed seed makes rand() give the same sequence on each run.
    srand(3);
    for (int scheme : {COMPRESSION_ORVLOG, COMPRESSION_ORVLOG24}) {
        LuvHandle enc(scheme, PHOTOMETRIC_LOGLUV, kWidth, LOGDATAFMT_FLOAT);
        ASSERT_EQ(TIFFSetField(enc.tif, TIFFTAG_ORVLOGENCODE, LOGENCODE_RANDITHER), 1);
        Bytes raw = enc.encode(bytesOf(xyz), 1 << 14);
        // Decoding to raw words lets the stored codes be compared directly, without the rounding
        // of a conversion to XYZ.
        LuvHandle dec(scheme, PHOTOMETRIC_LOGLUV, kWidth, LOGDATAFMT_RAW);
        ASSERT_EQ(dec.begin(raw), 1);
        Bytes out;
        ASSERT_EQ(dec.decode(out, 4 * kWidth), 1);
        Words got = valuesOf<uint32_t>(out);
        int changed = 0;
        for (uint32_t i = 0; i < kWidth; i++) {
            const float *p = &xyz[3 * i];
            if (scheme == COMPRESSION_ORVLOG24) {
                // Just the luminance is compared. The low 14 bits are a single index into the
                // chroma cells, so a small shift in chroma need not be a small difference in the
                // index.
                int d = int(got[i] >> 14) - int(LogLuv24FromXYZ(p, LOGENCODE_NODITHER) >> 14);
                ASSERT_LE(std::abs(d), 1) << i;
                changed += d != 0;
            } else {
                uint32_t want = LogLuv32FromXYZ(p, LOGENCODE_NODITHER);
                // The three fields are luminance at bit 16 and the two chroma codes at bits 8 and
                // 0. The mask 0x7fff leaves the sign bit out of the luminance.
                for (int shift : {16, 8, 0}) {
                    uint32_t mask = shift == 16 ? 0x7fff : 0xff;
                    int d = int(got[i] >> shift & mask) - int(want >> shift & mask);
                    ASSERT_LE(std::abs(d), 1) << i << " " << shift;
                    changed += d != 0;
                }
            }
        }
        EXPECT_GT(changed, 10) << scheme; // the dither does act
    }
}

TEST(LogLuv, The300PixelLogLRow) {
    LuvHandle h(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGL, 300, LOGDATAFMT_16BIT);
    std::vector<uint16_t> in(300, 0x4000);
    Bytes raw = h.encode(bytesOf(in), 1 << 12);
    // Each plane is a run of 300 equal bytes, split as 129 + 129 + 42. The codes are 255, 255 and
    // 42 + 126 = 168, with the high plane (0x40) before the low one (0x00).
    EXPECT_EQ(raw, (Bytes{255, 0x40, 255, 0x40, 168, 0x40, 255, 0x00, 255, 0x00, 168, 0x00}));
    LuvHandle d(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGL, 300, LOGDATAFMT_FLOAT);
    ASSERT_EQ(d.begin(raw), 1);
    Bytes out;
    ASSERT_EQ(d.decode(out, 1200), 1);
    // 0x4000 is 16384, which stands for 2^((16384 + 0.5) / 256 - 64) = 2^(1/512), about 1.00135.
    EXPECT_EQ(valuesOf<float>(out), std::vector<float>(300, float(1.001354719892105)));
}

// One LogL plane pair from high bytes, the low plane all zero.
Bytes encodeHigh(const Bytes &high) {
    // Puts the bytes under test in the high half of each sample. The encoder writes the high plane
    // first, so its codes are at the front of the result.
    std::vector<uint16_t> v;
    for (uint8_t b : high)
        v.push_back(uint16_t(b << 8));
    LuvHandle h(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGL, uint32_t(v.size()), LOGDATAFMT_16BIT);
    Bytes raw = h.encode(bytesOf(v), 1 << 12);
    // Strip the low plane (a run of zeros, or a literal for tiny rows).
    Bytes low = luvfix::planeCodes(Bytes(v.size(), 0), 2);
    // The low plane is written last, so cutting its known length off the end leaves the high
    // plane. Rows of fewer than four values keep both planes.
    if (v.size() >= 4 && raw.size() >= low.size())
        raw.resize(raw.size() - low.size());
    return raw;
}

TEST(LogLuv, EncoderShortRunsLiteralsAndLimits) {
    struct Case {
        const char *what;
        Bytes high;
        Bytes codes;
    };
    // 200 distinct bytes contain no run at all. They must come out as a literal of 127 followed by
    // one of 73.
    Bytes lit200;
    for (int i = 0; i < 200; i++)
        lit200.push_back(uint8_t(i));
    Bytes codes200 = {127};
    codes200.insert(codes200.end(), lit200.begin(), lit200.begin() + 127);
    codes200.push_back(73);
    codes200.insert(codes200.end(), lit200.begin() + 127, lit200.end());
    Bytes lit127(lit200.begin(), lit200.begin() + 127);
    Bytes codes127 = {127};
    codes127.insert(codes127.end(), lit127.begin(), lit127.end());
    // Four equal bytes are enough to end a literal and start a run. Two or three equal bytes
    // become a short run just when they fill the whole gap before a run or the row end. Thus 7, 7
    // before a run is {128, 7}, while 1, 2, 1, 1 stays one literal of four.
    const Case cases[] = {
        {"two equal before a run", {7, 7, 1, 1, 1, 1}, {128, 7, 130, 1}},
        {"three equal before a run", {7, 7, 7, 1, 1, 1, 1}, {129, 7, 130, 1}},
        {"two unequal before a run", {7, 8, 1, 1, 1, 1}, {2, 7, 8, 130, 1}},
        {"three equal at the row end", {1, 1, 1, 1, 9, 9, 9}, {130, 1, 129, 9}},
        {"four unequal: a literal", {1, 2, 1, 1, 5, 5, 5, 5}, {4, 1, 2, 1, 1, 130, 5}},
        {"a run of exactly 129", Bytes(129, 3), {255, 3}},
        {"a run of 130 leaves one", Bytes(130, 3), {255, 3, 1, 3}},
        {"a literal of exactly 127", lit127, codes127},
        {"a literal of 200 is split at 127", lit200, codes200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes got = encodeHigh(c.high);
        // Must stop the test on a short result, because the next line takes iterators that far
        // into `got`.
        ASSERT_GE(got.size(), c.codes.size());
        EXPECT_EQ(Bytes(got.begin(), got.begin() + long(c.codes.size())), c.codes);
    }
    // LogLuv32: three planes of zeros as runs of 129 and 71, the lowest
    // plane's 200 distinct bytes as literals of 127 and 73.
    Words w(200);
    for (uint32_t i = 0; i < 200; i++)
        w[i] = i;
    LuvHandle h(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGLUV, 200, LOGDATAFMT_RAW);
    Bytes want;
    // 197 is the code for the remaining 71 zeros (71 + 126), after 255 for the first 129.
    for (int p = 0; p < 3; p++)
        want.insert(want.end(), {255, 0, 197, 0});
    want.insert(want.end(), codes200.begin(), codes200.end());
    EXPECT_EQ(h.encode(bytesOf(w), 1 << 12), want);
}

TEST(LogLuv, EncoderFlushesWholeCodesIntoASmallBuffer) {
    Words w = sceneWords(300, 2, 32);
    Bytes in = bytesOf(w);
    LuvHandle big(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGLUV, 300, LOGDATAFMT_RAW, 2);
    Bytes whole = big.encode(in, 1 << 16);
    LuvHandle small(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGLUV, 300, LOGDATAFMT_RAW, 2);
    bool ok = false;
    // A literal of 127 with its count takes 128 bytes, so it still fits in 130. That is also the
    // size named in the error of the next test, which uses a smaller buffer.
    Bytes pieces = small.encode(in, 130, CodecHandle::Unit::Strip, 0, &ok);
    EXPECT_TRUE(ok);
    EXPECT_GT(small.flushes, 5);
    // Flushing must not change how the data is cut into codes, so the joined pieces equal the
    // output of the large buffer byte for byte.
    EXPECT_EQ(pieces, whole);
    LuvHandle packed(COMPRESSION_ORVLOG24, PHOTOMETRIC_LOGLUV, 300, LOGDATAFMT_RAW, 2);
    // Seven bytes are not a multiple of the three bytes of a packed pixel, so pixels and buffer
    // ends do not line up. The 32-bit scene words serve here just as bit patterns.
    EXPECT_EQ(packed.encode(in, 7, CodecHandle::Unit::Strip, 0, &ok), luvfix::orvLog24Row(w));
    EXPECT_TRUE(ok);
}

class LogLuvDiag : public DiagTest {};

TEST_F(LogLuvDiag, ARawBufferTooSmallForALiteralFails) {
    std::vector<uint16_t> v(200);
    // Multiplying by 257 puts the same byte in both halves (1 becomes 0x0101). Both planes are
    // then 200 distinct bytes without a run, which forces a long literal.
    for (size_t i = 0; i < v.size(); i++)
        v[i] = uint16_t(i * 257);
    LuvHandle h(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGL, 200, LOGDATAFMT_16BIT);
    // Starts as true so that the failure has to be reported by the encoder.
    bool ok = true;
    h.encode(bytesOf(v), 64, CodecHandle::Unit::Strip, 0, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(diag.onlyError(), "LogL16Encode: Raw buffer of 64 bytes cannot hold 130 bytes");
}

TEST(LogLuv, DecoderTakesRunsPastTheRowEndAndEmptyLiterals) {
    // Row 1: high plane one run of 129 for 3 pixels, low plane an empty
    // literal then 3 literal bytes; row 2 starts right after.
    Bytes raw = {255, 0x40, 0, 3, 1, 2, 3, /* row 2 */ 129, 0x41, 0, 0, 3, 4, 5, 6};
    // The code 255 stands for 129 copies, of which three are used. The rest are dropped at the end
    // of the plane and do not spill into the low plane.
    LuvHandle h(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGL, 3, LOGDATAFMT_16BIT, 2);
    ASSERT_EQ(h.begin(raw), 1);
    Bytes out;
    ASSERT_EQ(h.decode(out, 12), 1);
    EXPECT_EQ(valuesOf<uint16_t>(out), (std::vector<uint16_t>{0x4001, 0x4002, 0x4003, 0x4104, 0x4105, 0x4106}));
    // A literal longer than the plane leaves its extra bytes unread: they
    // are the next plane's codes.
    raw = {5, 1, 2, 131, 9};
    // The high plane takes 1 and 2 from the literal of five. Then 131 is read as a run of five 9s,
    // cut to the two pixels of the row, which gives 0x0109 and 0x0209.
    LuvHandle l(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGL, 2, LOGDATAFMT_16BIT);
    ASSERT_EQ(l.begin(raw), 1);
    ASSERT_EQ(l.decode(out, 4), 1);
    EXPECT_EQ(valuesOf<uint16_t>(out), (std::vector<uint16_t>{0x0109, 0x0209}));
}

TEST_F(LogLuvDiag, ShortRowsReportTheMissingPixels) {
    struct Case {
        const char *what;
        int compression;
        uint16 photometric;
        Bytes raw;
        const char *error;
        size_t consumed;
    };
    // The shortage is counted in the plane where the data ran out. `consumed` shows that an
    // incomplete item is left unread: the run code 131 without its value stays at offset 2, and 11
    // packed bytes give three whole pixels, or 9 bytes.
    const Case cases[] = {
        {"LogL row one pixel early", COMPRESSION_ORVLOG, PHOTOMETRIC_LOGL, {4, 1, 2, 3, 4, 3, 1, 2, 3},
         "LogL16Decode: Not enough data at row 0 (short 1 pixels)", 9},
        {"run code without its byte", COMPRESSION_ORVLOG, PHOTOMETRIC_LOGL, {130, 1, 131},
         "LogL16Decode: Not enough data at row 0 (short 4 pixels)", 2},
        {"LogLuv32 high plane only", COMPRESSION_ORVLOG, PHOTOMETRIC_LOGLUV, {132, 1},
         "LogLuvDecode32: Not enough data at row 0 (short 4 pixels)", 2},
        {"LogLuv24 one byte short", COMPRESSION_ORVLOG24, PHOTOMETRIC_LOGLUV, Bytes(11, 1),
         "LogLuvDecode24: Not enough data at row 0 (short 1 pixels)", 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The capture is shared by all cases, and onlyError expects a single message, so each case
        // starts with an empty one.
        diag.clear();
        LuvHandle h(c.compression, c.photometric, 4, c.photometric == PHOTOMETRIC_LOGL ? 1 : 2);
        ASSERT_EQ(h.begin(c.raw), 1);
        Bytes out;
        EXPECT_EQ(h.decode(out, c.photometric == PHOTOMETRIC_LOGL ? 8 : 16), 0);
        EXPECT_EQ(diag.onlyError(), c.error);
        EXPECT_EQ(h.rawOffset(), c.consumed);
    }
}

TEST_F(LogLuvDiag, StripsAndTilesTakeWholeRowsOfSampleZeroOnly) {
    // A row is 4 pixels of 4 bytes, or 16 bytes, for the caller, and 4 pixels of 3 bytes in the
    // packed data.
    LuvHandle h(COMPRESSION_ORVLOG24, PHOTOMETRIC_LOGLUV, 4, LOGDATAFMT_RAW, 2);
    ASSERT_EQ(h.begin(Bytes(24, 0)), 1);
    std::vector<uint8_t> buf(40);
    // The slots are called directly to pass sizes and sample numbers that do not fit the image.
    // The 40 bytes cover the largest request, which is 32.
    EXPECT_EQ((*h.tif->tif_decodestrip)(h.tif, buf.data(), 20, 0), 0);
    EXPECT_EQ(diag.onlyError(), "LogLuvDecodeStrip: 20 bytes are not a whole number of 16-byte rows");
    diag.clear();
    EXPECT_EQ((*h.tif->tif_decodestrip)(h.tif, buf.data(), 16, 1), 0);
    EXPECT_EQ(diag.onlyError(), "LogLuvDecodeStrip: Sample 1 requested; OrvLog data holds all samples of a pixel together");
    diag.clear();
    EXPECT_EQ((*h.tif->tif_encodestrip)(h.tif, buf.data(), 17, 0), 0);
    EXPECT_EQ(diag.onlyError(), "LogLuvEncodeStrip: 17 bytes are not a whole number of 16-byte rows");
    // A row longer than the translation buffer (one row of the image) is
    // refused before anything is written.
    diag.clear();
    EXPECT_EQ((*h.tif->tif_decoderow)(h.tif, buf.data(), 32, 0), 0);
    EXPECT_EQ(diag.onlyError(), "LogLuvDecode24: Row of 8 pixels does not fit the translation buffer of 4 pixels");
    // The input position has not moved, so the refusal came before any data was read.
    EXPECT_EQ(h.rawOffset(), 0u);
}

TEST_F(LogLuvDiag, PseudoTags) {
    // With no format given and no setup run yet, the codec has not guessed one, so the tag reads
    // back as unknown.
    LuvHandle h(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGLUV, 10, -1);
    int fmt = 0;
    ASSERT_EQ(TIFFGetField(h.tif, TIFFTAG_ORVLOGDATAFMT, &fmt), 1);
    EXPECT_EQ(fmt, LOGDATAFMT_UNKNOWN);
    // Raw words: one 32-bit sample a pixel.
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_ORVLOGDATAFMT, LOGDATAFMT_RAW), 1);
    EXPECT_EQ(h.tif->tif_dir.td_samplesperpixel, 1);
    EXPECT_EQ(h.tif->tif_dir.td_bitspersample, 32);
    EXPECT_EQ(h.tif->tif_dir.td_sampleformat, SAMPLEFORMAT_UINT);
    // Setting the format also updates the scanline size: 10 pixels of one 32-bit word are 40
    // bytes.
    EXPECT_EQ(h.tif->tif_scanlinesize, 40);
    const struct {
        int fmt, bits, sampleformat;
    } formats[] = {{0, 32, SAMPLEFORMAT_IEEEFP}, {1, 16, SAMPLEFORMAT_INT}, {3, 8, SAMPLEFORMAT_UINT}};
    for (const auto &f : formats) {
        ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_ORVLOGDATAFMT, f.fmt), 1);
        EXPECT_EQ(h.tif->tif_dir.td_bitspersample, f.bits);
        EXPECT_EQ(h.tif->tif_dir.td_sampleformat, f.sampleformat);
        ASSERT_EQ(TIFFGetField(h.tif, TIFFTAG_ORVLOGDATAFMT, &fmt), 1);
        EXPECT_EQ(fmt, f.fmt);
    }
    EXPECT_TRUE(diag.errors.empty());
    // 3 is the highest format, so 4 is the first value out of range.
    EXPECT_EQ(TIFFSetField(h.tif, TIFFTAG_ORVLOGDATAFMT, 4), 0);
    EXPECT_EQ(diag.onlyError(), "Unknown data format 4 for LogLuv compression");
    diag.clear();
    // Plain OrvLog starts without dithering, while OrvLog24, checked at the end of this test,
    // starts with random dithering.
    EXPECT_EQ(h.state()->encodemeth, LOGENCODE_NODITHER);
    EXPECT_EQ(TIFFSetField(h.tif, TIFFTAG_ORVLOGENCODE, 2), 0);
    EXPECT_EQ(diag.onlyError(), "Unknown encoding 2 for LogLuv compression");
    diag.clear();
    EXPECT_EQ(TIFFSetField(h.tif, TIFFTAG_ORVLOGENCODE, LOGENCODE_RANDITHER), 1);
    int meth = -1;
    ASSERT_EQ(TIFFGetField(h.tif, TIFFTAG_ORVLOGENCODE, &meth), 1);
    EXPECT_EQ(meth, LOGENCODE_RANDITHER);
    EXPECT_TRUE(diag.errors.empty());
    // Other tags reach the directory; the codec prints nothing of its own.
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_IMAGEWIDTH, 12u), 1);
    EXPECT_EQ(h.tif->tif_dir.td_imagewidth, 12u);
    EXPECT_EQ(h.tif->tif_tagmethods.printdir, nullptr);
    LuvHandle packed(COMPRESSION_ORVLOG24, PHOTOMETRIC_LOGLUV, 10, -1);
    EXPECT_EQ(packed.state()->encodemeth, LOGENCODE_RANDITHER);
}

TEST_F(LogLuvDiag, CleanupRestoresTheHooks) {
    CodecHandle h(COMPRESSION_NONE);
    // A copy by value, taken before any LogLuv codec is attached, so the later comparisons have
    // the original function pointers.
    TIFFTagMethods before = h.tif->tif_tagmethods;
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_COMPRESSION, COMPRESSION_ORVLOG), 1);
    EXPECT_NE(h.tif->tif_tagmethods.vsetfield, before.vsetfield);
    // Switching to another compression makes the old codec clean up. It must put back all three
    // hooks it found, or the handle would go on calling into a codec that is gone.
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS), 1);
    EXPECT_EQ(h.tif->tif_tagmethods.vsetfield, before.vsetfield);
    EXPECT_EQ(h.tif->tif_tagmethods.vgetfield, before.vgetfield);
    EXPECT_EQ(h.tif->tif_tagmethods.printdir, before.printdir);
    // With the codec detached its pseudo-tags are unknown again, even for a value it would have
    // accepted.
    EXPECT_EQ(TIFFSetField(h.tif, TIFFTAG_ORVLOGDATAFMT, 0), 0);
    EXPECT_EQ(diag.onlyError(), "codec.tif: Invalid pseudo-tag \"OrvLogDataFmt\" (not supported by codec)");
}

TEST_F(LogLuvDiag, SetupRefusals) {
    struct Case {
        const char *what;
        int compression;
        uint16 photometric;
        int datafmt;
        bool encode;
        const char *error;
    };
    const Case cases[] = {
        {"8-bit LogL cannot be written", COMPRESSION_ORVLOG, PHOTOMETRIC_LOGL, 3, true,
         "OrvLog compression supported only for Y, L, or raw data"},
        {"8-bit LogLuv cannot be written", COMPRESSION_ORVLOG24, PHOTOMETRIC_LOGLUV, 3, true,
         "OrvLog compression supported only for XYZ, Luv, or raw data"},
        {"raw LogL", COMPRESSION_ORVLOG, PHOTOMETRIC_LOGL, 2, false, "No support for converting user data format to LogL"},
        {"RGB photometric", COMPRESSION_ORVLOG, PHOTOMETRIC_RGB, 0, false,
         "Inappropriate photometric interpretation 2 for OrvLog compression; must be either LogLUV or LogL"},
        {"RGB photometric, writing", COMPRESSION_ORVLOG24, PHOTOMETRIC_RGB, 0, true,
         "Inappropriate photometric interpretation 2 for OrvLog compression; must be either LogLUV or LogL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        diag.clear();
        LuvHandle h(c.compression, c.photometric, 4, c.datafmt);
        // Only the setup slot is called, so the refusal has to come before any row is coded.
        EXPECT_EQ(c.encode ? (*h.tif->tif_setupencode)(h.tif) : (*h.tif->tif_setupdecode)(h.tif), 0);
        EXPECT_EQ(diag.onlyError(), c.error);
    }
    // Samples of no known format, separate planes, no width.
    diag.clear();
    // The format is left to the guess, and the depth is changed to 12 bits after construction
    // because the constructor sets 16.
    LuvHandle odd(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGLUV, 4, -1);
    ASSERT_EQ(TIFFSetField(odd.tif, TIFFTAG_BITSPERSAMPLE, 12), 1);
    EXPECT_EQ((*odd.tif->tif_setupdecode)(odd.tif), 0);
    EXPECT_EQ(diag.onlyError(), "No support for converting user data format to LogLuv");
    diag.clear();
    LuvHandle planar(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGLUV, 4, 0);
    ASSERT_EQ(TIFFSetField(planar.tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE), 1);
    EXPECT_EQ((*planar.tif->tif_setupdecode)(planar.tif), 0);
    EXPECT_EQ(diag.onlyError(), "OrvLog compression cannot handle non-contiguous data");
    // The module name tells which init function refused: LogLuvInitState here, and LogL16InitState
    // for the zero-width case below.
    EXPECT_EQ(diag.errors[0].module, "LogLuvInitState");
    diag.clear();
    // A width of 0 asks for a translation buffer of no pixels, which is reported as a failed
    // allocation.
    LuvHandle empty(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGL, 0, 0);
    EXPECT_EQ((*empty.tif->tif_setupdecode)(empty.tif), 0);
    EXPECT_EQ(diag.onlyError(), "codec.tif: No space for OrvLog translation buffer");
    EXPECT_EQ(diag.errors[0].module, "LogL16InitState");
}

TEST(LogLuv, TheTranslationBufferHoldsOneRowWhateverTheStripClaims) {
    // Rows per strip left at its default (2^32 - 1) with a wide image: the
    // buffer is sized by the row, not by width times rows per strip.
    LuvHandle h(COMPRESSION_ORVLOG24, PHOTOMETRIC_LOGLUV, 5000, LOGDATAFMT_RAW, 2);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_ROWSPERSTRIP, 0xffffffffu), 1);
    // 10000 words are the two rows of 5000 pixels. Each has luminance 768 and chroma index 12266.
    Words w(10000, 768u << 14 | 12266u);
    ASSERT_EQ(h.begin(luvfix::orvLog24Row(w)), 1);
    // The length is counted in pixels, not bytes, and is equal to the width.
    EXPECT_EQ(h.state()->tbuflen, 5000);
    Bytes out;
    ASSERT_EQ(h.decode(out, 40000), 1);
    EXPECT_EQ(valuesOf<uint32_t>(out), w);
}

TEST(LogLuv, CloseDescribesTheFileSamples) {
    for (const Scheme &s : kSchemes) {
        // Formats 0 and 2 change the directory to 32-bit samples, and raw LogLuv also to one
        // sample a pixel. Closing must undo this, so the checks would fail if it left the
        // directory alone.
        LuvHandle h(s.compression, s.photometric, 4, isLogL(s) ? 0 : 2);
        (*h.tif->tif_close)(h.tif);
        EXPECT_EQ(h.tif->tif_dir.td_samplesperpixel, isLogL(s) ? 1 : 3);
        EXPECT_EQ(h.tif->tif_dir.td_bitspersample, 16);
        EXPECT_EQ(h.tif->tif_dir.td_sampleformat, SAMPLEFORMAT_INT);
    }
}

// Packed LogLuv is three bytes a pixel; a run-length plane takes at most
// two bytes a value (literals of one), and as many again for literals of 0.
TEST(LogLuv, RawBoundFollowsTheCoding) {
    for (const Scheme &s : kSchemes) {
        LuvHandle h(s.compression, s.photometric, 4, -1);
        // No format is set, so the 600 bytes are taken as 16-bit samples. That gives 100 * 3 = 300
        // for packed data, 300 * 2 * 4 = 2400 for LogL and 100 * 4 * 4 = 1600 for LogLuv in
        // planes.
        uint64_t b = (*h.tif->tif_rawbound)(h.tif, 600);
        // 300 16-bit LogL values in 2 planes, 100 6-byte triples in 3 or 4.
        EXPECT_EQ(b, isPacked(s) ? 300u : isLogL(s) ? 300u * 2 * 4 : 100u * 4 * 4) << s.name;
        if (isPacked(s)) {
            ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_ORVLOGDATAFMT, LOGDATAFMT_FLOAT), 1);
            // The bound depends on the caller's format: 1200 bytes are 100 pixels of three floats.
            // The 11 bytes on the next line are less than one pixel of 12 and count as none.
            EXPECT_EQ((*h.tif->tif_rawbound)(h.tif, 1200), 300u);
            EXPECT_EQ((*h.tif->tif_rawbound)(h.tif, 11), 0u);
        }
    }
}

// Planes of one-value literals, each after as many literals of 0, decode
// in full within the bound; one idle code more and the last plane comes up
// one value short.
TEST(LogLuv, RawBoundHoldsTheDensestPlanesAndTheirPadding) {
    const struct {
        uint16 photometric;
        int datafmt;
        int planes;
        const char *shortRow;
    } cases[] = {
        {PHOTOMETRIC_LOGL, LOGDATAFMT_16BIT, 2, "LogL16Decode: Not enough data at row 0 (short 1 pixels)"},
        {PHOTOMETRIC_LOGLUV, LOGDATAFMT_RAW, 4, "LogLuvDecode32: Not enough data at row 0 (short 1 pixels)"},
    };
    const uint32 width = 7;
    for (const auto &c : cases) {
        std::vector<uint32_t> values;
        // The multiples of 0x01020304 give each plane different bytes, so planes read in the wrong
        // order would show. The mask keeps LogL values to 15 bits.
        for (uint32 i = 0; i < width; i++)
            values.push_back(0x01020304u * (i + 1) & (c.planes == 2 ? 0x7fffu : 0xffffffffu));
        Bytes in;
        // Each plane is 14 empty literals and then 7 literals of one value, 28 bytes in all. Two
        // planes make 56 bytes and four make 112, which is exactly the bound.
        for (int p = c.planes - 1; p >= 0; p--) {
            in.insert(in.end(), 2 * width, 0x00);
            for (uint32_t v : values)
                in.insert(in.end(), {0x01, uint8_t(v >> (8 * p))});
        }
        for (bool extra : {false, true}) {
            // A new capture for each pass keeps the error of the extra code apart from the pass
            // that must succeed.
            DiagCapture diag;
            LuvHandle h(COMPRESSION_ORVLOG, c.photometric, width, c.datafmt);
            const size_t pixel = c.planes == 2 ? 2 : 4;
            const uint64_t bound = (*h.tif->tif_rawbound)(h.tif, width * pixel);
            ASSERT_EQ(bound, width * c.planes * 4u);
            Bytes stream = in;
            if (extra)
                stream.insert(stream.begin(), 0x00);
            // With the extra code in front the stream is one byte over the bound, so this cuts off
            // the value of the last literal. Without it the size already matches and nothing
            // changes.
            stream.resize(size_t(bound));
            ASSERT_EQ(h.begin(stream), 1);
            Bytes out;
            EXPECT_EQ(h.decode(out, width * pixel), extra ? 0 : 1);
            if (extra) {
                EXPECT_EQ(diag.onlyError(), c.shortRow);
            } else if (c.planes == 2) {
                // The 16-bit samples are widened so that they can be compared with the 32-bit
                // `values`.
                std::vector<uint16_t> got = valuesOf<uint16_t>(out);
                EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), values);
            } else {
                EXPECT_EQ(valuesOf<uint32_t>(out), values);
            }
        }
    }
}

TEST(LogLuv, Packed16BitTriplesRoundTrip) {
    // L10 = 768 is L = 16386 and back; the neutral cell stays itself.
    LuvHandle d(COMPRESSION_ORVLOG24, PHOTOMETRIC_LOGLUV, 1, LOGDATAFMT_16BIT);
    ASSERT_EQ(d.begin(luvfix::orvLog24Row({768u << 14 | 12266u})), 1);
    Bytes out;
    ASSERT_EQ(d.decode(out, 6), 1);
    std::vector<int16_t> luv = valuesOf<int16_t>(out);
    EXPECT_EQ(luv, (std::vector<int16_t>{16386, 6889, 15521}));
    LuvHandle e(COMPRESSION_ORVLOG24, PHOTOMETRIC_LOGLUV, 1, LOGDATAFMT_16BIT);
    // Random dithering is the default for OrvLog24 and could move the pixel to another code.
    ASSERT_EQ(TIFFSetField(e.tif, TIFFTAG_ORVLOGENCODE, LOGENCODE_NODITHER), 1);
    EXPECT_EQ(e.encode(out, 64), luvfix::orvLog24Row({768u << 14 | 12266u}));
    // Black stays black; the 32-bit triple's chroma codes come back.
    LuvHandle z(COMPRESSION_ORVLOG, PHOTOMETRIC_LOGLUV, 2, LOGDATAFMT_16BIT);
    // The first pixel has luminance 0 but still keeps its chroma codes 86 and 194. In the second,
    // 8192 / 32768 is 0.25, and 0.25 * 410 = 102.5 gives code 102 for both. This handle needs no
    // dither setting, since plain OrvLog starts without it.
    std::vector<int16_t> in = {0, 6913, 15542, 16384, 8192, 8192};
    Bytes raw = z.encode(bytesOf(in), 64);
    size_t pos = 0;
    Words w;
    ASSERT_TRUE(referenceDecode(raw, pos, 2, 4, w));
    EXPECT_EQ(w, (Words{86u << 8 | 194u, 0x4000u << 16 | 102u << 8 | 102u}));
}

} // namespace
