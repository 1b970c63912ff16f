// Log-luminance files laid out byte by byte, read back through the strip,
// tile and scanline interfaces in the caller's data formats.
#include <cstring>

#include "codecs/luv.h"
#include "support/built_file_test.h"
#include "tests/codecs/luv_builder.h"

using namespace kadrin;

namespace {

using Words = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;

// Checks the log-luminance codecs through whole files, comparing what the read calls return with
// values worked out from a synthetic scene. Scene turns the scene's pixels into encoded words,
// then gives their coded bytes for the file and the bytes a caller should see. For the read tests,
// build() or the test itself lays those coded bytes out as strips or tiles, so the library's
// encoder has no part in them. The last test lets the library write the file and then reads it
// back. Expected floats and colours come from the library's own conversion functions, so these
// tests exercise decoding and layout, not the accuracy of the conversions.
enum class Kind { LogL, Luv32, Luv24 };

struct Layout {
    const char *name;
    Kind kind;
    ByteOrder order;
    bool tiled;
};

uint16_t compressionOf(Kind k) { return k == Kind::Luv24 ? COMPRESSION_ORVLOG24 : COMPRESSION_ORVLOG; }
// Bytes per encoded word that orvLogRow splits into planes: a LogL word has 16 bits, a LogLuv32
// word 32. Scene::code() takes the orvLog24Row branch for Luv24, so the 4 returned for that kind
// goes unused.
int planesOf(Kind k) { return k == Kind::LogL ? 2 : 4; }

// The encoded words of the scene at pixel (x, y) of a width-wide image.
class Scene {
  public:
    // hdrScene returns three floats a pixel, X, Y and Z, so the loop steps by 3 and LogL takes
    // just the Y at i + 1. The fixed seed and the lack of dithering give equal words for scenes of
    // equal kind and size, so a file and its expected output can be derived separately.
    Scene(Kind kind, uint32_t width, uint32_t length) : kind_(kind), width_(width) {
        std::vector<float> xyz = luvfix::hdrScene(width, length, 3);
        for (size_t i = 0; i < xyz.size(); i += 3)
            words_.push_back(kind == Kind::LogL    ? uint32_t(LogL16FromY(xyz[i + 1], LOGENCODE_NODITHER))
                             : kind == Kind::Luv32 ? LogLuv32FromXYZ(&xyz[i], LOGENCODE_NODITHER)
                                                   : LogLuv24FromXYZ(&xyz[i], LOGENCODE_NODITHER));
    }
    // The words of a run of n pixels from (x, y); beyond the image, 0.
    Words row(uint32_t x, uint32_t y, uint32_t n) const {
        // The test on x + i stops a run from wrapping into the next image row; the test on the
        // index covers rows below the image. With width 21, a run of 16 from x = 16 has 5 real
        // words and 11 zeros. Tiles rely on this for their padding.
        Words w;
        for (uint32_t i = 0; i < n; i++)
            w.push_back(x + i < width_ && size_t(y) * width_ + x + i < words_.size() ? words_[y * width_ + x + i] : 0);
        return w;
    }
    // Takes no byte order: the row builders emit the most significant byte first, so the coded
    // data is the same in little-endian and big-endian files.
    Bytes code(const Words &w) const {
        return kind_ == Kind::Luv24 ? luvfix::orvLog24Row(w) : luvfix::orvLogRow(w, planesOf(kind_));
    }
    // What the caller sees for words in the float format.
    Bytes floats(const Words &w) const {
        // Four bytes a pixel for LogL, which has luminance alone, and twelve for the XYZ of the
        // other kinds, in the machine's byte order.
        Bytes out;
        for (uint32_t p : w) {
            float v[3];
            int n = 3;
            if (kind_ == Kind::LogL) {
                v[0] = float(LogL16ToY(int(p)));
                n = 1;
            } else if (kind_ == Kind::Luv32) {
                LogLuv32ToXYZ(p, v);
            } else {
                LogLuv24ToXYZ(p, v);
            }
            out.insert(out.end(), reinterpret_cast<uint8_t *>(v), reinterpret_cast<uint8_t *>(v) + 4 * n);
        }
        return out;
    }
    Bytes rgb(const Words &w) const {
        Bytes out;
        for (uint32_t p : w) {
            float v[3];
            if (kind_ == Kind::LogL) {
                double Y = LogL16ToY(int(p));
                // Grey is the square root of luminance scaled by 256: Y = 0.25 gives 256 * 0.5 =
                // 128. The two limits come first because a result of 256 or more, or the root of a
                // negative Y, would not fit the byte.
                out.push_back(Y <= 0 ? 0 : Y >= 1 ? 255 : uint8_t(256 * std::sqrt(Y)));
                continue;
            }
            if (kind_ == Kind::Luv32)
                LogLuv32ToXYZ(p, v);
            else
                LogLuv24ToXYZ(p, v);
            uint8_t c[3];
            XYZToRGB24(v, c);
            out.insert(out.end(), c, c + 3);
        }
        return out;
    }

  private:
    Kind kind_;
    uint32_t width_;
    // Row by row from the top, one element a pixel; a LogL code sits in the low 16 bits.
    Words words_;
};

// Chosen so that neither tiles nor strips fit evenly. Tiles of 16 form a 2 x 2 grid whose right
// column has 5 real pixels across and whose bottom row has 3 real lines; strips of 4 rows make
// five, the last with 3 rows.
constexpr uint32_t kWidth = 21, kLength = 19, kRowsPerStrip = 4, kTile = 16;

// Declares 16-bit signed samples, one for LogL and three for LogLuv, although the chunks hold
// coded words. Rows are coded one by one and joined, so no run crosses a row boundary.
TiffBuilder build(const Layout &l, const Scene &scene) {
    TiffBuilder b(l.order);
    uint16_t spp = l.kind == Kind::LogL ? 1 : 3;
    b.image(kWidth, kLength, 16, spp, l.kind == Kind::LogL ? PHOTOMETRIC_LOGL : PHOTOMETRIC_LOGLUV);
    b.shorts(TIFFTAG_COMPRESSION, {compressionOf(l.kind)});
    b.shorts(TIFFTAG_SAMPLEFORMAT, std::vector<uint16_t>(spp, SAMPLEFORMAT_INT));
    b.shorts(TIFFTAG_PLANARCONFIG, {PLANARCONFIG_CONTIG});
    std::vector<Bytes> chunks;
    if (l.tiled) {
        b.longs(TIFFTAG_TILEWIDTH, {kTile}).longs(TIFFTAG_TILELENGTH, {kTile});
        for (uint32_t ty = 0; ty < kLength; ty += kTile) {
            for (uint32_t tx = 0; tx < kWidth; tx += kTile) {
                Bytes t;
                for (uint32_t y = ty; y < ty + kTile; y++) {
                    // Tiles are stored at full size. Rows 19 to 31 of the bottom tiles are
                    // requested as row kLength, for which Scene::row() gives zero words.
                    Bytes r = scene.code(scene.row(tx, y < kLength ? y : kLength, kTile));
                    t.insert(t.end(), r.begin(), r.end());
                }
                chunks.push_back(t);
            }
        }
        b.tiles(chunks);
    } else {
        b.longs(TIFFTAG_ROWSPERSTRIP, {kRowsPerStrip});
        for (uint32_t sy = 0; sy < kLength; sy += kRowsPerStrip) {
            Bytes s;
            // Unlike a tile, the last strip is not padded: it ends with the image, after rows 16
            // to 18.
            for (uint32_t y = sy; y < sy + kRowsPerStrip && y < kLength; y++) {
                Bytes r = scene.code(scene.row(0, y, kWidth));
                s.insert(s.end(), r.begin(), r.end());
            }
            chunks.push_back(s);
        }
        b.strips(chunks);
    }
    return b;
}

// Each kind appears once in strips and once in tiles, and once in each byte order.
const Layout kLayouts[] = {
    {"LogL strips LE", Kind::LogL, ByteOrder::Little, false},
    {"LogL tiles BE", Kind::LogL, ByteOrder::Big, true},
    {"LogLuv32 strips BE", Kind::Luv32, ByteOrder::Big, false},
    {"LogLuv32 tiles LE", Kind::Luv32, ByteOrder::Little, true},
    {"LogLuv24 strips LE", Kind::Luv24, ByteOrder::Little, false},
    {"LogLuv24 tiles BE", Kind::Luv24, ByteOrder::Big, true},
};

class LogLuvFile : public BuiltFileTest {};

TEST_F(LogLuvFile, StripsAndTilesInFloatAndRGB) {
    for (const Layout &l : kLayouts) {
        for (int fmt : {LOGDATAFMT_FLOAT, LOGDATAFMT_8BIT}) {
            SCOPED_TRACE(std::string(l.name) + (fmt == LOGDATAFMT_FLOAT ? " float" : " 8-bit"));
            Scene scene(l.kind, kWidth, kLength);
            ASSERT_NE(open(build(l, scene)), nullptr) << firstError();
            // Has to come before the sizes are asked for, since the decoded pixel size follows the
            // format: a LogLuv tile is 16 * 16 * 12 = 3072 bytes as floats and 768 as 8-bit RGB.
            ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ORVLOGDATAFMT, fmt), 1);
            auto want = [&](const Words &w) { return fmt == LOGDATAFMT_FLOAT ? scene.floats(w) : scene.rgb(w); };
            if (l.tiled) {
                tsize_t size = TIFFTileSize(tif);
                ASSERT_EQ(size_t(size), want(scene.row(0, 0, kTile)).size() * kTile);
                for (uint32_t ty = 0; ty < kLength; ty += kTile) {
                    for (uint32_t tx = 0; tx < kWidth; tx += kTile) {
                        // The 0xEE filler makes bytes the decoder left untouched show up as a
                        // mismatch.
                        Bytes buf(size_t(size), 0xEE);
                        ASSERT_EQ(TIFFReadTile(tif, buf.data(), tx, ty, 0, 0), size) << firstError();
                        Bytes expect;
                        for (uint32_t y = ty; y < ty + kTile; y++) {
                            // Padding is compared too: its zero words go through the same
                            // conversion as real pixels and come out black.
                            Bytes r = want(scene.row(tx, y < kLength ? y : kLength, kTile));
                            expect.insert(expect.end(), r.begin(), r.end());
                        }
                        ASSERT_EQ(buf, expect) << tx << "," << ty;
                    }
                }
            } else {
                for (uint32_t s = 0; s * kRowsPerStrip < kLength; s++) {
                    Bytes expect;
                    for (uint32_t y = s * kRowsPerStrip; y < (s + 1) * kRowsPerStrip && y < kLength; y++) {
                        Bytes r = want(scene.row(0, y, kWidth));
                        expect.insert(expect.end(), r.begin(), r.end());
                    }
                    // Eight spare bytes follow the expected data; they must still hold 0xEE
                    // afterwards, which shows that decoding stopped at the strip's end.
                    Bytes buf(expect.size() + 8, 0xEE);
                    // A size of -1 asks for the whole strip. The last one must return the bytes of
                    // its 3 rows, for LogLuv floats 3 * 21 * 12 = 756, not those of 4.
                    ASSERT_EQ(TIFFReadEncodedStrip(tif, s, buf.data(), -1), tsize_t(expect.size())) << firstError();
                    ASSERT_EQ(Bytes(buf.begin(), buf.end() - 8), expect) << s;
                    EXPECT_EQ(Bytes(buf.end() - 8, buf.end()), Bytes(8, 0xEE));
                }
            }
            EXPECT_TRUE(diag.errors.empty()) << firstError();
        }
    }
}

TEST_F(LogLuvFile, ScanlinesInTheFileFormatAndMachineOrder) {
    // Without a chosen format the 16-bit signed samples of the file are
    // what the caller gets, in the machine's byte order in either file order.
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        Layout l{"LogLuv32", Kind::Luv32, order, false};
        Scene scene(Kind::Luv32, kWidth, kLength);
        ASSERT_NE(open(build(l, scene)), nullptr) << firstError();
        // Three 16-bit samples make 6 bytes a pixel, 126 a line.
        ASSERT_EQ(TIFFScanlineSize(tif), tsize_t(6 * kWidth));
        Bytes line(6 * kWidth);
        for (uint32_t y = 0; y < kLength; y++) {
            ASSERT_EQ(TIFFReadScanline(tif, line.data(), y, 0), 1) << firstError();
            Words w = scene.row(0, y, kWidth);
            for (uint32_t x = 0; x < kWidth; x++) {
                int16_t luv[3];
                memcpy(luv, &line[6 * x], 6);
                // The first sample is the upper half of the word, the luminance code with its sign
                // bit; the cast to unsigned keeps negative codes comparable with the shifted word.
                ASSERT_EQ(uint16_t(luv[0]), w[x] >> 16) << x << "," << y;
                // The second sample is the middle of the u cell as a fraction of 32768, cut to an
                // integer. For u code 86 it is 86.5 / 410 * 32768 = 6913.2, so 6913.
                ASSERT_EQ(luv[1], int16_t(((w[x] >> 8 & 0xff) + 0.5) / 410 * 32768));
            }
        }
    }
}

TEST_F(LogLuvFile, RawWordsOfATiledImage) {
    Layout l{"LogLuv24 tiles", Kind::Luv24, ByteOrder::Big, true};
    Scene scene(Kind::Luv24, kWidth, kLength);
    ASSERT_NE(open(build(l, scene)), nullptr) << firstError();
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ORVLOGDATAFMT, LOGDATAFMT_RAW), 1);
    // Raw pixels take a 32-bit word each, even though the file stores three bytes a pixel.
    ASSERT_EQ(TIFFTileSize(tif), tsize_t(4 * kTile * kTile));
    std::vector<uint32_t> buf(kTile * kTile);
    ASSERT_EQ(TIFFReadTile(tif, buf.data(), 16, 16, 0, 0), tsize_t(4 * kTile * kTile));
    // The tile at (16, 16) is the corner one, so this row holds 5 scene words followed by 11 zero
    // words of padding.
    EXPECT_EQ(Words(buf.begin(), buf.begin() + kTile), scene.row(16, 16, kTile));
}

// Two strips of four rows, the second cut short. The first must still decode in full, and the
// second must fail with exactly one error.
TEST_F(LogLuvFile, ATruncatedStripReportsItsRow) {
    Scene scene(Kind::Luv32, kWidth, kLength);
    TiffBuilder b;
    b.image(kWidth, 8, 16, 3, PHOTOMETRIC_LOGLUV).shorts(TIFFTAG_COMPRESSION, {COMPRESSION_ORVLOG});
    b.shorts(TIFFTAG_SAMPLEFORMAT, {2, 2, 2}).longs(TIFFTAG_ROWSPERSTRIP, {4});
    Bytes s0, s1;
    for (uint32_t y = 0; y < 4; y++) {
        Bytes r = scene.code(scene.row(0, y, kWidth));
        s0.insert(s0.end(), r.begin(), r.end());
        r = scene.code(scene.row(0, y + 4, kWidth));
        s1.insert(s1.end(), r.begin(), r.end());
    }
    // The cut falls in the coded bytes of row 7, the last row of the strip, while the message
    // checked below names row 4, the strip's first.
    s1.erase(s1.end() - 2, s1.end()); // the strip ends two bytes short
    b.strips({s0, s1});
    ASSERT_NE(open(b), nullptr) << firstError();
    Bytes buf(6 * kWidth * 4);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), -1), tsize_t(buf.size()));
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 1, buf.data(), -1), -1);
    ASSERT_EQ(diag.errors.size(), 1u);
    // rfind with position 0 tests for a prefix, which leaves the amount reported after "short"
    // open.
    EXPECT_EQ(diag.errors[0].text.rfind("LogLuvDecode32: Not enough data at row 4 (short ", 0), 0u) << firstError();
}

} // namespace

namespace {

// Files this library writes, in each scheme, by scanlines, strips and
// tiles, read back through the same interfaces: the raw words written come
// back unchanged, and every write call reports success.
TEST_F(LogLuvFile, WrittenByScanlinesStripsAndTilesReadBack) {
    enum class Call { Scanlines, Strips, Tiles };
    for (Kind kind : {Kind::LogL, Kind::Luv32, Kind::Luv24}) {
        for (Call call : {Call::Scanlines, Call::Strips, Call::Tiles}) {
            // Tens digit for the kind, units digit for the call: 21 is Luv24 written by strips.
            SCOPED_TRACE(int(kind) * 10 + int(call));
            Scene scene(kind, kWidth, kLength);
            MemStream file;
            TIFF *out = file.open("w");
            ASSERT_NE(out, nullptr);
            const bool logl = kind == Kind::LogL;
            TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kWidth);
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, kLength);
            // Must precede TIFFTAG_ORVLOGDATAFMT, a tag that belongs to the codec and is known to
            // the handle once the compression has been chosen.
            TIFFSetField(out, TIFFTAG_COMPRESSION, compressionOf(kind));
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, logl ? PHOTOMETRIC_LOGL : PHOTOMETRIC_LOGLUV);
            TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            // LogL takes 16-bit samples straight; LogLuv takes raw words.
            ASSERT_EQ(TIFFSetField(out, TIFFTAG_ORVLOGDATAFMT, logl ? LOGDATAFMT_16BIT : LOGDATAFMT_RAW), 1);
            const size_t px = logl ? 2 : 4;
            // The pixels as the caller's buffer holds them, in machine byte order. It serves both
            // as input to the write calls and as the expected result of the reads.
            auto rowBytes = [&](uint32_t x, uint32_t y, uint32_t n) {
                Words w = scene.row(x, y, n);
                Bytes b(n * px);
                for (uint32_t i = 0; i < n; i++) {
                    if (logl) {
                        // Narrowing first copies the low 16 bits by value; copying two bytes
                        // straight from the 32-bit word would take the wrong half on a big-endian
                        // machine.
                        uint16_t v = uint16_t(w[i]);
                        memcpy(&b[i * 2], &v, 2);
                    } else {
                        memcpy(&b[i * 4], &w[i], 4);
                    }
                }
                return b;
            };
            if (call == Call::Tiles) {
                TIFFSetField(out, TIFFTAG_TILEWIDTH, kTile);
                TIFFSetField(out, TIFFTAG_TILELENGTH, kTile);
                for (uint32_t ty = 0; ty < kLength; ty += kTile)
                    for (uint32_t tx = 0; tx < kWidth; tx += kTile) {
                        Bytes t;
                        for (uint32_t y = ty; y < ty + kTile; y++) {
                            Bytes r = rowBytes(tx, y < kLength ? y : kLength, kTile);
                            t.insert(t.end(), r.begin(), r.end());
                        }
                        ASSERT_EQ(TIFFWriteTile(out, t.data(), tx, ty, 0, 0), tsize_t(t.size())) << firstError();
                    }
            } else {
                TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
                // By strips y moves 4 rows at a time, so y / kRowsPerStrip below runs through
                // strip numbers 0 to 4; by scanlines it moves one row.
                for (uint32_t y = 0; y < kLength; y += call == Call::Strips ? kRowsPerStrip : 1) {
                    if (call == Call::Scanlines) {
                        Bytes r = rowBytes(0, y, kWidth);
                        ASSERT_EQ(TIFFWriteScanline(out, r.data(), y, 0), 1) << firstError();
                        continue;
                    }
                    Bytes s;
                    for (uint32_t r = y; r < y + kRowsPerStrip && r < kLength; r++) {
                        Bytes b = rowBytes(0, r, kWidth);
                        s.insert(s.end(), b.begin(), b.end());
                    }
                    ASSERT_EQ(TIFFWriteEncodedStrip(out, y / kRowsPerStrip, s.data(), tsize_t(s.size())),
                              tsize_t(s.size()))
                        << firstError();
                }
            }
            // Closing flushes pending data and writes the directory, so it comes before the error
            // check and before the same stream is opened for reading.
            TIFFClose(out);
            ASSERT_TRUE(diag.errors.empty()) << firstError();

            TIFF *in = file.open("r");
            ASSERT_NE(in, nullptr) << firstError();
            // The data format is a setting of the handle, not stored in the file, so the reader
            // has to choose it again to get px bytes a pixel.
            ASSERT_EQ(TIFFSetField(in, TIFFTAG_ORVLOGDATAFMT, logl ? LOGDATAFMT_16BIT : LOGDATAFMT_RAW), 1);
            // Tiled images can't be read by scanline, so they take a separate path: the bottom
            // left tile is read and its first line, image row 16, compared. Files written by
            // scanlines and by strips are both read back line by line.
            if (call == Call::Tiles) {
                Bytes t(size_t(TIFFTileSize(in)));
                ASSERT_EQ(TIFFReadTile(in, t.data(), 0, kTile, 0, 0), tsize_t(t.size())) << firstError();
                EXPECT_EQ(Bytes(t.begin(), t.begin() + kTile * px), rowBytes(0, kTile, kTile));
            } else {
                Bytes line(size_t(TIFFScanlineSize(in)));
                for (uint32_t y = 0; y < kLength; y++) {
                    ASSERT_EQ(TIFFReadScanline(in, line.data(), y, 0), 1) << firstError();
                    ASSERT_EQ(line, rowBytes(0, y, kWidth)) << y;
                }
            }
            TIFFClose(in);
            EXPECT_TRUE(diag.errors.empty()) << firstError();
        }
    }
}

} // namespace
