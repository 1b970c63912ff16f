// The predictor: horizontal differencing (Predictor 2) and the
// floating-point predictor (Predictor 3) as a layer around a codec's row,
// strip and tile methods.  Encoding differences the caller's samples before
// the codec compresses them; decoding accumulates them after the codec has
// decompressed them.
//
// A codec that carries the predictor begins its own state record with a
// kadrin::PredictorState (checked there with a static_assert: the predictor
// finds its state at tif_data), calls TIFFPredictorInit from its init once
// tif_data holds the state, and TIFFPredictorCleanup first thing in its
// cleanup.  The predictor adds the Predictor tag to the handle's tags and
// puts its own hooks in front of the get, set and print hooks in place.
//
// Byte order.  With horizontal differencing of 16-, 32- and 64-bit samples
// and with the floating-point predictor the predictor itself deals with a
// file whose byte order is not the machine's (TIFF_SWAB):
//   - decoding, samples are swapped before they are accumulated, and the
//     floating-point planes are put back in the machine's order;
//   - encoding, samples are differenced in the machine's order (so the file
//     holds the differences of the values) and swapped afterwards, and
//     floating-point samples are read in the
//     machine's order and laid out in planes, most significant byte first,
//     as every reader expects whatever the file's byte order.
// So the caller's samples must reach the predictor in the machine's order,
// and its setup methods set tif_postdecode, the swap the read and write
// paths apply to the caller's samples, to _TIFFNoPostDecode (cleanup puts
// the swap back).  A write path that swaps through tif_postdecode after the
// coder setup needs nothing more; one that swaps the caller's samples by
// other means asks predictorTakesByteOrder first.
#ifndef KADRIN_CODECS_PREDICT_H
#define KADRIN_CODECS_PREDICT_H

#include "codecs/codec_tags.h"
#include "core/handle.h"

namespace kadrin {

// Differencing or accumulation of one piece (a row, or the rest of a
// chunk) in place.
typedef void (*PredictMethod)(TIFF *tif, tidata_t buf, tsize_t size);

// The predictor's part of a codec state.  Decoding and encoding keep their
// own routine and saved methods, so that one handle may set up both.
struct PredictorState {
    int predictor;    // the Predictor tag: 1 none, 2 horizontal, 3 floating point
    int stride;       // samples from one sample to the same sample of the next pixel
    tsize_t rowsize;  // bytes of one row (of a tile row for tiled images)
    PredictMethod decodepfunc;
    PredictMethod encodepfunc;
    TIFFCodeMethod decoderow, decodestrip, decodetile; // the codec's, wrapped
    TIFFCodeMethod encoderow, encodestrip, encodetile;
    CodecTagChain tags;                // the tag hooks in place before
    TIFFBoolMethod setupdecode;        // the codec's own setup methods
    TIFFBoolMethod setupencode;
    TIFFPostMethod postdecode;         // the swap taken over, or null
    tidata_t scratch;                  // floating point: one piece's copy
    tsize_t scratchsize;
};

// True when the handle's codec carries the predictor and, for its current
// Predictor, BitsPerSample, SampleFormat and byte order, the predictor
// converts between the caller's byte order and the file's itself (16-, 32-
// or 64-bit horizontal differencing or the floating-point predictor, on a
// file of the other byte order): the caller's samples must then reach the
// encoder, and leave the decoder, in the machine's order, without any
// other swap.
bool predictorTakesByteOrder(TIFF *tif);

} // namespace kadrin

// Puts back the hooks TIFFPredictorInit replaced (tag get, set and print,
// setup-decode and setup-encode) and the swap a setup took over, and frees
// the predictor's buffers.  The codec's cleanup calls it first; it leaves
// the row, strip and tile slots to the codec's cleanup.  Returns 1.
int TIFFPredictorCleanup(TIFF *tif);

#endif
