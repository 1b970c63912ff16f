// The package as a Tcl interpreter sees it: the built module loaded with
// "load", the table obtained the way a client extension obtains it, and the
// entry points driven through fake interpreters for the failure paths.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <tcl.h>

#include "kadrin/kadrinDecls.h"

namespace {

// The module and the test client extension, as built.
const char *const kModule = KADRIN_MODULE_PATH;
const char *const kClient = KADRIN_CLIENT_PATH;

// Slot names in table order; null marks a reserved slot.
const char *const kSlots[KADRIN_STUBS_SLOTS] = {
    "TIFFGetVersion", "TIFFFindCODEC", "TIFFRegisterCODEC", "TIFFUnRegisterCODEC",
    "_TIFFAlloc", "_TIFFRealloc", "_TIFFMemSet", "_TIFFMemCopy", "_TIFFMemCompare", "_TIFFFree",
    "TIFFClose", "TIFFFlush", "TIFFFlushData", "TIFFGetField", "TIFFVGetField",
    "TIFFGetFieldWithDefault", "TIFFVGetFieldWithDefault", "TIFFReadDirectory",
    "TIFFScanlineSize", "TIFFRasterScanlineSize", "TIFFStripSize", "TIFFVStripSize",
    "TIFFTileRowSize", "TIFFTileSize", "TIFFVTileSize", "TIFFDefaultStripSize",
    "TIFFDefaultTileSize", "TIFFFileHandle", "TIFFGetMode", "TIFFIsTiled", "TIFFIsByteSwapped",
    "TIFFIsUpsampled", "TIFFIsMSBFirst", "TIFFCurrentRow", "TIFFCurrentDirectory",
    "TIFFNumberOfDirectories", "TIFFCurrentDirectoryOffset", "TIFFCurrentStrip",
    "TIFFCurrentTile", "TIFFReadBufferSetup", "TIFFWriteBufferSetup", "TIFFWriteCheck",
    "TIFFCreateDirectory", "TIFFIsLastDirectory", "TIFFSetDirectory", "TIFFSetSubDirectory",
    "TIFFUnlinkDirectory", "TIFFSetField", "TIFFVSetField", "TIFFWriteDirectory",
    "TIFFTagIgnoreList", "TIFFPrintDirectory", "TIFFReadScanline", "TIFFWriteScanline",
    "TIFFReadRGBAImage", "TIFFReadRGBAStrip", "TIFFReadRGBATile", "TIFFRGBAImageCheck",
    "TIFFRGBAImageBegin", "TIFFRGBAImageGet", "TIFFRGBAImageEnd", "TIFFOpen", "TIFFHandleOpen",
    "TIFFClientOpen", "TIFFFileName", "TIFFError", "TIFFWarning", "TIFFSetErrorHandler",
    "TIFFSetWarningHandler", "TIFFSetTagExtender", "TIFFComputeTile", "TIFFCheckTile",
    "TIFFNumberOfTiles", "TIFFReadTile", "TIFFWriteTile", "TIFFComputeStrip",
    "TIFFNumberOfStrips", "TIFFReadEncodedStrip", "TIFFReadRawStrip", "TIFFReadEncodedTile",
    "TIFFReadRawTile", "TIFFWriteEncodedStrip", "TIFFWriteRawStrip", "TIFFWriteEncodedTile",
    "TIFFWriteRawTile", "TIFFSetWriteOffset", "TIFFSwap16", "TIFFSwap32", "TIFFSwapDouble",
    "TIFFSwapArray16", "TIFFSwapArray32", "TIFFSwapArrayDouble", "TIFFReverseBits",
    "TIFFBitReverseTable",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 94-99
    "TIFFPredictorInit",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 101-109
    "_TIFFSetupFieldInfo", "_TIFFMergeFieldInfo", "_TIFFPrintFieldInfo", "_TIFFFindFieldInfo",
    "TIFFFieldWithTag", "_TIFFSampleToTagType",
    nullptr, nullptr, nullptr, nullptr, // 116-119
    "_TIFFParseMode", "_TIFFNoRowEncode", "_TIFFNoStripEncode", "_TIFFNoTileEncode",
    "_TIFFNoRowDecode", "_TIFFNoStripDecode", "_TIFFNoTileDecode", "_TIFFNoPostDecode",
    "_TIFFNoPreCode", "_TIFFNoSeek", "_TIFFSwap16BitData", "_TIFFSwap32BitData",
    "_TIFFSwap64BitData", "TIFFFlushRawData", "TIFFFreeDirectory", "TIFFDefaultDirectory",
    "TIFFSetCompressionScheme", "_TIFFSetDefaultCompressionState", "_TIFFDefaultStripSize",
    "_TIFFDefaultTileSize", "_TIFFSetByteArray", "_TIFFSetString", "_TIFFSetShortArray",
    "_TIFFSetLongArray", "_TIFFSetFloatArray", "_TIFFSetDoubleArray", "_TIFFPrintAscii",
    "_TIFFPrintAsciiTag", "TIFFInitDumpMode", "TIFFInitPackBits", "TIFFInitCCITTRLE",
    "TIFFInitCCITTRLEW", "TIFFInitCCITTFax3", "TIFFInitCCITTFax4", "TIFFInitThunderScan",
    "TIFFInitNeXT", "TIFFInitLZW",
    nullptr, nullptr, nullptr, nullptr, nullptr, // 157-161
    "TIFFInitOrvLog",
};

// Reads entry n of the table as a plain pointer. The functions are taken to lie back to back
// straight after hooks, each the size of a data pointer, so slot 0 is the word right behind hooks.
// n is not checked, and callers must keep it within 0 to KADRIN_STUBS_SLOTS - 1.
const void *slot(const KadrinStubs *t, int n) {
    const void *const *slots = reinterpret_cast<const void *const *>(&t->hooks) + 1;
    return slots[n];
}

// Owns one real Tcl interpreter from construction to destruction. Copying is deleted because two
// owners would delete the same interpreter twice.
class Interp {
  public:
    Interp() : interp_(Tcl_CreateInterp()) {}
    ~Interp() { Tcl_DeleteInterp(interp_); }
    Interp(const Interp &) = delete;
    Interp &operator=(const Interp &) = delete;
    Tcl_Interp *get() const { return interp_; }

    // Evaluates a script; returns its result, or "ERROR: " and the message.
    std::string eval(const std::string &script) {
        int rc = Tcl_Eval(interp_, script.c_str());
        // The result text belongs to the interpreter and the next evaluation may replace it, so it
        // is copied into a string at once.
        std::string result = Tcl_GetStringResult(interp_);
        return rc == TCL_OK ? result : "ERROR: " + result;
    }
    // Builds the load command as a Tcl list, so a path with spaces or braces stays one word when
    // the text is evaluated. An empty child names the current interpreter; "child" gives "load
    // path Kadrin child". Failures come back with the "ERROR: " prefix from eval.
    std::string loadModule(const char *path, const char *prefix, const char *child = "") {
        Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
        // A new object has no references. Taking one here lets the matching decrement free the
        // list.
        Tcl_IncrRefCount(cmd);
        for (const char *word : {"load", path, prefix, child})
            Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj(word, -1));
        // The string is copied before the list is released, since the characters belong to the
        // object.
        std::string script = Tcl_GetString(cmd);
        Tcl_DecrRefCount(cmd);
        return eval(script);
    }
    // What Kadrin_InitStubs sees: the client data of the package provide.
    const KadrinStubs *table(Tcl_Interp *in = nullptr) {
        // Stays null if the package was provided without client data, so a null table means either
        // that the require failed or that no data came with it.
        const void *cd = nullptr;
        const char *v =
            Tcl_PkgRequireEx(in ? in : interp_, "kadrin", KADRIN_PACKAGE_VERSION, 1, static_cast<void *>(&cd));
        return v ? static_cast<const KadrinStubs *>(cd) : nullptr;
    }

  private:
    Tcl_Interp *interp_;
};

class PackageTest : public ::testing::Test {
  protected:
    // Tcl must be initialised this way before the first interpreter is created, and once for the
    // whole suite is enough.
    static void SetUpTestSuite() { Tcl_FindExecutable("kadrin_package_tests"); }
};

TEST_F(PackageTest, LoadProvidesTheConstantTable) {
    Interp in;
    ASSERT_EQ(in.loadModule(kModule, "Kadrin"), "");
    EXPECT_EQ(in.eval("package present kadrin"), KADRIN_PACKAGE_VERSION);
    const KadrinStubs *t = in.table();
    ASSERT_NE(t, nullptr);
    // The magic is spelled out as a literal here, so a changed KADRIN_STUBS_MAGIC cannot pass
    // unnoticed. The cast keeps the comparison unsigned.
    EXPECT_EQ(static_cast<unsigned>(t->magic), 0xFCA3BACFu);
    EXPECT_EQ(t->hooks, nullptr);
    // Checks both directions: a reserved slot must be null and a named one must be filled. The
    // names themselves serve only the failure message.
    for (int n = 0; n < KADRIN_STUBS_SLOTS; n++) {
        if (kSlots[n] == nullptr)
            EXPECT_EQ(slot(t, n), nullptr) << "reserved slot " << n;
        else
            EXPECT_NE(slot(t, n), nullptr) << "slot " << n << " (" << kSlots[n] << ") is null";
    }
    ASSERT_NE(t->tiffGetVersion, nullptr);
    std::string version = t->tiffGetVersion();
    // Only the first line of the version text is compared. If there is no newline, find returns
    // npos and substr keeps the whole text.
    EXPECT_EQ(version.substr(0, version.find('\n')), "VORLITH, Version " KADRIN_LIBRARY_VERSION);
}

TEST_F(PackageTest, EveryInterpreterGetsTheSameTableSafeOnesToo) {
    Interp first, second;
    ASSERT_EQ(first.loadModule(kModule, "Kadrin"), "");
    ASSERT_EQ(second.loadModule(kModule, "Kadrin"), "");
    const KadrinStubs *t = first.table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(second.table(), t);
    // Loading into a safe child calls Kadrin_SafeInit.
    ASSERT_EQ(first.eval("interp create -safe child"), "child");
    ASSERT_EQ(first.loadModule(kModule, "Kadrin", "child"), "");
    EXPECT_EQ(first.eval("child eval {package present kadrin}"), KADRIN_PACKAGE_VERSION);
    // The child interpreter belongs to its parent, so the bare pointer is passed to table() and
    // not wrapped in an Interp, which would delete it.
    EXPECT_EQ(first.table(Tcl_GetSlave(first.get(), "child")), t);
    // Initialising twice in one interpreter provides the same table again.
    ASSERT_EQ(first.loadModule(kModule, "Kadrin"), "");
    EXPECT_EQ(first.table(), t);
}

// Kadrin_InitStubs accepts only a table the package itself provided.
TEST_F(PackageTest, ClientRefusesAPackageWithoutTheTable) {
    {
        // The version matches, so the package require succeeds and the refusal can only come from
        // the missing client data.
        Interp in;
        in.eval("package provide kadrin " KADRIN_PACKAGE_VERSION);
        EXPECT_EQ(in.loadModule(kClient, "Kadrinclient"),
                  "ERROR: package \"kadrin\" " KADRIN_PACKAGE_VERSION " provides no kadrin function table");
        // The client creates its command only after Kadrin_InitStubs succeeds, so a refused load
        // leaves no command behind.
        EXPECT_EQ(in.eval("info commands kadrinclient"), "");
    }
    {
        Interp in;
        // Static storage zeroes the table and keeps it alive longer than the interpreter that
        // holds its address.
        static KadrinStubs foreign; // magic 0: some other package's data
        ASSERT_EQ(Tcl_PkgProvideEx(in.get(), "kadrin", KADRIN_PACKAGE_VERSION, &foreign), TCL_OK);
        EXPECT_EQ(in.loadModule(kClient, "Kadrinclient"),
                  "ERROR: package \"kadrin\" " KADRIN_PACKAGE_VERSION " provides no kadrin function table");
    }
    {
        Interp in; // no kadrin anywhere: Tcl's own message stands
        std::string r = in.loadModule(kClient, "Kadrinclient");
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test.
        EXPECT_EQ(r.rfind("ERROR: ", 0), 0u) << r;
        EXPECT_NE(r.find("kadrin"), std::string::npos) << r;
    }
}

TEST_F(PackageTest, ClientCallsTheLibraryThroughTheTable) {
    Interp in;
    ASSERT_EQ(in.loadModule(kModule, "Kadrin"), "");
    // The client's init requires kadrin, so the package has to be loaded first.
    ASSERT_EQ(in.loadModule(kClient, "Kadrinclient"), "");
    const KadrinStubs *t = in.table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(in.eval("kadrinclient version"), t->tiffGetVersion());
    // Bytes 01 02 03 04 become 04 03 02 01, which is 67305985. The top byte is small enough for a
    // signed int, so to_string prints the same digits as the client.
    EXPECT_EQ(in.eval("kadrinclient swap32 0x01020304"), std::to_string(0x04030201));
    // Bit 0 moves to bit 7, giving 128. In the next check 0x0f turns into 0xf0, which is 240.
    EXPECT_EQ(in.eval("kadrinclient bitreverse 1"), "128");
    EXPECT_EQ(in.eval("kadrinclient bitreverse 0x0f"), "240");
    // Four 'a' bytes survive the realloc and "bc" is copied in behind them. Comparing with
    // "aaaabc" gives 0; with "aaaabd" the last byte is one lower, and exactly -1 is expected.
    EXPECT_EQ(in.eval("kadrinclient memory"), "aaaabc 0 -1");
    EXPECT_EQ(in.eval("kadrinclient report TIFFOpen 7"), "TIFFOpen|value 7 of test");
}

// Fake interpreters drive Tcl's stub initialisation down its failure paths
// and let the test see the provide call the entry points make.
struct FakeInterp { // the head of an interpreter as Tcl's stub library reads it
    char *result;
    void (*freeProc)(char *);
    int errorLine;
    // Tcl_InitStubs finds the table through this field. The three fields before it are there to
    // put it at the right offset, so their order and types must stay.
    const TclStubs *stubTable;
};

// State shared by the fake functions and the tests. The two result fields are set by a test to
// steer the fakes; the other fields below them record what the entry points asked for.
struct FakeTcl {
    TclStubs stubs{};
    const char *requireResult = nullptr; // what the Tcl package require returns
    int provideResult = TCL_OK;
    std::string required;
    std::string provided;
    const void *providedData = nullptr;
} g_fake;

// Stands in for Tcl's package require. It logs each request as "name version exact;" and hands out
// the fake stubs table as client data, even when the returned version is null and the request
// counts as refused.
const char *fakeRequire(Tcl_Interp *, const char *name, const char *version, int exact,
                        void *clientDataPtr) {
    g_fake.required += std::string(name) + " " + version + " " + std::to_string(exact) + ";";
    if (clientDataPtr)
        *static_cast<const void **>(clientDataPtr) = &g_fake.stubs;
    return g_fake.requireResult;
}

// Logs the provide call and keeps the client data pointer, then returns whatever the test chose.
// Entries are appended, so a second call would show up in the text.
int fakeProvide(Tcl_Interp *, const char *name, const char *version, const void *clientData) {
    g_fake.provided += std::string(name) + " " + version + ";";
    g_fake.providedData = clientData;
    return g_fake.provideResult;
}

// Opens the module directly and calls its two entry points without Tcl's load command, so each can
// be given an interpreter that is not real.
class EntryPointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        module_ = dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        entries_[0] = reinterpret_cast<Init>(dlsym(module_, "Kadrin_Init"));
        entries_[1] = reinterpret_cast<Init>(dlsym(module_, "Kadrin_SafeInit"));
        ASSERT_NE(entries_[0], nullptr);
        ASSERT_NE(entries_[1], nullptr);
        // The reset has to come before the assignments below, because it clears the whole stubs
        // table. Only two functions are filled in afterwards; the rest stay null and must not be
        // called.
        g_fake = FakeTcl();
        g_fake.stubs.magic = TCL_STUB_MAGIC;
        g_fake.stubs.tcl_PkgRequireEx = fakeRequire;
        g_fake.stubs.tcl_PkgProvideEx = fakeProvide;
    }
    // Runs even when SetUp stops at a failed assertion, so the handle may still be null.
    void TearDown() override {
        if (module_)
            dlclose(module_);
    }
    // Entry 0 is Kadrin_Init and 1 is Kadrin_SafeInit. The fake interpreter lives on the stack for
    // this one call, and tcl may be null.
    int call(int entry, const TclStubs *tcl) {
        FakeInterp fi{};
        fi.stubTable = tcl;
        return entries_[entry](reinterpret_cast<Tcl_Interp *>(&fi));
    }

    using Init = int (*)(Tcl_Interp *);
    void *module_ = nullptr;
    Init entries_[2] = {};
};

TEST_F(EntryPointTest, InterpreterWithoutUsableStubsGetsNothing) {
    for (int entry : {0, 1}) {
        SCOPED_TRACE(entry ? "Kadrin_SafeInit" : "Kadrin_Init");
        g_fake.required.clear();
        EXPECT_EQ(call(entry, nullptr), TCL_ERROR); // no stubs table at all
        TclStubs foreign{};                         // another stubs mechanism
        // The zero magic does not match TCL_STUB_MAGIC, so the table is turned down before any of
        // its null functions is used.
        EXPECT_EQ(call(entry, &foreign), TCL_ERROR);
        // A Tcl that refuses version 8.3 (too old): the request comes back empty.
        EXPECT_EQ(call(entry, &g_fake.stubs), TCL_ERROR);
        // One record after three calls shows that the first two failed before reaching the
        // require. The 0 means that a later compatible version would also do.
        EXPECT_EQ(g_fake.required, "Tcl 8.3 0;");
        EXPECT_EQ(g_fake.provided, "");
    }
}

TEST_F(EntryPointTest, ResultFollowsTheProvideCall) {
    g_fake.requireResult = "8.6.13";
    // Anything but TCL_OK from the provide call must come out as plain 1, so TCL_BREAK is not
    // passed on as its own code.
    struct Case {
        int provideResult, expected;
    } cases[] = {{TCL_OK, 0}, {TCL_ERROR, 1}, {TCL_BREAK, 1}, {TCL_RETURN, 1}, {-1, 1}};
    // Declared outside both loops: the first of the ten calls sets it, and the others must provide
    // the same address across both entry points.
    const void *table = nullptr;
    for (int entry : {0, 1}) {
        for (const Case &c : cases) {
            g_fake.provided.clear();
            g_fake.providedData = nullptr;
            g_fake.provideResult = c.provideResult;
            EXPECT_EQ(call(entry, &g_fake.stubs), c.expected) << entry << " " << c.provideResult;
            EXPECT_EQ(g_fake.provided, "kadrin " KADRIN_PACKAGE_VERSION ";");
            ASSERT_NE(g_fake.providedData, nullptr);
            if (table == nullptr)
                table = g_fake.providedData;
            EXPECT_EQ(g_fake.providedData, table) << "always the one constant table";
        }
    }
    EXPECT_EQ(static_cast<const KadrinStubs *>(table)->magic, KADRIN_STUBS_MAGIC);
    // The real interpreter's package carries that same table.
    Tcl_FindExecutable("kadrin_package_tests");
    Interp in;
    ASSERT_EQ(in.loadModule(kModule, "Kadrin"), "");
    // The fixture still holds the module open, so Tcl's load gets the same mapped copy and the
    // addresses can be compared.
    EXPECT_EQ(in.table(), table);
}

} // namespace
