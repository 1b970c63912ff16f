// RGBA conversion of whole files: the pages written by the JDK's
// javax.imageio TIFF plugin (WriteFixtures.java, with the RGBA pixels it
// expects in rgba_manifest.txt) and images built byte by byte here (YCbCr
// of every subsampling, CMYK, CIE L*a*b*, separate planes, small grey
// depths, alpha kinds, 16-bit samples) whose pixels are computed by the
// reference rules below.  Every image is read with TIFFReadRGBAImage in
// both raster orientations and strip by strip or tile by tile, as stored
// and with each of the eight Orientation values patched into a copy.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interop/manifest.h"
#include "rgba/rgba.h"
#include "rgba/rgba_images.h"
#include "support/diag_capture.h"
#include "support/tiff_builder.h"

namespace {

// Works out the RGBA pixels an image should convert to and compares them with whole-image, strip
// and tile reads. The pixels come from Java's companion files or from the rule functions, applied
// to random samples that Samples and YCbCrImage pack into chunks. Both routes end in
// CheckAllReads, which takes a complete file in memory, a page index and the stored image. It
// patches orientations in with WithOrientation and asks Expected how the raster should then look.
const std::string kFixtureDir = KADRIN_INTEROP_FIXTURES;

// ---- reference rules ----------------------------------------------------------

int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// YCbCr to RGB with the fixed-point factors of the luma coefficients
// 0.299, 0.587, 0.114, from codes scaled by ReferenceBlackWhite.
struct YCbCrRule {
    // Black and white codes in pairs, for Y, Cb and Cr. The defaults leave full-range codes
    // unchanged, with chroma centred on 128.
    float rbw[6] = {0, 255, 128, 255, 128, 255};
    // Maps the range black to white onto 0 to scale, dropping the fraction: luma 235 with range 16
    // to 235 gives 219 * 255 / 219 = 255. Equal black and white would divide by zero, so the width
    // then counts as 1.
    static int value(int c, float black, float white, float scale) {
        float w = white - black;
        if (w == 0)
            w = 1;
        return int(float(c - int(black)) * scale / w);
    }
    uint32_t operator()(int Y, int Cb, int Cr) const {
        const float LR = 0.299f, LG = 0.587f, LB = 0.114f;
        // Weights of the colour differences: about 1.402 for Cr in red, 0.714 for Cr in green,
        // 1.772 for Cb in blue and 0.344 for Cb in green.
        const float f1 = 2 - LR * 2, f2 = LR * f1 / LG, f3 = 2 - LB * 2, f4 = LB * f3 / LG;
        // Held in 16.16 fixed point, rounded to nearest: 1.402 becomes 91881. The green weights
        // are negated after rounding, so green can add its terms as the others do.
        const int D1 = int(double(f1 * 65536) + 0.5), D2 = -int(double(f2 * 65536) + 0.5);
        const int D3 = int(double(f3 * 65536) + 0.5), D4 = -int(double(f4 * 65536) + 0.5);
        const int y = value(Y, rbw[0], rbw[1], 255);
        // Chroma is shifted by 128 together with its range and scaled to 127, so code 128 gives 0
        // and, with the defaults, code 50 gives -78.
        const int cr = value(Cr - 128, rbw[4] - 128, rbw[5] - 128, 127);
        const int cb = value(Cb - 128, rbw[2] - 128, rbw[3] - 128, 127);
        // Adding 32768 before the shift rounds to nearest. Green sums both products before the
        // single shift, since shifting each one separately could differ by one.
        return Pack(Clamp255(y + ((D1 * cr + 32768) >> 16)), Clamp255(y + ((D4 * cb + 32768 + D2 * cr) >> 16)),
                    Clamp255(y + ((D3 * cb + 32768) >> 16)));
    }
};

// CIE L*a*b* to display RGB through XYZ (reference white of the default
// white point) and 1500 luminance steps of gamma 2.4.
uint32_t LabRule(int l, int a, int b) {
    // l runs from 0 to 255 and is scaled to 0 to 100; a and b are signed, so callers must convert
    // the stored bytes first.
    const float wx = 0.34574193f, wy = 0.35856044f;
    const float X0 = wx / wy * 100.0f, Y0 = 100.0f, Z0 = ((1.0f - wx) - wy) / wy * 100.0f;
    const float L = float(l) * 100.0f / 255.0f;
    float fy, Y;
    // Dark colours use the linear part of the CIE curve, which goes through Y to get fy; above the
    // limit the cube law gives fy first and Y from it.
    if (L < 8.856f) {
        Y = L * Y0 / 903.292f;
        fy = (Y / Y0) * 7.787f + 16.0f / 116.0f;
    } else {
        fy = (L + 16.0f) / 116.0f;
        Y = fy * Y0 * fy * fy;
    }
    // Inverts the same two-part curve for X and Z: linear below 0.2069, the cube times the
    // reference white above.
    auto side = [](float t, float ref) { return t < 0.2069f ? (t - 0.13793f) * ref / 7.787f : t * ref * t * t; };
    const float X = side(float(a) / 500.0f + fy, X0), Z = side(fy - float(b) / 200.0f, Z0);
    const float m[3][3] = {{3.2410f, -1.5374f, -0.4986f}, {-0.9692f, 1.8760f, 0.0416f}, {0.0556f, -0.2040f, 1.0570f}};
    uint32_t rgb[3];
    for (int k = 0; k < 3; k++) {
        float lum = (X * m[k][0] + Y * m[k][1]) + Z * m[k][2];
        // Limits luminance to 1 to 100. Written as a negated comparison, the test also sends a NaN
        // to 1.
        lum = !(lum > 1.0f) ? 1.0f : lum > 100.0f ? 100.0f : lum;
        const float step = 99.0f / 1500.0f;
        // The luminance above 1 selects a step from 0 to 1500. Step 750 gives 0.5^(1/2.4) * 255,
        // about 191.
        int i = int((lum - 1.0f) / step);
        i = i > 1500 ? 1500 : i;
        const float v = float(std::pow(double(i) / 1500.0, 1.0 / double(2.4f))) * 255.0f;
        const long r = long(double(v) + 0.5);
        rgb[k] = r > 255 ? 255 : uint32_t(r);
    }
    return Pack(rgb[0], rgb[1], rgb[2]);
}

uint32_t CMYKRule(int c, int m, int y, int k) {
    // Black scales the other inks, and each division drops the fraction: c = 100 with k = 55 gives
    // 200 * 155 / 255 = 121. Full black gives 0 whatever the other inks are.
    const int kk = 255 - k;
    return Pack(kk * (255 - c) / 255, kk * (255 - m) / 255, kk * (255 - y) / 255);
}

// Colour is multiplied by alpha while alpha itself is kept, so the result has the same form as
// associated alpha.
uint32_t UnassociatedRule(int r, int g, int b, int a) { return Pack(r * a / 255, g * a / 255, b * a / 255, a); }

TEST(RGBAReferenceRules, WorkedExamples) {
    const YCbCrRule ycc;
    EXPECT_EQ(ycc(128, 128, 128), Pack(128, 128, 128));
    EXPECT_EQ(ycc(255, 128, 128), Pack(255, 255, 255));
    // y is 100, cb -78 and cr 72. Red adds 101; green adds -25, because the shift rounds negative
    // sums down; blue adds -138 and is clamped from -38 to 0.
    EXPECT_EQ(ycc(100, 50, 200), Pack(201, 75, 0));
    EXPECT_EQ(LabRule(255, 0, 0), Pack(255, 252, 222));
    EXPECT_EQ(LabRule(128, 0, 0), Pack(133, 123, 107));
    EXPECT_EQ(LabRule(0, 0, 0), Pack(0, 0, 0));
    EXPECT_EQ(CMYKRule(0, 0, 0, 0), Pack(255, 255, 255));
    EXPECT_EQ(CMYKRule(255, 0, 0, 0), Pack(0, 255, 255));
    EXPECT_EQ(CMYKRule(17, 99, 200, 255), Pack(0, 0, 0));
    EXPECT_EQ(UnassociatedRule(200, 100, 50, 128), Pack(100, 50, 25, 128));
}

// ---- one image, many reads ------------------------------------------------------

// What the raster must hold for a block of w x h pixels at (x0, y0) of the
// image as stored (top row first), read into a raster of orientation q
// from an image of orientation o: rows run the other way when one of them
// has its first row at the top and the other at the bottom, columns when
// one starts at the left and the other at the right (5-8 act as 1-4).
std::vector<uint32_t> Expected(const std::vector<uint32_t> &img, uint32_t width, uint32_t x0, uint32_t y0,
                               uint32_t w, uint32_t h, int o, int q) {
    // Subtracting 4 from 5 to 8 folds them onto 1 to 4, so 6 is treated as 2.
    auto top = [](int v) { v = v > 4 ? v - 4 : v; return v == 1 || v == 2; };
    auto left = [](int v) { v = v > 4 ? v - 4 : v; return v == 1 || v == 4; };
    // Image orientation 1 read into raster orientation 4 differs in top but not in left, so rows
    // are reversed and columns stay. The flips are made within the block, not across the whole
    // image.
    const bool flipV = top(o) != top(q), flipH = left(o) != left(q);
    std::vector<uint32_t> out(size_t(w) * h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            out[size_t(flipV ? h - 1 - y : y) * w + (flipH ? w - 1 - x : x)] = img[size_t(y0 + y) * width + x0 + x];
    return out;
}

// Built from single bytes, so the machine's own order does not matter: 01 12 in a big-endian file
// and 12 01 in a little-endian one both give 0x0112.
uint16_t Get16(const std::vector<uint8_t> &f, size_t at, bool big) {
    return big ? uint16_t(f[at] << 8 | f[at + 1]) : uint16_t(f[at] | f[at + 1] << 8);
}
uint32_t Get32(const std::vector<uint8_t> &f, size_t at, bool big) {
    return big ? uint32_t(Get16(f, at, big)) << 16 | Get16(f, at + 2, big)
               : Get16(f, at, big) | uint32_t(Get16(f, at + 2, big)) << 16;
}
// Overwrites bytes in place; the vector must already reach past at + 1.
void Put16(std::vector<uint8_t> &f, size_t at, uint16_t v, bool big) {
    f[at + (big ? 0 : 1)] = uint8_t(v >> 8);
    f[at + (big ? 1 : 0)] = uint8_t(v);
}
void Put32(std::vector<uint8_t> &f, size_t at, uint32_t v, bool big) {
    Put16(f, at + (big ? 0 : 2), uint16_t(v >> 16), big);
    Put16(f, at + (big ? 2 : 0), uint16_t(v), big);
}

// A copy of the file whose directory `page` says Orientation o: the
// directory is rewritten at the end of the file with the entry replaced or
// added in tag order, and the link to it redirected.
std::vector<uint8_t> WithOrientation(std::vector<uint8_t> f, size_t page, uint16_t o) {
    const bool big = f[0] == 'M';
    // link is where the offset of the current directory is stored: byte 4 of the header for the
    // first page, then the four bytes after the previous directory's entries. With 10 entries at
    // offset 8 that is 8 + 2 + 120 = 130. The page asked for must exist.
    size_t link = 4;
    uint32_t dir = Get32(f, 4, big);
    for (size_t p = 0; p < page; p++) {
        link = dir + 2 + 12 * size_t(Get16(f, dir, big));
        dir = Get32(f, link, big);
    }
    const uint16_t n = Get16(f, dir, big);
    std::vector<std::vector<uint8_t>> entries;
    for (uint16_t i = 0; i < n; i++) {
        const size_t at = dir + 2 + 12 * size_t(i);
        // Entries are copied as raw 12-byte records. Offsets inside them stay valid because the
        // file's existing data is not moved; the new directory is only appended.
        entries.emplace_back(f.begin() + long(at), f.begin() + long(at + 12));
    }
    std::vector<uint8_t> mine(12, 0);
    Put16(mine, 0, TIFFTAG_ORIENTATION, big);
    Put16(mine, 2, TIFF_SHORT, big);
    Put32(mine, 4, 1, big);
    // A single 16-bit value sits in the first two of the four value bytes in either byte order;
    // the other two stay 0.
    Put16(mine, 8, o, big);
    size_t pos = 0;
    // TIFF wants entries in ascending tag order, so the new one goes before the first tag that is
    // not smaller, or replaces it if it is Orientation already.
    while (pos < entries.size() && Get16(entries[pos], 0, big) < TIFFTAG_ORIENTATION)
        pos++;
    if (pos < entries.size() && Get16(entries[pos], 0, big) == TIFFTAG_ORIENTATION)
        entries[pos] = mine;
    else
        entries.insert(entries.begin() + long(pos), mine);
    // Carried over to the new directory, so that the pages after this one can still be reached.
    const uint32_t next = Get32(f, dir + 2 + 12 * size_t(n), big);
    // Directories must begin on an even offset.
    if (f.size() % 2)
        f.push_back(0);
    const uint32_t at = uint32_t(f.size());
    // Two bytes of count, 12 for each entry and 4 for the next link.
    f.resize(f.size() + 2 + 12 * entries.size() + 4);
    Put16(f, at, uint16_t(entries.size()), big);
    for (size_t i = 0; i < entries.size(); i++)
        std::memcpy(&f[at + 2 + 12 * i], entries[i].data(), 12);
    Put32(f, at + 2 + 12 * entries.size(), next, big);
    // Done last, with the new offset. The old directory's bytes remain in the file, but this link
    // no longer leads to them.
    Put32(f, link, at, big);
    return f;
}

std::string Reports(const DiagCapture &d) {
    std::string out;
    for (const Report &r : d.errors)
        out += "\n  error   " + r.text;
    return out;
}

// Reads page `page` of the file in every way and compares with `img`, the
// pixels of the stored image, top row first.
void CheckAllReads(const std::vector<uint8_t> &file, size_t page, const std::vector<uint32_t> &img, uint32_t width,
                   uint32_t length) {
    DiagCapture diag;
    // Pass 0 reads the file untouched; 1 to 8 read copies with that orientation.
    for (int o = 0; o <= 8; o++) {
        SCOPED_TRACE(o == 0 ? std::string("as stored") : "Orientation " + std::to_string(o));
        MemStream stream(o == 0 ? file : WithOrientation(file, page, uint16_t(o)));
        TIFF *tif = stream.open("r");
        ASSERT_NE(tif, nullptr) << Reports(diag);
        for (size_t k = 0; k < page; k++)
            ASSERT_EQ(TIFFReadDirectory(tif), 1) << Reports(diag);
        // Asks the file instead of trusting o, because pass 0 may meet any stored value or none;
        // the default is then used.
        uint16 stored = 1;
        TIFFGetFieldWithDefault(tif, TIFFTAG_ORIENTATION, &stored);
        const int orient = stored;
        for (int q : {ORIENTATION_TOPLEFT, ORIENTATION_BOTLEFT}) {
            // The raster is filled with a marker, so a pixel the library failed to write shows up
            // as a difference.
            std::vector<uint32_t> raster(size_t(width) * length, 0xdeadbeef);
            ASSERT_EQ(kadrin::readRGBAImageOriented(tif, width, length, raster.data(), 1, q), 1) << Reports(diag);
            ASSERT_EQ(raster, Expected(img, width, 0, 0, width, length, orient, q)) << "raster orientation " << q;
        }
        std::vector<uint32_t> raster(size_t(width) * length, 0xdeadbeef);
        // The call without an orientation argument must give a raster whose first row is the
        // bottom one.
        ASSERT_EQ(TIFFReadRGBAImage(tif, width, length, raster.data(), 1), 1) << Reports(diag);
        ASSERT_EQ(raster, Expected(img, width, 0, 0, width, length, orient, ORIENTATION_BOTLEFT));
        if (TIFFIsTiled(tif)) {
            uint32 tw = 0, th = 0;
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
            for (uint32_t y = 0; y < length; y += th)
                for (uint32_t x = 0; x < width; x += tw) {
                    SCOPED_TRACE(testing::Message() << "tile at " << x << "," << y);
                    std::vector<uint32_t> tile(size_t(tw) * th, 0xdeadbeef);
                    ASSERT_EQ(TIFFReadRGBATile(tif, x, y, tile.data()), 1) << Reports(diag);
                    // Edge tiles cover less of the image: width 21 with 16-pixel tiles leaves 5
                    // columns for the second tile.
                    const uint32_t xs = std::min(tw, width - x), ys = std::min(th, length - y);
                    const std::vector<uint32_t> block = Expected(img, width, x, y, xs, ys, orient, 4);
                    // The block fills the last ys rows, left-aligned; the rest is 0.
                    std::vector<uint32_t> want(size_t(tw) * th, 0);
                    // With length 18 and 16-row tiles the lower tiles hold 2 image rows, which go
                    // to rows 14 and 15 of the raster.
                    for (uint32_t r = 0; r < ys; r++)
                        std::copy(block.begin() + long(r * xs), block.begin() + long((r + 1) * xs),
                                  want.begin() + long((th - ys + r) * tw));
                    ASSERT_EQ(tile, want);
                }
        } else {
            uint32 rps = 0;
            TIFFGetFieldWithDefault(tif, TIFFTAG_ROWSPERSTRIP, &rps);
            // An absent RowsPerStrip defaults to a huge number; without this limit the buffer
            // below would be sized from it and y could wrap round.
            rps = std::min<uint32_t>(rps, length);
            for (uint32_t y = 0; y < length; y += rps) {
                SCOPED_TRACE(testing::Message() << "strip at row " << y);
                const uint32_t rows = std::min(rps, length - y);
                std::vector<uint32_t> strip(size_t(width) * rps, 0xdeadbeef);
                ASSERT_EQ(TIFFReadRGBAStrip(tif, y, strip.data()), 1) << Reports(diag);
                // Unlike a tile, a short last strip starts at the front of the raster: length 5 at
                // 2 rows a strip fills one row for y = 4.
                std::vector<uint32_t> want = Expected(img, width, 0, y, width, rows, orient, 4);
                want.resize(strip.size(), 0xdeadbeef); // nothing past the strip's rows
                ASSERT_EQ(strip, want);
            }
        }
        EXPECT_TRUE(diag.errors.empty()) << Reports(diag);
        TIFFClose(tif);
    }
}

// ---- pages written by the JDK ------------------------------------------------------

struct JavaPage {
    std::map<std::string, std::string> kv;
    // at throws when a key is missing, so an incomplete record cannot pass unnoticed.
    std::string name() const { return kv.at("file") + " page " + kv.at("page"); }
};

void PrintTo(const JavaPage &p, std::ostream *os) { *os << p.name(); }

std::vector<uint8_t> ReadFixture(const std::string &name) {
    // A file that cannot be opened gives an empty vector, which the callers' size checks reject.
    std::ifstream in(kFixtureDir + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<JavaPage> LoadPages() {
    std::vector<JavaPage> out;
    for (kadrin::ManifestRecord &record : kadrin::readManifest(kFixtureDir + "/rgba_manifest.txt"))
        out.push_back({std::move(record)});
    return out;
}

class JavaRGBA : public ::testing::TestWithParam<JavaPage> {};

TEST_P(JavaRGBA, PixelsMatchWhatJavaExpects) {
    const JavaPage &p = GetParam();
    const std::vector<uint8_t> file = ReadFixture(p.kv.at("file"));
    ASSERT_FALSE(file.empty());
    const size_t page = std::stoul(p.kv.at("page"));
    const uint32_t w = uint32_t(std::stoul(p.kv.at("width"))), h = uint32_t(std::stoul(p.kv.at("length")));
    const std::vector<uint8_t> raw = ReadFixture(p.kv.at("rgba"));
    ASSERT_EQ(raw.size(), size_t(w) * h * 4);
    std::vector<uint32_t> img(size_t(w) * h);
    // The companion file stores R, G, B, A bytes, packed with R lowest: 10 20 30 FF in hex becomes
    // 0xFF302010.
    for (size_t i = 0; i < img.size(); i++)
        img[i] = raw[4 * i] | raw[4 * i + 1] << 8 | raw[4 * i + 2] << 16 | uint32_t(raw[4 * i + 3]) << 24;
    CheckAllReads(file, page, img, w, h);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JavaRGBA, ::testing::ValuesIn(LoadPages()),
                         [](const ::testing::TestParamInfo<JavaPage> &info) {
                             // The page number is part of the name, because pages of the same file
                             // are separate parameters and test names must be unique.
                             std::string n = info.param.kv.at("file") + "_p" + info.param.kv.at("page");
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

TEST(JavaRGBAManifest, ListsEveryKind) {
    std::map<std::string, int> kinds;
    for (const JavaPage &p : LoadPages())
        kinds[p.kv.at("kind")]++;
    // operator[] creates a missing kind with count 0, so an absent kind, or an empty manifest,
    // fails here by name.
    for (const char *k : {"bilevel", "palette2", "palette4", "palette8", "grey8", "grey16", "rgb8", "rgb16", "rgba8"})
        EXPECT_GT(kinds[k], 0) << k;
}

// ---- images built byte by byte ------------------------------------------------------

struct Rng {
    uint64_t s;
    // The sequence depends only on the seed, so a failing image has the same samples on every run
    // and platform.
    explicit Rng(uint64_t seed) : s(seed * 6364136223846793005ull + 1) {}
    uint32_t next(uint32_t bound) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods, so the upper ones are used.
        // bound must not be 0, and the result is below it.
        return uint32_t((s >> 33) % bound);
    }
};

struct Built {
    std::string name;
    ImageSpec spec;
    std::vector<Bytes> chunks;
    std::vector<uint32_t> want;
};

void PrintTo(const Built &b, std::ostream *os) { *os << b.name; }

// Random samples of a w x h image, packed into strips or tiles as its tags
// say (contiguous or in planes; bits per sample MSB first; 16 bits in the
// file's byte order), with pixels computed by `rule`.
template <typename Rule>
Built Samples(const std::string &name, ImageSpec s, uint64_t seed, Rule rule) {
    Rng rng(seed);
    const uint32_t w = s.width, h = s.length, n = s.spp;
    const uint32_t max = s.bits == 16 ? 65535 : (1u << s.bits) - 1;
    // Samples are kept pixel by pixel even for separate planes; block picks out one plane when
    // packing, so the rule always gets the n samples of a pixel side by side.
    std::vector<uint32_t> smp(size_t(w) * h * n);
    for (uint32_t &v : smp)
        v = rng.next(max + 1);
    Built b{name, s, {}, {}};
    for (size_t p = 0; p < size_t(w) * h; p++)
        b.want.push_back(rule(&smp[p * n]));
    const bool planes = s.planar == PLANARCONFIG_SEPARATE;
    const bool big = s.order == ByteOrder::Big;
    // One block (strip or tile) of one plane (or all samples).
    auto block = [&](uint32_t x0, uint32_t y0, uint32_t bw, uint32_t bh, int plane) {
        const uint32_t per = planes ? 1 : n;
        // Each row is padded to a whole byte: 13 pixels of 2 bits are 26 bits, or 4 bytes.
        const size_t rowBytes = (size_t(bw) * per * s.bits + 7) / 8;
        Bytes out(rowBytes * bh, 0);
        for (uint32_t y = 0; y < bh; y++) {
            size_t bit = 0;
            for (uint32_t x = 0; x < bw; x++)
                for (uint32_t c = 0; c < per; c++, bit += s.bits) {
                    const uint32_t sx = x0 + x, sy = y0 + y;
                    // Positions beyond the image are written as 0, yet the bit position still
                    // advances, so edge tiles keep their full size.
                    const uint32_t v = sx < w && sy < h ? smp[(size_t(sy) * w + sx) * n + (planes ? plane : c)] : 0;
                    uint8_t *row = &out[y * rowBytes];
                    if (s.bits == 16) {
                        row[bit / 8 + (big ? 0 : 1)] = uint8_t(v >> 8);
                        row[bit / 8 + (big ? 1 : 0)] = uint8_t(v);
                    } else if (s.bits == 8) {
                        row[bit / 8] = uint8_t(v);
                    } else {
                        // The first sample takes the high bits: with 2 bits, the third starts at
                        // bit 4 and is shifted by 8 - 2 - 4 = 2. This needs a depth that divides
                        // 8, so that no sample crosses a byte.
                        row[bit / 8] |= uint8_t(v << (8 - s.bits - bit % 8));
                    }
                }
        }
        return out;
    };
    // The plane loop is outermost because TIFF numbers all chunks of one plane before those of the
    // next.
    for (int plane = 0; plane < (planes ? int(n) : 1); plane++) {
        if (s.tile) {
            for (uint32_t y = 0; y < h; y += s.tile)
                for (uint32_t x = 0; x < w; x += s.tile)
                    b.chunks.push_back(block(x, y, s.tile, s.tile, plane));
        } else {
            // 0 rows per strip means one strip for the whole image.
            const uint32_t rps = s.rps ? s.rps : h;
            for (uint32_t y = 0; y < h; y += rps)
                b.chunks.push_back(block(0, y, w, std::min(rps, h - y), plane));
        }
    }
    return b;
}

// YCbCr blocks of hs x vs luma and one Cb and Cr, in strips of rps rows (a
// multiple of vs) or in tiles.
Built YCbCrImage(const std::string &name, ImageSpec s, int hs, int vs, uint64_t seed) {
    Rng rng(seed);
    s.photometric = PHOTOMETRIC_YCBCR, s.spp = 3, s.bits = 8, s.subsampling = {uint16_t(hs), uint16_t(vs)};
    YCbCrRule rule;
    // Numerator and denominator are divided here, so the rule works with the same values the
    // file's tag states.
    if (!s.refbw.empty())
        for (int i = 0; i < 6; i++)
            rule.rbw[i] = float(s.refbw[i].first) / float(s.refbw[i].second);
    const uint32_t w = s.width, h = s.length;
    // The pixels are allocated up front, since blocks fill them out of raster order.
    Built b{name, s, {}, std::vector<uint32_t>(size_t(w) * h)};
    auto blocks = [&](uint32_t x0, uint32_t y0, uint32_t bw, uint32_t bh) {
        Bytes out;
        // Blocks are written whole even where they overhang: width 19 with hs = 4 ends in a block
        // covering columns 16 to 19. Each takes hs * vs + 2 bytes.
        for (uint32_t by = 0; by < bh; by += vs)
            for (uint32_t bx = 0; bx < bw; bx += hs) {
                // Chroma is drawn before the luma it belongs to, because each pixel's expected
                // colour needs it, but it is stored after the luma bytes.
                const uint8_t cb = uint8_t(rng.next(256)), cr = uint8_t(rng.next(256));
                for (int j = 0; j < vs; j++)
                    for (int i = 0; i < hs; i++) {
                        const uint8_t y = uint8_t(rng.next(256));
                        out.push_back(y);
                        const uint32_t px = x0 + bx + i, py = y0 + by + j;
                        // Overhanging samples stay in the file but do not become expected pixels;
                        // the bh test also keeps one strip from overwriting rows of the next.
                        if (bx + i < bw && by + j < bh && px < w && py < h)
                            b.want[size_t(py) * w + px] = rule(y, cb, cr);
                    }
                out.push_back(cb);
                out.push_back(cr);
            }
        return out;
    };
    if (s.tile) {
        for (uint32_t y = 0; y < h; y += s.tile)
            for (uint32_t x = 0; x < w; x += s.tile)
                b.chunks.push_back(blocks(x, y, s.tile, s.tile));
    } else {
        const uint32_t rps = s.rps ? s.rps : h;
        for (uint32_t y = 0; y < h; y += rps)
            b.chunks.push_back(blocks(0, y, w, std::min(rps, h - y)));
    }
    return b;
}

ImageSpec Geometry(uint32_t w, uint32_t h, uint32_t rps, uint32_t tile, ByteOrder order = ByteOrder::Little) {
    ImageSpec s;
    s.width = w, s.length = h, s.rps = rps, s.tile = tile, s.order = order;
    return s;
}

ImageSpec Kind(ImageSpec s, uint16_t bits, uint16_t spp, uint16_t photometric, std::vector<uint16_t> extras = {},
               uint16_t planar = 0) {
    s.bits = bits, s.spp = spp, s.photometric = photometric, s.extras = std::move(extras), s.planar = planar;
    return s;
}

std::vector<Built> BuiltImages() {
    std::vector<Built> v;
    // Each image takes the next seed, so inserting one changes the samples of those added after
    // it.
    uint64_t seed = 1;
    auto grey = [](int bits, bool white) {
        return [bits, white](const uint32_t *s) {
            // Stretches the range to 0 to 255: with 2 bits, sample 1 gives 85, or 170 when 0 means
            // white.
            const uint32_t r = (1u << bits) - 1, x = white ? r - s[0] : s[0];
            return Grey(x * 255 / r);
        };
    };
    for (ImageSpec g : {Geometry(13, 5, 2, 0), Geometry(19, 17, 0, 16, ByteOrder::Big)}) {
        v.push_back(Samples("grey2_" + std::to_string(g.width), Kind(g, 2, 1, 1), seed++, grey(2, false)));
        v.push_back(Samples("grey4_white_" + std::to_string(g.width), Kind(g, 4, 1, 0), seed++, grey(4, true)));
    }
    auto assoc = [](const uint32_t *s) { return Pack(s[0], s[1], s[2], s[3]); };
    auto unassoc = [](const uint32_t *s) { return UnassociatedRule(int(s[0]), int(s[1]), int(s[2]), int(s[3])); };
    // 16-bit samples are reduced to their high byte without rounding: 0x12FF gives 0x12.
    auto rgb16 = [](const uint32_t *s) { return Pack(s[0] >> 8, s[1] >> 8, s[2] >> 8); };
    auto rgb8 = [](const uint32_t *s) { return Pack(s[0], s[1], s[2]); };
    auto cmyk = [](const uint32_t *s) { return CMYKRule(int(s[0]), int(s[1]), int(s[2]), int(s[3])); };
    // a and b are stored as two's complement bytes, so 200 means -56.
    auto lab = [](const uint32_t *s) { return LabRule(int(s[0]), int8_t(s[1]), int8_t(s[2])); };
    const ImageSpec strips = Geometry(7, 5, 2, 0), tiles = Geometry(21, 18, 0, 16, ByteOrder::Big);
    for (const ImageSpec &g : {strips, tiles}) {
        const std::string at = g.tile ? "_tiles" : "_strips";
        // The expected pixel depends on the grey sample alone; the extra sample must have no
        // effect.
        v.push_back(Samples("grey8_alpha" + at, Kind(g, 8, 2, 1, {2}), seed++,
                            [](const uint32_t *s) { return Grey(s[0]); }));
        v.push_back(Samples("rgba8_assoc" + at, Kind(g, 8, 4, 2, {1}), seed++, assoc));
        v.push_back(Samples("rgba8_unassoc" + at, Kind(g, 8, 4, 2, {2}), seed++, unassoc));
        v.push_back(Samples("rgb16" + at, Kind(g, 16, 3, 2), seed++, rgb16));
        // Uses the three-sample rule on purpose: for 16-bit data the fourth sample is not expected
        // to reach the result.
        v.push_back(Samples("rgba16" + at, Kind(g, 16, 4, 2, {2}), seed++, rgb16));
        v.push_back(Samples("cmyk" + at, Kind(g, 8, 4, 5), seed++, cmyk));
        v.push_back(Samples("cielab" + at, Kind(g, 8, 3, 8), seed++, lab));
        v.push_back(Samples("planes_rgb8" + at, Kind(g, 8, 3, 2, {}, 2), seed++, rgb8));
        v.push_back(Samples("planes_rgba8_unassoc" + at, Kind(g, 8, 4, 2, {2}, 2), seed++, unassoc));
        v.push_back(Samples("planes_rgba8_assoc" + at, Kind(g, 8, 4, 2, {1}, 2), seed++, assoc));
        v.push_back(Samples("planes_rgb16" + at, Kind(g, 16, 3, 2, {}, 2), seed++, rgb16));
        v.push_back(Samples("planes_grey8_alpha" + at, Kind(g, 8, 2, 1, {2}, 2), seed++,
                            [](const uint32_t *s) { return Grey(s[0]); }));
    }
    // Numerator and denominator pairs: luma from 16 to 235 and chroma from 128 to 240, so a chroma
    // code of 240 scales to 112 * 127 / 112 = 127.
    const std::vector<std::pair<uint32_t, uint32_t>> studio = {{16, 1},  {235, 1}, {128, 1},
                                                               {240, 1}, {128, 1}, {240, 1}};
    for (auto [hs, vs] : {std::pair{1, 1}, {2, 1}, {4, 1}, {2, 2}, {4, 2}, {4, 4}})
        for (bool ref : {false, true}) {
            const std::string tag = std::to_string(hs) + "x" + std::to_string(vs) + (ref ? "_refbw" : "");
            // Two rows of blocks per strip satisfy YCbCrImage's need for a multiple of vs. Neither
            // 19 nor 13 is a multiple of 2 or 4, so larger blocks overhang the edges.
            ImageSpec s = Geometry(19, 13, uint32_t(2 * vs), 0);
            ImageSpec t = Geometry(21, 18, 0, 16, ByteOrder::Big);
            if (ref)
                s.refbw = t.refbw = studio;
            v.push_back(YCbCrImage("ycbcr" + tag + "_strips", s, hs, vs, seed++));
            v.push_back(YCbCrImage("ycbcr" + tag + "_tiles", t, hs, vs, seed++));
        }
    return v;
}

class BuiltRGBA : public ::testing::TestWithParam<Built> {};

TEST_P(BuiltRGBA, PixelsMatchTheRules) {
    const Built &b = GetParam();
    CheckAllReads(Build(b.spec, b.chunks).build(), 0, b.want, b.spec.width, b.spec.length);
}

INSTANTIATE_TEST_SUITE_P(Images, BuiltRGBA, ::testing::ValuesIn(BuiltImages()),
                         [](const ::testing::TestParamInfo<Built> &info) { return info.param.name; });

// Subsamplings with more rows than columns per block have no routine.
TEST(BuiltRGBARefusals, YCbCrTallBlocks) {
    for (auto [hs, vs] : {std::pair{1, 2}, {1, 4}, {2, 4}}) {
        const Built b = YCbCrImage("tall", Geometry(8, 8, 0, 0), hs, vs, 7);
        MemStream stream(Build(b.spec, b.chunks).build());
        DiagCapture diag;
        TIFF *tif = stream.open("r");
        ASSERT_NE(tif, nullptr);
        // Filled with 7 so that the last check can show that a refused image leaves the caller's
        // raster untouched.
        std::vector<uint32_t> raster(64, 7);
        EXPECT_EQ(TIFFReadRGBAImage(tif, 8, 8, raster.data(), 0), 0);
        EXPECT_EQ(diag.onlyError(), "Sorry, can not handle image");
        EXPECT_EQ(raster, std::vector<uint32_t>(64, 7));
        TIFFClose(tif);
    }
}

} // namespace
