// The codec method slots' defaults: report that a scheme cannot encode
// or decode, or do nothing.
#include "codecs/registry.h"
#include "core/diag.h"

namespace {

int notImplemented(TIFF *tif, const char *unit, const char *direction) {
    const TIFFCodec *c = TIFFFindCODEC(tif->tif_dir.td_compression);
    if (c)
        TIFFReportError(tif->tif_clientdata, tif->tif_name, "%s %s %s is not implemented", c->name, unit,
                        direction);
    else
        TIFFReportError(tif->tif_clientdata, tif->tif_name, "Compression scheme %u %s %s is not implemented",
                        unsigned(tif->tif_dir.td_compression), unit, direction);
    return -1;
}

int alwaysOne(TIFF *) { return 1; }
void doNothing(TIFF *) {}

} // namespace

extern "C" int _TIFFNoRowEncode(TIFF *tif, unsigned char *, tsize_t, tsample_t) {
    return notImplemented(tif, "scanline", "encoding");
}
extern "C" int _TIFFNoStripEncode(TIFF *tif, unsigned char *, tsize_t, tsample_t) {
    return notImplemented(tif, "strip", "encoding");
}
extern "C" int _TIFFNoTileEncode(TIFF *tif, unsigned char *, tsize_t, tsample_t) {
    return notImplemented(tif, "tile", "encoding");
}
extern "C" int _TIFFNoRowDecode(TIFF *tif, unsigned char *, tsize_t, tsample_t) {
    return notImplemented(tif, "scanline", "decoding");
}
extern "C" int _TIFFNoStripDecode(TIFF *tif, unsigned char *, tsize_t, tsample_t) {
    return notImplemented(tif, "strip", "decoding");
}
extern "C" int _TIFFNoTileDecode(TIFF *tif, unsigned char *, tsize_t, tsample_t) {
    return notImplemented(tif, "tile", "decoding");
}

extern "C" int _TIFFNoSeek(TIFF *tif, uint32) {
    TIFFReportError(tif->tif_clientdata, tif->tif_name, "Compression algorithm does not support random access");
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
    tif->tif_flags &= ~TIFF_NOBITREV;
}
