// A test handle over an in-memory file whose strip or tile layout is set
// directly in the directory, for the data layer's tests.
#ifndef KADRIN_TESTS_DATA_DATA_HANDLE_H
#define KADRIN_TESTS_DATA_DATA_HANDLE_H

#include <cstdint>
#include <vector>

#include "support/test_handle.h"
#include "support/diag_capture.h"
#include "support/tiff_builder.h"

using Bytes = std::vector<uint8_t>;

// Bytes 0, 1, 2, ... (mod 251) starting at `first`.
inline Bytes Pattern(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t((first + i) % 251);
    return b;
}

class DataTest : public DiagTest {
  protected:
    void SetUp() override {
        tif = createTestHandle("mem.tif", mode);
        ASSERT_NE(tif, nullptr);
        AttachStreamProcs(tif, stream);
        tif->tif_flags |= TIFF_MYBUFFER;
        tif->tif_row = 0;
        tif->tif_dir.td_compression = COMPRESSION_NONE;
        TIFFInitDumpMode(tif, COMPRESSION_NONE);
    }
    void TearDown() override { destroyTestHandle(tif); }

    // 8-bit (or bps-bit) strips of rps rows, one plane or spp separate ones.
    void stripImage(uint32 width, uint32 length, uint32 rps, uint16 spp = 1,
                    uint16 planar = PLANARCONFIG_CONTIG, uint16 bps = 8) {
        TIFFDirectory &td = tif->tif_dir;
        td.td_imagewidth = width;
        td.td_imagelength = length;
        td.td_rowsperstrip = rps;
        td.td_samplesperpixel = spp;
        td.td_planarconfig = planar;
        td.td_bitspersample = bps;
        td.td_stripsperimage = rps >= length ? 1 : (length + rps - 1) / rps;
        tif->tif_flags &= ~TIFF_ISTILED;
        tif->tif_scanlinesize = TIFFScanlineSize(tif);
    }

    void tileImage(uint32 width, uint32 length, uint32 tw, uint32 tl, uint16 spp = 1,
                   uint16 planar = PLANARCONFIG_CONTIG) {
        TIFFDirectory &td = tif->tif_dir;
        td.td_imagewidth = width;
        td.td_imagelength = length;
        td.td_tilewidth = tw;
        td.td_tilelength = tl;
        td.td_samplesperpixel = spp;
        td.td_planarconfig = planar;
        td.td_bitspersample = 8;
        tif->tif_flags |= TIFF_ISTILED;
        td.td_stripsperimage = TIFFNumberOfTiles(tif) / (planar == PLANARCONFIG_SEPARATE ? spp : 1);
        tif->tif_tilesize = TIFFTileSize(tif);
    }

    // The offset and byte-count arrays, as the directory reader leaves them.
    void layout(const std::vector<uint32> &offsets, const std::vector<uint32> &counts) {
        TIFFDirectory &td = tif->tif_dir;
        _TIFFFree(td.td_stripoffset);
        _TIFFFree(td.td_stripbytecount);
        td.td_nstrips = uint32(offsets.size());
        td.td_stripoffset = copy(offsets);
        td.td_stripbytecount = copy(counts);
    }

    // The file: an 8-byte header followed by the chunks, recorded in order.
    void store(const std::vector<Bytes> &chunks) {
        stream.data.assign(8, 0);
        std::vector<uint32> offsets, counts;
        for (const Bytes &c : chunks) {
            offsets.push_back(uint32(stream.data.size()));
            counts.push_back(uint32(c.size()));
            stream.data.insert(stream.data.end(), c.begin(), c.end());
        }
        layout(offsets, counts);
    }

    // Reads through the mapped view of the file from now on.
    void map() {
        tif->tif_base = stream.data.data();
        tif->tif_size = toff_t(stream.data.size());
        tif->tif_flags |= TIFF_MAPPED;
    }

    int mode = 0;
    TIFF *tif = nullptr;
    MemStream stream;

  private:
    static uint32 *copy(const std::vector<uint32> &v) {
        auto *p = static_cast<uint32 *>(_TIFFAlloc(tsize_t(v.size() * 4 + 4)));
        for (size_t i = 0; i < v.size(); i++)
            p[i] = v[i];
        return p;
    }
};

#endif
