// A test handle whose codec the benchmarks drive straight through its
// method slots, over raw buffers the caller owns: encoding into a buffer
// big enough that nothing is flushed, decoding from one that holds a whole
// strip.
#ifndef KADRIN_BENCH_CODEC_DRIVER_H
#define KADRIN_BENCH_CODEC_DRIVER_H

#include <cstdint>
#include <vector>

#include "core/handle.h"
#include "support/test_handle.h"

namespace kadrin {

class CodecDriver {
  public:
    CodecDriver() : tif_(createTestHandle("bench.tif", 2)) {}
    ~CodecDriver() {
        tif_->tif_rawdata = nullptr;
        tif_->tif_flags &= ~TIFF_MYBUFFER;
        destroyTestHandle(tif_);
    }
    CodecDriver(const CodecDriver &) = delete;
    CodecDriver &operator=(const CodecDriver &) = delete;

    TIFF *tif() { return tif_; }
    // Encodes in as one strip into raw; the number of bytes produced.
    size_t encodeInto(const std::vector<uint8_t> &in, std::vector<uint8_t> &raw) {
        tif_->tif_rawdata = raw.data();
        tif_->tif_rawdatasize = tsize_t(raw.size());
        tif_->tif_rawcp = raw.data();
        tif_->tif_rawcc = 0;
        (*tif_->tif_preencode)(tif_, 0);
        (*tif_->tif_encodestrip)(tif_, const_cast<uint8_t *>(in.data()), tsize_t(in.size()), 0);
        (*tif_->tif_postencode)(tif_);
        return size_t(tif_->tif_rawcc);
    }
    // Points the codec at raw, all of it to be decoded, and starts the strip.
    void begin(std::vector<uint8_t> &raw) {
        tif_->tif_rawdata = raw.data();
        tif_->tif_rawdatasize = tsize_t(raw.size());
        tif_->tif_rawcp = raw.data();
        tif_->tif_rawcc = tsize_t(raw.size());
        (*tif_->tif_predecode)(tif_, 0);
    }

  protected:
    TIFF *tif_;
};

} // namespace kadrin

#endif
