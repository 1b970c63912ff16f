// The codec-author records of kadrin/kadrinCodec.h have the layout of the
// library's own: every member at the same offset with the same size, and
// the same total size, so a codec built outside the library on the
// installed header reads and fills the very handle the library uses.  A
// change to the handle, the directory or the predictor state that is not
// made in the header as well stops the build here.
#include <cstddef>

#include "codecs/codec_tags.h"
#include "codecs/predict.h"
#include "core/handle.h"
#include "kadrin/kadrinCodec.h"

namespace {

using HandleRecord = struct tiff;

// Each list takes a macro X and applies it to one member name after another, so the same names
// serve both records of a pair. The order of entries does not matter, since each is compared by
// its own offset; a member added to both records needs an entry here to be compared by itself.
#define KADRIN_DIRECTORY_MEMBERS(X) \
    X(td_fieldsset) X(td_imagewidth) X(td_imagelength) X(td_imagedepth) X(td_tilewidth) X(td_tilelength) \
    X(td_tiledepth) X(td_subfiletype) X(td_bitspersample) X(td_sampleformat) X(td_compression) \
    X(td_photometric) X(td_threshholding) X(td_fillorder) X(td_orientation) X(td_samplesperpixel) \
    X(td_rowsperstrip) X(td_minsamplevalue) X(td_maxsamplevalue) X(td_sminsamplevalue) \
    X(td_smaxsamplevalue) X(td_xresolution) X(td_yresolution) X(td_resolutionunit) X(td_planarconfig) \
    X(td_xposition) X(td_yposition) X(td_pagenumber) X(td_colormap) X(td_halftonehints) \
    X(td_extrasamples) X(td_sampleinfo) X(td_stripsperimage) X(td_nstrips) X(td_stripoffset) \
    X(td_stripbytecount) X(td_stripbytecountsorted) X(td_nsubifd) X(td_subifd) X(td_ycbcrsubsampling) \
    X(td_ycbcrpositioning) X(td_transferfunction) X(td_inknameslen) X(td_inknames) \
    X(td_customValueCount) X(td_customValues) X(td_customIndex)

// tif_dir is a whole directory record inside the handle: this list compares only its place and
// total size, and the directory list above covers the members within it.
#define KADRIN_HANDLE_MEMBERS(X) \
    X(tif_name) X(tif_fd) X(tif_mode) X(tif_flags) X(tif_diroff) X(tif_nextdiroff) X(tif_dirlist) \
    X(tif_dirnumber) X(tif_dirreadcount) X(tif_lastdiroff) X(tif_dir) X(tif_header) X(tif_typeshift) \
    X(tif_typemask) X(tif_row) X(tif_curdir) \
    X(tif_curstrip) X(tif_curoff) X(tif_dataoff) X(tif_nsubifd) X(tif_subifdoff) X(tif_col) \
    X(tif_curtile) X(tif_tilesize) X(tif_decodestatus) X(tif_setupdecode) X(tif_predecode) \
    X(tif_setupencode) X(tif_encodestatus) X(tif_preencode) X(tif_postencode) X(tif_decoderow) \
    X(tif_encoderow) X(tif_decodestrip) X(tif_encodestrip) X(tif_decodetile) X(tif_encodetile) \
    X(tif_close) X(tif_seek) X(tif_cleanup) X(tif_defstripsize) X(tif_deftilesize) X(tif_data) \
    X(tif_scanlinesize) X(tif_rawdata) X(tif_rawdatasize) X(tif_rawcp) X(tif_rawcc) X(tif_base) \
    X(tif_size) X(tif_mapproc) X(tif_unmapproc) X(tif_clientdata) X(tif_readproc) X(tif_writeproc) \
    X(tif_seekproc) X(tif_closeproc) X(tif_sizeproc) X(tif_postdecode) X(tif_fieldinfo) X(tif_nfields) \
    X(tif_foundfield) X(tif_tagmethods) X(tif_rawbound)

#define KADRIN_PREDICTOR_MEMBERS(X) \
    X(predictor) X(stride) X(rowsize) X(decodepfunc) X(encodepfunc) X(decoderow) X(decodestrip) \
    X(decodetile) X(encoderow) X(encodestrip) X(encodetile) X(tags) X(setupdecode) X(setupencode) \
    X(postdecode) X(scratch) X(scratchsize)

// Both checks are needed. Two members of equal size that trade places differ only in offset, while
// a 4-byte member narrowed to 2 bytes before a 4-byte-aligned one leaves the next offset unchanged
// and differs only in size. Types are not compared, so a method slot whose signature changes still
// passes as a pointer of the same size.
#define KADRIN_SAME_MEMBER(Public, Private, m)                                                       \
    static_assert(offsetof(Public, m) == offsetof(Private, m), #Public "::" #m " lies where the library has it"); \
    static_assert(sizeof(Public::m) == sizeof(Private::m), #Public "::" #m " has the library's size");

// The lists hand over a member name alone; these adapters supply the pair of records it is looked
// up in.
#define DIRECTORY_MEMBER(m) KADRIN_SAME_MEMBER(KadrinDirectory, TIFFDirectory, m)
#define HANDLE_MEMBER(m) KADRIN_SAME_MEMBER(KadrinHandle, HandleRecord, m)
#define PREDICTOR_MEMBER(m) KADRIN_SAME_MEMBER(KadrinPredictorState, kadrin::PredictorState, m)
// X(td_imagewidth), for one, becomes two assertions on KadrinDirectory::td_imagewidth, the name a
// failing build prints.
KADRIN_DIRECTORY_MEMBERS(DIRECTORY_MEMBER)
KADRIN_HANDLE_MEMBERS(HANDLE_MEMBER)
KADRIN_PREDICTOR_MEMBERS(PREDICTOR_MEMBER)

static_assert(sizeof(KadrinDirectory) == sizeof(TIFFDirectory), "the directory records agree in size");
// Catches a member appended to one record only, which moves none of the listed offsets.
static_assert(sizeof(KadrinHandle) == sizeof(HandleRecord), "the handle records agree in size");
static_assert(sizeof(KadrinPredictorState) == sizeof(kadrin::PredictorState), "the predictor states agree in size");

KADRIN_SAME_MEMBER(KadrinTagMethods, TIFFTagMethods, vsetfield)
KADRIN_SAME_MEMBER(KadrinTagMethods, TIFFTagMethods, vgetfield)
KADRIN_SAME_MEMBER(KadrinTagMethods, TIFFTagMethods, printdir)
static_assert(sizeof(KadrinTagMethods) == sizeof(TIFFTagMethods), "the tag hooks agree in size");
// The chain holds get before set. Both are pointers, so if one record swapped them only the offset
// checks would notice.
KADRIN_SAME_MEMBER(KadrinTagChain, kadrin::CodecTagChain, vgetparent)
KADRIN_SAME_MEMBER(KadrinTagChain, kadrin::CodecTagChain, vsetparent)
KADRIN_SAME_MEMBER(KadrinTagChain, kadrin::CodecTagChain, printparent)
static_assert(sizeof(KadrinTagChain) == sizeof(kadrin::CodecTagChain), "the tag chains agree in size");

// Constants are compiled into an outside codec as numbers, which no layout check sees: a different
// bit here would mark another field as set.
static_assert(KADRIN_FIELD_YCBCRSUBSAMPLING == FIELD_YCBCRSUBSAMPLING, "one field bit for YCbCrSubsampling");
// A codec returns this value from its tif_rawbound method to mean no limit; with a different
// number the library would take it for a real byte count.
static_assert(KADRIN_NO_RAW_BOUND == kNoRawBound, "one value for no raw bound");

} // namespace
