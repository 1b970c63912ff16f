// The table of the directory's built-in members and its lookups.
#include "dir/members.h"

#include <algorithm>
#include <iterator>

namespace kadrin {
namespace {

using Shape = MemberShape;
using Set = MemberSet;
using Default = MemberDefault;

// Every row starts with all six member pointers null and the full 32-bit range, so a row without
// valid() refuses no value. The member() overloads then fill in the one pointer that matches their
// shape.
constexpr DirectoryMember row(ttag_t tag, unsigned bit, Shape shape, Set set, Default d) {
    return DirectoryMember{tag,     bit,     shape,   set,     d,       BadValue::Reject, 0, 0xffffffffu,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// One overload per member type; the shape follows from the type.
constexpr DirectoryMember member(ttag_t tag, unsigned bit, uint32 TIFFDirectory::*p, Set set, Default d) {
    DirectoryMember m = row(tag, bit, Shape::U32, set, d);
    m.u32 = p;
    return m;
}
constexpr DirectoryMember member(ttag_t tag, unsigned bit, uint16 TIFFDirectory::*p, Set set, Default d) {
    DirectoryMember m = row(tag, bit, Shape::U16, set, d);
    m.u16 = p;
    return m;
}
constexpr DirectoryMember member(ttag_t tag, unsigned bit, float TIFFDirectory::*p, Set set, Default d) {
    DirectoryMember m = row(tag, bit, Shape::Float, set, d);
    m.f = p;
    return m;
}
constexpr DirectoryMember member(ttag_t tag, unsigned bit, double TIFFDirectory::*p, Set set, Default d) {
    DirectoryMember m = row(tag, bit, Shape::Double, set, d);
    m.d = p;
    return m;
}
constexpr DirectoryMember member(ttag_t tag, unsigned bit, uint16 (TIFFDirectory::*p)[2], Set set, Default d) {
    DirectoryMember m = row(tag, bit, Shape::U16Pair, set, d);
    m.pair = p;
    return m;
}
constexpr DirectoryMember member(ttag_t tag, unsigned bit, uint32 *TIFFDirectory::*p, Set set, Default d) {
    DirectoryMember m = row(tag, bit, Shape::U32Array, set, d);
    m.array = p;
    return m;
}
// A member whose set and get are both written by hand.
constexpr DirectoryMember special(ttag_t tag, unsigned bit, Default d) {
    // No pointer is set here, so the generic readers below return 0 for such a row.
    return row(tag, bit, Shape::Special, Set::Special, d);
}

using D = TIFFDirectory;

// The order matters, because findMember searches by halving. Two tags may share one field bit and
// even one member: StripOffsets and TileOffsets both name td_stripoffset. A row may also pair an
// ordinary shape with Set::Special, as BitsPerSample does; its value can then be read through the
// row although its set is written by hand.
constexpr DirectoryMember kMembers[] = {
    member(TIFFTAG_SUBFILETYPE, FIELD_SUBFILETYPE, &D::td_subfiletype, Set::U32, Default::Member),
    member(TIFFTAG_IMAGEWIDTH, FIELD_IMAGEDIMENSIONS, &D::td_imagewidth, Set::U32, Default::None),
    member(TIFFTAG_IMAGELENGTH, FIELD_IMAGEDIMENSIONS, &D::td_imagelength, Set::U32, Default::None),
    member(TIFFTAG_BITSPERSAMPLE, FIELD_BITSPERSAMPLE, &D::td_bitspersample, Set::Special, Default::Member),
    member(TIFFTAG_COMPRESSION, FIELD_COMPRESSION, &D::td_compression, Set::Special, Default::None),
    member(TIFFTAG_PHOTOMETRIC, FIELD_PHOTOMETRIC, &D::td_photometric, Set::Int, Default::None),
    member(TIFFTAG_THRESHHOLDING, FIELD_THRESHHOLDING, &D::td_threshholding, Set::Int, Default::Member),
    member(TIFFTAG_FILLORDER, FIELD_FILLORDER, &D::td_fillorder, Set::U32, Default::Member)
        .valid(FILLORDER_MSB2LSB, FILLORDER_LSB2MSB),
    member(TIFFTAG_STRIPOFFSETS, FIELD_STRIPOFFSETS, &D::td_stripoffset, Set::None, Default::None),
    member(TIFFTAG_ORIENTATION, FIELD_ORIENTATION, &D::td_orientation, Set::U32, Default::Member)
        .valid(ORIENTATION_TOPLEFT, ORIENTATION_LEFTBOT, BadValue::Ignore),
    // A count that does not fit the 16-bit member would wrap, possibly to
    // the 0 that is refused.
    member(TIFFTAG_SAMPLESPERPIXEL, FIELD_SAMPLESPERPIXEL, &D::td_samplesperpixel, Set::U32, Default::Member)
        .valid(1, 0xffff),
    member(TIFFTAG_ROWSPERSTRIP, FIELD_ROWSPERSTRIP, &D::td_rowsperstrip, Set::Special, Default::Member),
    member(TIFFTAG_STRIPBYTECOUNTS, FIELD_STRIPBYTECOUNTS, &D::td_stripbytecount, Set::None, Default::None),
    member(TIFFTAG_MINSAMPLEVALUE, FIELD_MINSAMPLEVALUE, &D::td_minsamplevalue, Set::Int, Default::Member),
    member(TIFFTAG_MAXSAMPLEVALUE, FIELD_MAXSAMPLEVALUE, &D::td_maxsamplevalue, Set::Int, Default::Member),
    member(TIFFTAG_XRESOLUTION, FIELD_RESOLUTION, &D::td_xresolution, Set::Double, Default::None),
    member(TIFFTAG_YRESOLUTION, FIELD_RESOLUTION, &D::td_yresolution, Set::Double, Default::None),
    member(TIFFTAG_PLANARCONFIG, FIELD_PLANARCONFIG, &D::td_planarconfig, Set::U32, Default::Member)
        .valid(PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE),
    member(TIFFTAG_XPOSITION, FIELD_POSITION, &D::td_xposition, Set::Double, Default::None),
    member(TIFFTAG_YPOSITION, FIELD_POSITION, &D::td_yposition, Set::Double, Default::None),
    member(TIFFTAG_RESOLUTIONUNIT, FIELD_RESOLUTIONUNIT, &D::td_resolutionunit, Set::U32, Default::Member)
        .valid(RESUNIT_NONE, RESUNIT_CENTIMETER),
    member(TIFFTAG_PAGENUMBER, FIELD_PAGENUMBER, &D::td_pagenumber, Set::IntPair, Default::None),
    special(TIFFTAG_TRANSFERFUNCTION, FIELD_TRANSFERFUNCTION, Default::Rule),
    special(TIFFTAG_COLORMAP, FIELD_COLORMAP, Default::None),
    member(TIFFTAG_HALFTONEHINTS, FIELD_HALFTONEHINTS, &D::td_halftonehints, Set::IntPair, Default::None),
    member(TIFFTAG_TILEWIDTH, FIELD_TILEDIMENSIONS, &D::td_tilewidth, Set::Special, Default::None),
    member(TIFFTAG_TILELENGTH, FIELD_TILEDIMENSIONS, &D::td_tilelength, Set::Special, Default::None),
    member(TIFFTAG_TILEOFFSETS, FIELD_STRIPOFFSETS, &D::td_stripoffset, Set::None, Default::None),
    member(TIFFTAG_TILEBYTECOUNTS, FIELD_STRIPBYTECOUNTS, &D::td_stripbytecount, Set::None, Default::None),
    special(TIFFTAG_SUBIFD, FIELD_SUBIFD, Default::None),
    special(TIFFTAG_INKNAMES, FIELD_INKNAMES, Default::None),
    special(TIFFTAG_EXTRASAMPLES, FIELD_EXTRASAMPLES, Default::Member),
    member(TIFFTAG_SAMPLEFORMAT, FIELD_SAMPLEFORMAT, &D::td_sampleformat, Set::Special, Default::Member),
    member(TIFFTAG_SMINSAMPLEVALUE, FIELD_SMINSAMPLEVALUE, &D::td_sminsamplevalue, Set::Double, Default::None),
    member(TIFFTAG_SMAXSAMPLEVALUE, FIELD_SMAXSAMPLEVALUE, &D::td_smaxsamplevalue, Set::Double, Default::None),
    member(TIFFTAG_YCBCRSUBSAMPLING, FIELD_YCBCRSUBSAMPLING, &D::td_ycbcrsubsampling, Set::IntPair,
           Default::Member),
    member(TIFFTAG_YCBCRPOSITIONING, FIELD_YCBCRPOSITIONING, &D::td_ycbcrpositioning, Set::Int, Default::Member),
    special(TIFFTAG_MATTEING, FIELD_EXTRASAMPLES, Default::Member),
    special(TIFFTAG_DATATYPE, FIELD_SAMPLEFORMAT, Default::Rule),
    member(TIFFTAG_IMAGEDEPTH, FIELD_IMAGEDEPTH, &D::td_imagedepth, Set::U32, Default::Member),
    member(TIFFTAG_TILEDEPTH, FIELD_TILEDEPTH, &D::td_tiledepth, Set::U32, Default::Member)
        .valid(1, 0xffffffffu, BadValue::Reject32),
};

// Adding or removing a row means changing kDirectoryMemberCount in the header as well, or the
// build stops here.
static_assert(std::size(kMembers) == kDirectoryMemberCount);

// The test is >= and not >, so a tag listed twice fails as well as one out of place. With
// duplicates findMember would only ever find the first of the two rows.
constexpr bool sortedByTag() {
    for (size_t i = 1; i < std::size(kMembers); i++)
        if (kMembers[i - 1].tag >= kMembers[i].tag)
            return false;
    return true;
}
static_assert(sortedByTag(), "rows must be in strictly ascending tag order");

// Exactly the pointer of the shape is set, and the set form fits the shape.
constexpr bool consistent(const DirectoryMember &m) {
    // Each comparison adds 0 or 1, so this counts the pointers that are set.
    int pointers = (m.u32 != nullptr) + (m.u16 != nullptr) + (m.f != nullptr) + (m.d != nullptr) +
                   (m.pair != nullptr) + (m.array != nullptr);
    bool pointer = false;
    // There is no default case: a shape not listed here leaves pointer false, and the row is
    // refused below. A new shape therefore needs its own case.
    switch (m.shape) {
    case Shape::U32: pointer = m.u32 != nullptr; break;
    case Shape::U16: pointer = m.u16 != nullptr; break;
    case Shape::Float: pointer = m.f != nullptr; break;
    case Shape::Double: pointer = m.d != nullptr; break;
    case Shape::U16Pair: pointer = m.pair != nullptr; break;
    case Shape::U32Array: pointer = m.array != nullptr; break;
    // Special rows are settled here, since they must have no pointer at all and could not pass the
    // test for exactly one.
    case Shape::Special: return pointers == 0 && m.set == Set::Special;
    }
    // Both halves are needed. A U16 row with only u32 set has one pointer but the wrong one; a U16
    // row with both u16 and f set has the right one but counts 2.
    if (!pointer || pointers != 1)
        return false;
    switch (m.set) {
    case Set::Int:
    // A U32 set may go to a 16-bit member. The range is not compared with the member's width here,
    // so the row's own valid() limits have to keep the value within 16 bits, as SamplesPerPixel
    // does with 0xffff.
    case Set::U32: return m.shape == Shape::U32 || m.shape == Shape::U16;
    case Set::Double: return m.shape == Shape::Float || m.shape == Shape::Double;
    case Set::IntPair: return m.shape == Shape::U16Pair;
    // Only the array shape may go without a set by tag.
    case Set::None: return m.shape == Shape::U32Array;
    // A set written by hand fits all six shapes that have a pointer.
    case Set::Special: return true;
    }
    return false;
}

// Checks each row at compile time. Beyond the shape, the field bit must lie strictly between 0 and
// FIELD_CUSTOM, as those two ends stand for tags without a member, and lo must not exceed hi,
// since such a range would refuse every value.
constexpr bool allConsistent() {
    for (const DirectoryMember &m : kMembers)
        if (!consistent(m) || m.bit == 0 || m.bit >= FIELD_CUSTOM || m.lo > m.hi)
            return false;
    return true;
}
static_assert(allConsistent(), "a row's pointer, set form or field bit does not fit its shape");

} // namespace

// The range points into the static table, so it stays valid for the life of the program and the
// caller frees nothing.
MemberRange directoryMembers() { return {std::begin(kMembers), std::end(kMembers)}; }

const DirectoryMember *findMember(ttag_t tag) {
    // Finds the first row whose tag is not below the one asked for, which need not be a match.
    // Asking for 255, which has no row, stops at ImageWidth (256), and the comparison below turns
    // that into null.
    const DirectoryMember *it = std::lower_bound(std::begin(kMembers), std::end(kMembers), tag,
                                                 [](const DirectoryMember &m, ttag_t t) { return m.tag < t; });
    // The end test has to come first: a tag above the last row yields the end pointer, which must
    // not be dereferenced.
    return it != std::end(kMembers) && it->tag == tag ? it : nullptr;
}

// A 0 can be a real value or the answer for a wrong shape, so callers that need to tell them apart
// check m.shape first.
uint32 memberUnsigned(const TIFFDirectory &td, const DirectoryMember &m) {
    switch (m.shape) {
    case Shape::U32: return td.*m.u32;
    // The 16-bit value is widened without a sign: 0xffff comes back as 65535.
    case Shape::U16: return td.*m.u16;
    default: return 0;
    }
}

// The counterpart of memberUnsigned for real values, with the same double meaning of 0. A float
// widens to double exactly, so nothing is lost on the way out.
double memberReal(const TIFFDirectory &td, const DirectoryMember &m) {
    switch (m.shape) {
    case Shape::Float: return td.*m.f;
    case Shape::Double: return td.*m.d;
    default: return 0;
    }
}

} // namespace kadrin
