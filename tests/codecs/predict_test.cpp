// The predictor around LZW, driven through the method slots the way the
// read and write paths drive it (including their byte swap of the caller's
// samples through tif_postdecode), and checked against a model of the
// stored bytes written here from the format's rules.
#include <bit>
#include <cstdio>
#include <random>
#include <string>

#include "codecs/predict.h"
#include "support/diag_capture.h"
#include "support/scratch_file.h"
#include "support/tiff_builder.h"
#include "tests/codecs/codec_harness.h"
#include "tests/codecs/lzw_reference.h"
#include "tests/codecs/sample_bytes.h"

namespace {

constexpr bool kLittle = std::endian::native == std::endian::little;

struct Image {
    int bits;
    int format; // SampleFormat
    int predictor;
    int spp;
    uint32 width;
    uint32 rows;
    bool swab; // the file's byte order is not the machine's
    int planar = PLANARCONFIG_CONTIG;
};

std::string describe(const Image &im) {
    return std::to_string(im.bits) + "-bit format " + std::to_string(im.format) + " predictor " +
           std::to_string(im.predictor) + " spp " + std::to_string(im.spp) + " width " + std::to_string(im.width) +
           (im.swab ? " other byte order" : " machine byte order") +
           (im.planar == PLANARCONFIG_SEPARATE ? " separate" : "");
}

// An LZW handle with the image's tags, set as the directory reader or a
// writing caller sets them.
void setImage(CodecHandle &h, const Image &im, int predictor) {
    TIFF *tif = h.tif;
    if (im.swab)
        tif->tif_flags |= TIFF_SWAB;
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, im.bits), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, im.spp), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, im.planar), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, im.format), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, im.rows), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, im.rows), 1);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor), 1);
    tif->tif_scanlinesize = TIFFScanlineSize(tif);
}

size_t rowBytes(const Image &im) {
    const size_t spp = im.planar == PLANARCONFIG_CONTIG ? size_t(im.spp) : 1;
    return size_t(im.width) * spp * size_t(im.bits) / 8;
}

// The write path: coder setup, the swap of the caller's samples, encoding
// (as one strip, or row by row).  The caller's copy is changed in place,
// as the library's conventions allow.
Bytes writeStrip(const Image &im, Bytes samples, bool byRows, int *result = nullptr) {
    CodecHandle h(COMPRESSION_LZW, im.width);
    setImage(h, im, im.predictor);
    int ok = h.startEncode(1 << 20);
    TIFF *tif = h.tif;
    if (ok) {
        (*tif->tif_postdecode)(tif, samples.data(), tsize_t(samples.size()));
        const size_t row = byRows ? rowBytes(im) : samples.size();
        for (size_t at = 0; ok && at < samples.size(); at += row)
            ok = (*(byRows ? tif->tif_encoderow : tif->tif_encodestrip))(tif, samples.data() + at,
                                                                         tsize_t(std::min(row, samples.size() - at)), 0);
        ok = ok > 0 && (*tif->tif_postencode)(tif);
    }
    if (result)
        *result = ok;
    return h.produced();
}

// The read path: setup, pre-decode, decoding, then the swap.
int readStrip(const Image &im, const Bytes &raw, size_t n, Bytes &out, bool byRows) {
    CodecHandle h(COMPRESSION_LZW, im.width);
    setImage(h, im, im.predictor);
    if (h.begin(raw) != 1)
        return 0;
    int r = byRows ? h.decodeRows(out, n, rowBytes(im)) : h.decode(out, n);
    if (r == 1 && !byRows)
        (*h.tif->tif_postdecode)(h.tif, out.data(), tsize_t(out.size()));
    if (r == 1 && byRows)
        for (size_t at = 0; at < out.size(); at += rowBytes(im))
            (*h.tif->tif_postdecode)(h.tif, out.data() + at, tsize_t(rowBytes(im)));
    return r;
}

// The strip's bytes as stored: LZW-decoded with no predictor.
Bytes stored(const Bytes &raw, size_t n) {
    CodecHandle h(COMPRESSION_LZW);
    EXPECT_EQ(h.begin(raw), 1);
    Bytes out;
    EXPECT_EQ(h.decode(out, n), 1);
    return out;
}

// What any reader expects to find in the file for the caller's samples
// (in the machine's order), row by row.
//  - horizontal: each sample's value minus that of the same sample of the
//    previous pixel, modulo 2^bits, the first pixel as it is, in the file's
//    byte order;
//  - floating point: the bytes of every sample of the row in planes, most
//    significant first, then each byte minus the byte one pixel stride
//    before it in the whole rearranged row.
Bytes model(const Image &im, const Bytes &samples) {
    const size_t row = rowBytes(im);
    const size_t s = im.planar == PLANARCONFIG_CONTIG ? size_t(im.spp) : 1;
    const size_t k = size_t(im.bits) / 8;
    const bool fileBig = kLittle == im.swab;
    Bytes out;
    for (size_t at = 0; at < samples.size(); at += row) {
        const uint8_t *in = samples.data() + at;
        if (im.predictor == PREDICTOR_HORIZONTAL) {
            const size_t n = row / k;
            // The value of sample i, from its k bytes in the machine's order.
            auto value = [&](size_t i) {
                uint64_t v = 0;
                for (size_t j = 0; j < k; j++)
                    v |= uint64_t(in[i * k + j]) << (8 * (kLittle ? j : k - 1 - j));
                return v;
            };
            for (size_t i = 0; i < n; i++) {
                const uint64_t d = i < s ? value(i) : value(i) - value(i - s); // modulo 2^64, cut to k bytes
                for (size_t j = 0; j < k; j++)
                    out.push_back(uint8_t(d >> (8 * (fileBig ? k - 1 - j : j))));
            }
        } else {
            const size_t w = row / k;
            Bytes planes(row);
            for (size_t c = 0; c < w; c++)
                for (size_t sig = 0; sig < k; sig++) {
                    const size_t mem = kLittle ? sig : k - 1 - sig; // memory byte of significance sig
                    planes[(k - 1 - sig) * w + c] = in[c * k + mem];
                }
            for (size_t i = row; i-- > s;)
                planes[i] = uint8_t(planes[i] - planes[i - s]);
            out.insert(out.end(), planes.begin(), planes.end());
        }
    }
    return out;
}

// Every width of sample, horizontal differencing of 8- to 64-bit integers
// and the floating-point predictor of 32- and 64-bit floats, strides 1 to
// 4, rows of one pixel and longer, both byte orders, strip and row
// methods: the stored bytes are the model's, and reading gives back the
// caller's samples.
TEST(Predictor, RoundTripsStoreWhatEveryReaderExpects) {
    DiagCapture diag;
    unsigned seed = 1;
    const struct {
        int bits, format, predictor;
    } kinds[] = {
        {8, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL},      {16, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL},
        {32, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL},     {64, SAMPLEFORMAT_INT, PREDICTOR_HORIZONTAL},
        {32, SAMPLEFORMAT_IEEEFP, PREDICTOR_FLOATINGPOINT}, {64, SAMPLEFORMAT_IEEEFP, PREDICTOR_FLOATINGPOINT},
    };
    for (const auto &kind : kinds)
        for (int spp = 1; spp <= 4; spp++)
            for (uint32 width : {1u, 2u, 5u, 33u, 700u})
                for (bool swab : {false, true}) {
                    Image im{kind.bits, kind.format, kind.predictor, spp, width, 3, swab};
                    const Bytes samples = randomBytes(rowBytes(im) * im.rows, seed++);
                    const Bytes want = model(im, samples);
                    for (bool byRows : {false, true}) {
                        SCOPED_TRACE(describe(im) + (byRows ? " rows" : " strip"));
                        int ok = 0;
                        Bytes raw = writeStrip(im, samples, byRows, &ok);
                        ASSERT_EQ(ok, 1);
                        EXPECT_TRUE(stored(raw, samples.size()) == want);
                        Bytes back;
                        ASSERT_EQ(readStrip(im, raw, samples.size(), back, byRows), 1);
                        EXPECT_TRUE(back == samples);
                    }
                }
    EXPECT_TRUE(diag.errors.empty() && diag.warnings.empty());
}

// Files written through the public write path with horizontal
// differencing of 16-, 32- and 64-bit samples, in both byte orders, by
// strips and by scanlines: the file holds the differences of the values in
// its own byte order (what any reader expects), and reading it back gives
// the caller's samples.
TEST(Predictor, WideSamplesWrittenToFilesReadBack) {
    DiagCapture diag;
    unsigned seed = 300;
    for (int bits : {16, 32, 64})
        for (const char *order : {"wb", "wl"})
            for (bool scanlines : {false, true}) {
                const bool fileBig = order[1] == 'b';
                Image im{bits, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, 3, 9, 4, fileBig == kLittle};
                SCOPED_TRACE(describe(im) + (scanlines ? " scanlines" : " strip"));
                const Bytes samples = randomBytes(rowBytes(im) * im.rows, seed++);
                MemStream stream;
                TIFF *tif = stream.open(order);
                ASSERT_NE(tif, nullptr);
                TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, im.width);
                TIFFSetField(tif, TIFFTAG_IMAGELENGTH, im.rows);
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, im.spp);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
                TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
                TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, im.rows);
                TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
                TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
                Bytes copy = samples; // the write may change the caller's buffer
                if (scanlines) {
                    for (uint32 r = 0; r < im.rows; r++)
                        ASSERT_EQ(TIFFWriteScanline(tif, copy.data() + r * rowBytes(im), r, 0), 1);
                } else {
                    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, copy.data(), tsize_t(copy.size())), tsize_t(copy.size()));
                }
                TIFFClose(tif);

                stream.pos = 0;
                tif = stream.open("r");
                ASSERT_NE(tif, nullptr) << diag.listing();
                uint32 *counts = nullptr;
                ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts), 1);
                Bytes raw(counts[0]);
                ASSERT_EQ(TIFFReadRawStrip(tif, 0, raw.data(), tsize_t(raw.size())), tsize_t(raw.size()));
                EXPECT_TRUE(stored(raw, samples.size()) == model(im, samples));
                Bytes back(samples.size());
                ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, back.data(), -1), tsize_t(back.size()));
                EXPECT_TRUE(back == samples);
                TIFFClose(tif);
            }
    EXPECT_TRUE(diag.errors.empty()) << diag.listing();
}

// Separate planes: each plane's samples are differenced with stride 1,
// whatever the number of samples per pixel.
TEST(Predictor, SeparatePlanesUseStrideOne) {
    Image im{8, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, 3, 4, 1, false, PLANARCONFIG_SEPARATE};
    const Bytes samples{10, 11, 13, 16};
    EXPECT_EQ(stored(writeStrip(im, samples, false), 4), Bytes({10, 1, 2, 3}));
    Image fp{32, SAMPLEFORMAT_IEEEFP, PREDICTOR_FLOATINGPOINT, 2, 3, 2, true, PLANARCONFIG_SEPARATE};
    const Bytes floats = randomBytes(rowBytes(fp) * 2, 77);
    Bytes raw = writeStrip(fp, floats, false);
    EXPECT_TRUE(stored(raw, floats.size()) == model(fp, floats));
    Bytes back;
    ASSERT_EQ(readStrip(fp, raw, floats.size(), back, false), 1);
    EXPECT_TRUE(back == floats);
}

TEST(Predictor, WorkedExamples) {
    // 8-bit RGB: differences from the previous pixel's same channel.
    Image rgb{8, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, 3, 3, 1, false};
    const Bytes row{10, 20, 30, 11, 22, 33, 12, 24, 36};
    const Bytes diffs{10, 20, 30, 1, 2, 3, 1, 2, 3};
    Bytes raw = writeStrip(rgb, row, true);
    EXPECT_EQ(stored(raw, 9), diffs);
    Bytes back;
    ASSERT_EQ(readStrip(rgb, lzwref::pack(lzwref::encode(diffs)), 9, back, false), 1);
    EXPECT_EQ(back, row);

    // 1.0 and 2.0: planes 3F 40 | 80 00 | 00 00 | 00 00, then differences.
    Image fp{32, SAMPLEFORMAT_IEEEFP, PREDICTOR_FLOATINGPOINT, 1, 2, 1, false};
    const float values[2] = {1.0f, 2.0f};
    Bytes floats(8);
    memcpy(floats.data(), values, 8);
    const Bytes planes{0x3F, 0x01, 0x40, 0x80, 0, 0, 0, 0};
    EXPECT_EQ(stored(writeStrip(fp, floats, false), 8), planes);
    for (bool swab : {false, true}) {
        fp.swab = swab;
        ASSERT_EQ(readStrip(fp, lzwref::pack(lzwref::encode(planes)), 8, back, false), 1);
        EXPECT_EQ(back, floats) << swab;
    }
}

// 16-bit samples of the other byte order: the decoder swaps them before
// accumulating and takes over the read path's swap, so that they are not
// swapped a second time; a row of one pixel is swapped too.
TEST(Predictor, SixteenBitOtherByteOrderIsSwappedOnce) {
    for (uint32 width : {1u, 3u}) {
        Image im{16, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, 1, width, 1, true};
        Bytes file; // big-endian on a little-endian machine
        const uint16 values[3] = {0x1234, 0x1235, 0x1135};
        uint16 prev = 0;
        for (uint32 i = 0; i < width; i++) {
            const uint16 d = uint16(values[i] - prev);
            prev = values[i];
            file.push_back(uint8_t(kLittle ? d >> 8 : d));
            file.push_back(uint8_t(kLittle ? d : d >> 8));
        }
        Bytes back;
        ASSERT_EQ(readStrip(im, lzwref::pack(lzwref::encode(file)), file.size(), back, false), 1);
        Bytes want(2 * width);
        memcpy(want.data(), values, want.size());
        EXPECT_EQ(back, want) << width;
    }
}

// Pieces that are not whole pixels (a caller-chosen size) have their
// trailing partial pixel left as decoded, and nothing outside the piece
// is touched (the harness's blocks are exactly the piece's size).
TEST(Predictor, PartialPixelsAreLeftAsTheyAre) {
    struct Case {
        Image im;
        Bytes file;
        Bytes want;
    } cases[] = {
        {{8, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, 3, 3, 1, false}, {1, 2, 3, 1, 1, 1, 9}, {1, 2, 3, 2, 3, 4, 9}},
        {{16, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, 1, 3, 1, false}, {1, 0, 2, 0, 7}, {1, 0, 3, 0, 7}},
        {{32, SAMPLEFORMAT_IEEEFP, PREDICTOR_FLOATINGPOINT, 1, 2, 1, false},
         {0x3F, 0x01, 0x40, 0x80, 0, 0, 0, 0, 0x55},
         {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0x55}},
    };
    for (const Case &c : cases) {
        CodecHandle h(COMPRESSION_LZW, c.im.width);
        setImage(h, c.im, c.im.predictor);
        ASSERT_EQ(h.begin(lzwref::pack(lzwref::encode(c.file))), 1);
        Bytes out;
        ASSERT_EQ(h.decode(out, c.file.size(), true), 1);
        if (!kLittle && c.im.bits == 32)
            continue; // the model above is written for a little-endian machine
        if (!kLittle && c.im.bits == 16)
            continue;
        EXPECT_EQ(out, c.want) << describe(c.im);
    }
}

// Floating point with samples narrower than a byte has no byte planes:
// both directions leave the data as it is, and nothing is divided by 0.
TEST(Predictor, FloatingPointNarrowerThanAByteLeavesDataAlone) {
    Image im{4, SAMPLEFORMAT_IEEEFP, PREDICTOR_FLOATINGPOINT, 1, 7, 2, false};
    const Bytes samples{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    int ok = 0;
    Bytes raw = writeStrip(im, samples, true, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(stored(raw, samples.size()), samples);
    Bytes back;
    ASSERT_EQ(readStrip(im, raw, samples.size(), back, false), 1);
    EXPECT_EQ(back, samples);
}

class PredictorDiag : public DiagTest {};

TEST_F(PredictorDiag, SetupRefusesWhatItCannotPredict) {
    const struct {
        int bits, format, predictor;
        const char *message;
    } cases[] = {
        {4, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL,
         "Horizontal differencing \"Predictor\" not supported with 4-bit samples"},
        {24, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL,
         "Horizontal differencing \"Predictor\" not supported with 24-bit samples"},
        {128, SAMPLEFORMAT_IEEEFP, PREDICTOR_HORIZONTAL,
         "Horizontal differencing \"Predictor\" not supported with 128-bit samples"},
        {32, SAMPLEFORMAT_UINT, PREDICTOR_FLOATINGPOINT, "Floating point \"Predictor\" not supported with 1 data format"},
        {8, SAMPLEFORMAT_UINT, 7, "\"Predictor\" value 7 not supported"},
    };
    for (const auto &c : cases) {
        for (bool encode : {false, true}) {
            diag.clear();
            CodecHandle h(COMPRESSION_LZW, 4);
            setImage(h, Image{c.bits, c.format, c.predictor, 1, 4, 1, false}, c.predictor);
            TIFF *tif = h.tif;
            EXPECT_EQ((*(encode ? tif->tif_setupencode : tif->tif_setupdecode))(tif), 0);
            EXPECT_EQ(diag.onlyError(), c.message);
            ASSERT_EQ(diag.errors.size(), 1u);
            EXPECT_EQ(diag.errors[0].module, "PredictorSetup");
            // Nothing was wrapped: the codec's own methods are in place.
            EXPECT_EQ(tif->tif_decoderow, tif->tif_decodetile);
            EXPECT_EQ(tif->tif_encoderow, tif->tif_encodetile);
        }
    }
}

// Old-style LZW data makes the decoder switch methods and set up again;
// the predictor then wraps the new methods once, not itself.
TEST_F(PredictorDiag, OldStyleCodesAreWrappedAfterTheSwitch) {
    Image im{8, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, 1, 4, 2, false};
    const Bytes diffs{5, 1, 1, 1, 9, 0xff, 0xff, 0xff};
    const Bytes raw = lzwref::pack(lzwref::encode(diffs, true), true);
    CodecHandle h(COMPRESSION_LZW, im.width);
    setImage(h, im, im.predictor);
    for (int strip = 0; strip < 2; strip++) {
        ASSERT_EQ(h.begin(raw), 1);
        Bytes out;
        ASSERT_EQ(h.decodeRows(out, 8, 4), 1);
        EXPECT_EQ(out, Bytes({5, 6, 7, 8, 9, 8, 7, 6}));
    }
    EXPECT_EQ(diag.onlyWarning(), "Old-style LZW codes, convert file");
}

// One handle set up for both directions keeps each direction's methods.
TEST(Predictor, DecodeAndEncodeSetUpOnOneHandle) {
    Image im{16, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, 2, 5, 2, false};
    CodecHandle h(COMPRESSION_LZW, im.width);
    setImage(h, im, im.predictor);
    TIFF *tif = h.tif;
    ASSERT_EQ((*tif->tif_setupdecode)(tif), 1);
    ASSERT_EQ((*tif->tif_setupencode)(tif), 1);
    tif->tif_flags |= TIFF_CODERSETUP;
    const Bytes samples = randomBytes(rowBytes(im) * 2, 9);
    Bytes raw = h.encode(samples, 1 << 16);
    EXPECT_TRUE(stored(raw, samples.size()) == model(im, samples));
    ASSERT_EQ(h.begin(raw), 1);
    Bytes out;
    ASSERT_EQ(h.decode(out, samples.size()), 1);
    EXPECT_TRUE(out == samples);
}

// A failing codec method fails the wrapper, which leaves the bytes as the
// codec left them.
TEST_F(PredictorDiag, CodecFailureFailsTheWrapper) {
    Image im{8, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, 1, 4, 1, false};
    CodecHandle h(COMPRESSION_LZW, im.width);
    setImage(h, im, im.predictor);
    ASSERT_EQ(h.begin(lzwref::stream({lzwref::kClear, 1, 1, lzwref::kEOI})), 1);
    Bytes out;
    EXPECT_EQ(h.decode(out, 4), 0);
    EXPECT_EQ(out, Bytes({1, 1, 0xEE, 0xEE}));
    EXPECT_EQ(diag.onlyError(), "LZWDecode: Not enough data at scanline 0 (short 2 bytes)");
}

// What a writer asks before swapping the caller's samples itself.
TEST(Predictor, TakesByteOrderForWideHorizontalAndFloatingPointOnly) {
    DiagCapture diag; // PackBits knows no Predictor tag
    const struct {
        int scheme, bits, format, predictor;
        bool swab, want;
    } cases[] = {
        {COMPRESSION_LZW, 16, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, true, true},
        {COMPRESSION_LZW, 16, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, false, false},
        {COMPRESSION_LZW, 8, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, true, false},
        {COMPRESSION_LZW, 32, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, true, true},
        {COMPRESSION_LZW, 64, SAMPLEFORMAT_INT, PREDICTOR_HORIZONTAL, true, true},
        {COMPRESSION_LZW, 32, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, false, false},
        {COMPRESSION_LZW, 16, SAMPLEFORMAT_UINT, PREDICTOR_NONE, true, false},
        {COMPRESSION_LZW, 32, SAMPLEFORMAT_IEEEFP, PREDICTOR_FLOATINGPOINT, true, true},
        {COMPRESSION_LZW, 64, SAMPLEFORMAT_IEEEFP, PREDICTOR_FLOATINGPOINT, true, true},
        {COMPRESSION_LZW, 64, SAMPLEFORMAT_IEEEFP, PREDICTOR_FLOATINGPOINT, false, false},
        {COMPRESSION_PACKBITS, 16, SAMPLEFORMAT_UINT, PREDICTOR_HORIZONTAL, true, false},
    };
    for (const auto &c : cases) {
        CodecHandle h(c.scheme, 4);
        TIFF *tif = h.tif;
        if (c.swab)
            tif->tif_flags |= TIFF_SWAB;
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, c.format);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
        EXPECT_EQ(kadrin::predictorTakesByteOrder(tif), c.want) << c.bits << " " << c.predictor << " " << c.swab;
        const TIFFPostMethod swap = tif->tif_postdecode;
        if (c.scheme != COMPRESSION_LZW)
            continue;
        // Setting up takes the swap over exactly then, and the codec's
        // cleanup gives it back.
        ASSERT_EQ((*tif->tif_setupencode)(tif), 1);
        EXPECT_EQ(tif->tif_postdecode == _TIFFNoPostDecode, c.want || swap == _TIFFNoPostDecode);
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
        EXPECT_EQ(tif->tif_postdecode, swap);
    }
}

// Printing: the Predictor line, then whatever printed before the codec.
std::string printed(TIFF *tif) {
    return capturePrinted([&](FILE *f) { (*tif->tif_tagmethods.printdir)(tif, f, 0); });
}
void parentPrint(TIFF *, FILE *fd, long) { fputs("parent\n", fd); }

TEST(Predictor, PrintsItsTagInFrontOfTheParent) {
    const struct {
        int value;
        const char *line;
    } cases[] = {
        {0, ""}, // not set
        {PREDICTOR_NONE, "  Predictor: none 1 (0x1)\n"},
        {PREDICTOR_HORIZONTAL, "  Predictor: horizontal differencing 2 (0x2)\n"},
        {PREDICTOR_FLOATINGPOINT, "  Predictor: floating point predictor 3 (0x3)\n"},
        {31, "  Predictor: 31 (0x1f)\n"},
    };
    for (const auto &c : cases) {
        CodecHandle h(COMPRESSION_NONE);
        TIFF *tif = h.tif;
        tif->tif_tagmethods.printdir = parentPrint;
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW), 1);
        if (c.value) {
            ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PREDICTOR, c.value), 1);
        }
        EXPECT_EQ(printed(tif), std::string(c.line) + "parent\n");
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
        EXPECT_EQ(tif->tif_tagmethods.printdir, parentPrint);
    }
}

// The tag: 1 until set, set and got as 16 bits, known to the registry
// once however often the codec is set up, and gone with the codec.
TEST(Predictor, TagIsTheCodecsWhileItLasts) {
    CodecHandle h(COMPRESSION_LZW);
    TIFF *tif = h.tif;
    uint16 v = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_PREDICTOR, &v), 0);
    EXPECT_EQ(TIFFGetFieldWithDefault(tif, TIFFTAG_PREDICTOR, &v), 1);
    EXPECT_EQ(v, 1);
    tif->tif_flags &= ~TIFF_DIRTYDIRECT;
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PREDICTOR, 2), 1);
    EXPECT_NE(tif->tif_flags & TIFF_DIRTYDIRECT, 0u);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_PREDICTOR, &v), 1);
    EXPECT_EQ(v, 2);
    const size_t fields = tif->tif_nfields;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW), 1);
    }
    EXPECT_EQ(tif->tif_nfields, fields);
    const TIFFFieldInfo *fip = TIFFFieldWithTag(tif, TIFFTAG_PREDICTOR);
    ASSERT_NE(fip, nullptr);
    EXPECT_STREQ(fip->fi_name, "Predictor");
    EXPECT_EQ(fip->fi_type, TIFF_SHORT);
    EXPECT_EQ(fip->fi_oktochange, 0);
}

} // namespace
