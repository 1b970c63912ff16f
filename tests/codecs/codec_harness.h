// Drives one codec through the method slots of a test handle, the way the
// read and write paths do, with no file.  Raw input and decoded output live
// in blocks of exactly the size asked for, so that the sanitizers catch any
// access beyond them.  Encoders flush into an in-memory sink that stands in
// for the strip in the file.
#ifndef KADRIN_TESTS_CODECS_CODEC_HARNESS_H
#define KADRIN_TESTS_CODECS_CODEC_HARNESS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/handle.h"
#include "support/test_handle.h"

using Bytes = std::vector<uint8_t>;

class CodecHandle {
  public:
    explicit CodecHandle(int scheme, uint32 width = 1) {
        tif = createTestHandle("codec.tif", 2);
        EXPECT_NE(tif, nullptr);
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme), 1);
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width), 1);
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8), 1);
        tif->tif_curstrip = 0;
        tif->tif_row = 0;
    }
    ~CodecHandle() {
        detachRaw();
        destroyTestHandle(tif);
    }
    CodecHandle(const CodecHandle &) = delete;
    CodecHandle &operator=(const CodecHandle &) = delete;

    TIFF *tif;

    // ---- decoding: raw data as the reader leaves it, then setup and
    // pre-decode.
    int begin(const Bytes &raw) {
        setRaw(raw);
        if (!(tif->tif_flags & TIFF_CODERSETUP)) {
            if (!(*tif->tif_setupdecode)(tif))
                return 0;
            tif->tif_flags |= TIFF_CODERSETUP;
        }
        tif->tif_row = 0;
        return (*tif->tif_predecode)(tif, 0);
    }
    // Decodes n bytes into a block of exactly n bytes, pre-filled with
    // `fill` so that unwritten bytes are visible.
    int decode(Bytes &out, size_t n, bool row = false, uint8_t fill = 0xEE) {
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
        memset(buf.get(), fill, n);
        TIFFCodeMethod m = row ? tif->tif_decoderow : tif->tif_decodestrip;
        int r = (*m)(tif, buf.get(), tsize_t(n), 0);
        out.assign(buf.get(), buf.get() + n);
        return r;
    }
    // Decodes buf.size() bytes over the bytes buf already holds.
    int decodeOver(Bytes &buf, bool row = false) {
        std::unique_ptr<uint8_t[]> block(new uint8_t[buf.size() ? buf.size() : 1]);
        if (!buf.empty())
            memcpy(block.get(), buf.data(), buf.size());
        TIFFCodeMethod m = row ? tif->tif_decoderow : tif->tif_decodestrip;
        int r = (*m)(tif, block.get(), tsize_t(buf.size()), 0);
        buf.assign(block.get(), block.get() + buf.size());
        return r;
    }
    // Decodes rows of rowSize bytes until total bytes; -1 on the first
    // failing row (out then holds the rows decoded so far).
    int decodeRows(Bytes &out, size_t total, size_t rowSize) {
        out.clear();
        for (size_t done = 0; done < total; done += rowSize) {
            Bytes row;
            size_t n = std::min(rowSize, total - done);
            int r = decode(row, n, true);
            if (r <= 0)
                return -1;
            out.insert(out.end(), row.begin(), row.end());
            tif->tif_row++;
        }
        return 1;
    }
    size_t rawOffset() const { return size_t(tif->tif_rawcp - raw_.get()); }

    // ---- encoding into a raw buffer of bufSize bytes.
    enum class Unit { Strip, Rows };
    // Encodes in as one strip (or as rows of rowSize bytes through the row
    // method) and returns every byte produced: what was flushed to the
    // sink, then what is left in the buffer.  *ok gets whether every
    // method succeeded.
    Bytes encode(const Bytes &in, tsize_t bufSize, Unit unit = Unit::Strip, size_t rowSize = 0, bool *ok = nullptr) {
        bool good = startEncode(bufSize);
        if (good) {
            std::unique_ptr<uint8_t[]> copy(new uint8_t[in.size() ? in.size() : 1]);
            if (!in.empty())
                memcpy(copy.get(), in.data(), in.size());
            if (unit == Unit::Strip) {
                good = (*tif->tif_encodestrip)(tif, copy.get(), tsize_t(in.size()), 0) > 0;
            } else {
                for (size_t done = 0; good && done < in.size(); done += rowSize) {
                    size_t n = std::min(rowSize, in.size() - done);
                    good = (*tif->tif_encoderow)(tif, copy.get() + done, tsize_t(n), 0) > 0;
                }
            }
        }
        good = good && (*tif->tif_postencode)(tif) > 0;
        if (ok)
            *ok = good;
        return produced();
    }
    bool startEncode(tsize_t bufSize) {
        setOutput(bufSize);
        if (!(tif->tif_flags & TIFF_CODERSETUP)) {
            if (!(*tif->tif_setupencode)(tif))
                return false;
            tif->tif_flags |= TIFF_CODERSETUP;
        }
        return (*tif->tif_preencode)(tif, 0) > 0;
    }
    Bytes produced() const {
        Bytes all = sink;
        if (tif->tif_rawcc > 0)
            all.insert(all.end(), raw_.get(), raw_.get() + tif->tif_rawcc);
        return all;
    }
    Bytes sink;   // bytes the encoder flushed
    int flushes = 0;

  private:
    void detachRaw() {
        tif->tif_rawdata = nullptr;
        tif->tif_rawdatasize = 0;
        tif->tif_rawcp = nullptr;
        tif->tif_rawcc = 0;
        tif->tif_flags &= ~TIFF_MYBUFFER;
    }
    void setRaw(const Bytes &raw) {
        detachRaw();
        raw_.reset(new uint8_t[raw.size() ? raw.size() : 1]);
        if (!raw.empty())
            memcpy(raw_.get(), raw.data(), raw.size());
        tif->tif_rawdata = raw_.get();
        tif->tif_rawdatasize = tsize_t(raw.size());
        tif->tif_rawcp = raw_.get();
        tif->tif_rawcc = tsize_t(raw.size());
    }
    // A write buffer and a one-strip directory whose appends go to sink.
    void setOutput(tsize_t size) {
        detachRaw();
        raw_.reset(new uint8_t[size > 0 ? size_t(size) : 1]);
        tif->tif_rawdata = raw_.get();
        tif->tif_rawdatasize = size;
        tif->tif_rawcp = raw_.get();
        tif->tif_rawcc = 0;
        sink.clear();
        flushes = 0;
        TIFFDirectory &td = tif->tif_dir;
        if (td.td_stripoffset == nullptr) {
            td.td_nstrips = 1;
            td.td_stripoffset = static_cast<uint32 *>(_TIFFAlloc(sizeof(uint32)));
            td.td_stripbytecount = static_cast<uint32 *>(_TIFFAlloc(sizeof(uint32)));
        }
        td.td_stripoffset[0] = 0;
        td.td_stripbytecount[0] = 0;
        tif->tif_curstrip = 0;
        tif->tif_curoff = 0;
        tif->tif_clientdata = this;
        tif->tif_writeproc = writeProc;
        tif->tif_seekproc = seekProc;
    }
    static tsize_t writeProc(thandle_t h, tdata_t buf, tsize_t n) {
        CodecHandle *self = static_cast<CodecHandle *>(h);
        const uint8_t *p = static_cast<const uint8_t *>(buf);
        self->sink.insert(self->sink.end(), p, p + n);
        self->flushes++;
        return n;
    }
    static toff_t seekProc(thandle_t h, toff_t off, int whence) {
        return whence == SEEK_END ? toff_t(static_cast<CodecHandle *>(h)->sink.size()) : off;
    }

    std::unique_ptr<uint8_t[]> raw_;
};

// A handle for a decoder of samples narrower than a byte: bits per sample
// set, and the scanline size the read path would compute for them.
struct PackedCodecHandle : CodecHandle {
    PackedCodecHandle(int scheme, uint32 width, int bits) : CodecHandle(scheme, width) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        tif->tif_scanlinesize = TIFFScanlineSize(tif);
    }
};

// One row of `width` pixels decoded from `in`: the bytes it gives, and all
// of `in` consumed.
struct RowCase {
    const char *what;
    uint32 width;
    Bytes in;
    Bytes out;
};

// Decodes each case as one row with a fresh Handle(width), into a block
// pre-filled with `fill`.
template <typename Handle, size_t N> void expectRowCases(const RowCase (&cases)[N], uint8_t fill) {
    for (const RowCase &c : cases) {
        Handle h(c.width);
        ASSERT_EQ(h.begin(c.in), 1);
        Bytes out;
        EXPECT_EQ(h.decode(out, c.out.size(), true, fill), 1) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(h.rawOffset(), c.in.size()) << c.what;
    }
}

#endif
