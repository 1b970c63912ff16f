// Directory lifecycle (defaulting, freeing, creation), the tag extender,
// the tag ignore list and the array-copy helpers of the set path.
#include <atomic>
#include <cstring>

#include "core/diag.h"
#include "dir/custom_values.h"
#include "dir/fieldinfo.h"
#include "dir/set_get.h"

namespace {

// Set and read while other threads may open files.
std::atomic<TIFFExtendProc> g_extender{nullptr};

// Room of the process-wide ignore list.
constexpr int kIgnoreListSize = 126;
ttag_t g_ignoreList[kIgnoreListSize];
int g_ignoreCount = 0;

// Replaces *dst by a copy of n elements of src (none when src is null or
// the size does not fit a 32-bit signed size).
template <typename T> void setArray(T **dst, const void *src, uint64_t n) {
    _TIFFFree(*dst);
    *dst = nullptr;
    if (src == nullptr || n > 0x7fffffffu / sizeof(T))
        return;
    size_t bytes = size_t(n) * sizeof(T);
    *dst = static_cast<T *>(_TIFFAlloc(tsize_t(bytes)));
    if (*dst != nullptr && bytes > 0)
        memcpy(*dst, src, bytes);
}

template <typename T> void freeAndClear(T *&p) {
    _TIFFFree(p);
    p = nullptr;
}

// Runs the installed set hook without the write-state check of
// TIFFSetField: a directory being defaulted always gets its codec, even
// on a handle that has written data.
int callSetHook(TIFF *tif, ttag_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    int status = (*tif->tif_tagmethods.vsetfield)(tif, tag, ap);
    va_end(ap);
    return status;
}

} // namespace

extern "C" void _TIFFSetByteArray(void **dst, void *src, uint32 n) {
    unsigned char *p = static_cast<unsigned char *>(*dst);
    setArray(&p, src, n);
    *dst = p;
}
extern "C" void _TIFFSetString(char **dst, char *src) {
    setArray(dst, src, src ? uint64_t(strlen(src)) + 1 : 0);
}
extern "C" void _TIFFSetShortArray(uint16 **dst, uint16 *src, uint32 n) { setArray(dst, src, n); }
extern "C" void _TIFFSetLongArray(uint32 **dst, uint32 *src, uint32 n) { setArray(dst, src, n); }
extern "C" void _TIFFSetFloatArray(float **dst, float *src, uint32 n) { setArray(dst, src, n); }
extern "C" void _TIFFSetDoubleArray(double **dst, double *src, uint32 n) { setArray(dst, src, n); }

// Every field bit is cleared, not only those of the members freed here:
// a bit left set would hand out the null arrays of a freed directory.
extern "C" void TIFFFreeDirectory(TIFF *tif) {
    TIFFDirectory *td = &tif->tif_dir;
    _TIFFMemSet(td->td_fieldsset, 0, tsize_t(sizeof td->td_fieldsset));
    for (uint16 *&p : td->td_colormap)
        freeAndClear(p);
    freeAndClear(td->td_sampleinfo);
    freeAndClear(td->td_subifd);
    freeAndClear(td->td_inknames);
    for (uint16 *&p : td->td_transferfunction)
        freeAndClear(p);
    freeAndClear(td->td_stripoffset);
    freeAndClear(td->td_stripbytecount);
    kadrin::freeCustomValues(*td);
}

extern "C" int TIFFDefaultDirectory(TIFF *tif) {
    TIFFDirectory *td = &tif->tif_dir;
    _TIFFSetupFieldInfo(tif, kadrin::kBuiltinFieldInfo, kadrin::kBuiltinFieldCount);
    // Without a registry no tag can be set; the handle is unusable.
    bool registry = tif->tif_nfields != 0;

    _TIFFMemSet(td, 0, tsize_t(sizeof *td));
    td->td_fillorder = FILLORDER_MSB2LSB;
    td->td_bitspersample = 1;
    td->td_threshholding = THRESHHOLD_BILEVEL;
    td->td_orientation = ORIENTATION_TOPLEFT;
    td->td_samplesperpixel = 1;
    td->td_rowsperstrip = 0xffffffffu;
    td->td_tiledepth = 1;
    td->td_stripbytecountsorted = 1;
    td->td_resolutionunit = RESUNIT_INCH;
    td->td_sampleformat = SAMPLEFORMAT_UINT;
    td->td_imagedepth = 1;
    td->td_ycbcrsubsampling[0] = 2;
    td->td_ycbcrsubsampling[1] = 2;
    td->td_ycbcrpositioning = YCBCRPOSITION_CENTERED;

    tif->tif_foundfield = nullptr;
    tif->tif_postdecode = _TIFFNoPostDecode;
    tif->tif_tagmethods.vsetfield = _TIFFVSetField;
    tif->tif_tagmethods.vgetfield = _TIFFVGetField;
    tif->tif_tagmethods.printdir = nullptr;
    if (TIFFExtendProc extend = g_extender.load(std::memory_order_acquire))
        (*extend)(tif);
    callSetHook(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    tif->tif_flags &= ~(TIFF_DIRTYDIRECT | TIFF_ISTILED);
    return registry ? 1 : 0;
}

extern "C" int TIFFCreateDirectory(TIFF *tif) {
    TIFFDefaultDirectory(tif);
    tif->tif_diroff = 0;
    tif->tif_nextdiroff = 0;
    tif->tif_curoff = 0;
    tif->tif_row = 0xffffffffu;
    tif->tif_curstrip = 0xffffffffu;
    return 0;
}

extern "C" TIFFExtendProc TIFFSetTagExtender(TIFFExtendProc proc) {
    return g_extender.exchange(proc, std::memory_order_acq_rel);
}

extern "C" int TIFFTagIgnoreList(int task, ttag_t tag) {
    switch (task) {
    case 0: // add
        if (g_ignoreCount >= kIgnoreListSize)
            return 0;
        for (int i = 0; i < g_ignoreCount; i++)
            if (g_ignoreList[i] == tag)
                return 1;
        g_ignoreList[g_ignoreCount++] = tag;
        return 1;
    case 1: // query
        for (int i = 0; i < g_ignoreCount; i++)
            if (g_ignoreList[i] == tag)
                return 1;
        return 0;
    case 2: // clear
        g_ignoreCount = 0;
        return 1;
    }
    return 0;
}
