// Flushing: the image data still held by the codec and the raw buffer, and
// the directory after it.  The public directory write lives here because
// it finishes the data first; the directory itself is written by the
// directory layer (dir/write.cpp).
#include "core/diag.h"
#include "data/write.h"
#include "dir/write.h"

namespace {

bool beenWriting(const TIFF *tif) { return (tif->tif_flags & TIFF_BEENWRITING) != 0; }

// Finishes the image data of the directory: the owed post-encode, the
// codec's close, the last raw bytes; frees a library-owned write buffer.
bool finishData(TIFF *tif) {
    if (tif->tif_flags & TIFF_POSTENCODE) {
        tif->tif_flags &= ~TIFF_POSTENCODE;
        if (!(*tif->tif_postencode)(tif)) {
            TIFFReportError(tif->tif_name, "Error post-encoding before directory write");
            return false;
        }
    }
    (*tif->tif_close)(tif);
    if (tif->tif_rawcc > 0 && !TIFFFlushRawData(tif)) {
        TIFFReportError(tif->tif_name, "Error flushing data before directory write");
        return false;
    }
    if ((tif->tif_flags & TIFF_MYBUFFER) && tif->tif_rawdata) {
        _TIFFFree(tif->tif_rawdata);
        tif->tif_rawdata = nullptr;
        tif->tif_rawcc = 0;
        tif->tif_rawdatasize = 0;
    }
    tif->tif_flags &= ~(TIFF_BEENWRITING | TIFF_BUFFERSETUP);
    return true;
}

} // namespace

extern "C" int TIFFWriteDirectory(TIFF *tif) {
    if (tif->tif_mode == 0)
        return 1;
    // tif_dataoff stays non-zero from here until the directory is written:
    // a directory whose write failed is tried again by TIFFFlush (and so
    // at close).
    tif->tif_dataoff = 1;
    if (!finishData(tif))
        return 0;
    // An image for which no data was written still gets its (empty) strip
    // tags: without them no reader takes the directory, nor reaches the
    // directories linked after it.
    TIFFDirectory &td = tif->tif_dir;
    if (td.td_stripoffset == nullptr && TIFFFieldSet(tif, FIELD_IMAGEDIMENSIONS) && !TIFFSetupStripArrays(tif)) {
        td.td_nstrips = 0;
        return kadrin::directoryOutOfSpace(tif);
    }
    return kadrin::writeDirectoryRecord(tif);
}

extern "C" int TIFFFlushData(TIFF *tif) {
    if (!beenWriting(tif))
        return 0;
    if (tif->tif_flags & TIFF_POSTENCODE) {
        tif->tif_flags &= ~TIFF_POSTENCODE;
        if (!(*tif->tif_postencode)(tif))
            return 0;
    }
    return TIFFFlushRawData(tif);
}

extern "C" int TIFFFlush(TIFF *tif) {
    if (tif->tif_mode == 0)
        return 1;
    if (beenWriting(tif)) {
        if (!TIFFFlushData(tif))
            return 0;
    } else if (tif->tif_dataoff == 0 || tif->tif_diroff != 0) {
        // Nothing written since the last directory.  A new directory whose
        // own write failed (tif_dataoff is then left non-zero) is tried
        // again.
        return 0;
    }
    if ((tif->tif_flags & TIFF_DIRTYDIRECT) && !TIFFWriteDirectory(tif))
        return 0;
    return 1;
}
