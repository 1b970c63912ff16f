// Tag queries answered with the format's defaults when the directory has
// no value, and the checked allocation of the directory code.
#include "dir/defaults.h"

#include <cfloat>
#include <cmath>

#include "core/diag.h"
#include "dir/fieldinfo.h"
#include "dir/set_get.h"

namespace {

const float kDefaultWhitePoint[2] = {0.34574193f, 0.35856044f};
const float kDefaultYCbCrCoefficients[3] = {0.299f, 0.587f, 0.114f};
const float kDefaultYCbCrRefBlackWhite[6] = {0.0f, 255.0f, 128.0f, 255.0f, 128.0f, 255.0f};
// Shared by every handle and refilled on each request.
float g_refBlackWhite[6];

void freeTransferFunction(TIFFDirectory &td) {
    for (uint16 *&p : td.td_transferfunction) {
        _TIFFFree(p);
        p = nullptr;
    }
}

int transferTables(const TIFFDirectory &td) { return int(td.td_samplesperpixel) - int(td.td_extrasamples) > 1 ? 3 : 1; }

// Builds a gamma 2.2 curve of 2^BitsPerSample entries into the directory,
// once for one channel or three times for colour images.
bool buildTransferFunction(TIFFDirectory &td) {
    freeTransferFunction(td);
    // The table has 2^BitsPerSample entries of 16-bit intensities; past 16
    // bits per sample it would take gigabytes and seconds to build (and
    // past 30 its size would not fit a 32-bit size), so none is built.
    if (td.td_bitspersample > 16)
        return false;
    uint32 n = uint32(1) << td.td_bitspersample;
    int tables = transferTables(td);
    for (int t = 0; t < tables; t++) {
        td.td_transferfunction[t] = static_cast<uint16 *>(_TIFFAlloc(tsize_t(n * sizeof(uint16))));
        if (td.td_transferfunction[t] == nullptr) {
            freeTransferFunction(td);
            return false;
        }
    }
    uint16 *tf = td.td_transferfunction[0];
    tf[0] = 0;
    for (uint32 i = 1; i < n; i++) {
        double t = double(i) / double(n - 1);
        tf[i] = uint16(floor(65535.0 * pow(t, 2.2) + 0.5));
    }
    for (int t = 1; t < tables; t++)
        _TIFFMemCopy(td.td_transferfunction[t], tf, tsize_t(n * sizeof(uint16)));
    return true;
}

// The predictor lives in the codec state, reachable only through the
// codec's get hook; that hook is asked only when a codec registered the
// tag (the generic hook has no value for it).
int predictorDefault(TIFF *tif, va_list ap) {
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(tif, TIFFTAG_PREDICTOR, TIFF_ANY);
    if (fip == nullptr || fip->fi_bit == FIELD_CUSTOM || tif->tif_tagmethods.vgetfield == _TIFFVGetField)
        return 0;
    return (*tif->tif_tagmethods.vgetfield)(tif, TIFFTAG_PREDICTOR, ap);
}

} // namespace

tdata_t _TIFFCheckedAlloc(TIFF *tif, size_t count, size_t size, const char *what) {
    tdata_t p = nullptr;
    if (count != 0 && size != 0 && count <= 0x7fffffffu / size)
        p = _TIFFAlloc(tsize_t(count * size));
    if (p == nullptr)
        TIFFReportError(tif->tif_clientdata, tif->tif_name, "No space %s", what);
    return p;
}

extern "C" int TIFFVGetFieldWithDefault(TIFF *tif, ttag_t tag, va_list ap) {
    va_list aq;
    va_copy(aq, ap);
    int found = TIFFVGetField(tif, tag, aq);
    va_end(aq);
    if (found)
        return 1;

    TIFFDirectory &td = tif->tif_dir;
    switch (tag) {
    case TIFFTAG_SUBFILETYPE:
        *va_arg(ap, uint32 *) = td.td_subfiletype;
        return 1;
    case TIFFTAG_BITSPERSAMPLE:
        *va_arg(ap, uint16 *) = td.td_bitspersample;
        return 1;
    case TIFFTAG_THRESHHOLDING:
        *va_arg(ap, uint16 *) = td.td_threshholding;
        return 1;
    case TIFFTAG_FILLORDER:
        *va_arg(ap, uint16 *) = td.td_fillorder;
        return 1;
    case TIFFTAG_ORIENTATION:
        *va_arg(ap, uint16 *) = td.td_orientation;
        return 1;
    case TIFFTAG_SAMPLESPERPIXEL:
        *va_arg(ap, uint16 *) = td.td_samplesperpixel;
        return 1;
    case TIFFTAG_ROWSPERSTRIP:
        *va_arg(ap, uint32 *) = td.td_rowsperstrip;
        return 1;
    case TIFFTAG_MINSAMPLEVALUE:
        *va_arg(ap, uint16 *) = td.td_minsamplevalue;
        return 1;
    case TIFFTAG_MAXSAMPLEVALUE:
        *va_arg(ap, uint16 *) = td.td_maxsamplevalue;
        return 1;
    case TIFFTAG_PLANARCONFIG:
        *va_arg(ap, uint16 *) = td.td_planarconfig;
        return 1;
    case TIFFTAG_RESOLUTIONUNIT:
        *va_arg(ap, uint16 *) = td.td_resolutionunit;
        return 1;
    case TIFFTAG_PREDICTOR:
        return predictorDefault(tif, ap);
    case TIFFTAG_DOTRANGE:
        *va_arg(ap, uint16 *) = 0;
        *va_arg(ap, uint16 *) = td.td_bitspersample >= 16 ? 0xffff : uint16((1u << td.td_bitspersample) - 1);
        return 1;
    case TIFFTAG_INKSET:
        *va_arg(ap, uint16 *) = INKSET_CMYK;
        return 1;
    case TIFFTAG_NUMBEROFINKS:
        *va_arg(ap, uint16 *) = 4;
        return 1;
    case TIFFTAG_EXTRASAMPLES:
        *va_arg(ap, uint16 *) = td.td_extrasamples;
        *va_arg(ap, uint16 **) = td.td_sampleinfo;
        return 1;
    case TIFFTAG_MATTEING:
        *va_arg(ap, uint16 *) = uint16(td.td_extrasamples == 1 && td.td_sampleinfo != nullptr &&
                                       td.td_sampleinfo[0] == EXTRASAMPLE_ASSOCALPHA);
        return 1;
    case TIFFTAG_TILEDEPTH:
        *va_arg(ap, uint32 *) = td.td_tiledepth;
        return 1;
    case TIFFTAG_DATATYPE:
        *va_arg(ap, uint16 *) = uint16(td.td_sampleformat - 1);
        return 1;
    case TIFFTAG_SAMPLEFORMAT:
        *va_arg(ap, uint16 *) = td.td_sampleformat;
        return 1;
    case TIFFTAG_IMAGEDEPTH:
        *va_arg(ap, uint32 *) = td.td_imagedepth;
        return 1;
    case TIFFTAG_YCBCRCOEFFICIENTS:
        *va_arg(ap, const float **) = kDefaultYCbCrCoefficients;
        return 1;
    case TIFFTAG_YCBCRSUBSAMPLING:
        *va_arg(ap, uint16 *) = td.td_ycbcrsubsampling[0];
        *va_arg(ap, uint16 *) = td.td_ycbcrsubsampling[1];
        return 1;
    case TIFFTAG_YCBCRPOSITIONING:
        *va_arg(ap, uint16 *) = td.td_ycbcrpositioning;
        return 1;
    case TIFFTAG_WHITEPOINT:
        *va_arg(ap, const float **) = kDefaultWhitePoint;
        return 1;
    case TIFFTAG_TRANSFERFUNCTION: {
        int tables = transferTables(td);
        bool have = td.td_transferfunction[0] != nullptr &&
                    (tables == 1 || (td.td_transferfunction[1] != nullptr && td.td_transferfunction[2] != nullptr));
        if (!have && !buildTransferFunction(td)) {
            TIFFReportError(tif->tif_clientdata, tif->tif_name, "No space for \"TransferFunction\" tag");
            return 0;
        }
        for (int t = 0; t < tables; t++)
            *va_arg(ap, uint16 **) = td.td_transferfunction[t];
        return 1;
    }
    case TIFFTAG_REFERENCEBLACKWHITE: {
        // Widths past float range give infinity rather than an undefined
        // conversion.
        double wide = ldexp(1.0, td.td_bitspersample) - 1.0;
        float top = wide > FLT_MAX ? HUGE_VALF : float(wide);
        for (int i = 0; i < 6; i += 2) {
            g_refBlackWhite[i] = 0.0f;
            g_refBlackWhite[i + 1] = top;
        }
        *va_arg(ap, const float **) =
            td.td_photometric == PHOTOMETRIC_YCBCR ? kDefaultYCbCrRefBlackWhite : g_refBlackWhite;
        return 1;
    }
    }
    return 0;
}

extern "C" int TIFFGetFieldWithDefault(TIFF *tif, ttag_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    int status = TIFFVGetFieldWithDefault(tif, tag, ap);
    va_end(ap);
    return status;
}
