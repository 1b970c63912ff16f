// The package's codecs and their registration.
#include "codecs.h"
#include "kadrincodecs.h"

namespace {

struct CodecEntry {
    uint16 scheme;
    const char *name;
    TIFFInitMethod init;
};

// Names as the library's own codec table gives them.
constexpr CodecEntry kCodecs[] = {
    {COMPRESSION_ADOBE_DEFLATE, "AdobeDeflate", kadrin::initDeflate},
    {COMPRESSION_DEFLATE, "Deflate", kadrin::initDeflate},
    {COMPRESSION_JPEG, "JPEG", kadrin::initJpeg},
};

} // namespace

extern "C" int KadrinCodecs_Register(void) {
    for (const CodecEntry &c : kCodecs) {
        const TIFFCodec *found = TIFFFindCODEC(c.scheme);
        if (found != nullptr && found->init == c.init)
            continue; // registered before, by this package in this process
        if (TIFFRegisterCODEC(c.scheme, c.name, c.init) == nullptr)
            return 0;
    }
    return 1;
}
