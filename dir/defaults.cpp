// Tag queries answered with the format's defaults when the directory has
// no value.
#include "dir/defaults.h"

#include <cmath>
#include <limits>

#include "core/diag.h"
#include "dir/fieldinfo.h"
#include "dir/members.h"
#include "dir/set_get.h"

namespace {

const float kDefaultWhitePoint[2] = {0.34574193f, 0.35856044f};
const float kDefaultYCbCrCoefficients[3] = {0.299f, 0.587f, 0.114f};
const float kDefaultYCbCrRefBlackWhite[6] = {0.0f, 255.0f, 128.0f, 255.0f, 128.0f, 255.0f};
// The default ReferenceBlackWhite of every sample width: 0 and 2^B - 1
// for each of the three components, and infinity from 128 bits on, where
// 2^B - 1 is past float range.  Constant, so that handles on different
// threads never share a scratch array and a pointer handed out keeps its
// values.
constexpr int kFiniteRefWidths = 128;
struct RefBlackWhiteTable {
    float v[kFiniteRefWidths + 1][6];
    constexpr RefBlackWhiteTable() : v() {
        double p = 1.0; // 2^B
        for (int b = 0; b <= kFiniteRefWidths; b++, p *= 2.0) {
            const float top = b < kFiniteRefWidths ? float(p - 1.0) : std::numeric_limits<float>::infinity();
            for (int i = 0; i < 6; i += 2) {
                v[b][i] = 0.0f;
                v[b][i + 1] = top;
            }
        }
    }
};
constexpr RefBlackWhiteTable kDefaultRefBlackWhite;
static_assert(kDefaultRefBlackWhite.v[8][5] == 255.0f && kDefaultRefBlackWhite.v[16][1] == 65535.0f);
static_assert(kDefaultRefBlackWhite.v[127][1] < std::numeric_limits<float>::infinity());

void freeTransferFunction(TIFFDirectory &td) {
    for (uint16 *&p : td.td_transferfunction) {
        _TIFFFree(p);
        p = nullptr;
    }
}

// Builds a gamma 2.2 curve of 2^BitsPerSample entries into the directory,
// once for one channel or three times for colour images.
bool buildTransferFunction(TIFFDirectory &td) {
    freeTransferFunction(td);
    // The table has 2^BitsPerSample entries of 16-bit intensities; past 16
    // bits per sample it would take gigabytes and seconds to build (and
    // past 30 its size would not fit a 32-bit size), so none is built.
    if (td.td_bitspersample > 16)
        return false;
    uint32 n = uint32(kadrin::tableEntryCount(td));
    int tables = kadrin::transferTableCount(td);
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

extern "C" int TIFFVGetFieldWithDefault(TIFF *tif, ttag_t tag, va_list ap) {
    va_list aq;
    va_copy(aq, ap);
    int found = TIFFVGetField(tif, tag, aq);
    va_end(aq);
    if (found)
        return 1;

    TIFFDirectory &td = tif->tif_dir;
    // A member's default is what TIFFDefaultDirectory left in it, handed
    // out as the get of a set tag would; a few have a rule of their own.
    if (const kadrin::DirectoryMember *m = kadrin::findMember(tag)) {
        if (m->dflt == kadrin::MemberDefault::None)
            return 0;
        if (m->dflt == kadrin::MemberDefault::Member)
            return kadrin::getMember(tif, *m, ap);
    }
    switch (tag) {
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
    case TIFFTAG_DATATYPE:
        *va_arg(ap, uint16 *) = uint16(td.td_sampleformat - 1);
        return 1;
    case TIFFTAG_YCBCRCOEFFICIENTS:
        *va_arg(ap, const float **) = kDefaultYCbCrCoefficients;
        return 1;
    case TIFFTAG_WHITEPOINT:
        *va_arg(ap, const float **) = kDefaultWhitePoint;
        return 1;
    case TIFFTAG_TRANSFERFUNCTION: {
        int tables = kadrin::transferTableCount(td);
        bool have = td.td_transferfunction[0] != nullptr &&
                    (tables == 1 || (td.td_transferfunction[1] != nullptr && td.td_transferfunction[2] != nullptr));
        if (!have && !buildTransferFunction(td)) {
            TIFFReportError(tif->tif_name, "No space for \"TransferFunction\" tag");
            return 0;
        }
        for (int t = 0; t < tables; t++)
            *va_arg(ap, uint16 **) = td.td_transferfunction[t];
        return 1;
    }
    case TIFFTAG_REFERENCEBLACKWHITE: {
        const int width = td.td_bitspersample < kFiniteRefWidths ? td.td_bitspersample : kFiniteRefWidths;
        *va_arg(ap, const float **) =
            td.td_photometric == PHOTOMETRIC_YCBCR ? kDefaultYCbCrRefBlackWhite : kDefaultRefBlackWhite.v[width];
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
