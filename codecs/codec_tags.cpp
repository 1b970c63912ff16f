// The chain of codec tag hooks in front of the generic directory hooks.
#include "codecs/codec_tags.h"

#include "dir/fieldinfo.h"

namespace kadrin {

// Swaps a codec's tag hooks into a handle and back out, with the replaced hooks kept in a
// CodecTagChain for the parent calls.
int chainCodecTags(TIFF *tif, CodecTagChain &chain, const TIFFFieldInfo *info, int n, const TIFFTagMethods &hooks) {
    if (!kadrin::mergeFields(tif, info, n))
        return 0;
    TIFFTagMethods &m = tif->tif_tagmethods;
    // Saved before anything is replaced; saved later, the chain would hold the codec's own hook,
    // which would then call itself without end.
    chain.vgetparent = m.vgetfield;
    chain.vsetparent = m.vsetfield;
    chain.printparent = m.printdir;
    if (hooks.vgetfield != nullptr)
        m.vgetfield = hooks.vgetfield;
    if (hooks.vsetfield != nullptr)
        m.vsetfield = hooks.vsetfield;
    if (hooks.printdir != nullptr)
        m.printdir = hooks.printdir;
    return 1;
}

// Only the hooks go back; the merged descriptors stay in the registry. Hooks installed after this
// codec's are overwritten too, so chains must be undone in reverse order.
void unchainCodecTags(TIFF *tif, const CodecTagChain &chain) {
    TIFFTagMethods &m = tif->tif_tagmethods;
    m.vgetfield = chain.vgetparent;
    m.vsetfield = chain.vsetparent;
    m.printdir = chain.printparent;
}

int parentVSetField(const CodecTagChain &chain, TIFF *tif, ttag_t tag, va_list ap) {
    return chain.vsetparent != nullptr ? (*chain.vsetparent)(tif, tag, ap) : 0;
}

int parentVGetField(const CodecTagChain &chain, TIFF *tif, ttag_t tag, va_list ap) {
    return chain.vgetparent != nullptr ? (*chain.vgetparent)(tif, tag, ap) : 0;
}

void parentPrintDir(const CodecTagChain &chain, TIFF *tif, FILE *fd, long flags) {
    if (chain.printparent != nullptr)
        (*chain.printparent)(tif, fd, flags);
}

} // namespace kadrin
