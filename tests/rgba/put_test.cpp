// Pixel values of every kind of input: photometric, bits per sample, alpha
// kind, planes and chroma subsampling, read back as whole images.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "rgba/colour.h"
#include "rgba/rgba.h"
#include "rgba/rgba_images.h"
#include "support/built_file_test.h"

namespace {

// Builds small images in memory, reads each through the RGBA interface and compares every raster
// pixel with values worked out beforehand. A case or a loop supplies the layout and the stored
// bytes, Build and open turn them into an open file, and ReadOriented returns the raster with the
// top row first. Several tests then repeat the read with TIFFReadRGBAImage, which fills the raster
// from the bottom row up, so their expected rows are reversed. The last test opens no file: it
// calls the YCbCr put routines directly and checks scalar and vector versions against the
// per-pixel conversion.
struct PixelCase {
    const char *name;
    std::function<ImageSpec()> spec;
    std::vector<Bytes> chunks;
    std::vector<uint32_t> want; // top row first
};

ImageSpec Spec(uint32_t w, uint32_t h, uint16_t bits, uint16_t spp, uint16_t photometric) {
    ImageSpec s;
    s.width = w, s.length = h, s.bits = bits, s.spp = spp, s.photometric = photometric;
    return s;
}

// Six arguments select this overload and five the plain one, so the inner call does not recurse.
// The lambda keeps its own copy of more and is not mutable, so more must be callable as const. It
// runs after the basic fields are set and may therefore override them.
template <typename F> std::function<ImageSpec()> Spec(uint32_t w, uint32_t h, uint16_t bits, uint16_t spp,
                                                      uint16_t photometric, F more) {
    return [=] {
        ImageSpec s = Spec(w, h, bits, spp, photometric);
        more(s);
        return s;
    };
}

// Wraps the plain Spec in a callable, so that cases without extra settings fit the same
// std::function field as those with them.
std::function<ImageSpec()> Plain(uint32_t w, uint32_t h, uint16_t bits, uint16_t spp, uint16_t photometric) {
    return [=] { return Spec(w, h, bits, spp, photometric); };
}

// Low byte first: 0x1234 becomes 0x34, 0x12. This suits only files in little-endian order; the
// big-endian case spells its bytes out by hand.
Bytes LE16(std::initializer_list<uint16_t> v) {
    Bytes out;
    for (uint16_t x : v)
        out.push_back(uint8_t(x)), out.push_back(uint8_t(x >> 8));
    return out;
}

// A palette of two colours (0: (10, 20, 30), 1: (200, 210, 220)) in
// 16-bit entries, the rest of 2^bits black.
std::vector<uint16_t> TwoColours(int bits) {
    // The map is three runs of n entries: all reds, then all greens, then all blues. With 4 bits n
    // is 16, so the greens start at index 16 and the blues at 32.
    const size_t n = size_t(1) << bits;
    std::vector<uint16_t> m(3 * n, 0);
    const uint16_t c0[3] = {10, 20, 30}, c1[3] = {200, 210, 220};
    for (int c = 0; c < 3; c++) {
        m[c * n + 0] = uint16_t(c0[c] << 8);
        // The second colour sits at the last index, n - 1, which is 1 only for one-bit images; for
        // 8 bits it is 255. The low byte 0x7f must not show in the result: 200 is stored as 0xc87f
        // and still has to come out as 200.
        m[c * n + n - 1] = uint16_t(c1[c] << 8 | 0x7f);
    }
    return m;
}

const uint32_t C0 = Pack(10, 20, 30), C1 = Pack(200, 210, 220), K = Pack(0, 0, 0);

// The bytes in chunks are exactly what is stored, including the padding bits at the end of packed
// rows. want must hold width x length pixels, because the test sizes its raster from it.
std::vector<PixelCase> Cases() {
    std::vector<PixelCase> v;
    v.push_back({"grey8", Plain(3, 1, 8, 1, 1), {{0, 7, 255}}, {Grey(0), Grey(7), Grey(255)}});
    // Min-is-white inverts the sample: 200 gives 255 - 200 = 55.
    v.push_back({"grey8 min-is-white", Plain(2, 1, 8, 1, 0), {{0, 200}}, {Grey(255), Grey(55)}});
    v.push_back({"grey8 with alpha ignored", Spec(2, 1, 8, 2, 1, [](ImageSpec &s) { s.extras = {2}; }),
                 {{40, 0, 50, 128}}, {Grey(40), Grey(50)}});
    // The high nibble comes first and is scaled by 17 to fill 0-255: 0x1f, 0x80 holds 1, 15, 8,
    // giving 17, 255, 136. The last nibble is padding.
    v.push_back({"grey4", Plain(3, 1, 4, 1, 1), {{0x1f, 0x80}}, {Grey(17), Grey(255), Grey(136)}});
    // Two-bit samples are scaled by 85. 0x1b is 00 01 10 11, giving 0, 85, 170, 255; the fifth
    // pixel is the top pair of 0xc0.
    v.push_back({"grey2", Plain(5, 1, 2, 1, 1), {{0x1b, 0xc0}}, {Grey(0), Grey(85), Grey(170), Grey(255), Grey(255)}});
    // 13 pixels: two bytes per row, the second for five pixels only.
    v.push_back({"bilevel min-is-white 13 wide", Plain(13, 2, 1, 1, 0), {{0xa5, 0x5f, 0x00, 0xf8}},
                 [] {
                     std::vector<uint32_t> p;
                     const char *rows[2] = {"1010010101011", "0000000011111"};
                     for (const char *r : rows)
                         for (const char *c = r; *c; c++)
                             p.push_back(*c == '1' ? Grey(0) : Grey(255));
                     return p;
                 }()});
    v.push_back({"grey16 high byte", Plain(2, 1, 16, 1, 1), {LE16({0x1234, 0xffff})}, {Grey(0x12), Grey(0xff)}});
    v.push_back({"grey16 big-endian file",
                 Spec(2, 1, 16, 1, 1, [](ImageSpec &s) { s.order = ByteOrder::Big; }),
                 {{0x12, 0x34, 0xab, 0xcd}}, {Grey(0x12), Grey(0xab)}});
    v.push_back({"palette8", Spec(3, 1, 8, 1, 3, [](ImageSpec &s) { s.colormap = TwoColours(8); }),
                 {{0, 255, 1}}, {C0, C1, K}});
    // Nibbles 0, 15 and 3 select the first colour, the last entry and one of the black entries
    // between them.
    v.push_back({"palette4", Spec(3, 1, 4, 1, 3, [](ImageSpec &s) { s.colormap = TwoColours(4); }),
                 {{0x0f, 0x30}}, {C0, C1, K}});
    v.push_back({"palette2", Spec(5, 1, 2, 1, 3, [](ImageSpec &s) { s.colormap = TwoColours(2); }),
                 {{0x3c, 0x40}}, {C0, C1, C1, C0, K}});
    v.push_back({"palette1 13 wide", Spec(13, 1, 1, 1, 3, [](ImageSpec &s) { s.colormap = TwoColours(1); }),
                 {{0x81, 0xa0}}, {C1, C0, C0, C0, C0, C0, C0, C1, C1, C0, C1, C0, C0}});
    v.push_back({"rgb8", Plain(2, 1, 8, 3, 2), {{10, 20, 30, 200, 100, 50}}, {Pack(10, 20, 30), Pack(200, 100, 50)}});
    v.push_back({"rgb8 big-endian file", Spec(1, 1, 8, 3, 2, [](ImageSpec &s) { s.order = ByteOrder::Big; }),
                 {{1, 2, 3}}, {Pack(1, 2, 3)}});
    // Colours are multiplied by alpha / 255 and truncated: 200 * 128 / 255 = 100, 100 gives 50 and
    // 50 gives 25. With alpha 0 even a white pixel becomes all zeros.
    v.push_back({"rgba8 unassociated", Spec(2, 1, 8, 4, 2, [](ImageSpec &s) { s.extras = {2}; }),
                 {{200, 100, 50, 128, 255, 255, 255, 0}}, {Pack(100, 50, 25, 128), Pack(0, 0, 0, 0)}});
    // The same samples as the first pixel above, but associated alpha means they are already
    // multiplied, so they pass through unchanged.
    v.push_back({"rgba8 associated", Spec(1, 1, 8, 4, 2, [](ImageSpec &s) { s.extras = {1}; }),
                 {{200, 100, 50, 128}}, {Pack(200, 100, 50, 128)}});
    v.push_back({"rgb8 + extra without alpha", Spec(1, 1, 8, 5, 2, [](ImageSpec &s) { s.extras = {0, 0}; }),
                 {{7, 8, 9, 10, 11}}, {Pack(7, 8, 9, 10)}}); // spp > 3: associated
    v.push_back({"rgb16", Plain(1, 1, 16, 3, 2), {LE16({0x1234, 0xabcd, 0xff00})}, {Pack(0x12, 0xab, 0xff)}});
    // The fourth sample is marked as unassociated alpha, yet it neither scales the colours nor
    // reaches the raster: the high bytes appear as they are.
    v.push_back({"rgba16 stays opaque", Spec(1, 1, 16, 4, 2, [](ImageSpec &s) { s.extras = {2}; }),
                 {LE16({0x1234, 0xabcd, 0xff00, 0x0100})}, {Pack(0x12, 0xab, 0xff)}});
    // Each channel is (255 - ink) * (255 - K) / 255, truncated. The last pixel has K = 10, so its
    // red is 155 * 245 / 255 = 148. In the third, K = 255 gives black whatever the other inks
    // hold.
    v.push_back({"cmyk", Plain(4, 1, 8, 4, 5),
                 {{0, 0, 0, 0, 255, 0, 0, 0, 9, 99, 199, 255, 100, 50, 25, 10}},
                 {Pack(255, 255, 255), Pack(0, 255, 255), Pack(0, 0, 0), Pack(148, 196, 220)}});
    v.push_back({"cielab", Plain(3, 1, 8, 3, 8), {{255, 0, 0, 128, 0, 0, 0, 0, 0}},
                 {Pack(255, 252, 222), Pack(133, 123, 107), Pack(0, 0, 0)}});
    // The second pixel has Cb 50 and Cr 200, 78 below and 72 above neutral. Red is 100 + 1.402 *
    // 72, about 201; blue would be negative (100 - 1.772 * 78) and is clamped to 0.
    v.push_back({"ycbcr 1x1", Spec(2, 1, 8, 3, 6, [](ImageSpec &s) { s.subsampling = {1, 1}; }),
                 {{128, 128, 128, 100, 50, 200}}, {Grey(128), Pack(201, 75, 0)}});
    // Separate planes: one strip per sample.
    v.push_back({"planes rgb8", Spec(2, 1, 8, 3, 2, [](ImageSpec &s) { s.planar = 2; }),
                 {{1, 2}, {3, 4}, {5, 6}}, {Pack(1, 3, 5), Pack(2, 4, 6)}});
    v.push_back({"planes rgba8 unassociated", Spec(1, 1, 8, 4, 2, [](ImageSpec &s) { s.planar = 2, s.extras = {2}; }),
                 {{200}, {100}, {50}, {128}}, {Pack(100, 50, 25, 128)}});
    v.push_back({"planes rgba8 associated", Spec(1, 1, 8, 4, 2, [](ImageSpec &s) { s.planar = 2, s.extras = {1}; }),
                 {{200}, {100}, {50}, {128}}, {Pack(200, 100, 50, 128)}});
    v.push_back({"planes rgb16", Spec(1, 1, 16, 3, 2, [](ImageSpec &s) { s.planar = 2; }),
                 {LE16({0x1234}), LE16({0xabcd}), LE16({0xff00})}, {Pack(0x12, 0xab, 0xff)}});
    // One colour channel with an extra sample in planes: plane 0 only, one
    // sample per pixel.
    v.push_back({"planes grey8 + alpha", Spec(3, 2, 8, 2, 1, [](ImageSpec &s) { s.planar = 2, s.extras = {2}; }),
                 {{1, 2, 3, 4, 5, 6}, {9, 9, 9, 9, 9, 9}}, {Grey(1), Grey(2), Grey(3), Grey(4), Grey(5), Grey(6)}});
    // The second plane is all ones, so any sample taken from it would turn a pixel white.
    v.push_back({"planes grey4 + alpha", Spec(3, 1, 4, 2, 1, [](ImageSpec &s) { s.planar = 2, s.extras = {2}; }),
                 {{0x1f, 0x80}, {0xff, 0xf0}}, {Grey(17), Grey(255), Grey(136)}});
    return v;
}

class RGBAPixels : public BuiltFileTest {};

// A failed ASSERT ends the whole loop, so later cases do not run; a failed EXPECT lets them go on.
// The trace names the case in either event.
TEST_F(RGBAPixels, EveryKindOfInput) {
    for (const PixelCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        const ImageSpec s = c.spec();
        ASSERT_NE(open(Build(s, c.chunks)), nullptr) << firstError();
        int ok = 0;
        EXPECT_EQ(ReadOriented(tif, ORIENTATION_TOPLEFT, &ok), c.want);
        EXPECT_EQ(ok, 1) << firstError();
        // The public read is bottom-up.
        std::vector<uint32_t> raster(c.want.size());
        ASSERT_EQ(TIFFReadRGBAImage(tif, s.width, s.length, raster.data(), 1), 1);
        EXPECT_EQ(raster, FlipRows(c.want, s.width));
        // Diagnostics accumulate in the fixture; without this, firstError could report a message
        // left by an earlier case.
        diag.clear();
    }
}

// Unassociated alpha divides by 255 exactly for every sample and alpha,
// whole rows at a time or pixel by pixel.
TEST_F(RGBAPixels, UnassociatedAlphaForEveryPair) {
    // A width of 256 covers every sample value and divides into equal groups; 255 leaves a
    // remainder at the end of each row.
    for (uint32_t w : {256u, 255u}) {
        ImageSpec s = Spec(w, 256, 8, 4, PHOTOMETRIC_RGB);
        s.extras = {EXTRASAMPLE_UNASSALPHA};
        Bytes data;
        std::vector<uint32_t> want;
        for (uint32_t a = 0; a < 256; a++)
            for (uint32_t v = 0; v < w; v++) {
                // Each row has one alpha and each column one sample value. The three channels
                // differ (v, 255 - v, v ^ a), so a swapped channel shows up as well as a wrong
                // quotient.
                data.insert(data.end(), {uint8_t(v), uint8_t(255 - v), uint8_t(v ^ a), uint8_t(a)});
                want.push_back(Pack(v * a / 255, (255 - v) * a / 255, (v ^ a) * a / 255, a));
            }
        ASSERT_NE(open(Build(s, {data})), nullptr);
        EXPECT_EQ(ReadOriented(tif, ORIENTATION_TOPLEFT), want) << w;
    }
}

// A raster narrower than a packed image: every row still starts at its own
// first byte (a 9-pixel row of 1-bit samples takes two bytes).
TEST_F(RGBAPixels, NarrowRasterOfPackedRows) {
    // Row 0 begins with bits 11 and row 1 with bits 01. If the second row were looked for one byte
    // on, as the two-pixel raster width might suggest, it would read 0x00 and give two black
    // pixels.
    ASSERT_NE(open(Build(Spec(9, 2, 1, 1, 1), {{0xc0, 0x00, 0x40, 0x00}})), nullptr);
    std::vector<uint32_t> raster(4, 7);
    ASSERT_EQ(TIFFReadRGBAImage(tif, 2, 2, raster.data(), 1), 1);
    EXPECT_EQ(raster, (std::vector<uint32_t>{Grey(0), Grey(255), Grey(255), Grey(255)}));
}

// 8-bit RGB rows of every width up to 13 (whole groups of four pixels and
// every remainder), into a raster as wide as the image and into a
// narrower one (rows of the block skipped past its edge).
TEST_F(RGBAPixels, RGB8RowsOfEveryWidth) {
    for (uint32_t w = 1; w <= 13; w++) {
        const uint32_t h = 3;
        Bytes data;
        std::vector<uint32_t> want;
        for (uint32_t i = 0; i < w * h; i++) {
            // Red is different for each pixel of an image (i is at most 38, so 3 * i + 1 stays
            // below 256), which makes a shifted pixel visible. Green and blue wrap modulo 256.
            const uint8_t r = uint8_t(3 * i + 1), g = uint8_t(251 - 7 * i), b = uint8_t(i * 37);
            data.insert(data.end(), {r, g, b});
            want.push_back(Pack(r, g, b));
        }
        ASSERT_NE(open(Build(Spec(w, h, 8, 3, PHOTOMETRIC_RGB), {data})), nullptr);
        EXPECT_EQ(ReadOriented(tif, ORIENTATION_TOPLEFT), want) << w;
        // One column less than the image, but never zero: at w = 1 the second read has the full
        // width again.
        const uint32_t narrow = w > 1 ? w - 1 : 1;
        std::vector<uint32_t> raster(size_t(narrow) * h, 7), expect;
        // The decrement in the condition lets an unsigned y run 2, 1, 0 and stop, collecting rows
        // from the bottom up as the read delivers them.
        for (uint32_t y = h; y-- > 0;)
            expect.insert(expect.end(), want.begin() + y * w, want.begin() + y * w + narrow);
        ASSERT_EQ(TIFFReadRGBAImage(tif, narrow, h, raster.data(), 1), 1);
        EXPECT_EQ(raster, expect) << w;
    }
}

// ---- YCbCr subsampling --------------------------------------------------

// Blocks with luma 1, 2, 3, ... in file order and neutral chroma, so that
// every pixel shows which luma byte it came from (grey of that value).
struct Blocks {
    Bytes data;
    std::vector<uint32_t> want;
};

// Blocks cut by the right or bottom edge are still stored whole, so their hidden samples use up
// numbers too. A 3 x 3 image with 2x2 blocks reads 1 2 5 / 3 4 7 / 9 10 13. The counter is one
// byte: beyond 255 luma samples the values would repeat; the largest case here uses 128.
Blocks Numbered(uint32_t w, uint32_t h, int hs, int vs) {
    Blocks b;
    b.want.assign(size_t(w) * h, 0);
    uint8_t next = 1;
    for (uint32_t by = 0; by < h; by += vs)
        for (uint32_t bx = 0; bx < w; bx += hs) {
            for (int j = 0; j < vs; j++)
                for (int i = 0; i < hs; i++) {
                    const uint8_t y = next++;
                    b.data.push_back(y);
                    if (bx + i < w && by + j < h)
                        b.want[(by + j) * w + bx + i] = Grey(y);
                }
            b.data.push_back(128);
            b.data.push_back(128);
        }
    return b;
}

TEST_F(RGBAPixels, YCbCrBlocksFullAndPartial) {
    // The sizes include images smaller than one block (1 x 1, or 3 wide with 4-wide blocks),
    // images cut on one or both edges, and exact multiples such as 16 x 8.
    struct Case {
        int hs, vs;
        uint32_t w, h;
    } const cases[] = {
        {2, 2, 3, 3}, {2, 2, 4, 2}, {2, 2, 1, 1}, {4, 1, 3, 2}, {4, 2, 6, 3}, {4, 4, 5, 7},
        {2, 1, 5, 2}, {1, 1, 3, 2}, {4, 4, 16, 8}, {4, 2, 9, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.hs << "x" << c.vs << " image " << c.w << "x" << c.h);
        const Blocks b = Numbered(c.w, c.h, c.hs, c.vs);
        ImageSpec s = Spec(c.w, c.h, 8, 3, PHOTOMETRIC_YCBCR);
        s.subsampling = {uint16_t(c.hs), uint16_t(c.vs)};
        ASSERT_NE(open(Build(s, {b.data})), nullptr) << firstError();
        int ok = 0;
        EXPECT_EQ(ReadOriented(tif, ORIENTATION_TOPLEFT, &ok), b.want);
        EXPECT_EQ(ok, 1) << firstError();
        std::vector<uint32_t> raster(b.want.size());
        ASSERT_EQ(TIFFReadRGBAImage(tif, c.w, c.h, raster.data(), 1), 1);
        EXPECT_EQ(raster, FlipRows(b.want, c.w));
    }
}

TEST_F(RGBAPixels, YCbCrChromaAndReferenceRange) {
    // One 2x2 block: four luma values, Cb 50, Cr 200.
    ImageSpec s = Spec(2, 2, 8, 3, PHOTOMETRIC_YCBCR);
    const Bytes block = {100, 128, 255, 0, 50, 200};
    ASSERT_NE(open(Build(s, {block})), nullptr);
    // The vector owns the memory that ycc points into, so it must outlive every use of the tables.
    std::vector<unsigned char> state(kYCbCrStateSize);
    auto *ycc = reinterpret_cast<TIFFYCbCrToRGB *>(state.data());
    const float luma[3] = {0.299f, 0.587f, 0.114f}, defaults[6] = {0, 255, 128, 255, 128, 255};
    TIFFInitYCbCrToRGB(ycc, luma, defaults);
    // The table is a parameter because ycc is filled twice; conv gives the result of whichever
    // ranges were set last.
    auto conv = [&](uint32 y, const TIFFYCbCrToRGB *t) {
        uint32 r, g, b;
        TIFFConvertYCbCrToRGB(t, y, 50, 200, &r, &g, &b);
        return Pack(r, g, b);
    };
    // The first pixel is a literal, which ties the result to known numbers; the other three come
    // from the library's own converter and only show that both paths agree.
    EXPECT_EQ(ReadOriented(tif, ORIENTATION_TOPLEFT),
              (std::vector<uint32_t>{Pack(201, 75, 0), conv(128, ycc), conv(255, ycc), conv(0, ycc)}));
    // Studio range from ReferenceBlackWhite.
    s.refbw = {{16, 1}, {235, 1}, {128, 1}, {240, 1}, {128, 1}, {240, 1}};
    ASSERT_NE(open(Build(s, {block})), nullptr);
    const float studio[6] = {16, 235, 128, 240, 128, 240};
    TIFFInitYCbCrToRGB(ycc, luma, studio);
    EXPECT_EQ(ReadOriented(tif, ORIENTATION_TOPLEFT),
              (std::vector<uint32_t>{conv(100, ycc), conv(128, ycc), conv(255, ycc), conv(0, ycc)}));
    // Guards the comparison above: if both ranges gave the same pixel, a reader that ignored
    // ReferenceBlackWhite would pass unnoticed.
    EXPECT_NE(conv(100, ycc), Pack(201, 75, 0));
}

// The YCbCr routines with vector bands against the scalar ones and against
// the per-pixel conversion: every subsampling, widths and heights around
// the block and vector step sizes, source and raster skews, both raster
// directions, and tables for the vector bands (two sets of coefficients)
// and for the scalar ones (studio range, and extreme ranges whose sums
// leave the clamp area).  No pixel outside the block is
// written.
TEST(RGBAYCbCrRoutines, VectorAndScalarGiveTheSamePixels) {
    struct Tables {
        const char *name;
        float luma[3], refbw[6];
        bool packed;
    } const tables[] = {
        {"default", {0.299f, 0.587f, 0.114f}, {0, 255, 128, 255, 128, 255}, true},
        {"other coefficients", {0.2126f, 0.7152f, 0.0722f}, {0, 255, 128, 255, 128, 255}, true},
        {"studio range", {0.299f, 0.587f, 0.114f}, {16, 235, 128, 240, 128, 240}, false},
        {"extreme range", {0.299f, 0.587f, 0.114f}, {0, 1e-9f, 128, 128.0001f, 128, 128.0001f}, false},
    };
    const int subsamplings[][2] = {{4, 4}, {4, 2}, {4, 1}, {2, 2}, {2, 1}, {1, 1}};
    uint32_t seed = 12345;
    // The comma expression steps the generator and returns its top byte, since the low bits of
    // such a generator repeat soon. The fixed seed makes a failure repeatable.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, uint8_t(seed >> 24); };
    std::vector<unsigned char> state(kYCbCrStateSize);
    auto *ycc = reinterpret_cast<TIFFYCbCrToRGB *>(state.data());
    // Only the conversion tables are filled in; the remaining fields are zero, so a put routine
    // that came to need another one would have to have it set here.
    TIFFRGBAImage img{};
    img.ri_ycbcr = ycc;
    // None of its bytes is 255, so an opaque converted pixel cannot be mistaken for an untouched
    // one.
    constexpr uint32_t kUnwritten = 0x12345678;
    for (const Tables &t : tables) {
        TIFFInitYCbCrToRGB(ycc, t.luma, t.refbw);
        // Makes sure each table set takes the intended route; otherwise the vector bands could go
        // unused while the pixels still matched.
        ASSERT_EQ(kadrin::ycbcrParts(ycc)->packedTerms != 0, t.packed) << t.name;
        for (const auto &sub : subsamplings) {
            // B is the size of a stored block: hs * vs luma bytes, then one Cb and one Cr. For 4x2
            // that is 10.
            const int hs = sub[0], vs = sub[1], B = hs * vs + 2;
            // Horizontal factor in the high nibble, vertical in the low one: 4x2 gives 0x42.
            const unsigned key = unsigned(hs * 16 + vs);
            TIFFRGBAContigPutProc scalar = kadrin::ycbcrPutFor(key, false), vector = kadrin::ycbcrPutFor(key, true);
            ASSERT_NE(scalar, nullptr);
            ASSERT_NE(vector, nullptr);
            for (uint32_t w = 1; w <= 21; w++)
                for (uint32_t h = 1; h <= uint32_t(2 * vs + 1); h++)
                    for (int32_t skewBlocks : {0, 3})
                        for (bool up : {false, true}) {
                            SCOPED_TRACE(testing::Message() << t.name << " " << hs << "x" << vs << " " << w << "x"
                                                            << h << " skew " << skewBlocks << (up ? " up" : ""));
                            // The source skew is counted in pixels, here whole blocks. With w = 5,
                            // hs = 4 and three skipped blocks, fromskew is 12 and a source row has
                            // (5 + 12 + 3) / 4 = 5 blocks, two of them used.
                            const int32_t fromskew = skewBlocks * hs;
                            const uint32_t rowBlocks = (w + uint32_t(fromskew) + hs - 1) / hs;
                            const uint32_t bands = (h + vs - 1) / vs;
                            Bytes src(size_t(bands) * rowBlocks * B);
                            for (uint8_t &b : src)
                                b = next();
                            // Raster rows of w + 5 pixels, with the block at column 2.
                            const uint32_t rw = w + 5;
                            const size_t first = up ? size_t(h - 1) * rw + 2 : 2;
                            // Added after w pixels of a row are written. Going down it skips the 5
                            // margin pixels; going up it must undo the row and step back one more:
                            // for w = 3, rw is 8 and toskew is -11.
                            const int32_t toskew = up ? -int32_t(rw + w) : int32_t(rw - w);
                            std::vector<uint32_t> want(size_t(rw) * h, kUnwritten);
                            for (uint32_t by = 0; by < h; by += vs)
                                for (uint32_t bx = 0; bx < w; bx += hs) {
                                    // The expected pixels are found by block index rather than by
                                    // skews, so a mistake in the skew handling cannot cancel out.
                                    const uint8_t *block = src.data() + (size_t(by / vs) * rowBlocks + bx / hs) * B;
                                    for (int j = 0; j < vs && by + j < h; j++)
                                        for (int i = 0; i < hs && bx + i < w; i++) {
                                            uint32 r, g, b;
                                            TIFFConvertYCbCrToRGB(ycc, block[j * hs + i], block[hs * vs],
                                                                  block[hs * vs + 1], &r, &g, &b);
                                            const uint32_t row = up ? h - 1 - (by + j) : by + j;
                                            want[size_t(row) * rw + 2 + bx + i] = Pack(r, g, b);
                                        }
                                }
                            for (TIFFRGBAContigPutProc put : {scalar, vector}) {
                                std::vector<uint32_t> raster(want.size(), kUnwritten);
                                put(&img, raster.data() + first, 0, 0, w, h, fromskew, toskew, src.data());
                                // Compares the whole raster, margins included, so a write to the
                                // left or right of the block fails too.
                                ASSERT_EQ(raster, want) << (put == scalar ? "scalar" : "vector");
                            }
                        }
        }
    }
}

} // namespace
