// The CCITT fax codec (schemes 2, 3, 4 and 32771): its state record, its
// tags and pseudo-tags, and the methods shared between its files.
#ifndef KADRIN_CODECS_FAX3_H
#define KADRIN_CODECS_FAX3_H

#include <cstdint>

#include "codecs/codec_tags.h"
#include "core/handle.h"

// Pseudo-tags of the fax schemes, never written to a file.
#define TIFFTAG_FAXMODE 65536 // FaxMode: coding variant, FAXMODE_* bits
#define FAXMODE_CLASSIC 0x0000
#define FAXMODE_NO_RTC 0x0001     // no RTC at the end of the data
#define FAXMODE_NO_EOL 0x0002     // no EOL code before a row
#define FAXMODE_BYTE_ALIGN 0x0004 // each row starts on a byte boundary
#define FAXMODE_WORD_ALIGN 0x0008 // each row starts on a 16-bit boundary
#define FAXMODE_CLASSF FAXMODE_NO_RTC
#define TIFFTAG_FAXFILLFUNC 65540 // FaxFillFunc: the TIFFFaxFillProc of decoding

// Tags of the fax schemes that have no directory member.
#ifndef TIFFTAG_FAXRECVPARAMS
#define TIFFTAG_FAXRECVPARAMS 34908
#define TIFFTAG_FAXSUBADDRESS 34909
#define TIFFTAG_FAXRECVTIME 34910
#define TIFFTAG_FAXDCS 34911
#endif

// Group3Options / Group4Options bits.
#define T4OPT_2DCODING 0x1
#define T4OPT_UNCOMPRESSED 0x2
#define T4OPT_FILLBITS 0x4
#define T6OPT_UNCOMPRESSED 0x2

// Turns a row's run lengths (white, black, white, ... starting with white)
// into packed pixels: row buffer, first run, one past the last run, row
// width in pixels.
typedef void (*TIFFFaxFillProc)(unsigned char *, uint32 *, uint32 *, uint32);

// The default fill routine.  It may store one 0 run at erun (so that runs
// come in pairs) and writes cut run values back into the array.
void FaxFillRuns(unsigned char *buf, uint32 *runs, uint32 *erun, uint32 lastx);

struct FaxCodecState {
    int32 openmode; // tif_mode at init (0 = read-only)
    int32 faxmode;  // FaxMode
    uint32 rowbytes;
    uint32 rowpixels;
    uint16 cleanfaxdata;
    uint32 consecbadlines;
    uint32 badfaxlines;
    uint32 options; // Group3Options or Group4Options
    uint32 recvparams;
    char *subaddress;
    uint32 recvtime;
    char *dcs;
    kadrin::CodecTagChain chain; // the hooks in place before the codec's

    // Decoding.  bitbuf holds bitcount unread bits, the next one in bit 0
    // (the bit accumulator is 64 bits wide so that it is refilled rarely).
    const unsigned char *bitrevmap;
    uint64_t bitbuf;
    int32 bitcount;
    int32 padbits; // of bitcount, the 0 bits that stand in for data past the end
    int32 eolseen; // the last row ended on an EOL whose final 1 bit is unread
    TIFFFaxFillProc fillproc;
    uint32 *runs;    // the block holding both run arrays
    uint32 *refruns; // reference row (two-dimensional coding), or null
    uint32 *curruns; // row being decoded
    uint32 runcap;   // entries of each run array
    uint32 refcount; // runs of the reference row, sentinel zeros after them
    unsigned char *scratch; // one row, for a call whose count ends inside a row

    // Encoding.  outbyte is the output byte being filled, outfree its free
    // bit positions (8 = empty); outcount the bytes produced for the
    // current strip or tile, whose parity gives the 16-bit row alignment.
    uint32 outbyte;
    int32 outfree;
    uint64_t outcount;
    int32 rowtag; // next row: 0 one-dimensional, 1 two-dimensional
    unsigned char *refline;
    // The changing elements of refline, ascending, then three copies of
    // rowpixels; and room for those of the next reference row; both in
    // the one block at changes.
    uint32 *changes;
    uint32 *refchanges;
    uint32 *nextchanges;
    int32 kleft;
    int32 kmax;
};

inline FaxCodecState *faxState(TIFF *tif) { return reinterpret_cast<FaxCodecState *>(tif->tif_data); }

// Decoding methods (fax3_decode.cpp).
int Fax3Decode1D(TIFF *tif, tidata_t buf, tsize_t occ, tsample_t s);
int Fax3Decode2D(TIFF *tif, tidata_t buf, tsize_t occ, tsample_t s);
int Fax4Decode(TIFF *tif, tidata_t buf, tsize_t occ, tsample_t s);
int Fax3DecodeRLE(TIFF *tif, tidata_t buf, tsize_t occ, tsample_t s);

// Encoding methods (fax3_encode.cpp).
int FaxPreEncode(TIFF *tif, tsample_t s);
int FaxEncode(TIFF *tif, tidata_t buf, tsize_t cc, tsample_t s);
int FaxEncodeG4(TIFF *tif, tidata_t buf, tsize_t cc, tsample_t s);
int FaxPostEncode(TIFF *tif);
int FaxPostEncodeG4(TIFF *tif);
void FaxClose(TIFF *tif);

namespace kadrin::fax {
// Run array slots kept free beyond a row's own runs: the row cleanup
// stores up to three runs, the fill one, and a decoded reference row is
// followed by zeros that reads past its end find.
constexpr uint32 kRunReserve = 8;
constexpr uint32 kRefSentinels = 4;
// Runs a row may hold before it counts as damaged: a valid row of w
// pixels has at most w + 2 (a leading zero white run and a closing zero).
constexpr uint32 kRunSlack = 4;
} // namespace kadrin::fax

#endif
