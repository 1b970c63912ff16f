// Which tags a directory holds is read from its entries in the file (the
// interface lists no tags); how each value passes through TIFFGetField
// and TIFFSetField follows from its descriptor in the registry, except for
// the few tags whose calling form is their own (tagsOfTheirOwnForm).
#include "copy_tags.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "copy_error.h"

namespace kadrin_copy {

// The name has a block of its own: the library takes a descriptor whose
// name "Tag ..." directly follows it for one of its own anonymous ones,
// and frees it.
struct OwnDescriptors::Node {
    Node *next;
    TIFFFieldInfo info;
};

bool OwnDescriptors::mergeCopy(TIFF *out, const TIFFFieldInfo *fip) {
    const char *name = fip->fi_name != nullptr ? fip->fi_name : "";
    const size_t len = strlen(name);
    Node *n = static_cast<Node *>(allocate(sizeof(Node), "a tag descriptor"));
    char *copy = static_cast<char *>(n != nullptr ? allocate(len + 1, "a tag name") : nullptr);
    if (copy == nullptr) {
        free(n);
        return false;
    }
    memcpy(copy, name, len + 1);
    n->info = *fip;
    n->info.fi_name = copy;
    n->next = first_;
    first_ = n;
    _TIFFMergeFieldInfo(out, &n->info, 1);
    return true;
}

void OwnDescriptors::release() {
    while (first_ != nullptr) {
        Node *next = first_->next;
        free(first_->info.fi_name);
        free(first_);
        first_ = next;
    }
}

namespace {

// Tags whose values the copy sets itself from the options and the layout.
bool layoutTag(ttag_t tag) {
    switch (tag) {
    case TIFFTAG_COMPRESSION:
    case TIFFTAG_PREDICTOR:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
    case TIFFTAG_TILEDEPTH:
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEOFFSETS:
    case TIFFTAG_TILEBYTECOUNTS:
    case TIFFTAG_FILLORDER:
    case TIFFTAG_SUBIFD:
    case TIFFTAG_GROUP3OPTIONS:
    case TIFFTAG_GROUP4OPTIONS:
        return true;
    default:
        return false;
    }
}

// --- The tags of the current directory ------------------------------------

struct Candidate {
    uint32 key;  // copy order
    uint16 tag;
    uint16 type; // the entry's data type; TIFF_NOTYPE for a tag without an entry
};

// A directory has at most 65535 entries; the extra rows are the tags the
// reader may set without an entry of their own.
Candidate g_candidates[65535 + 4];

// SamplesPerPixel and then ExtraSamples come first: what TransferFunction
// and InkNames accept depends on them.  The rest go in tag order.
uint32 copyOrder(uint16 tag) {
    if (tag == TIFFTAG_SAMPLESPERPIXEL)
        return 0;
    if (tag == TIFFTAG_EXTRASAMPLES)
        return 1;
    return uint32(tag) + 2;
}

bool seekTo(FILE *f, uint32 off) {
#ifdef _WIN32
    return _fseeki64(f, off, SEEK_SET) == 0;
#else
    return fseeko(f, off_t(off), SEEK_SET) == 0;
#endif
}

uint16 get16(const unsigned char *p, bool big) {
    return big ? uint16(p[0] << 8 | p[1]) : uint16(p[1] << 8 | p[0]);
}

// The tags of the entries of the directory at diroff, as many as the file
// holds, and the tags the reader fills in from others or by default:
// SubfileType (from OldSubfileType), PlanarConfiguration (always),
// ExtraSamples (from Matteing), SampleFormat (from DataType).  Sorted in
// copy order without duplicates; the count.
uint32 listTags(TIFF *in, FILE *file) {
    uint32 n = 0;
    const uint16 filled[] = {TIFFTAG_SUBFILETYPE, TIFFTAG_PLANARCONFIG, TIFFTAG_EXTRASAMPLES, TIFFTAG_SAMPLEFORMAT};
    for (uint16 tag : filled)
        g_candidates[n++] = {copyOrder(tag), tag, TIFF_NOTYPE};
    // The entries are in the file's byte order: big-endian exactly when
    // that differs from the machine's.
    const uint16 probe = 1;
    const bool hostBig = *reinterpret_cast<const unsigned char *>(&probe) == 0;
    const bool big = hostBig != (TIFFIsByteSwapped(in) != 0);
    unsigned char b[12];
    if (seekTo(file, TIFFCurrentDirectoryOffset(in)) && fread(b, 1, 2, file) == 2) {
        const uint16 count = get16(b, big);
        for (uint16 i = 0; i < count && fread(b, 1, 12, file) == 12; i++) {
            uint16 tag = get16(b, big);
            g_candidates[n++] = {copyOrder(tag), tag, get16(b + 2, big)};
        }
    }
    Candidate *end = g_candidates + n;
    std::stable_sort(g_candidates, end, [](const Candidate &a, const Candidate &b) { return a.key < b.key; });
    // Of duplicates, the first entry is the one the reader keeps.
    end = std::unique(g_candidates, end, [](const Candidate &a, const Candidate &b) { return a.key == b.key; });
    return uint32(end - g_candidates);
}

// --- Values -----------------------------------------------------------------

// Tags whose TIFFGetField form is their own rather than the one their
// descriptor implies: one value for every sample, a pair, the colour
// tables, the ink names.  True when tag is one of them, with the copy's
// result in *ok.
bool tagsOfTheirOwnForm(TIFF *in, TIFF *out, ttag_t tag, uint16 type, bool *ok) {
    uint16 a = 0, b = 0;
    double d = 0;
    uint16 *p[3] = {nullptr, nullptr, nullptr};
    switch (tag) {
    case TIFFTAG_BITSPERSAMPLE:
    case TIFFTAG_MINSAMPLEVALUE:
    case TIFFTAG_MAXSAMPLEVALUE:
    case TIFFTAG_SAMPLEFORMAT:
        *ok = !TIFFGetField(in, tag, &a) || TIFFSetField(out, tag, a);
        return true;
    case TIFFTAG_SMINSAMPLEVALUE:
    case TIFFTAG_SMAXSAMPLEVALUE:
        *ok = !TIFFGetField(in, tag, &d) || TIFFSetField(out, tag, d);
        return true;
    case TIFFTAG_DOTRANGE:
        if (type == TIFF_BYTE || type == TIFF_SBYTE) {
            uint8 a8 = 0, b8 = 0;
            *ok = !TIFFGetField(in, tag, &a8, &b8) || TIFFSetField(out, tag, int(a8), int(b8));
            return true;
        }
        [[fallthrough]];
    case TIFFTAG_PAGENUMBER:
    case TIFFTAG_HALFTONEHINTS:
    case TIFFTAG_YCBCRSUBSAMPLING:
        *ok = !TIFFGetField(in, tag, &a, &b) || TIFFSetField(out, tag, a, b);
        return true;
    case TIFFTAG_COLORMAP:
        *ok = !TIFFGetField(in, tag, &p[0], &p[1], &p[2]) || TIFFSetField(out, tag, p[0], p[1], p[2]);
        return true;
    case TIFFTAG_TRANSFERFUNCTION:
        // One table, or three, as the sample layout set before asks.
        if (!TIFFGetField(in, tag, &p[0], &p[1], &p[2]))
            *ok = true;
        else
            *ok = TIFFSetField(out, tag, p[0], p[1] ? p[1] : p[0], p[2] ? p[2] : p[0]);
        return true;
    case TIFFTAG_INKNAMES: {
        char *names = nullptr;
        if (!TIFFGetField(in, tag, &names) || names == nullptr) {
            *ok = true;
            return true;
        }
        // The names follow each other with their NULs, one per ink.
        uint16 spp = 1;
        TIFFGetFieldWithDefault(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
        uint32 len = 0;
        for (uint16 i = 0; i < spp; i++)
            len += uint32(strlen(names + len)) + 1;
        *ok = TIFFSetField(out, tag, len, names);
        return true;
    }
    default:
        return false;
    }
}

// A value in the form its descriptor gives it.
bool copyByDescriptor(TIFF *in, TIFF *out, ttag_t tag, const TIFFFieldInfo *fip) {
    void *values = nullptr;
    if (fip->fi_passcount) {
        if (fip->fi_readcount == TIFF_VARIABLE2) {
            uint32 n = 0;
            return !TIFFGetField(in, tag, &n, &values) || TIFFSetField(out, tag, n, values);
        }
        uint16 n = 0;
        return !TIFFGetField(in, tag, &n, &values) || TIFFSetField(out, tag, int(n), values);
    }
    if (fip->fi_type == TIFF_ASCII || fip->fi_writecount != 1)
        return !TIFFGetField(in, tag, &values) || TIFFSetField(out, tag, values);
    // One value, through a pointer of its type's width.
    switch (fip->fi_type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED: {
        uint8 v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, int(v));
    }
    case TIFF_SHORT:
    case TIFF_SSHORT: {
        uint16 v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, int(v));
    }
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD: {
        uint32 v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, v);
    }
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT: {
        float v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, double(v));
    }
    case TIFF_DOUBLE: {
        double v = 0;
        return !TIFFGetField(in, tag, &v) || TIFFSetField(out, tag, v);
    }
    default:
        return true;
    }
}

bool copyTag(TIFF *in, TIFF *out, const Candidate &c, OwnDescriptors &own) {
    const ttag_t tag = c.tag;
    // The reader files these under SubfileType, ExtraSamples and
    // SampleFormat, which are copied instead.
    if (layoutTag(tag) || tag == TIFFTAG_OSUBFILETYPE || tag == TIFFTAG_MATTEING || tag == TIFFTAG_DATATYPE)
        return true;
    // A member of the directory is handed out in the width of the tag's
    // first descriptor, whatever the entry's type.
    const TIFFFieldInfo *fip = _TIFFFindFieldInfo(in, tag, TIFF_ANY);
    // Ignored tags are not kept; codec tags (field bits from FIELD_BIT_CODEC
    // up) belong to the input's codec.
    if (fip == nullptr || fip->fi_bit == FIELD_BIT_IGNORE || fip->fi_bit >= FIELD_BIT_CODEC)
        return true;
    // A custom value is handed out in the form of the descriptor it was
    // stored with: the reader chose the one of the entry's type where the
    // registry has it.
    if (fip->fi_bit == FIELD_BIT_CUSTOM && c.type != TIFF_NOTYPE)
        if (const TIFFFieldInfo *typed = _TIFFFindFieldInfo(in, tag, TIFFDataType(c.type)))
            fip = typed;
    bool ok = true;
    if (tagsOfTheirOwnForm(in, out, tag, c.type, &ok))
        return ok;
    if (_TIFFFindFieldInfo(out, tag, fip->fi_type) == nullptr && !own.mergeCopy(out, fip))
        return false;
    return copyByDescriptor(in, out, tag, fip);
}

} // namespace

bool copyTags(TIFF *in, FILE *file, TIFF *out, OwnDescriptors &own) {
    working(TIFFFileName(out));
    const uint32 n = listTags(in, file);
    for (uint32 i = 0; i < n; i++)
        if (!copyTag(in, out, g_candidates[i], own))
            return false;
    return true;
}

} // namespace kadrin_copy
