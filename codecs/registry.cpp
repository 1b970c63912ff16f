// The built-in codec table and the list of codecs registered at run time.
#include <cstring>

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

CodecNode *g_registered = nullptr;

} // namespace

extern "C" const TIFFCodec *TIFFFindCODEC(uint16 scheme) {
    for (const CodecNode *cd = g_registered; cd; cd = cd->next)
        if (cd->info->scheme == scheme)
            return cd->info;
    for (const TIFFCodec *c = kBuiltinCodecs; c->name; c++)
        if (c->scheme == scheme)
            return c;
    return nullptr;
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
    r->node.next = g_registered;
    g_registered = &r->node;
    return &r->codec;
}

extern "C" void TIFFUnRegisterCODEC(TIFFCodec *c) {
    for (CodecNode **pcd = &g_registered; *pcd; pcd = &(*pcd)->next) {
        if ((*pcd)->info == c) {
            CodecNode *cd = *pcd;
            *pcd = cd->next;
            _TIFFFree(cd); // the node starts the registration's block
            return;
        }
    }
    TIFFReportError("TIFFUnRegisterCODEC", "Cannot remove compression scheme %s; not registered", c->name);
}

extern "C" int TIFFSetCompressionScheme(TIFF *tif, int scheme) {
    const TIFFCodec *c = TIFFFindCODEC(static_cast<uint16>(scheme));
    _TIFFSetDefaultCompressionState(tif);
    // An unknown scheme is accepted; it fails only when data is coded.
    return c && c->init ? (*c->init)(tif, scheme) : 1;
}

int TIFFInitNotConfigured(TIFF *tif, int) {
    tif->tif_decodestatus = 0;
    tif->tif_encodestatus = 0;
    tif->tif_setupdecode = _TIFFNotConfiguredSetup;
    tif->tif_setupencode = _TIFFNotConfiguredSetup;
    return 1;
}

int _TIFFNotConfiguredSetup(TIFF *tif) {
    const TIFFCodec *c = TIFFFindCODEC(tif->tif_dir.td_compression);
    TIFFReportError(tif->tif_name, "%s compression support is not configured",
                    c ? c->name : "Unknown");
    return 0;
}
