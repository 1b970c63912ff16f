// A fixture for tests that open a file made by TiffBuilder: it captures
// diagnostics, keeps the stream alive and closes the handle afterwards.
#ifndef KADRIN_TESTS_SUPPORT_BUILT_FILE_TEST_H
#define KADRIN_TESTS_SUPPORT_BUILT_FILE_TEST_H

#include <string>
#include <vector>

#include "support/diag_capture.h"
#include "support/tiff_builder.h"

// A 16 x 8 grey image of one 128-byte strip.
inline TiffBuilder GreyStrip(ByteOrder order = ByteOrder::Little) {
    TiffBuilder b(order);
    b.image(16, 8).strips({std::vector<uint8_t>(128, 0x5a)});
    return b;
}

class BuiltFileTest : public DiagTest {
  protected:
    void TearDown() override { close(); }
    // Opens the built file (closing any earlier one); null when refused.
    TIFF *open(const TiffBuilder &b, const char *mode = "r") {
        close();
        tif = OpenBuilt(stream, b, mode);
        return tif;
    }
    void close() {
        if (tif)
            TIFFClose(tif);
        tif = nullptr;
    }
    std::string firstError() const { return diag.errors.empty() ? "" : diag.errors[0].text; }

    MemStream stream;
    TIFF *tif = nullptr;
};

#endif
