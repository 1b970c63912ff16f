// kadrin-copy over the interop fixtures: every page it copies, in every
// codec and layout, reads back with the same pixels and the same tags; a
// failed copy leaves no output and says why.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kadrin/kadrin.h"
#include "support/diag_capture.h"
#include "tool_run.h"
#ifdef KADRIN_TOOLS_CODECS
#include "kadrincodecs/kadrincodecs.h"
#endif

namespace {

const std::string kFixtures = KADRIN_INTEROP_FIXTURES;
const std::string kTool = KADRIN_COPY_TOOL;
const std::string kScratch = KADRIN_SCRATCH_DIR;

#ifdef KADRIN_TOOLS_CODECS
// The tools register the codec package's Deflate and JPEG: so do the
// tests that read their copies back.
const bool kCodecs = KadrinCodecs_Register() != 0;
#else
// False here drops the deflate entries from the codec list and skips the JPEG test.
const bool kCodecs = false;
#endif

ToolRun run(const std::string &args) { return runTool(kTool, args); }

bool exists(const std::string &path) {
    std::ifstream f(path);
    return f.good();
}

// Every page of a file as the RGBA layer converts it, with a few tags that
// a copy carries; "refused" for a page the layer does not convert.
struct PageView {
    std::string pixels;
    uint32 width = 0, length = 0;
    uint16 photometric = 0, bits = 0, spp = 0;
    float xres = 0;
};

// A file that does not open gives an empty list, so a copy that cannot be read shows up in the
// tests as a wrong page count.
std::vector<PageView> pages(const std::string &path) {
    std::vector<PageView> out;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return out;
    // TIFFOpen has already read the first directory, so the body runs before TIFFReadDirectory
    // moves on; that call returns 0 after the last page.
    do {
        PageView v;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &v.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &v.length);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &v.photometric);
        // The WithDefault calls give 1 bit and 1 sample when the tags are absent; a plain
        // TIFFGetField leaves the zero from PageView.
        TIFFGetFieldWithDefault(tif, TIFFTAG_BITSPERSAMPLE, &v.bits);
        TIFFGetFieldWithDefault(tif, TIFFTAG_SAMPLESPERPIXEL, &v.spp);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &v.xres);
        char emsg[1024];
        if (TIFFRGBAImageCheck(tif, emsg) && v.width > 0 && v.length > 0) {
            std::vector<uint32> raster(size_t(v.width) * v.length);
            if (TIFFReadRGBAImage(tif, v.width, v.length, raster.data(), 1))
                v.pixels.assign(reinterpret_cast<const char *>(raster.data()), raster.size() * 4);
            else
                v.pixels = "unreadable";
        } else {
            // The word keeps a refused page in the list, so page indexes still line up, and it
            // matches only a copy that is refused too.
            v.pixels = "refused";
        }
        out.push_back(v);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return out;
}

// Lines for later pages are passed over, so a file with several pages is listed once. The space
// after "page=0" is part of the match.
std::vector<std::string> fixtureFiles() {
    std::vector<std::string> files;
    std::ifstream in(kFixtures + "/manifest.txt");
    for (std::string line; std::getline(in, line);) {
        auto at = line.find("file=");
        if (at == std::string::npos || line.find("page=0 ") == std::string::npos)
            continue;
        // The 5 is the length of "file=". For "file=a.tif page=0 " the space is at 10, so 10 - 0 -
        // 5 = 5 characters from offset 5 give "a.tif".
        files.push_back(line.substr(at + 5, line.find(' ', at) - at - 5));
    }
    return files;
}

// The comparison admits photometric 0 and 1, white or black as zero; a one-bit palette page (3) is
// not bilevel.
bool bilevel(const PageView &v) { return v.bits == 1 && v.spp == 1 && v.photometric <= PHOTOMETRIC_MINISBLACK; }

TEST(CopyTool, EveryFixtureInEveryCodecAndLayoutReadsBackTheSame) {
    DiagCapture diag;
    const std::vector<std::string> files = fixtureFiles();
    // An unread manifest gives an empty list, and the loops below would then pass without checking
    // a single copy.
    ASSERT_GT(files.size(), 10u);
    const char *const layouts[] = {"", "-s 1", "-t 16x16", "-B", "-L -f lsb2msb"};
    std::vector<const char *> codecs = {"none", "packbits", "lzw", "lzw:2", "g3", "g3:2d", "g4"};
    if (kCodecs)
        codecs.insert(codecs.end(), {"deflate", "deflate:2", "deflate:1:2"});
    int copies = 0;
    for (const std::string &file : files) {
        const std::string in = kFixtures + "/" + file;
        const std::vector<PageView> want = pages(in);
        for (const char *codec : codecs) {
            bool fax = codec[0] == 'g';
            // One page that is not bilevel rules the whole file out for the fax codecs, since -c
            // applies to every page of the run. Starting from !want.empty() keeps a file without
            // pages out as well.
            bool allBilevel = !want.empty();
            for (const PageView &v : want)
                allBilevel = allBilevel && bilevel(v);
            if (fax && !allBilevel)
                continue;
            for (const char *layout : layouts) {
                SCOPED_TRACE(file + " -c " + codec + " " + layout);
                // Each turn writes the same path, so the copy has to be read back before the next
                // run.
                const std::string out = kScratch + "/copy.tif";
                ToolRun r = run(std::string("-c ") + codec + " " + layout + " \"" + in + "\" \"" + out + "\"");
                ASSERT_EQ(r.status, 0) << r.output();
                const std::vector<PageView> got = pages(out);
                // Fatal on purpose: the loop below indexes got by the page numbers of want.
                ASSERT_EQ(got.size(), want.size());
                for (size_t p = 0; p < want.size(); p++) {
                    EXPECT_EQ(got[p].width, want[p].width);
                    EXPECT_EQ(got[p].length, want[p].length);
                    EXPECT_EQ(got[p].photometric, want[p].photometric);
                    EXPECT_EQ(got[p].xres, want[p].xres);
                    // Comparing inside EXPECT_TRUE keeps the raw raster bytes out of the failure
                    // message.
                    EXPECT_TRUE(got[p].pixels == want[p].pixels) << "page " << p;
                }
                copies++;
            }
        }
    }
    // The four codecs that are not fax run on every file in five layouts, 20 copies each, so 11
    // files already give 220.
    EXPECT_GT(copies, 100);
}

TEST(CopyTool, ChosenPagesOfSeveralInputsInOrder) {
    std::vector<std::string> multi;
    for (const std::string &file : fixtureFiles())
        if (pages(kFixtures + "/" + file).size() > 1)
            multi.push_back(file);
    ASSERT_FALSE(multi.empty());
    const std::string a = kFixtures + "/" + multi[0];
    const std::string b = kFixtures + "/" + fixtureFiles()[0];
    const std::string out = kScratch + "/pages.tif";
    // The number after the comma is a page index from 0, and an input without one gives all its
    // pages. With two pages in b the output is a1, b0, b1, a0: 1 + 2 + 1 = 4.
    ToolRun r = run("\"" + a + ",1\" \"" + b + "\" \"" + a + ",0\" \"" + out + "\"");
    ASSERT_EQ(r.status, 0) << r.output();
    std::vector<PageView> pa = pages(a), pb = pages(b), got = pages(out);
    ASSERT_EQ(got.size(), 1 + pb.size() + 1);
    EXPECT_TRUE(got[0].pixels == pa[1].pixels);
    EXPECT_TRUE(got[1].pixels == pb[0].pixels);
    EXPECT_TRUE(got.back().pixels == pa[0].pixels);
}

TEST(CopyTool, FailureLeavesNoOutputAndSaysWhy) {
    std::string grey;
    // rfind with position 0 tests for a prefix; the last matching fixture wins.
    for (const std::string &file : fixtureFiles())
        if (file.rfind("grey8_", 0) == 0)
            grey = kFixtures + "/" + file;
    const std::string out = kScratch + "/failed.tif";
    // A file left by an earlier run would make the exists checks below fail.
    std::remove(out.c_str());
    const std::string notTiff = kScratch + "/not-a-tiff.txt";
    {
        // The inner block closes the stream, so the text is on disk before the tool opens it.
        std::ofstream f(notTiff);
        f << "plain text, long enough to be read as a header\n";
    }
    struct Case {
        std::string args;
        std::string message; // part of the error text
    } cases[] = {
        {"\"" + kScratch + "/missing.tif\" \"" + out + "\"", "missing.tif"},
        {"\"" + notTiff + "\" \"" + out + "\"", "Not a TIFF"},
        {"\"" + kFixtures + "/" + fixtureFiles()[0] + ",7\" \"" + out + "\"", "no page 7"},
        {"-c g4 \"" + grey + "\" \"" + out + "\"", "the fax schemes need a bilevel image"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun r = run(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output().find(c.message), std::string::npos) << r.output();
        EXPECT_FALSE(exists(out));
        // The output is looked for under this second name too, so a file left there also fails the
        // case.
        EXPECT_FALSE(exists(out + ".kadrin-copy-partial"));
    }
    ToolRun bad = run("-c zip a.tif b.tif");
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.output().find("usage:"), std::string::npos);
}

// JPEG copies of the 8-bit grey and RGB fixtures: lossy, so the pixels
// are compared within a tolerance (the mean error of a channel).
TEST(CopyTool, JpegCopiesReadBackClose) {
    if (!kCodecs)
        GTEST_SKIP() << "the codec package is not built";
    DiagCapture diag;
    int copies = 0;
    for (const std::string &file : fixtureFiles()) {
        if (file.rfind("grey8_", 0) != 0 && file.rfind("rgb8_", 0) != 0)
            continue;
        SCOPED_TRACE(file);
        const std::string in = kFixtures + "/" + file, out = kScratch + "/copy-jpeg.tif";
        ToolRun r = run("-c jpeg:95 \"" + in + "\" \"" + out + "\"");
        ASSERT_EQ(r.status, 0) << r.output();
        const std::vector<PageView> want = pages(in), got = pages(out);
        ASSERT_EQ(got.size(), want.size());
        // The loop below indexes both rasters by the length of want, so the sizes must agree
        // first. Only page 0 is compared.
        ASSERT_EQ(got[0].pixels.size(), want[0].pixels.size()) << diag.listing();
        double error = 0;
        // The cast to uint8_t comes first because char may be signed: byte 200 would read as -56,
        // and its distance from 100 would be 156 instead of 100.
        for (size_t i = 0; i < want[0].pixels.size(); i++)
            error += std::abs(int(uint8_t(got[0].pixels[i])) - int(uint8_t(want[0].pixels[i])));
        // The divisor counts all four bytes of a pixel, alpha included: a summed error of 5120
        // over 1024 bytes is 5.0 and passes.
        EXPECT_LT(error / double(want[0].pixels.size()), 6.0);
        copies++;
    }
    EXPECT_GT(copies, 5);
}

} // namespace
