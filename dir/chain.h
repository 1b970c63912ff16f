// The offsets met on a walk along a chain of directories, so that a chain
// that loops back on itself ends the walk instead of running forever.
// Open addressing over a power-of-two table: adding and asking cost O(1)
// expected per directory, so a walk of n directories stays O(n) however
// long the chain.
#ifndef KADRIN_DIR_CHAIN_H
#define KADRIN_DIR_CHAIN_H

#include "kadrin/kadrin.h"

namespace kadrin {

class OffsetSet {
  public:
    OffsetSet() = default;
    OffsetSet(const OffsetSet &) = delete;
    OffsetSet &operator=(const OffsetSet &) = delete;
    ~OffsetSet() { _TIFFFree(slots_); }

    // 1 when off was added, 0 when it was there already (the chain loops),
    // -1 when the table cannot grow (memory is short).
    int insert(toff_t off) {
        if (off == 0) { // 0 marks a free slot, so it is kept apart
            if (hasZero_)
                return 0;
            hasZero_ = true;
            return 1;
        }
        if ((size_ + 1) * 2 > cap_ && !grow())
            return -1;
        uint32 *slot = find(slots_, cap_, off);
        if (*slot == off)
            return 0;
        *slot = off;
        size_++;
        return 1;
    }
    bool contains(toff_t off) const {
        if (off == 0)
            return hasZero_;
        return cap_ != 0 && *find(slots_, cap_, off) == off;
    }
    uint32 size() const { return size_ + (hasZero_ ? 1 : 0); }

  private:
    // The slot holding off, or the free slot where it would go.
    static uint32 *find(uint32 *slots, uint32 cap, toff_t off) {
        uint32 i = (off * 0x9E3779B1u) & (cap - 1);
        while (slots[i] != 0 && slots[i] != off)
            i = (i + 1) & (cap - 1);
        return &slots[i];
    }
    bool grow() {
        // At most 2^31 distinct 32-bit offsets fit a table of 2^32 slots;
        // a 2^28-slot table (1 GiB) is refused as memory shortage first.
        uint32 cap = cap_ ? cap_ * 2 : 64;
        if (cap > (1u << 28))
            return false;
        uint32 *slots = static_cast<uint32 *>(_TIFFAlloc(tsize_t(cap * sizeof(uint32))));
        if (slots == nullptr)
            return false;
        _TIFFMemSet(slots, 0, tsize_t(cap * sizeof(uint32)));
        for (uint32 i = 0; i < cap_; i++)
            if (slots_[i] != 0)
                *find(slots, cap, slots_[i]) = slots_[i];
        _TIFFFree(slots_);
        slots_ = slots;
        cap_ = cap;
        return true;
    }

    uint32 *slots_ = nullptr;
    uint32 cap_ = 0;
    uint32 size_ = 0;
    bool hasZero_ = false;
};

} // namespace kadrin

#endif
