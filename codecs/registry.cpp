// The built-in codec table and the list of codecs registered at run time.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "codecs/registry.h"
#include "core/diag.h"

namespace {

// Searched in this order after the registered list.  A row whose init is
// null has no codec built yet and behaves as an unknown scheme.
const TIFFCodec kBuiltinCodecs[] = {
    {const_cast<char *>("None"), COMPRESSION_NONE, TIFFInitDumpMode},
    {const_cast<char *>("LZW"), COMPRESSION_LZW, TIFFInitLZW},
    {const_cast<char *>("PackBits"), COMPRESSION_PACKBITS, TIFFInitPackBits},
    {const_cast<char *>("ThunderScan"), COMPRESSION_THUNDERSCAN, TIFFInitThunderScan},
    {const_cast<char *>("NeXT"), COMPRESSION_NEXT, TIFFInitNeXT},
    {const_cast<char *>("JPEG"), COMPRESSION_JPEG, TIFFInitNotConfigured},
    {const_cast<char *>("Old-style JPEG"), COMPRESSION_OJPEG, TIFFInitNotConfigured},
    {const_cast<char *>("CCITT RLE"), COMPRESSION_CCITTRLE, TIFFInitCCITTRLE},
    {const_cast<char *>("CCITT RLE/W"), COMPRESSION_CCITTRLEW, TIFFInitCCITTRLEW},
    {const_cast<char *>("CCITT Group 3"), COMPRESSION_CCITTFAX3, TIFFInitCCITTFax3},
    {const_cast<char *>("CCITT Group 4"), COMPRESSION_CCITTFAX4, TIFFInitCCITTFax4},
    {const_cast<char *>("ISO JBIG"), COMPRESSION_JBIG, TIFFInitNotConfigured},
    {const_cast<char *>("Deflate"), COMPRESSION_DEFLATE, TIFFInitNotConfigured},
    {const_cast<char *>("AdobeDeflate"), COMPRESSION_ADOBE_DEFLATE, TIFFInitNotConfigured},
    {const_cast<char *>("PixarLog"), COMPRESSION_PIXARLOG, TIFFInitNotConfigured},
    {const_cast<char *>("OrvLog"), COMPRESSION_ORVLOG, TIFFInitOrvLog},
    {const_cast<char *>("OrvLog24"), COMPRESSION_ORVLOG24, TIFFInitOrvLog},
    {nullptr, 0, nullptr},
};
static_assert(sizeof(kBuiltinCodecs) / sizeof(kBuiltinCodecs[0]) == 18, "17 codecs and the end mark");

// One registration: node, codec record and the name's characters in one
// allocation, newest first.
struct CodecNode {
    CodecNode *next;
    TIFFCodec *info;
};
struct Registration {
    CodecNode node;
    TIFFCodec codec;
    char name[1];
};

// Other threads may open files (and so look codecs up) while one registers
// or removes a codec.  Registering and removing hold the lock exclusively;
// a lookup holds it shared for as long as it reads a registration, and the
// library's own lookups copy what they need (the init function, the name)
// before letting go, so a removal never frees a node that a reader walks
// or reads.  The head is atomic so that a lookup while nothing is
// registered, the common case on every open, takes no lock at all.
std::shared_mutex g_registryLock;
std::atomic<CodecNode *> g_registered{nullptr};

const TIFFCodec *findBuiltin(uint16 scheme) {
    for (const TIFFCodec *c = kBuiltinCodecs; c->name; c++)
        if (c->scheme == scheme)
            return c;
    return nullptr;
}

// The registration of a scheme; the caller holds the lock.
const TIFFCodec *findRegistered(uint16 scheme) {
    for (const CodecNode *cd = g_registered.load(std::memory_order_relaxed); cd; cd = cd->next)
        if (cd->info->scheme == scheme)
            return cd->info;
    return nullptr;
}

// Calls use(codec) on the codec of a scheme (null for none) while its
// record cannot be freed.
template <typename Use> auto withCodec(uint16 scheme, Use use) {
    if (g_registered.load(std::memory_order_acquire) == nullptr)
        return use(findBuiltin(scheme));
    std::shared_lock<std::shared_mutex> hold(g_registryLock);
    const TIFFCodec *c = findRegistered(scheme);
    return use(c ? c : findBuiltin(scheme));
}

} // namespace

bool kadrin::codecName(uint16 scheme, char *buf, size_t size) {
    return withCodec(scheme, [buf, size](const TIFFCodec *c) {
        if (c == nullptr || size == 0)
            return false;
        snprintf(buf, size, "%s", c->name);
        return true;
    });
}

// The record stays valid until it is removed: a caller that removes codecs
// on one thread while another uses a found record keeps them apart itself.
extern "C" const TIFFCodec *TIFFFindCODEC(uint16 scheme) {
    return withCodec(scheme, [](const TIFFCodec *c) { return c; });
}

extern "C" TIFFCodec *TIFFRegisterCODEC(uint16 scheme, const char *name, TIFFInitMethod init) {
    size_t len = strlen(name);
    // Registration is one block of the name's length plus the records; a
    // name too long for a 32-bit size cannot be registered.
    size_t size = offsetof(Registration, name) + len + 1;
    Registration *r = size > 0x7fffffffu ? nullptr : static_cast<Registration *>(_TIFFAlloc(tsize_t(size)));
    if (r == nullptr) {
        TIFFReportError("TIFFRegisterCODEC", "No space to register compression scheme %s", name);
        return nullptr;
    }
    memcpy(r->name, name, len + 1);
    r->codec.name = r->name;
    r->codec.scheme = scheme;
    r->codec.init = init;
    r->node.info = &r->codec;
    std::unique_lock<std::shared_mutex> hold(g_registryLock);
    r->node.next = g_registered.load(std::memory_order_relaxed);
    g_registered.store(&r->node, std::memory_order_release);
    return &r->codec;
}

extern "C" void TIFFUnRegisterCODEC(TIFFCodec *c) {
    CodecNode *found = nullptr;
    {
        std::unique_lock<std::shared_mutex> hold(g_registryLock);
        CodecNode *head = g_registered.load(std::memory_order_relaxed);
        if (head && head->info == c) {
            found = head;
            g_registered.store(head->next, std::memory_order_release);
        } else {
            for (CodecNode *cd = head; cd && cd->next; cd = cd->next) {
                if (cd->next->info == c) {
                    found = cd->next;
                    cd->next = found->next;
                    break;
                }
            }
        }
    }
    // No reader can hold the node now: lookups read nodes under the lock
    // only, and one that found the list empty never reaches it.
    if (found) {
        _TIFFFree(found); // the node starts the registration's block
        return;
    }
    TIFFReportError("TIFFUnRegisterCODEC", "Cannot remove compression scheme %s; not registered", c->name);
}

extern "C" int TIFFSetCompressionScheme(TIFF *tif, int scheme) {
    TIFFInitMethod init = withCodec(uint16(scheme), [](const TIFFCodec *c) { return c ? c->init : nullptr; });
    _TIFFSetDefaultCompressionState(tif);
    // An unknown scheme is accepted; it fails only when data is coded.
    return init ? (*init)(tif, scheme) : 1;
}

int TIFFInitNotConfigured(TIFF *tif, int) {
    tif->tif_decodestatus = 0;
    tif->tif_encodestatus = 0;
    tif->tif_setupdecode = _TIFFNotConfiguredSetup;
    tif->tif_setupencode = _TIFFNotConfiguredSetup;
    return 1;
}

int _TIFFNotConfiguredSetup(TIFF *tif) {
    char name[kadrin::kCodecNameRoom];
    TIFFReportError(tif->tif_name, "%s compression support is not configured",
                    kadrin::codecName(tif->tif_dir.td_compression, name, sizeof name) ? name : "Unknown");
    return 0;
}
