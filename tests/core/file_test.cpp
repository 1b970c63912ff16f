// The operating-system file layer: TIFFOpen and TIFFHandleOpen on real
// files, and the read, write, seek, close, size and map procedures they
// install.  Written against std::filesystem only, so the same tests run on
// every platform the library builds for.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/handle.h"
#include "dir/open.h"
#include "support/diag_capture.h"
#include "support/tiff_builder.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kLittleHeader = {0x49, 0x49, 0x2A, 0x00, 0, 0, 0, 0};

// A fresh folder under the system's temporary folder, removed with all it
// holds at the end of the test.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        std::error_code ec;
        for (int attempt = 0; attempt < 100; attempt++) {
            fs::path p = fs::temp_directory_path() / ("kadrin-file-" + std::to_string(rd()));
            if (fs::create_directory(p, ec)) {
                path_ = p;
                return;
            }
        }
        ADD_FAILURE() << "cannot create a temporary folder";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    std::string file(const char *name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

void writeFile(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes smallImage() {
    TiffBuilder b;
    b.image(4, 2).strips({Bytes{1, 2, 3, 4, 5, 6, 7, 8}});
    return b.build();
}

} // namespace

class FileTest : public DiagTest {
  protected:
    TempDir dir;
};

TEST_F(FileTest, ReadPlusOnMissingFileCreatesIt) {
    std::string path = dir.file("new.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "r+");
    ASSERT_NE(tif, nullptr);
    EXPECT_TRUE(diag.errors.empty());
    EXPECT_EQ(TIFFGetMode(tif), 2);
    EXPECT_EQ(TIFFCurrentDirectory(tif), 0xFFFF);
    EXPECT_STREQ(TIFFFileName(tif), path.c_str());
    TIFFClose(tif);
    EXPECT_EQ(readFile(path), kLittleHeader);
}

TEST_F(FileTest, WriteTruncatesAndAppendKeeps) {
    std::string path = dir.file("old.tif");
    Bytes image = smallImage();
    writeFile(path, image);
    TIFF *tif = TIFFOpen(path.c_str(), "a");
    ASSERT_NE(tif, nullptr);
    TIFFClose(tif);
    EXPECT_EQ(readFile(path), image);

    writeFile(path, Bytes(100, 0xAB));
    tif = TIFFOpen(path.c_str(), "wb");
    ASSERT_NE(tif, nullptr);
    TIFFClose(tif);
    EXPECT_EQ(readFile(path), (Bytes{0x4D, 0x4D, 0x00, 0x2A, 0, 0, 0, 0}));
    EXPECT_TRUE(diag.errors.empty());
}

// The letter u forbids mapping in the second place, or in the third when
// the second is not the end; later it has no effect.
TEST_F(FileTest, MappingAndTheLetterU) {
    std::string path = dir.file("image.tif");
    writeFile(path, smallImage());
    struct Case {
        const char *mode;
        bool mapProcedure; // the real map procedure, not the no-map one
        bool mapped;       // the handle reads through the view
    } cases[] = {
        {"r", true, true},     {"ru", false, false},   {"rbu", false, false}, {"rlbu", true, true},
        {"rbbbu", true, true}, {"rHu", false, false},  {"rum", false, false}, {"rm", true, false},
        {"rmbu", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        TIFF *tif = TIFFOpen(path.c_str(), c.mode);
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ((tif->tif_flags & TIFF_MAPPED) != 0, c.mapped);
        // The map procedure itself: no-map for u, the real one otherwise.
        tdata_t base = nullptr;
        toff_t size = 12345;
        int ok = tif->tif_mapproc(tif->tif_clientdata, &base, &size);
        EXPECT_EQ(ok != 0, c.mapProcedure);
        if (ok) {
            EXPECT_EQ(size, smallImage().size());
            EXPECT_EQ(memcmp(base, smallImage().data(), size), 0);
            tif->tif_unmapproc(tif->tif_clientdata, base, size);
        } else {
            EXPECT_EQ(size, 12345u);
        }
        uint32 width = 0;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width));
        EXPECT_EQ(width, 4u);
        TIFFClose(tif);
    }
    EXPECT_TRUE(diag.errors.empty());
}

// A zero-length file cannot be mapped; the failure stores nothing.
TEST_F(FileTest, ZeroLengthFile) {
    std::string path = dir.file("empty.tif");
    writeFile(path, {});
    EXPECT_EQ(TIFFOpen(path.c_str(), "r"), nullptr);
    EXPECT_EQ(diag.onlyError(), "Cannot read TIFF header");
    EXPECT_EQ(diag.errors[0].module, path);

    // A writable handle on the file, emptied again behind its back.
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    fs::resize_file(path, 0);
    EXPECT_EQ(tif->tif_sizeproc(tif->tif_clientdata), 0u);
    tdata_t base = nullptr;
    toff_t size = 777;
    EXPECT_EQ(tif->tif_mapproc(tif->tif_clientdata, &base, &size), 0);
    EXPECT_EQ(size, 777u);
    EXPECT_EQ(base, nullptr);
    TIFFClose(tif);
}

TEST_F(FileTest, FailedOpensReportOnce) {
    std::string missing = dir.file("missing.tif");
    std::string nowhere = dir.file("no-such-folder/x.tif");
    struct Case {
        std::string path;
        const char *mode;
        std::string module, text;
    } cases[] = {
        {missing, "r", "TIFFOpen", missing + ": Cannot open"},
        {missing, "rh", "TIFFOpen", missing + ": Cannot open"},
        {nowhere, "w", "TIFFOpen", nowhere + ": Cannot open"},
        {nowhere, "a", "TIFFOpen", nowhere + ": Cannot open"},
        {missing, "x", "TIFFOpen", "\"x\": Bad mode"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        diag.clear();
        EXPECT_EQ(TIFFOpen(c.path.c_str(), c.mode), nullptr);
        ASSERT_EQ(diag.errors.size(), 1u);
        EXPECT_EQ(diag.errors[0].module, c.module);
        EXPECT_EQ(diag.errors[0].text, c.text);
    }
    EXPECT_FALSE(fs::exists(missing)); // neither r nor a bad mode creates it
}

// A file TIFFOpen can open but TIFFClientOpen refuses is closed again: it
// can then be removed, and the handle count does not grow.
TEST_F(FileTest, RefusedFileIsClosed) {
    std::string path = dir.file("bad.tif");
    writeFile(path, {0x41, 0x42, 0x2A, 0x00, 8, 0, 0, 0});
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(TIFFOpen(path.c_str(), "r"), nullptr);
    EXPECT_EQ(diag.errors.size(), 3u);
    std::error_code ec;
    EXPECT_TRUE(fs::remove(path, ec)) << ec.message();
}

TEST_F(FileTest, ReadWriteSeekSizeContracts) {
    std::string path = dir.file("rw.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    thandle_t h = tif->tif_clientdata;
    EXPECT_EQ(TIFFFileHandle(tif), int(reinterpret_cast<intptr_t>(h)));
    EXPECT_EQ(reinterpret_cast<intptr_t>(h), intptr_t(TIFFFileHandle(tif))); // widened with its sign

    // After the header: the position is 8.
    EXPECT_EQ(tif->tif_seekproc(h, 0, 1), 8u);
    char payload[] = "0123456789";
    EXPECT_EQ(tif->tif_writeproc(h, payload, 10), 10);
    EXPECT_EQ(tif->tif_sizeproc(h), 18u);

    struct Seek {
        toff_t off;
        int whence;
        toff_t result;
    } seeks[] = {
        {3, 0, 3},   {2, 1, 5},     {0, 2, 18},  {1, 7, 1}, // any other whence counts as 0
        {40, 0, 40}, {0, 1, 40},    {0, 0, 0},
    };
    for (const Seek &s : seeks)
        EXPECT_EQ(tif->tif_seekproc(h, s.off, s.whence), s.result) << s.off << "," << s.whence;

    // All ones fails at once and does not move.
    EXPECT_EQ(tif->tif_seekproc(h, 5, 0), 5u);
    for (int whence : {0, 1, 2})
        EXPECT_EQ(tif->tif_seekproc(h, 0xFFFFFFFFu, whence), 0xFFFFFFFFu);
    EXPECT_EQ(tif->tif_seekproc(h, 0, 1), 5u);

    char buf[16] = {};
    EXPECT_EQ(tif->tif_seekproc(h, 8, 0), 8u);
    EXPECT_EQ(tif->tif_readproc(h, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(tif->tif_readproc(h, buf, 16), 6); // up to the end
    EXPECT_EQ(tif->tif_readproc(h, buf, 16), 0); // at the end
    EXPECT_EQ(tif->tif_readproc(h, buf, 0), 0);
    EXPECT_EQ(tif->tif_readproc(h, buf, -1), 0); // never a huge count
    EXPECT_EQ(tif->tif_writeproc(h, buf, -1), 0);
    EXPECT_EQ(tif->tif_sizeproc(h), 18u);
    TIFFClose(tif);
    EXPECT_EQ(fs::file_size(path), 18u);
}

TEST_F(FileTest, WriteToReadOnlyFileFails) {
    std::string path = dir.file("ro.tif");
    writeFile(path, smallImage());
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    char byte = 0;
    EXPECT_EQ(tif->tif_writeproc(tif->tif_clientdata, &byte, 1), 0);
    TIFFClose(tif);
    EXPECT_EQ(readFile(path), smallImage());
}

TEST_F(FileTest, CloseResults) {
    std::string path = dir.file("close.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(tif->tif_closeproc(tif->tif_clientdata), 0);
    EXPECT_EQ(tif->tif_closeproc(tif->tif_clientdata), -1); // already closed
    _TIFFReleaseHandle(tif);
}

// TIFFHandleOpen on a handle that is already open: it is used as given,
// and left open when the open fails.
TEST_F(FileTest, HandleOpen) {
    std::string path = dir.file("handle.tif");
    writeFile(path, smallImage());
    TIFF *outer = TIFFOpen(path.c_str(), "rm");
    ASSERT_NE(outer, nullptr);
    int fd = TIFFFileHandle(outer);

    EXPECT_EQ(outer->tif_seekproc(outer->tif_clientdata, 0, 0), 0u);
    TIFF *inner = TIFFHandleOpen(fd, "inner name", "ru");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(TIFFFileHandle(inner), fd);
    EXPECT_STREQ(TIFFFileName(inner), "inner name");
    EXPECT_FALSE(inner->tif_flags & TIFF_MAPPED);
    _TIFFReleaseHandle(inner); // the file stays open for outer

    struct BadMode {
        const char *mode;
        const char *text;
    } badModes[] = {{"q", "\"q\": Bad mode"}, {"", "\"\": Bad mode"}};
    for (const BadMode &b : badModes) {
        diag.clear();
        EXPECT_EQ(TIFFHandleOpen(fd, "inner name", b.mode), nullptr);
        ASSERT_EQ(diag.errors.size(), 1u);
        EXPECT_EQ(diag.errors[0].module, "TIFFClientOpen");
        EXPECT_EQ(diag.errors[0].text, b.text);
    }
    // Still open: the header can be read through it.
    char magic[2] = {};
    EXPECT_EQ(outer->tif_seekproc(outer->tif_clientdata, 0, 0), 0u);
    EXPECT_EQ(outer->tif_readproc(outer->tif_clientdata, magic, 2), 2);
    EXPECT_EQ(std::string(magic, 2), "II");
    TIFFClose(outer);
}
