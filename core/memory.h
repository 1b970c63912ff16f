// The library's allocation helpers over the memory services: the checked
// count-times-size allocation and an RAII holder for blocks.
#ifndef KADRIN_CORE_MEMORY_H
#define KADRIN_CORE_MEMORY_H

#include "kadrin/kadrin.h"

// count * size bytes from _TIFFAlloc.  When either is 0, the product does
// not fit a 32-bit signed size, or memory is short, reports "No space %s"
// with what (e.g. "for \"StripByteCounts\" array") under the file name and
// returns null.
tdata_t _TIFFCheckedAlloc(TIFF *tif, size_t count, size_t size, const char *what);

namespace kadrin {

// Owns a block from the memory services and frees it at scope end.
template <typename T> class OwnedBlock {
  public:
    OwnedBlock() = default;
    explicit OwnedBlock(T *p) : p_(p) {}
    OwnedBlock(const OwnedBlock &) = delete;
    OwnedBlock &operator=(const OwnedBlock &) = delete;
    ~OwnedBlock() { _TIFFFree(p_); }
    // Allocates n elements; false (holding nothing) when n * sizeof(T)
    // does not fit a 32-bit signed size or memory is short.
    bool allocate(uint32 n) {
        reset(nullptr);
        if (n == 0 || uint64_t(n) * sizeof(T) > 0x7fffffffu)
            return false;
        p_ = static_cast<T *>(_TIFFAlloc(tsize_t(uint64_t(n) * sizeof(T))));
        return p_ != nullptr;
    }
    void reset(T *p) {
        _TIFFFree(p_);
        p_ = p;
    }
    T *release() {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    T *get() const { return p_; }
    T &operator[](size_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T *p_ = nullptr;
};

} // namespace kadrin

#endif
