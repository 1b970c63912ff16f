// The codec method slots' defaults: report that a scheme cannot encode
// or decode, or do nothing.
#include "codecs/registry.h"
#include "core/diag.h"

namespace {

// The unit word is "scanline", "strip" or "tile".  Each direction keeps its
// own format texts: handlers receive the format itself, not only the text.
int notImplemented(TIFF *tif, const char *unit, bool encoding) {
    char name[kadrin::kCodecNameRoom];
    if (kadrin::codecName(tif->tif_dir.td_compression, name, sizeof name)) {
        if (encoding)
            TIFFReportError(tif->tif_name, "%s %s encoding is not implemented", name, unit);
        else
            TIFFReportError(tif->tif_name, "%s %s decoding is not implemented", name, unit);
    } else {
        unsigned scheme = tif->tif_dir.td_compression;
        if (encoding)
            TIFFReportError(tif->tif_name, "Compression scheme %u %s encoding is not implemented",
                            scheme, unit);
        else
            TIFFReportError(tif->tif_name, "Compression scheme %u %s decoding is not implemented",
                            scheme, unit);
    }
    return -1;
}

int alwaysOne(TIFF *) { return 1; }
// What a codec that states no bound of its own (a codec registered at run
// time that leaves tif_rawbound as it found it) may consume: four times the
// decoded size and 64 KiB for tables and headers, more than any scheme's
// data needs, so that a byte count that lies costs in line with the image.
// A codec whose data may be larger states its own bound (kNoRawBound for
// none).
uint64_t defaultRawBound(TIFF *, uint64_t decoded) {
    constexpr uint64_t kHeaderRoom = 64 * 1024;
    return decoded > (kNoRawBound - kHeaderRoom) / 4 ? kNoRawBound : 4 * decoded + kHeaderRoom;
}
void doNothing(TIFF *) {}

} // namespace

extern "C" int _TIFFNoRowEncode(TIFF *tif, unsigned char *, tsize_t, tsample_t) {
    return notImplemented(tif, "scanline", true);
}
extern "C" int _TIFFNoStripEncode(TIFF *tif, unsigned char *, tsize_t, tsample_t) {
    return notImplemented(tif, "strip", true);
}
extern "C" int _TIFFNoTileEncode(TIFF *tif, unsigned char *, tsize_t, tsample_t) {
    return notImplemented(tif, "tile", true);
}
extern "C" int _TIFFNoRowDecode(TIFF *tif, unsigned char *, tsize_t, tsample_t) {
    return notImplemented(tif, "scanline", false);
}
extern "C" int _TIFFNoStripDecode(TIFF *tif, unsigned char *, tsize_t, tsample_t) {
    return notImplemented(tif, "strip", false);
}
extern "C" int _TIFFNoTileDecode(TIFF *tif, unsigned char *, tsize_t, tsample_t) {
    return notImplemented(tif, "tile", false);
}

// Stands in until a codec installs a seek of its own, as TIFFInitDumpMode does; the 0 reports
// failure.
extern "C" int _TIFFNoSeek(TIFF *tif, uint32) {
    TIFFReportError(tif->tif_name, "Compression algorithm does not support random access");
    return 0;
}

extern "C" int _TIFFNoPreCode(TIFF *, tsample_t) { return 1; }

extern "C" void _TIFFNoPostDecode(TIFF *, unsigned char *, tsize_t) {}

extern "C" void _TIFFSetDefaultCompressionState(TIFF *tif) {
    tif->tif_decodestatus = 1;
    tif->tif_setupdecode = alwaysOne;
    tif->tif_predecode = _TIFFNoPreCode;
    tif->tif_setupencode = alwaysOne;
    tif->tif_encodestatus = 1;
    tif->tif_preencode = _TIFFNoPreCode;
    tif->tif_postencode = alwaysOne;
    tif->tif_decoderow = _TIFFNoRowDecode;
    tif->tif_encoderow = _TIFFNoRowEncode;
    tif->tif_decodestrip = _TIFFNoStripDecode;
    tif->tif_encodestrip = _TIFFNoStripEncode;
    tif->tif_decodetile = _TIFFNoTileDecode;
    tif->tif_encodetile = _TIFFNoTileEncode;
    tif->tif_close = doNothing;
    tif->tif_seek = _TIFFNoSeek;
    tif->tif_cleanup = doNothing;
    tif->tif_defstripsize = _TIFFDefaultStripSize;
    tif->tif_deftilesize = _TIFFDefaultTileSize;
    tif->tif_rawbound = defaultRawBound;
    tif->tif_flags &= ~TIFF_NOBITREV;
}
