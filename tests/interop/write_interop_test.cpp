// Files written by this library, read by the JDK's javax.imageio TIFF reader
// (ReadDump.java) and by this library: for a table of images (bilevel, grey,
// palette, RGB, RGBA, CMYK; several widths, strip and tile layouts, both
// byte orders) written with every codec that encodes and through every write
// call, both readers must deliver the samples written, the page count and
// the main tags.  A codec the build does not have yet (no init, or an
// encoder that reports "not implemented") is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kadrin/kadrin.h"
#include "support/diag_capture.h"
#include "support/tiff_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The build defines this directory. It must exist before the tests run, because opening a file for
// writing does not create missing directories.
const std::string kOutDir = KADRIN_WRITE_INTEROP_DIR;

// The two raw calls take data that is already encoded. The other three take packed samples and
// leave the encoding to the library.
enum class Call { Scanlines, Strips, RawStrips, Tiles, RawTiles };
const char *callName(Call c) {
    switch (c) {
    case Call::Scanlines:
        return "scanlines";
    case Call::Strips:
        return "strips";
    case Call::RawStrips:
        return "rawstrips";
    case Call::Tiles:
        return "tiles";
    case Call::RawTiles:
        return "rawtiles";
    }
    return "?";
}
// Chooses between the strip fields (rps) and the tile fields (tw, tl) of an Image wherever tags,
// chunk counts or read calls differ.
bool tiledCall(Call c) { return c == Call::Tiles || c == Call::RawTiles; }

// Sample format of an image. spp counts the extra sample too, so an RGBA kind has spp 4 with extra
// set, while CMYK has spp 4 with extra 0.
struct Kind {
    const char *name;
    uint16_t bits, spp, photometric;
    uint16_t extra; // 0, or the ExtraSamples value of the last sample
};
// The order matters: the page and SubIFD tests pick images from the generated table by index, so
// inserting or moving a kind changes which images they use.
const Kind kKinds[] = {
    {"bilevel", 1, 1, PHOTOMETRIC_MINISWHITE, 0}, {"grey2", 2, 1, PHOTOMETRIC_MINISBLACK, 0},
    {"grey4", 4, 1, PHOTOMETRIC_MINISBLACK, 0},   {"grey8", 8, 1, PHOTOMETRIC_MINISBLACK, 0},
    {"grey16", 16, 1, PHOTOMETRIC_MINISBLACK, 0}, {"palette1", 1, 1, PHOTOMETRIC_PALETTE, 0},
    {"palette2", 2, 1, PHOTOMETRIC_PALETTE, 0},   {"palette4", 4, 1, PHOTOMETRIC_PALETTE, 0},
    {"palette8", 8, 1, PHOTOMETRIC_PALETTE, 0},   {"rgb8", 8, 3, PHOTOMETRIC_RGB, 0},
    {"rgb16", 16, 3, PHOTOMETRIC_RGB, 0},         {"rgba8assoc", 8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA},
    {"rgba8unassoc", 8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA}, {"cmyk8", 8, 4, PHOTOMETRIC_SEPARATED, 0},
};

// predictor asks for horizontal differencing on top of the scheme. bilevelOnly has two effects: it
// limits the codec to the MinIsWhite kind in the table, and it switches sampleAt to its sparse
// pattern.
struct Codec {
    const char *name;
    uint16_t scheme;
    bool predictor;
    bool bilevelOnly;
};
// The SubIFD test takes entry 2 as plain LZW, so that position must be kept when codecs are added.
const Codec kCodecs[] = {
    {"none", COMPRESSION_NONE, false, false},      {"packbits", COMPRESSION_PACKBITS, false, false},
    {"lzw", COMPRESSION_LZW, false, false},        {"lzwpred", COMPRESSION_LZW, true, false},
    {"rle", COMPRESSION_CCITTRLE, false, true},    {"fax3", COMPRESSION_CCITTFAX3, false, true},
    {"fax4", COMPRESSION_CCITTFAX4, false, true},
};

// Strip layouts (rows per strip; 0 = one strip) and tile layouts.
const uint32_t kRowsPerStrip[] = {1, 5, 0};
// Width and length of each tile. TIFF requires multiples of 16, and tileOf relies on it: 16
// samples of 1 bit are 2 whole bytes, so a tile column starts on a byte boundary at every bit
// depth.
const uint32_t kTiles[][2] = {{16, 16}, {64, 32}};
// At 1 bit per sample, widths 1, 7 and 33 leave unused bits in the last byte of a row. With
// 16-wide tiles, 33 needs three tiles, the last holding a single image column.
const uint32_t kWidths[] = {1, 7, 33, 1000};

// One page and the way it is written. The samples are not stored: sampleAt computes them from
// these fields, so the writer and both checks derive the same picture independently. The table
// fills in both rps and tw/tl, but only the pair that suits the call is used.
struct Image {
    std::string name;
    Kind kind;
    Codec codec;
    Call call;
    uint32_t width, height;
    uint32_t rps = 0;            // strips
    uint32_t tw = 0, tl = 0;     // tiles
    // Byte order of the file, and also of the temporary copy from which rawChunks takes encoded
    // data.
    bool big = false;
    uint32_t seed = 0;
};

// The sample of band b at (x, y), within the kind's range.
uint32_t sampleAt(const Image &im, uint32_t x, uint32_t y, uint32_t b) {
    // The JDK's fax reader fails on rows with a colour change at every
    // pixel (width + 1 changes, counting the row's start): fax images get
    // single black pixels apart from each other and from the row's start.
    if (im.codec.bilevelOnly)
        return x % 3 == 1 && ((x / 3 + y / 2 + im.seed) & 1) ? 1 : 0;
    // For x = 2, y = 1, b = 0, seed = 0 this gives 6 + 7 = 13. An 8-bit kind stores 13, a 2-bit
    // kind 13 & 3 = 1, and a 16-bit kind 13 * 251 = 3263, so that both bytes of a 16-bit sample
    // are in use and a swapped order shows.
    uint32_t v = x * 3 + y * 7 + b * 50 + im.seed + (x * y) / 5;
    if (im.kind.bits == 16)
        return (v * 251) & 0xffff;
    return v & ((1u << im.kind.bits) - 1);
}

// Bytes in a packed row, rounded up to a whole byte: 33 samples of 2 bits are 66 bits, hence 9
// bytes. The width is a parameter because tile rows are measured with im.tw instead of im.width.
uint32_t rowBytes(const Image &im, uint32_t width) {
    return (width * im.kind.spp * im.kind.bits + 7) / 8;
}

// The image packed as the library takes it: rows of samples, sub-byte
// samples from the high bit, 16-bit samples in machine order.
Bytes packRows(const Image &im) {
    const uint32_t rb = rowBytes(im, im.width);
    Bytes out(size_t(rb) * im.height, 0);
    for (uint32_t y = 0; y < im.height; y++) {
        uint8_t *row = out.data() + size_t(y) * rb;
        for (uint32_t x = 0; x < im.width; x++) {
            for (uint32_t b = 0; b < im.kind.spp; b++) {
                uint32_t v = sampleAt(im, x, y, b);
                size_t i = size_t(x) * im.kind.spp + b;
                if (im.kind.bits == 16) {
                    uint16_t s = uint16_t(v);
                    memcpy(row + 2 * i, &s, 2);
                } else if (im.kind.bits == 8) {
                    row[i] = uint8_t(v);
                } else {
                    // Sub-byte samples are ORed in, so the buffer must start as zeros and v must
                    // fit its bits. For 2-bit sample 1, bit is 2 and the shift is 8 - 2 - 2 = 4,
                    // so value 3 becomes 0x30. Depths 1, 2 and 4 divide 8, so a sample never
                    // crosses a byte.
                    size_t bit = i * im.kind.bits;
                    row[bit / 8] |= uint8_t(v << (8 - im.kind.bits - bit % 8));
                }
            }
        }
    }
    return out;
}

// One tile of the packed image, padded with zeros past the image.
Bytes tileOf(const Image &im, const Bytes &rows, uint32_t x0, uint32_t y0) {
    const uint32_t rb = rowBytes(im, im.width);
    const uint32_t tb = rowBytes(im, im.tw);
    const uint32_t skip = x0 * im.kind.spp * im.kind.bits / 8; // x0 is a multiple of 16
    Bytes t(size_t(tb) * im.tl, 0);
    // Rows below the image are not visited and keep their zeros.
    for (uint32_t r = 0; r < im.tl && y0 + r < im.height; r++) {
        // Copies only what the image row still has. With width 33 at 1 bit and 16-wide tiles, rb
        // is 5 and tb is 2; the tile at x0 = 32 has skip 4, so n is 1 and the second byte stays
        // zero.
        uint32_t n = rb > skip ? std::min(tb, rb - skip) : 0;
        memcpy(t.data() + size_t(r) * tb, rows.data() + size_t(y0 + r) * rb + skip, n);
    }
    return t;
}

// CRC-32 of every sample as the JDK delivers it, as 4 little-endian bytes,
// in the order ReadDump uses.
uint32_t sampleCrc(const Image &im) {
    static uint32_t table[256];
    // The table is filled on the first call only. Entry 1 serves as the mark because it is nonzero
    // once computed, whereas entry 0 is zero even in the finished table.
    if (table[1] == 0)
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    uint32_t crc = 0xffffffffu;
    for (uint32_t y = 0; y < im.height; y++)
        for (uint32_t x = 0; x < im.width; x++)
            for (uint32_t b = 0; b < im.kind.spp; b++) {
                uint32_t v = sampleAt(im, x, y, b);
                // The JDK's reader hands out WhiteIsZero samples inverted,
                // as BlackIsZero ones.
                if (im.kind.photometric == PHOTOMETRIC_MINISWHITE)
                    v = ((1u << im.kind.bits) - 1) - v;
                // Each sample counts as four bytes, low byte first, whatever its depth: 0x0102
                // enters as 02 01 00 00. This must stay in step with ReadDump or every page check
                // fails.
                for (int k = 0; k < 4; k++)
                    crc = table[(crc ^ (v >> (8 * k))) & 0xff] ^ (crc >> 8);
            }
    return crc ^ 0xffffffffu;
}

// Returns n red, then n green, then n blue entries, where n is the number of values a sample can
// take. For 2 bits, n is 4 and index 1 has red 65535 / 3 = 21845, green 43690 and blue 40503. The
// three ramps differ, so exchanged channels would be noticed.
std::vector<uint16_t> colormap(const Image &im) {
    const uint32_t n = 1u << im.kind.bits;
    std::vector<uint16_t> m(3 * n);
    for (uint32_t i = 0; i < n; i++) {
        m[i] = uint16_t(i * 65535 / (n > 1 ? n - 1 : 1));
        m[n + i] = uint16_t(65535 - m[i]);
        m[2 * n + i] = uint16_t((i * 40503) & 0xffff);
    }
    return m;
}

// Why a codec cannot be used in this build, or empty.
std::string unavailable(const Codec &c) {
    // A codec can be registered and still lack an encoder. That case is not seen here; it shows up
    // while writing and is recognised by notImplementedReported.
    const TIFFCodec *tc = TIFFFindCODEC(c.scheme);
    if (tc == nullptr || tc->init == nullptr)
        return std::string(c.name) + " has no codec";
    return "";
}

// Sets the tags that define a page, stopping at the first one refused. It must run before any data
// is written, and again for every page, since each directory starts without the previous page's
// tags.
bool setTags(TIFF *tif, const Image &im) {
    const Kind &k = im.kind;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, im.width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, im.height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, k.bits) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, k.spp) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, k.photometric) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, im.codec.scheme) &&
              TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0) && TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0) &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (!ok)
        return false;
    if (k.extra && !TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &k.extra))
        return false;
    if (k.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> m = colormap(im);
        const size_t n = m.size() / 3;
        // The library takes the three channels as separate arrays, so the single vector is passed
        // as three pointers n entries apart.
        if (!TIFFSetField(tif, TIFFTAG_COLORMAP, m.data(), m.data() + n, m.data() + 2 * n))
            return false;
    }
    if (k.photometric == PHOTOMETRIC_SEPARATED && !TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK))
        return false;
    // The predictor tag belongs to the codec and is known only once the compression has been set,
    // so this has to come after the COMPRESSION tag above.
    if (im.codec.predictor && !TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL))
        return false;
    if (tiledCall(im.call))
        return TIFFSetField(tif, TIFFTAG_TILEWIDTH, im.tw) && TIFFSetField(tif, TIFFTAG_TILELENGTH, im.tl);
    return TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, im.rps ? im.rps : im.height);
}

// Number of strips or tiles, with partial ones at the edges counted as whole: 14 rows at 5 per
// strip make 3 strips, and 33 columns by 13 rows in 16x16 tiles make 3 tiles. Samples are
// contiguous, so there is one set of chunks, not one per band.
uint32_t chunkCount(const Image &im) {
    if (tiledCall(im.call))
        return ((im.width + im.tw - 1) / im.tw) * ((im.height + im.tl - 1) / im.tl);
    uint32_t rps = im.rps ? im.rps : im.height;
    return (im.height + rps - 1) / rps;
}

// The bytes of strip or tile i of the packed image, as written.
Bytes chunkOf(const Image &im, const Bytes &rows, uint32_t i) {
    if (tiledCall(im.call)) {
        // Tiles are numbered left to right, then down. With width 33 and 16-wide tiles, across is
        // 3 and tile 2 starts at column 32, row 0.
        uint32_t across = (im.width + im.tw - 1) / im.tw;
        return tileOf(im, rows, (i % across) * im.tw, (i / across) * im.tl);
    }
    const uint32_t rps = im.rps ? im.rps : im.height;
    const size_t rb = rowBytes(im, im.width);
    const size_t first = size_t(i) * rps * rb;
    // The last strip is cut at the end of the image, not padded as tiles are: with 14 rows and 5
    // per strip, strip 2 holds rows 10 to 13.
    const size_t end = std::min(rows.size(), first + rps * rb);
    return Bytes(rows.begin() + first, rows.begin() + end);
}

// Raw (encoded) chunks of the image, taken from a copy written with the
// encoded-data calls.
bool rawChunks(const Image &im, std::vector<Bytes> *out, std::string *why);

// Writes one page into tif; "" on success, else why it was skipped or failed.
std::string writePage(TIFF *tif, const Image &im) {
    // The big table test searches the returned text for "tags" to recognise a refused predictor,
    // so this wording is part of the contract. The directory itself is left to the caller, which
    // writes it explicitly or by closing the file.
    if (!setTags(tif, im))
        return "tags not accepted";
    const Bytes rows = packRows(im);
    std::vector<Bytes> raw;
    if (im.call == Call::RawStrips || im.call == Call::RawTiles) {
        std::string why;
        if (!rawChunks(im, &raw, &why))
            return why;
    }
    const uint32_t n = chunkCount(im);
    for (uint32_t i = 0; i < n; i++) {
        Bytes c = chunkOf(im, rows, i);
        // want is the byte count a successful call returns. The raw calls replace it below,
        // because they report encoded bytes rather than packed ones.
        tsize_t r = 0, want = tsize_t(c.size());
        switch (im.call) {
        case Call::Scanlines: {
            const size_t rb = rowBytes(im, im.width);
            const uint32_t rps = im.rps ? im.rps : im.height;
            for (size_t y = 0; y * rb < c.size(); y++) {
                Bytes line(c.begin() + y * rb, c.begin() + (y + 1) * rb);
                if (TIFFWriteScanline(tif, line.data(), uint32_t(i * rps + y), 0) != 1)
                    return "scanline write failed";
            }
            // TIFFWriteScanline returns 1 and not a byte count; its result was checked per line,
            // so r is set to pass the common check below.
            r = want;
            break;
        }
        case Call::Strips:
            r = TIFFWriteEncodedStrip(tif, i, c.data(), want);
            break;
        case Call::Tiles: {
            uint32_t across = (im.width + im.tw - 1) / im.tw;
            // This call addresses a tile by a pixel position inside it, unlike the raw tile call,
            // which takes the tile's index.
            r = TIFFWriteTile(tif, c.data(), (i % across) * im.tw, (i / across) * im.tl, 0, 0);
            break;
        }
        case Call::RawStrips:
            want = tsize_t(raw[i].size());
            r = TIFFWriteRawStrip(tif, i, raw[i].data(), want);
            break;
        case Call::RawTiles:
            want = tsize_t(raw[i].size());
            r = TIFFWriteRawTile(tif, i, raw[i].data(), want);
            break;
        }
        if (r != want)
            return "write returned " + std::to_string(r);
    }
    return "";
}

bool rawChunks(const Image &im, std::vector<Bytes> *out, std::string *why) {
    Image enc = im;
    // writePage calls this function for the raw calls and this function calls writePage. Changing
    // the call to its encoding counterpart ends the recursion after one level.
    enc.call = im.call == Call::RawTiles ? Call::Tiles : Call::Strips;
    MemStream m;
    // Raw data is stored as it is, so the copy needs the byte order of the file it will go into.
    // This matters for 16-bit samples, whose bytes are already in file order once encoded.
    TIFF *tif = m.open(im.big ? "wb" : "wl");
    std::string w = writePage(tif, enc);
    // No TIFFWriteDirectory is needed: closing flushes the last data and writes the pending
    // directory. The stream m keeps the contents, so it can be opened again for reading.
    TIFFClose(tif);
    if (!w.empty()) {
        *why = w;
        return false;
    }
    // The "c" in the mode keeps strips as they are in the file. Without it the library may present
    // one large uncompressed strip as several small ones, and the indices would no longer match
    // chunkCount.
    tif = m.open("rc");
    if (tif == nullptr) {
        *why = "encoded copy unreadable";
        return false;
    }
    const uint32_t n = chunkCount(im);
    uint32_t *counts = nullptr;
    TIFFGetField(tif, tiledCall(im.call) ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    // If the byte counts are missing, counts stays null and the loop does not run; a failed read
    // ends it early. Both cases leave fewer than n chunks and are reported by the size check
    // below.
    for (uint32_t i = 0; i < n && counts; i++) {
        Bytes b(counts[i]);
        tsize_t got = tiledCall(im.call) ? TIFFReadRawTile(tif, i, b.data(), tsize_t(b.size()))
                                         : TIFFReadRawStrip(tif, i, b.data(), tsize_t(b.size()));
        if (got != tsize_t(b.size()))
            break;
        out->push_back(b);
    }
    TIFFClose(tif);
    if (out->size() != n) {
        *why = "encoded copy short";
        return false;
    }
    return true;
}

// Checks every page of the file with this library: the page's geometry and
// every strip or tile.
void checkWithLibrary(const std::string &path, const std::vector<Image> &pages) {
    TIFF *tif = TIFFOpen(path.c_str(), "rc");
    ASSERT_NE(tif, nullptr) << path;
    // Only the main chain of directories is counted, so the caller must leave SubIFD pages out of
    // the list.
    EXPECT_EQ(TIFFNumberOfDirectories(tif), pages.size());
    for (size_t p = 0; p < pages.size(); p++) {
        const Image &im = pages[p];
        SCOPED_TRACE(im.name);
        ASSERT_EQ(TIFFSetDirectory(tif, tdir_t(p)), 1);
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        EXPECT_EQ(w, im.width);
        EXPECT_EQ(h, im.height);
        // The expected samples are in machine order, as the library delivers them when decoding,
        // so the same bytes are expected from files of either byte order.
        const Bytes rows = packRows(im);
        const uint32_t n = chunkCount(im);
        for (uint32_t i = 0; i < n; i++) {
            Bytes want = chunkOf(im, rows, i);
            // The 16 spare bytes let a chunk that decodes too long return a size other than
            // want.size(), instead of being cut to the expected length and passing.
            Bytes got(want.size() + 16);
            tsize_t r = tiledCall(im.call) ? TIFFReadEncodedTile(tif, i, got.data(), tsize_t(got.size()))
                                           : TIFFReadEncodedStrip(tif, i, got.data(), tsize_t(got.size()));
            ASSERT_EQ(r, tsize_t(want.size())) << "chunk " << i;
            got.resize(want.size());
            ASSERT_EQ(got, want) << "chunk " << i;
        }
    }
    TIFFClose(tif);
}

// --- The JDK's view ---------------------------------------------------------

struct DumpPage {
    uint32_t width = 0, height = 0, bands = 0;
    uint32_t crc = 0;
    // The first samples as text, used only in the message when the CRC differs.
    std::string first;
    std::map<int, std::string> tags;
};
struct DumpFile {
    // Stays -1 until a "file" line is seen, so a file that the Java program never reached fails
    // the page count check.
    int pages = -1;
    std::string error;
    std::vector<DumpPage> page;
};

// Runs ReadDump once for all files and parses its text into one entry per file name. Paths go into
// the command unquoted and are read back as single words, so they must not contain blanks. If the
// command cannot be started the map is empty, and each file then fails on its page count.
std::map<std::string, DumpFile> runReadDump(const std::vector<std::string> &files) {
    std::map<std::string, DumpFile> out;
    std::string cmd = std::string(KADRIN_JAVA) + " -Djava.awt.headless=true -cp " + KADRIN_INTEROP_CLASSES + " ReadDump";
    for (const std::string &f : files)
        cmd += " " + f;
    // Error output is merged in, so that a Java exception reaches the parser and is reported
    // instead of being lost.
    cmd += " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    std::string all;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        all.append(buf, n);
    pclose(p);
    std::stringstream ss(all);
    DumpFile *cur = nullptr;
    for (std::string line; std::getline(ss, line);) {
        std::stringstream ls(line);
        std::string word;
        ls >> word;
        if (word == "file") {
            std::string name, pages;
            ls >> name >> pages >> word;
            // The pointer stays valid while later files are added, since inserting into a std::map
            // does not move its elements.
            cur = &out[name];
            cur->pages = std::stoi(word);
        } else if (cur && word == "page") {
            DumpPage pg;
            std::string k;
            int idx;
            // k swallows the label in front of each value. The index is read only to step over it:
            // pages are kept in the order of their lines.
            ls >> idx >> k >> pg.width >> k >> pg.height >> k >> pg.bands >> k >> pg.crc >> k >> pg.first;
            cur->page.push_back(pg);
        } else if (cur && word == "tag" && !cur->page.empty()) {
            int tag;
            std::string v;
            ls >> tag >> v;
            // A tag belongs to the page line before it. The value is read as one word, so lists
            // have to be joined by commas without blanks, as join produces them.
            cur->page.back().tags[tag] = v;
        } else if (cur && word == "error") {
            cur->error = line;
        } else if (!word.empty() && word != "end") {
            // Lines that fit no known form, such as a stack trace, are collected under a key of
            // their own, which the table test requires to be free of errors.
            out[""].error += line + "\n";
        }
    }
    return out;
}

std::string join(const std::vector<long> &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); i++)
        s += (i ? "," : "") + std::to_string(v[i]);
    return s;
}

// Compares the tags as text in the form ReadDump prints them. The CRC covers all samples of the
// page, so a single wrong one is enough to fail it.
void checkWithJdk(const DumpFile &d, const std::vector<Image> &pages) {
    ASSERT_TRUE(d.error.empty()) << d.error;
    ASSERT_EQ(d.pages, int(pages.size()));
    ASSERT_EQ(d.page.size(), pages.size());
    for (size_t p = 0; p < pages.size(); p++) {
        const Image &im = pages[p];
        const DumpPage &pg = d.page[p];
        SCOPED_TRACE(im.name);
        EXPECT_EQ(pg.width, im.width);
        EXPECT_EQ(pg.height, im.height);
        EXPECT_EQ(pg.bands, im.kind.spp);
        EXPECT_EQ(pg.crc, sampleCrc(im)) << "first samples " << pg.first;
        // A missing tag reads as "-", so one comparison can also state that a tag must be absent,
        // as for ExtraSamples below.
        auto tag = [&](int t) {
            auto it = pg.tags.find(t);
            return it == pg.tags.end() ? std::string("-") : it->second;
        };
        EXPECT_EQ(tag(256), std::to_string(im.width));
        EXPECT_EQ(tag(257), std::to_string(im.height));
        // The parentheses matter: this is spp copies of the depth, "8,8,8" for rgb8, while braces
        // would make a list of the two numbers.
        EXPECT_EQ(tag(258), join(std::vector<long>(im.kind.spp, im.kind.bits)));
        EXPECT_EQ(tag(259), std::to_string(im.codec.scheme));
        EXPECT_EQ(tag(262), std::to_string(im.kind.photometric));
        EXPECT_EQ(tag(277), std::to_string(im.kind.spp));
        EXPECT_EQ(tag(282), "72.0000");
        if (tiledCall(im.call)) {
            EXPECT_EQ(tag(322), std::to_string(im.tw));
            EXPECT_EQ(tag(323), std::to_string(im.tl));
        } else {
            EXPECT_EQ(tag(278), std::to_string(im.rps ? im.rps : im.height));
        }
        EXPECT_EQ(tag(338), im.kind.extra ? std::to_string(im.kind.extra) : "-");
        if (im.codec.predictor) {
            EXPECT_EQ(tag(317), "2");
        }
        if (im.kind.photometric == PHOTOMETRIC_PALETTE) {
            std::vector<uint16_t> m = colormap(im);
            // At most 16 entries are compared. For palette1 and palette2 that is the whole map of
            // 6 or 12 entries; for the larger palettes it is the start of the red ramp.
            std::vector<long> first(m.begin(), m.begin() + std::min<size_t>(16, m.size()));
            EXPECT_EQ(tag(320), join(first));
        }
    }
}

// --- The table --------------------------------------------------------------

// One file per (kind, codec, call), width, layout and byte order rotating
// through their lists, so that every value of each occurs with many others.
std::vector<Image> singlePageTable() {
    std::vector<Image> out;
    uint32_t turn = 0;
    for (const Kind &k : kKinds) {
        for (const Codec &c : kCodecs) {
            if (c.bilevelOnly && k.bits != 1)
                continue;
            // Drops palette1, which also has 1 bit, so the fax codecs meet only the bilevel kind.
            if (c.bilevelOnly && k.photometric != PHOTOMETRIC_MINISWHITE)
                continue;
            // Differencing works on whole 8-bit or 16-bit samples, so the smaller depths are left
            // out.
            if (c.predictor && k.bits < 8)
                continue;
            for (Call call : {Call::Scanlines, Call::Strips, Call::RawStrips, Call::Tiles, Call::RawTiles}) {
                Image im;
                im.kind = k;
                im.codec = c;
                im.call = call;
                // All choices follow from turn. Width, tile and byte order repeat every 8 turns
                // and rps every 3, so together every 24; as 5 calls share no factor with 24, each
                // call meets every such combination within 120 turns.
                im.width = kWidths[turn % 4];
                // Whenever rps is 5, turn % 3 is 1 and the height is 14 or 9, so the last strip is
                // a short one of 4 rows.
                im.height = im.width == 1000 ? 9 : 13 + turn % 3;
                im.rps = kRowsPerStrip[turn % 3];
                im.tw = kTiles[turn % 2][0];
                im.tl = kTiles[turn % 2][1];
                // Changes every four turns, one full round of widths, so each width occurs in both
                // byte orders.
                im.big = (turn / 4) % 2 == 1;
                im.seed = turn;
                // Kind, codec and call alone make the name unique, so no image overwrites the file
                // of another. An rps of 0 appears as "_rps0".
                im.name = std::string(k.name) + "_" + c.name + "_" + callName(call) + "_w" + std::to_string(im.width) +
                          (tiledCall(call) ? "_t" + std::to_string(im.tw) + "x" + std::to_string(im.tl)
                                           : "_rps" + std::to_string(im.rps)) +
                          (im.big ? "_be" : "_le");
                out.push_back(im);
                turn++;
            }
        }
    }
    return out;
}

class WriteInteropTest : public DiagTest {
  protected:
    static std::string path(const std::string &name) { return kOutDir + "/" + name + ".tif"; }
    // Writes pages into one file; false (with the reason) when a codec is
    // not available or the encoder reports that it is not implemented.
    bool writeFile(const std::string &file, const std::vector<Image> &pages, const char *mode, std::string *why) {
        TIFF *tif = TIFFOpen(file.c_str(), mode);
        if (tif == nullptr) {
            *why = "cannot create " + file;
            return false;
        }
        for (const Image &im : pages) {
            std::string w = writePage(tif, im);
            // Ends the page and starts an empty one, so the next writePage has to set all tags
            // again.
            if (w.empty() && TIFFWriteDirectory(tif) != 1)
                w = "directory write failed";
            if (!w.empty()) {
                *why = im.name + ": " + w;
                TIFFClose(tif);
                return false;
            }
        }
        TIFFClose(tif);
        return true;
    }
    // Searches the errors collected since diag was last cleared. A caller that writes several
    // files must clear it before each one, or an old report would excuse a new failure.
    bool notImplementedReported() const {
        for (const Report &r : diag.errors)
            if (r.text.find("not implemented") != std::string::npos)
                return true;
        return false;
    }
};

// Each image gets its own file, which is checked with this library at once; the names are gathered
// so that Java starts only once, at the end. An image is skipped only for a missing codec, a
// reported missing encoder or a refused predictor tag; other write failures fail the test.
TEST_F(WriteInteropTest, EveryKindCodecAndWriteCallReadsBackInBothReaders) {
    std::vector<Image> table = singlePageTable();
    std::vector<std::string> files;
    std::vector<Image> written;
    int skipped = 0;
    for (const Image &im : table) {
        SCOPED_TRACE(im.name);
        if (!unavailable(im.codec).empty()) {
            skipped++;
            continue;
        }
        diag.clear();
        std::string why;
        const std::string file = path(im.name);
        if (!writeFile(file, {im}, im.big ? "wb" : "wl", &why)) {
            // A codec whose encoder is not built yet turns on when merged.
            if (notImplementedReported() || (im.codec.predictor && why.find("tags") != std::string::npos)) {
                skipped++;
                continue;
            }
            ADD_FAILURE() << why << (diag.errors.empty() ? "" : ": " + diag.errors[0].text);
            continue;
        }
        // The message is evaluated only when the check fails, so errors[0] is not touched while
        // the list is empty.
        EXPECT_TRUE(diag.errors.empty()) << diag.errors[0].text;
        checkWithLibrary(file, {im});
        // The JDK's reader refuses horizontal differencing of 16-bit
        // samples; this library's reader alone checks those files.
        if (im.codec.predictor && im.kind.bits == 16)
            continue;
        files.push_back(file);
        written.push_back(im);
    }
    // The table has 265 images, of which the 10 with 16-bit differencing are not passed to the
    // JDK, so at most 255 are counted here. The limit keeps the test from passing when most codecs
    // are skipped.
    ASSERT_GT(written.size(), 150u);
    RecordProperty("checked by the JDK", int(written.size()));
    std::map<std::string, DumpFile> dump = runReadDump(files);
    ASSERT_TRUE(dump[""].error.empty()) << dump[""].error;
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(files[i]);
        // The JDK's reader knows horizontal differencing of 8-bit samples
        // only; this library has read those files back above.
        if (written[i].codec.predictor && written[i].kind.bits == 16)
            continue;
        checkWithJdk(dump[files[i]], {written[i]});
    }
    RecordProperty("skipped", skipped);
}

// Several pages in one file, then more appended (mode "a"): every earlier
// page stays readable, page by page, in both readers.
TEST_F(WriteInteropTest, PagesAndAppendedPages) {
    std::vector<Image> table = singlePageTable();
    std::vector<Image> pages;
    // Steps to entries 0, 37, 74, 111, 148 and 185, which mix bit depths, strips, tiles and raw
    // calls. The filter leaves out fax and predictor images, and the assertion below fails if a
    // changed table no longer yields six.
    for (size_t i = 0; i < table.size() && pages.size() < 6; i += 37)
        if (table[i].codec.scheme != COMPRESSION_CCITTRLE && table[i].codec.scheme != COMPRESSION_CCITTFAX3 &&
            table[i].codec.scheme != COMPRESSION_CCITTFAX4 && !table[i].codec.predictor)
            pages.push_back(table[i]);
    ASSERT_EQ(pages.size(), 6u);
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        const std::string file = path(std::string("pages_append_") + (big ? "be" : "le"));
        std::string why;
        // The pages' own big flag does not set the byte order here; the mode does. The raw pages
        // picked have 2-bit and 8-bit samples, so their encoded data fits either order.
        std::vector<Image> first(pages.begin(), pages.begin() + 3), rest(pages.begin() + 3, pages.end());
        ASSERT_TRUE(writeFile(file, first, big ? "wb" : "wl", &why)) << why;
        checkWithLibrary(file, first);
        // Appending takes the byte order from the existing file. It is done twice, with one page
        // and then two, so the second run extends a chain that was itself appended to.
        ASSERT_TRUE(writeFile(file, {rest[0]}, "a", &why)) << why;
        ASSERT_TRUE(writeFile(file, {rest[1], rest[2]}, "a", &why)) << why;
        checkWithLibrary(file, pages);
        std::map<std::string, DumpFile> dump = runReadDump({file});
        checkWithJdk(dump[file], pages);
    }
    EXPECT_TRUE(diag.errors.empty()) << diag.errors[0].text;
}

// A page with two SubIFDs: the JDK sees the main chain, this library reads
// the sub-images through the SubIFD offsets.
TEST_F(WriteInteropTest, SubIFDs) {
    std::vector<Image> table = singlePageTable();
    Image main = table[3], sub1 = table[20], sub2 = table[41], next = table[60];
    // Must happen before anything is written or compared: table[20] is a fax image, and changing
    // its codec also changes the samples that sampleAt computes. None of the four uses a raw call.
    for (Image *im : {&main, &sub1, &sub2, &next})
        im->codec = kCodecs[2]; // LZW
    const std::string file = path("subifd");
    TIFF *tif = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    ASSERT_EQ(writePage(tif, main), "");
    // Placeholders only. Setting SubIFD with a count of 2 makes the library place the next two
    // directories it writes there and fill in their offsets.
    uint32_t slots[2] = {0, 0};
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SUBIFD, 2, slots));
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    // The order decides the structure: sub1 and sub2 take the two slots, and next goes back to the
    // main chain as its second page.
    for (const Image *im : {&sub1, &sub2, &next}) {
        ASSERT_EQ(writePage(tif, *im), "");
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);
    checkWithLibrary(file, {main, next});
    tif = TIFFOpen(file.c_str(), "rc");
    ASSERT_NE(tif, nullptr);
    uint16_t n = 0;
    uint32_t *offs = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offs));
    ASSERT_EQ(n, 2);
    // Copied because the array belongs to the current directory, which the loop below replaces.
    std::vector<uint32_t> sub(offs, offs + 2);
    const Image *subs[2] = {&sub1, &sub2};
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(TIFFSetSubDirectory(tif, sub[i]), 1);
        const Bytes rows = packRows(*subs[i]);
        // Both sub-images are written with rps 0, so chunk 0 is the only strip and holds the whole
        // image.
        Bytes want = chunkOf(*subs[i], rows, 0), got(want.size());
        if (tiledCall(subs[i]->call))
            EXPECT_EQ(TIFFReadEncodedTile(tif, 0, got.data(), tsize_t(got.size())), tsize_t(want.size()));
        else
            EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, got.data(), tsize_t(got.size())), tsize_t(want.size()));
        EXPECT_EQ(got, want);
    }
    TIFFClose(tif);
    std::map<std::string, DumpFile> dump = runReadDump({file});
    checkWithJdk(dump[file], {main, next});
    EXPECT_TRUE(diag.errors.empty()) << diag.errors[0].text;
}

} // namespace
