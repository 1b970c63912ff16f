// How a codec puts its own tags in front of the directory's generic ones.
//
// A codec with tags of its own (the predictor, the fax schemes, the
// log-luminance schemes) keeps its descriptor table beside its code and a
// CodecTagChain in its state.  Its init calls chainCodecTags, which merges
// the descriptors into the handle's registry and puts the codec's hooks in
// front of the ones in place, saving those in the chain; its hooks pass
// every tag they do not own on to the saved parent.  Its cleanup calls
// unchainCodecTags, which puts the saved hooks back.  Each handle has its
// own chain, so any number of handles can carry the same codec at once.
#ifndef KADRIN_CODECS_CODEC_TAGS_H
#define KADRIN_CODECS_CODEC_TAGS_H

#include "core/handle.h"

namespace kadrin {

// The handle's tag hooks as they were before a codec installed its own.
struct CodecTagChain {
    TIFFVGetMethod vgetparent;
    TIFFVSetMethod vsetparent;
    TIFFPrintMethod printparent;
};

// Merges n descriptors of info (a static table: the registry keeps
// pointers into it) into the handle's registry, saves the handle's hooks
// in chain and installs those of hooks; a null hook in hooks leaves that
// hook of the handle as it is.  1 on success; 0 (reported by the merge)
// when the registry could not grow, with the hooks left untouched.
int chainCodecTags(TIFF *tif, CodecTagChain &chain, const TIFFFieldInfo *info, int n, const TIFFTagMethods &hooks);

// Puts the hooks saved by chainCodecTags back into the handle.
void unchainCodecTags(TIFF *tif, const CodecTagChain &chain);

// Calls the saved parent hooks; a null parent get or set is a failure,
// a null parent print prints nothing.
int parentVSetField(const CodecTagChain &chain, TIFF *tif, ttag_t tag, va_list ap);
int parentVGetField(const CodecTagChain &chain, TIFF *tif, ttag_t tag, va_list ap);
void parentPrintDir(const CodecTagChain &chain, TIFF *tif, FILE *fd, long flags);

} // namespace kadrin

#endif
