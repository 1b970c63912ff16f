// The command lines of kadrin-copy and kadrin-info: help, and every
// refusal with the value or file at fault and the reason, never a copy
// left behind.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

// Runs the two command-line tools as child processes and compares exit status, output and error
// text with a table of expected results. One folder is prepared first, then each row of the table
// goes through runTool in that folder, and the same checks follow for every row. The rows share
// the folder and its out.tif, which no row is expected to produce, so their order does not matter
// while the checks hold.
const std::string kCopy = KADRIN_COPY_TOOL;
const std::string kInfo = KADRIN_INFO_TOOL;

#ifdef KADRIN_TOOLS_CODECS
// The list of codecs in the message depends on the build, so the text is chosen by the same macro
// that adds the deflate and jpeg rows to the table. The row for -c zip is compiled in both builds
// and uses whichever text is defined here.
const char kUnknownCodec[] = "kadrin-copy: -c zip: unknown compression; use none, packbits, lzw, lzw:2, g3, g3:2d, "
                             "g4, deflate[:2][:level] or jpeg[:quality]";
#else
const char kUnknownCodec[] =
    "kadrin-copy: -c zip: unknown compression; use none, packbits, lzw, lzw:2, g3, g3:2d or g4";
#endif

// Tests by opening for reading, so a file that is there but cannot be read counts as absent.
bool exists(const std::string &path) { return std::ifstream(path).good(); }

// A folder holding in.tif (one page), where the tools run.
std::string workFolder() {
    const std::string dir = std::string(KADRIN_SCRATCH_DIR) + "/command-line";
    // An out.tif left by an earlier run would fail the checks for a leftover copy. The result is
    // ignored because normally there is nothing to remove.
    std::remove((dir + "/out.tif").c_str());
    // KADRIN_SAMPLE_TIFF is joined to its neighbours as a string literal, so it must be defined as
    // one. The quotes keep paths with spaces whole.
    std::string cmd = "mkdir -p \"" + dir + "\" && cp \"" KADRIN_SAMPLE_TIFF "\" \"" + dir + "/in.tif\"";
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(system(cmd.c_str()), 0);
    return dir;
}

// Status 0 is for help, 2 for a command line refused as written, and 1 for a file that fails once
// the work starts: "in.tif,a" gives 2, but "in.tif,0,7" gives 1 because only the file shows that
// page 7 is missing. Numeric limits are tried just outside their range, as with -s 0 and -s
// 4294967296, one above the largest 32-bit value. Rows without a prefix take the empty default.
TEST(ToolCommandLine, HelpAndEveryRefusalSayWhat) {
    const std::string dir = workFolder();
    struct Case {
        const std::string &tool;
        const char *args;
        int status;
        const char *out;  // what standard output starts with
        const char *err;  // the first line of standard error
        const char *prefix = "";
    } cases[] = {
        {kCopy, "-h", 0, "usage: kadrin-copy ", ""},
        {kCopy, "--help", 0, "usage: kadrin-copy ", ""},
        {kCopy, "-c zip in.tif out.tif", 2, "", kUnknownCodec},
#ifdef KADRIN_TOOLS_CODECS
        {kCopy, "-c deflate:13 in.tif out.tif", 2, "",
         "kadrin-copy: -c deflate:13: use deflate:2 for the predictor and a level from 1 to 12 (deflate:9, "
         "deflate:2:9)"},
        {kCopy, "-c deflate:3:6 in.tif out.tif", 2, "",
         "kadrin-copy: -c deflate:3:6: use deflate:2 for the predictor and a level from 1 to 12 (deflate:9, "
         "deflate:2:9)"},
        {kCopy, "-c deflate:2:9:1 in.tif out.tif", 2, "",
         "kadrin-copy: -c deflate:2:9:1: too many parts; use deflate[:2][:level]"},
        {kCopy, "-c jpeg:101 in.tif out.tif", 2, "",
         "kadrin-copy: -c jpeg:101: the JPEG quality is a number from 1 to 100"},
        {kCopy, "-c jpeg:high in.tif out.tif", 2, "", "kadrin-copy: -c jpeg:high: \"high\" is not a number"},
#endif
        {kCopy, "-threads 0 in.tif out.tif", 2, "",
         "kadrin-copy: -threads 0: the number of threads must be a whole number from 1 to 64"},
        {kCopy, "-t 10x10 in.tif out.tif", 2, "", "kadrin-copy: -t 10x10: tile sizes must be multiples of 16"},
        {kCopy, "-t 0x16 in.tif out.tif", 2, "", "kadrin-copy: -t 0x16: tile sizes must be multiples of 16"},
        {kCopy, "-t 16 in.tif out.tif", 2, "",
         "kadrin-copy: -t 16: expected the tile size as WxH, for example 256x256"},
        {kCopy, "-s 0 in.tif out.tif", 2, "",
         "kadrin-copy: -s 0: rows per strip must be a whole number from 1 to 4294967295"},
        {kCopy, "-s 8rows in.tif out.tif", 2, "",
         "kadrin-copy: -s 8rows: rows per strip must be a whole number from 1 to 4294967295"},
        {kCopy, "-s 4294967296 in.tif out.tif", 2, "",
         "kadrin-copy: -s 4294967296: rows per strip must be a whole number from 1 to 4294967295"},
        {kCopy, "-f up in.tif out.tif", 2, "", "kadrin-copy: -f up: unknown fill order; use msb2lsb or lsb2msb"},
        {kCopy, "-s 16 -t 16x16 in.tif out.tif", 2, "",
         "kadrin-copy: -s and -t exclude each other: the output has strips or tiles"},
        {kCopy, "-x in.tif out.tif", 2, "", "kadrin-copy: unknown option -x"},
        {kCopy, "--verbose in.tif out.tif", 2, "", "kadrin-copy: unknown option --verbose"},
        {kCopy, "in.tif", 2, "", "kadrin-copy: name one or more input files and then the output file"},
        {kCopy, "-c", 2, "", "kadrin-copy: -c needs a value"},
        {kCopy, "in.tif,a out.tif", 2, "",
         "kadrin-copy: in.tif,a: \"a\" is not a page number (pages are counted from 0)"},
        {kCopy, "in.tif,0, out.tif", 2, "",
         "kadrin-copy: in.tif,0,: \"\" is not a page number (pages are counted from 0)"},
        {kCopy, "in.tif,-1 out.tif", 2, "",
         "kadrin-copy: in.tif,-1: \"-1\" is not a page number (pages are counted from 0)"},
        {kCopy, "in.tif,0,7 out.tif", 1, "", "kadrin-copy: in.tif: no page 7: the file has 1 page"},
        {kCopy, "missing.tif out.tif", 1, "", "kadrin-copy: missing.tif: cannot open: No such file or directory"},
        {kCopy, "in.tif no-folder/out.tif", 1, "",
         "kadrin-copy: no-folder/out.tif: cannot create: No such file or directory"},
        // A file size limit of 512 bytes: the write fails (the signal that
        // would end the tool is ignored).
        {kCopy, "in.tif out.tif", 1, "", "kadrin-copy: out.tif: cannot write: File too large",
         "trap '' XFSZ; ulimit -f 1"},
        {kInfo, "-h", 0, "usage: kadrin-info ", ""},
        {kInfo, "--help", 0, "usage: kadrin-info ", ""},
        {kInfo, "-x in.tif", 2, "", "kadrin-info: unknown option -x"},
        {kInfo, "--verbose in.tif", 2, "", "kadrin-info: unknown option --verbose"},
        {kInfo, "", 2, "", "usage: kadrin-info [-s] [-c] [-r] file..."},
        {kInfo, "missing.tif", 1, "", "kadrin-info: missing.tif: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool + " " + c.args);
        // The arguments and expected messages use bare names such as in.tif, so they depend on the
        // tool running in dir.
        ToolRun r = runTool(c.tool, c.args, dir, c.prefix);
        EXPECT_EQ(r.status, c.status) << r.output();
        // Only the start is compared: an empty c.out cuts r.out to nothing and so accepts any
        // output.
        EXPECT_EQ(r.out.substr(0, strlen(c.out)), c.out);
        // The whole first line must match, so an empty c.err does demand an empty line here,
        // unlike the check above.
        EXPECT_EQ(r.firstErrorLine(), c.err);
        // Nothing clears the folder between rows, so a copy left by one row also fails the rows
        // after it; the first failure reported is the one to look at.
        EXPECT_FALSE(exists(dir + "/out.tif"));
        EXPECT_FALSE(exists(dir + "/out.tif.kadrin-copy-partial"));
    }
}

} // namespace
