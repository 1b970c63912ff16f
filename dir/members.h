// The built-in members of the directory record: one row per tag that has
// a member of its own in TIFFDirectory, in ascending tag order.
//
// The row says which field bit the tag marks, what the member holds (its
// shape, and a pointer to it), how TIFFSetField passes the value, which
// values are valid, and whether TIFFGetFieldWithDefault answers for the tag
// when it is not set.  The generic set and get (dir/set_get.cpp) and the
// defaulted get (dir/defaults.cpp) read these rows; only tags whose set or
// get has side effects or an unusual shape are written by hand (shape or
// set Special).  The directory writer and the printer do not read them:
// the writer's entries follow the registry walk and the on-disk form of
// each field bit (short or long, rationals, per-sample copies, the strip or
// tile arrays; dir/write.cpp), and the printer's lines come in a fixed
// order and wording of their own (dir/print.cpp), which rows in tag order
// would hide.
//
// Tags without a row are custom values (field bit FIELD_CUSTOM), codec
// tags, or registry entries with no member (OldSubfileType, the ignored
// tags of field bit 0): set refuses those as not supported.
//
// Use:
//     if (const kadrin::DirectoryMember *m = kadrin::findMember(tag)) ...
//     for (const kadrin::DirectoryMember &m : kadrin::directoryMembers()) ...
//     uint32 v = kadrin::memberUnsigned(td, m);   // U32 and U16 shapes
//     double r = kadrin::memberReal(td, m);       // Float and Double shapes
// Rows of one field bit (e.g. FIELD_IMAGEDIMENSIONS: ImageWidth and
// ImageLength) are not adjacent in general; they follow tag order.
#ifndef KADRIN_DIR_MEMBERS_H
#define KADRIN_DIR_MEMBERS_H

#include <cstddef>

#include "core/handle.h"

namespace kadrin {

// What the member holds, and so what TIFFGetField hands out.
enum class MemberShape : unsigned char {
    U32,      // uint32; get writes one uint32
    U16,      // uint16; get writes one uint16
    Float,    // float; get writes one float
    Double,   // double; get writes one double
    U16Pair,  // uint16[2]; get writes two uint16 through two pointers
    U32Array, // uint32 * of td_nstrips entries (offsets, byte counts); get writes the pointer
    Special,  // get written by hand: the tables, SubIFD, ink names, extra samples, matteing, data type
};

// How TIFFSetField passes the value (after the tag).
enum class MemberSet : unsigned char {
    None,    // not set by tag (offsets and byte counts come from the reader and writer)
    Int,     // one int, stored in the member's width
    U32,     // one uint32, checked against [lo, hi], stored in the member's width
    Double,  // one double (stored as float for the Float shape)
    IntPair, // two ints, stored as two uint16
    Special, // set written by hand: the value has side effects or several parts
};

// What a U32 set does with a value outside [lo, hi].
enum class BadValue : unsigned char {
    Reject,   // error "%s: Bad value %d for \"%s\"", the call fails
    Reject32, // the same with the value printed as a 32-bit long ("%ld")
    Ignore,   // warning "Bad value %lu for \"%s\" tag ignored"; member kept, call succeeds
};

// What TIFFGetFieldWithDefault answers when the tag is not set.
enum class MemberDefault : unsigned char {
    None,   // nothing: the defaulted get fails like the plain one
    Member, // the member's current value (TIFFDefaultDirectory's default), handed out as get does
    Rule,   // a value of its own, computed by the defaulted get (TransferFunction, DataType)
};

struct DirectoryMember {
    ttag_t tag;
    unsigned bit; // FIELD_ bit that marks the tag as set
    MemberShape shape;
    MemberSet set;
    MemberDefault dflt;
    BadValue bad;
    uint32 lo, hi; // valid values of a U32 set
    // The member: only the pointer that matches the shape is set (none for
    // the Special shape).
    uint32 TIFFDirectory::*u32;
    uint16 TIFFDirectory::*u16;
    float TIFFDirectory::*f;
    double TIFFDirectory::*d;
    uint16 (TIFFDirectory::*pair)[2];
    uint32 *TIFFDirectory::*array;

    // A copy whose U32 set accepts only lo..hi.
    constexpr DirectoryMember valid(uint32 l, uint32 h, BadValue b = BadValue::Reject) const {
        DirectoryMember m = *this;
        m.lo = l;
        m.hi = h;
        m.bad = b;
        return m;
    }
};

// Number of rows; checked against the table where it is defined.
constexpr size_t kDirectoryMemberCount = 41;

struct MemberRange {
    const DirectoryMember *first, *last;
    const DirectoryMember *begin() const { return first; }
    const DirectoryMember *end() const { return last; }
    size_t size() const { return size_t(last - first); }
};

// Every row, in ascending tag order.
MemberRange directoryMembers();

// The row of tag, or null when the tag has no member (binary search).
const DirectoryMember *findMember(ttag_t tag);

// The value of a U32 or U16 member (0 for other shapes).
uint32 memberUnsigned(const TIFFDirectory &td, const DirectoryMember &m);
// The value of a Float or Double member (0 for other shapes).
double memberReal(const TIFFDirectory &td, const DirectoryMember &m);

} // namespace kadrin

#endif
