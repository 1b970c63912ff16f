// RGBA image setup: whether the current directory can be converted, the
// conversion state record with its lookup tables and colour conversion
// states, the orientation flips, and its release.
#include <cstdio>

#include "codecs/luv.h"
#include "core/diag.h"
#include "core/memory.h"
#include "rgba/colour.h"
#include "rgba/rgba.h"

namespace {

// The JPEG codec's colour-mode pseudo-tag and its RGB mode.
constexpr ttag_t kJpegColorModeTag = 65538;
constexpr int kJpegColorModeRGB = 1;

const char kPhotometricTag[] = "PhotometricInterpretation";

// These five depths divide or fill whole bytes, so later divisions such as 8 / bits are exact and
// never divide by zero. A 12-bit image, for example, is refused before any table is sized.
bool supportedBits(uint16 bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16; }

// Consulted by begin for a file without a photometric tag: one colour channel in a CCITT scheme is
// then taken as min-is-white instead of min-is-black.
bool isCCITT(uint16 compression) {
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
           compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
}

// Returns false so that a caller can refuse with a single return statement. The bound of 1024
// matches the emsg[1024] buffer of the public entry points.
bool refuseContiguous(char *emsg, uint16 photometric, uint16 spp, uint16 bits) {
    snprintf(emsg, 1024, "Sorry, can not handle contiguous data with %s=%d, and %s=%d and Bits/Sample=%d",
             kPhotometricTag, photometric, "Samples/pixel", spp, bits);
    return false;
}

// Grey and palette data below 8 bits are packed one sample per pixel.
bool packedMultiSample(uint16 planar, uint16 spp, uint16 bits) {
    // Two 4-bit samples of one pixel would share a byte, while the grey and palette maps expand
    // every sample in a byte to a pixel of its own. Separate planes, a single sample per pixel, or
    // 8 bits and more pass.
    return planar == PLANARCONFIG_CONTIG && spp != 1 && bits < 8;
}

// Releases the blocks the image record owns and nulls each pointer, so a second call finds nothing
// left to free. It needs every listed pointer to be null or allocated, which TIFFRGBAImageBegin
// ensures up front. A new table has to be added both here and to that initialisation.
void freeAll(TIFFRGBAImage *img) {
    void **blocks[] = {
        reinterpret_cast<void **>(&img->ri_samplemap), reinterpret_cast<void **>(&img->ri_graymap),
        reinterpret_cast<void **>(&img->ri_palettemap), reinterpret_cast<void **>(&img->ri_ycbcr),
        reinterpret_cast<void **>(&img->ri_cielab),    reinterpret_cast<void **>(&img->ri_redcmap),
        reinterpret_cast<void **>(&img->ri_greencmap), reinterpret_cast<void **>(&img->ri_bluecmap),
    };
    for (void **p : blocks) {
        if (*p)
            _TIFFFree(*p);
        *p = nullptr;
    }
}

// One block of 256 pointers followed by 256 x n packed pixels; pointer i
// points at the n pixels of byte value i.  Null when memory is short.
uint32 **allocPixelMap(int n) {
    // With n = 8 and 8-byte pointers this is 2048 bytes of pointers plus 8192 of pixels. Since
    // both parts share one block, a single _TIFFFree of the map releases them, and a row must not
    // be freed by itself.
    const size_t bytes = 256 * sizeof(uint32 *) + 256 * size_t(n) * sizeof(uint32);
    uint32 **map = static_cast<uint32 **>(_TIFFAlloc(tsize_t(bytes)));
    if (map == nullptr)
        return nullptr;
    uint32 *pixels = reinterpret_cast<uint32 *>(map + 256);
    for (int i = 0; i < 256; i++)
        map[i] = pixels + i * n;
    return map;
}

// Fills map[i] with the 8 / bits samples packed in byte i, most
// significant first, each through pixel(sample).
template <typename Pixel> void fillPacked(uint32 **map, int bits, Pixel pixel) {
    // With bits = 2, n is 4 and mask is 3; byte 0x1B is shifted by 6, 4, 2 and 0 and gives the
    // samples 0, 1, 2, 3. The arithmetic needs bits of at most 8, and the map must have been
    // allocated with the same n.
    const int n = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (int i = 0; i < 256; i++)
        for (int k = 0; k < n; k++)
            map[i][k] = pixel((unsigned(i) >> (8 - bits * (k + 1))) & mask);
}

// Builds ri_graymap from ri_samplemap, which must already be filled. The grey values are copied
// into the packed pixels, so the sample map is no longer needed afterwards.
bool makeGrayMap(TIFFRGBAImage *img) {
    const int bits = img->ri_bitspersample;
    // Pixels per source byte: 8 for 1-bit data, 2 for 4-bit data, and 1 for both 8 and 16 bits.
    const int n = bits >= 8 ? 1 : 8 / bits;
    uint32 **map = allocPixelMap(n);
    if (map == nullptr) {
        TIFFReportError(img->ri_tif->tif_name, "No space for B&W mapping table");
        return false;
    }
    const unsigned char *m = img->ri_samplemap;
    // The same mapped value goes into red, green and blue, and the three-argument pack sets alpha
    // to 255. The min-is-white inversion is already in m, so it must not be applied again here.
    auto grey = [m](unsigned s) { return kadrin::pack(m[s], m[s], m[s]); };
    if (bits >= 8) // 16 bits: byte i stands for the high byte of a sample
        for (int i = 0; i < 256; i++)
            map[i][0] = grey(unsigned(i));
    else
        fillPacked(map, bits, grey);
    img->ri_graymap = map;
    return true;
}

// Turns each byte of palette indices into finished opaque pixels. It needs bits of at most 8,
// since 8 / 16 would leave no pixels per byte, and it needs convertColormap to have run, because
// it keeps just the low 8 bits of each entry.
bool makePaletteMap(TIFFRGBAImage *img) {
    const int bits = img->ri_bitspersample;
    uint32 **map = allocPixelMap(8 / bits);
    if (map == nullptr) {
        TIFFReportError(img->ri_tif->tif_name, "No space for Palette mapping table");
        return false;
    }
    const uint16 *r = img->ri_redcmap, *g = img->ri_greencmap, *b = img->ri_bluecmap;
    fillPacked(map, bits, [r, g, b](unsigned c) { return kadrin::pack(r[c] & 0xff, g[c] & 0xff, b[c] & 0xff); });
    img->ri_palettemap = map;
    return true;
}

// The sample map; for grey images it becomes the grey map and is
// released again.
bool setupSampleMap(TIFFRGBAImage *img) {
    const int bits = img->ri_bitspersample;
    // For 16-bit samples the map covers just 256 values and is indexed by the high byte; otherwise
    // there is one entry per possible sample value, such as 16 entries for 4 bits.
    const uint32 range = bits == 16 ? 255 : (1u << bits) - 1;
    unsigned char *map = static_cast<unsigned char *>(_TIFFAlloc(tsize_t(range + 1)));
    if (map == nullptr) {
        TIFFReportError(img->ri_tif->tif_name,
                        "No space for photometric conversion table");
        return false;
    }
    // Scales samples to 0..255. With 4 bits range is 15, so x = 5 gives 5 * 255 / 15 = 85, or 10 *
    // 255 / 15 = 170 when min is white. The largest product, 255 * 255, fits easily in 32 bits.
    const bool minIsWhite = img->ri_photometric == PHOTOMETRIC_MINISWHITE;
    for (uint32 x = 0; x <= range; x++)
        map[x] = static_cast<unsigned char>(((minIsWhite ? range - x : x) * 255) / range);
    img->ri_samplemap = map;
    if (bits <= 16 &&
        (img->ri_photometric == PHOTOMETRIC_MINISWHITE || img->ri_photometric == PHOTOMETRIC_MINISBLACK)) {
        const bool ok = makeGrayMap(img);
        // The sample map goes whether or not the grey map could be built. Clearing the pointer
        // matters on the failing path, where freeAll would otherwise free the block a second time.
        _TIFFFree(img->ri_samplemap);
        img->ri_samplemap = nullptr;
        return ok;
    }
    return true;
}

// Colormaps written with 8-bit entries are taken as they are; any entry of
// 256 or more means 16-bit entries, whose high bytes are used.
void convertColormap(TIFFRGBAImage *img) {
    // Works in place on the image's own copies, which copyColormap must have made with this same
    // entry count.
    const uint32 n = 1u << img->ri_bitspersample;
    uint16 *maps[3] = {img->ri_redcmap, img->ri_greencmap, img->ri_bluecmap};
    bool wide = false;
    // The three maps are judged together: one entry of 256 or more in any of them makes all three
    // count as 16-bit, and the scan then stops.
    for (uint16 *m : maps)
        for (uint32 i = 0; i < n && !wide; i++)
            wide = m[i] >= 256;
    if (!wide) {
        TIFFReportWarning(img->ri_tif->tif_name, "Assuming 8-bit colormap");
        return;
    }
    // An entry of 0xFFFF becomes 255 and 0x8000 becomes 128, so each entry fits the 8-bit channels
    // of the packed pixel.
    for (uint16 *m : maps)
        for (uint32 i = 0; i < n; i++)
            m[i] = uint16(m[i] >> 8);
}

// Private copies of the three colormaps, 2^bits entries each.
bool copyColormap(TIFFRGBAImage *img, char *emsg) {
    // TIFFGetField hands out pointers to arrays that belong to the TIFF. Copying them lets
    // convertColormap shift entries without altering the directory's colormap, and lets freeAll
    // release what the image holds.
    uint16 *map[3] = {nullptr, nullptr, nullptr};
    if (!TIFFGetField(img->ri_tif, TIFFTAG_COLORMAP, &map[0], &map[1], &map[2])) {
        snprintf(emsg, 1024, "Missing required \"Colormap\" tag");
        return false;
    }
    const uint32 n = 1u << img->ri_bitspersample;
    uint16 **copies[3] = {&img->ri_redcmap, &img->ri_greencmap, &img->ri_bluecmap};
    for (int c = 0; c < 3; c++) {
        *copies[c] = static_cast<uint16 *>(_TIFFAlloc(tsize_t(n * sizeof(uint16))));
        // Copies made in earlier rounds are already stored in the image record, so the failure
        // path of TIFFRGBAImageBegin releases them; nothing is freed here.
        if (*copies[c] == nullptr) {
            snprintf(emsg, 1024, "Out of memory for colormap copy");
            return false;
        }
        _TIFFMemCopy(*copies[c], map[c], tsize_t(n * sizeof(uint16)));
    }
    return true;
}

} // namespace

namespace kadrin {

// Returns the FLIP_ bits that bring the stored orientation to the requested one, or 0 if either is
// outside 1 to 8. Orientations 5 to 8 are handled as 1 to 4, for example 6 as 2, as the flags can
// express mirroring but not swapping rows with columns.
int orientationFlips(const TIFFRGBAImage *img) {
    auto reduce = [](unsigned o) { return o >= 5 && o <= 8 ? o - 4 : o; };
    const unsigned o = reduce(img->ri_orientation), q = reduce(img->ri_reqorientation);
    if (o < 1 || o > 4 || q < 1 || q > 4)
        return 0;
    // Bit 0 of (o - 1) ^ (q - 1) tells a left/right difference (1<->2,
    // 3<->4), bit 1 a top/bottom one (1,2 <-> 3,4); 1 and 3 (top-left,
    // bottom-right) and 2 and 4 differ in both.
    static constexpr int kFlips[4][4] = {
        {0, FLIP_HORIZ, FLIP_HORIZ | FLIP_VERT, FLIP_VERT},
        {FLIP_HORIZ, 0, FLIP_VERT, FLIP_HORIZ | FLIP_VERT},
        {FLIP_HORIZ | FLIP_VERT, FLIP_VERT, 0, FLIP_HORIZ},
        {FLIP_VERT, FLIP_HORIZ | FLIP_VERT, FLIP_HORIZ, 0},
    };
    // Rows are the image's orientation, columns the requested one. A top-left image (1) with the
    // default request of bottom-left (4) reads kFlips[0][3], which is FLIP_VERT. The table is
    // symmetric, so exchanging the two orientations gives the same flips.
    return kFlips[o - 1][q - 1];
}

// Builds the lookup tables for the current ri_photometric and ri_bitspersample and returns nonzero
// on success. Both fields must have their final values first, because begin rewrites them for some
// JPEG and LogLuv data.
int buildMaps(TIFFRGBAImage *img) {
    switch (img->ri_photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        return setupSampleMap(img);
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_SEPARATED:
    case PHOTOMETRIC_YCBCR:
        // 8-bit samples already span 0..255 and need no map. Other depths get a sample map, which
        // is kept here because the grey-map step applies to the two grey photometrics alone.
        return img->ri_bitspersample == 8 || setupSampleMap(img);
    case PHOTOMETRIC_PALETTE:
        convertColormap(img);
        // The colormap is converted at every depth, but a table indexed by whole bytes suits just
        // indices of 8 bits or fewer; 16-bit palettes succeed without one.
        return img->ri_bitspersample > 8 || makePaletteMap(img);
    default:
        return 1;
    }
}

// Prepares ri_ycbcr from the file's coefficients and reference black and white, then returns the
// put routine for its subsampling. Null means either that memory ran out or that ycbcrPutFor has
// no routine for the key.
TIFFRGBAContigPutProc setupYCbCrConversion(TIFFRGBAImage *img) {
    TIFF *tif = img->ri_tif;
    // A state left by an earlier call is reused and initialised again, so repeated calls do not
    // leak. The image record owns it until freeAll.
    if (img->ri_ycbcr == nullptr) {
        img->ri_ycbcr = static_cast<TIFFYCbCrToRGB *>(_TIFFAlloc(tsize_t(kYCbCrStateSize)));
        if (img->ri_ycbcr == nullptr) {
            TIFFReportError(tif->tif_name, "No space for YCbCr->RGB conversion state");
            return nullptr;
        }
    }
    float *luma = nullptr, *refBlackWhite = nullptr;
    TIFFGetFieldWithDefault(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma);
    TIFFGetFieldWithDefault(tif, TIFFTAG_REFERENCEBLACKWHITE, &refBlackWhite);
    TIFFInitYCbCrToRGB(img->ri_ycbcr, luma, refBlackWhite);
    uint16 h = 0, v = 0;
    TIFFGetFieldWithDefault(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
    // Subsampling 2 by 2 gives key 2 * 16 + 2 = 34, and 4 by 1 gives 65.
    return ycbcrPutFor(unsigned(h) * 16 + v);
}

TIFFRGBAContigPutProc initCIELabConversion(TIFFRGBAImage *img) {
    TIFF *tif = img->ri_tif;
    if (img->ri_cielab == nullptr) {
        img->ri_cielab = static_cast<TIFFCIELabToRGB *>(_TIFFAlloc(tsize_t(sizeof(TIFFCIELabToRGB))));
        if (img->ri_cielab == nullptr) {
            TIFFReportError("initCIELabConversion",
                            "No space for CIE L*a*b*->RGB conversion state.");
            return nullptr;
        }
    }
    float *whitePoint = nullptr;
    TIFFGetFieldWithDefault(tif, TIFFTAG_WHITEPOINT, &whitePoint);
    // Converts the white point from chromaticity x, y to X, Y, Z with Y fixed at 100: X = x / y *
    // 100 and Z = (1 - x - y) / y * 100. For x = 0.25 and y = 0.5 both X and Z come out as 50.
    const float x = whitePoint[0], y = whitePoint[1];
    float refWhite[3];
    refWhite[1] = 100.0f;
    const float xy = x / y;
    refWhite[0] = xy * refWhite[1];
    const float rest = (1.0f - x) - y;
    const float zy = rest / y;
    refWhite[2] = zy * refWhite[1];
    TIFFInitCIELabToRGB(img->ri_cielab, &TIFFBuiltinDisplay, refWhite);
    return cielabPut();
}

} // namespace kadrin

namespace {

// What the refusals depend on: the photometric as Check or Begin settled
// it, and the sample layout.
struct ImageKind {
    uint16 photometric, planar, spp, bits, compression;
    // Samples per pixel less the extra samples, so four samples with one alpha count as 3. It is
    // signed, as a file may declare more extra samples than samples.
    int colorchannels;
};

bool refuseBits(char *emsg, int bits) {
    snprintf(emsg, 1024, "Sorry, can not handle images with %d-bit samples", bits);
    return false;
}

// The refusals that Check and Begin share, by photometric; false with the
// reason in emsg.
bool acceptable(TIFF *tif, const ImageKind &k, char *emsg) {
    switch (k.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE:
        // The limit concerns how samples are packed, so it is the same for grey and palette
        // images; colour photometrics have their own tests below.
        if (packedMultiSample(k.planar, k.spp, k.bits))
            return refuseContiguous(emsg, k.photometric, k.spp, k.bits);
        return true;
    case PHOTOMETRIC_YCBCR:
        if (k.planar != PLANARCONFIG_CONTIG) {
            snprintf(emsg, 1024, "Sorry, can not handle YCbCr images with %s=%d", "Planarconfiguration", k.planar);
            return false;
        }
        return true;
    case PHOTOMETRIC_RGB:
        if (k.colorchannels < 3) {
            snprintf(emsg, 1024, "Sorry, can not handle RGB image with %s=%d", "Color channels", k.colorchannels);
            return false;
        }
        return true;
    case PHOTOMETRIC_SEPARATED: {
        uint16 inkset = 0;
        TIFFGetFieldWithDefault(tif, TIFFTAG_INKSET, &inkset);
        // Being separated is not enough: the inks must be CMYK, and the pixel must hold at least
        // the four of them. Further samples are accepted.
        if (inkset != INKSET_CMYK) {
            snprintf(emsg, 1024, "Sorry, can not handle separated image with %s=%d", "InkSet", inkset);
            return false;
        }
        if (k.spp < 4) {
            snprintf(emsg, 1024, "Sorry, can not handle separated image with %s=%d", "Samples/pixel", k.spp);
            return false;
        }
        return true;
    }
    case PHOTOMETRIC_LOGL:
        if (k.compression != COMPRESSION_ORVLOG) {
            snprintf(emsg, 1024, "Sorry, LogL data must have %s=%d", "Compression", COMPRESSION_ORVLOG);
            return false;
        }
        return true;
    case PHOTOMETRIC_LOGLUV:
        if (k.compression != COMPRESSION_ORVLOG && k.compression != COMPRESSION_ORVLOG24) {
            snprintf(emsg, 1024, "Sorry, LogLuv data must have %s=%d or %d", "Compression", COMPRESSION_ORVLOG,
                     COMPRESSION_ORVLOG24);
            return false;
        }
        if (k.planar != PLANARCONFIG_CONTIG) {
            snprintf(emsg, 1024, "Sorry, can not handle LogLuv images with %s=%d", "Planarconfiguration", k.planar);
            return false;
        }
        return true;
    case PHOTOMETRIC_CIELAB:
        return true;
    default:
        snprintf(emsg, 1024, "Sorry, can not handle image with %s=%d", kPhotometricTag, k.photometric);
        return false;
    }
}

bool refuseMissingPhotometric(char *emsg) {
    snprintf(emsg, 1024, "Missing needed %s tag", kPhotometricTag);
    return false;
}

bool refuseImage(char *emsg) {
    snprintf(emsg, 1024, "Sorry, can not handle image");
    return false;
}

} // namespace

// Answers from the directory alone, allocating nothing and leaving the TIFF's settings as they
// are. A nonzero result does not guarantee that TIFFRGBAImageBegin succeeds, which can still fail
// on a missing colormap, a lack of memory or the choice of a put routine.
extern "C" int TIFFRGBAImageCheck(TIFF *tif, char emsg[1024]) {
    const TIFFDirectory &td = tif->tif_dir;
    if (!tif->tif_decodestatus) {
        snprintf(emsg, 1024, "Sorry, requested compression method is not configured");
        return 0;
    }
    if (!supportedBits(td.td_bitspersample))
        return refuseBits(emsg, td.td_bitspersample);
    ImageKind k{0, td.td_planarconfig, td.td_samplesperpixel, td.td_bitspersample, td.td_compression,
                int(td.td_samplesperpixel) - int(td.td_extrasamples)};
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &k.photometric)) {
        // Without the tag the photometric is inferred from the colour channels. Begin may choose
        // min-is-white for fax data where this takes min-is-black, but acceptable treats the two
        // alike, so the answers agree.
        switch (k.colorchannels) {
        case 1:
            k.photometric = PHOTOMETRIC_MINISBLACK;
            break;
        case 3:
            k.photometric = PHOTOMETRIC_RGB;
            break;
        default:
            return refuseMissingPhotometric(emsg);
        }
    }
    return acceptable(tif, k, emsg);
}

namespace {

// Begin's checks and tables; false with the reason in emsg.  The caller
// releases whatever was allocated.
bool begin(TIFFRGBAImage *img, TIFF *tif, char *emsg) {
    uint16 bits = 0;
    TIFFGetFieldWithDefault(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    img->ri_bitspersample = bits;
    if (!supportedBits(bits))
        return refuseBits(emsg, bits);
    img->ri_alpha = ALPHA_NONE;
    TIFFGetFieldWithDefault(tif, TIFFTAG_SAMPLESPERPIXEL, &img->ri_samplesperpixel);
    const uint16 spp = img->ri_samplesperpixel;
    uint16 extrasamples = 0;
    uint16 *sampleinfo = nullptr;
    TIFFGetFieldWithDefault(tif, TIFFTAG_EXTRASAMPLES, &extrasamples, &sampleinfo);
    if (extrasamples >= 1 && sampleinfo != nullptr) {
        switch (sampleinfo[0]) {
        case EXTRASAMPLE_UNSPECIFIED:
            // An extra sample of unstated meaning is taken as associated alpha if it can follow
            // three colour samples; in a two-sample grey image it is ignored.
            if (spp > 3)
                img->ri_alpha = ALPHA_ASSOCIATED;
            break;
        case EXTRASAMPLE_ASSOCALPHA:
        case EXTRASAMPLE_UNASSALPHA:
            img->ri_alpha = sampleinfo[0];
            break;
        }
    }
    const bool havePhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &img->ri_photometric) != 0;
    // A provisional value that keeps the four-sample RGB rule below from reading an unset field.
    // The real choice follows once the colour channels are known.
    if (!havePhotometric)
        img->ri_photometric = PHOTOMETRIC_MINISWHITE;
    // Four-sample RGB that declares no extra samples is read as RGB plus associated alpha. Setting
    // extrasamples to 1 makes colorchannels 3 rather than 4.
    if (extrasamples == 0 && spp == 4 && img->ri_photometric == PHOTOMETRIC_RGB) {
        img->ri_alpha = ALPHA_ASSOCIATED;
        extrasamples = 1;
    }
    ImageKind k{0, 0, spp, bits, 0, int(spp) - int(extrasamples)};
    TIFFGetFieldWithDefault(tif, TIFFTAG_COMPRESSION, &k.compression);
    TIFFGetFieldWithDefault(tif, TIFFTAG_PLANARCONFIG, &k.planar);
    if (!havePhotometric) {
        switch (k.colorchannels) {
        case 1: {
            uint16 scheme = COMPRESSION_NONE;
            const bool fax = TIFFGetField(tif, TIFFTAG_COMPRESSION, &scheme) && isCCITT(scheme);
            img->ri_photometric = fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
            break;
        }
        case 3:
            img->ri_photometric = PHOTOMETRIC_RGB;
            break;
        default:
            return refuseMissingPhotometric(emsg);
        }
    }
    k.photometric = img->ri_photometric;
    // This has to follow the inference above, which settles the photometric. The copies are needed
    // before a put routine is picked, as buildMaps works on them.
    if (k.photometric == PHOTOMETRIC_PALETTE && !copyColormap(img, emsg))
        return false;
    // Judges the photometric as stored in the file, ahead of the rewriting below. Were the order
    // reversed, LogLuv data would be tested as RGB and skip its compression and planar checks.
    if (!acceptable(tif, k, emsg))
        return false;
    switch (k.photometric) {
    case PHOTOMETRIC_YCBCR:
        // Such data is decoded to RGB by the JPEG codec, when there is one;
        // without it the set below fails and reports so.
        if (k.compression == COMPRESSION_OJPEG || k.compression == COMPRESSION_JPEG) {
            TIFFSetField(tif, kJpegColorModeTag, kJpegColorModeRGB);
            img->ri_photometric = PHOTOMETRIC_RGB;
        }
        break;
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
        // The codec delivers 8-bit samples once asked to; without the
        // codec (the tag unknown) the data cannot be converted at all.
        if (!TIFFSetField(tif, kadrin::TIFFTAG_ORVLOGDATAFMT, kadrin::LOGDATAFMT_8BIT))
            return refuseImage(emsg);
        img->ri_photometric = k.photometric == PHOTOMETRIC_LOGL ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        // From here on the depth describes what the codec delivers, not what the file declares, so
        // that tables and put routines are chosen for 8-bit samples.
        img->ri_bitspersample = 8;
        break;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img->ri_width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img->ri_height);
    TIFFGetFieldWithDefault(tif, TIFFTAG_ORIENTATION, &img->ri_orientation);
    // Separate planes matter just when there is more than one colour channel. A single-channel
    // image stored as separate planes therefore takes the contiguous routines.
    img->ri_contig = !(k.planar == PLANARCONFIG_SEPARATE && k.colorchannels > 1);
    if (img->ri_contig) {
        img->ri_get = TIFFIsTiled(tif) ? kadrin::getTileContig : kadrin::getStripContig;
        // Comes last because the choice of routine depends on the photometric, depth, alpha and
        // layout fields set above.
        if (!kadrin::pickContigPut(img))
            return refuseImage(emsg);
    } else {
        img->ri_get = TIFFIsTiled(tif) ? kadrin::getTileSeparate : kadrin::getStripSeparate;
        if (!kadrin::pickSeparatePut(img))
            return refuseImage(emsg);
    }
    return true;
}

} // namespace

// Fills the caller's record and returns 1, after which TIFFRGBAImageEnd must release its tables.
// On failure it returns 0 with the reason in emsg and has already released everything itself.
extern "C" int TIFFRGBAImageBegin(TIFFRGBAImage *img, TIFF *tif, int stop, char emsg[1024]) {
    img->ri_rowoffset = 0;
    img->ri_coloffset = 0;
    // The owned pointers are cleared before any check can fail, since the caller's record may hold
    // garbage and freeAll frees whatever is not null.
    img->ri_redcmap = img->ri_greencmap = img->ri_bluecmap = nullptr;
    img->ri_samplemap = nullptr;
    img->ri_graymap = img->ri_palettemap = nullptr;
    img->ri_ycbcr = nullptr;
    img->ri_cielab = nullptr;
    img->ri_get = nullptr;
    img->ri_put.contig = nullptr;
    // TIFFGetField leaves its target untouched when a tag is absent, so the dimensions need a
    // defined starting value.
    img->ri_width = img->ri_height = 0;
    // The raster's first row is the bottom of the picture unless the caller changes this field
    // after Begin.
    img->ri_reqorientation = ORIENTATION_BOTLEFT;
    img->ri_tif = tif;
    img->ri_stoponerror = stop;
    if (!begin(img, tif, emsg)) {
        freeAll(img);
        img->ri_get = nullptr;
        img->ri_put.contig = nullptr;
        return 0;
    }
    return 1;
}

// Frees the tables but neither the record itself, which is the caller's, nor the TIFF, which stays
// open. Calling it again, or after a failed Begin, does nothing, as the pointers are null by then.
extern "C" void TIFFRGBAImageEnd(TIFFRGBAImage *img) { freeAll(img); }
