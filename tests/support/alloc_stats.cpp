// Wrapped memory services: each block carries a header with its size.
#include "support/alloc_stats.h"

#include <atomic>

#include "kadrin/kadrin.h"

namespace {

// Atomic: tests open files on several threads at once.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

} // namespace

#ifdef KADRIN_WRAP_MEMORY_SERVICES

namespace {

// Keeps the caller's block aligned as the services align theirs.
constexpr tsize_t kHeader = 16;

// Adds delta to the live total and lifts the peak when the new total passes it. fetch_add returns
// the total before the addition, hence the second delta. If another thread moves the peak first,
// the failed exchange reloads it and the loop compares again, so a lower total does not replace a
// higher mark.
void account(int64_t delta) {
    const int64_t now = g_live.fetch_add(delta, std::memory_order_relaxed) + delta;
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

int64_t sizeOf(void *user) { return *reinterpret_cast<int64_t *>(static_cast<char *>(user) - kHeader); }

// Stores and counts the size the caller asked for, without the 16 header bytes. A failed
// allocation changes no count.
void *withHeader(void *block, tsize_t size) {
    if (block == nullptr)
        return nullptr;
    *static_cast<int64_t *>(block) = size;
    account(size);
    return static_cast<char *>(block) + kHeader;
}

} // namespace

extern "C" {
tdata_t __real__TIFFAlloc(tsize_t size);
tdata_t __real__TIFFRealloc(tdata_t p, tsize_t size);
void __real__TIFFFree(tdata_t p);

tdata_t __wrap__TIFFAlloc(tsize_t size) {
    // Keeps size + kHeader within 0x7fffffff, so the addition cannot overflow a 32-bit signed
    // size.
    if (size < 0 || size > 0x7fffffff - kHeader)
        return nullptr;
    return withHeader(__real__TIFFAlloc(size + kHeader), size);
}

tdata_t __wrap__TIFFRealloc(tdata_t p, tsize_t size) {
    if (size < 0 || size > 0x7fffffff - kHeader)
        return nullptr;
    if (p == nullptr)
        return withHeader(__real__TIFFAlloc(size + kHeader), size);
    // Must be read before the call, which may release the old block.
    int64_t old = sizeOf(p);
    void *q = __real__TIFFRealloc(static_cast<char *>(p) - kHeader, size + kHeader);
    if (q == nullptr)
        return nullptr;
    // Taking the old size off first makes growth from 100 to 150 bytes peak at 150, not 250.
    account(-old);
    return withHeader(q, size);
}

void __wrap__TIFFFree(tdata_t p) {
    if (p == nullptr)
        return;
    account(-sizeOf(p));
    __real__TIFFFree(static_cast<char *>(p) - kHeader);
}
}

namespace alloc_stats {
bool available() { return true; }
} // namespace alloc_stats

#else

namespace alloc_stats {
bool available() { return false; }
} // namespace alloc_stats

#endif

namespace alloc_stats {

int64_t live() { return g_live.load(); }
void resetPeak() { g_peak.store(g_live.load()); }
int64_t peak() { return g_peak.load(); }

} // namespace alloc_stats
