// The codec tag hook chain: two layers (a codec and a wrapper in front of
// it, as the predictor stands in front of LZW) on several handles at once,
// each handle with its own values, released in either order.
#include <cstdarg>

#include <gtest/gtest.h>

#include "codecs/codec_tags.h"
#include "support/test_handle.h"
#include "dir/set_get.h"
#include "support/diag_capture.h"

namespace {

constexpr int kScheme = 60001;
constexpr ttag_t kCodecTag = 65100;  // owned by the codec layer
constexpr ttag_t kWrapperTag = 65101; // owned by the wrapper layer
constexpr unsigned kCodecBit = FIELD_CODEC;
constexpr unsigned kWrapperBit = FIELD_CODEC + 1;

const TIFFFieldInfo kCodecFields[] = {
    {kCodecTag, 1, 1, TIFF_SHORT, kCodecBit, 0, 0, const_cast<char *>("ChainCodecTag")},
};
const TIFFFieldInfo kWrapperFields[] = {
    {kWrapperTag, 1, 1, TIFF_SHORT, kWrapperBit, 0, 0, const_cast<char *>("ChainWrapperTag")},
};

// The wrapper's state is the first member of the codec's, as the
// predictor's is of every codec that uses it.
struct WrapperState {
    kadrin::CodecTagChain chain;
    uint16 value;
};
struct CodecState {
    WrapperState wrapper;
    kadrin::CodecTagChain chain;
    uint16 value;
};
static_assert(offsetof(CodecState, wrapper) == 0);

CodecState *stateOf(TIFF *tif) { return reinterpret_cast<CodecState *>(tif->tif_data); }

int codecSet(TIFF *tif, ttag_t tag, va_list ap) {
    CodecState *sp = stateOf(tif);
    if (tag != kCodecTag)
        return kadrin::parentVSetField(sp->chain, tif, tag, ap);
    sp->value = uint16(va_arg(ap, int));
    TIFFSetFieldBit(tif, kCodecBit);
    return 1;
}
int codecGet(TIFF *tif, ttag_t tag, va_list ap) {
    CodecState *sp = stateOf(tif);
    if (tag != kCodecTag)
        return kadrin::parentVGetField(sp->chain, tif, tag, ap);
    *va_arg(ap, uint16 *) = sp->value;
    return 1;
}
int wrapperSet(TIFF *tif, ttag_t tag, va_list ap) {
    WrapperState *wp = &stateOf(tif)->wrapper;
    if (tag != kWrapperTag)
        return kadrin::parentVSetField(wp->chain, tif, tag, ap);
    wp->value = uint16(va_arg(ap, int));
    TIFFSetFieldBit(tif, kWrapperBit);
    return 1;
}
int wrapperGet(TIFF *tif, ttag_t tag, va_list ap) {
    WrapperState *wp = &stateOf(tif)->wrapper;
    if (tag != kWrapperTag)
        return kadrin::parentVGetField(wp->chain, tif, tag, ap);
    *va_arg(ap, uint16 *) = wp->value;
    return 1;
}

void cleanup(TIFF *tif) {
    CodecState *sp = stateOf(tif);
    kadrin::unchainCodecTags(tif, sp->wrapper.chain); // outer layer first
    kadrin::unchainCodecTags(tif, sp->chain);
    _TIFFFree(sp);
    tif->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

int init(TIFF *tif, int) {
    CodecState *sp = static_cast<CodecState *>(_TIFFAlloc(sizeof(CodecState)));
    if (sp == nullptr)
        return 0;
    *sp = CodecState{};
    tif->tif_data = reinterpret_cast<tidata_t>(sp);
    tif->tif_cleanup = cleanup;
    if (!kadrin::chainCodecTags(tif, sp->chain, kCodecFields, 1, {codecSet, codecGet, nullptr}))
        return 0;
    return kadrin::chainCodecTags(tif, sp->wrapper.chain, kWrapperFields, 1, {wrapperSet, wrapperGet, nullptr});
}

class CodecTagsTest : public DiagTest {
  protected:
    void SetUp() override { codec = TIFFRegisterCODEC(kScheme, "Chain", init); }
    void TearDown() override { TIFFUnRegisterCODEC(codec); }
    TIFFCodec *codec = nullptr;
};

TEST_F(CodecTagsTest, TwoLayersOnTwoHandlesReleasedInEitherOrder) {
    for (bool firstOpenedFirst : {true, false}) {
        SCOPED_TRACE(firstOpenedFirst);
        TIFF *h[2] = {createTestHandle("a.tif", 2), createTestHandle("b.tif", 2)};
        for (int i = 0; i < 2; i++) {
            ASSERT_NE(h[i], nullptr);
            ASSERT_EQ(TIFFSetField(h[i], TIFFTAG_COMPRESSION, kScheme), 1);
            ASSERT_EQ(TIFFSetField(h[i], kCodecTag, 10 + i), 1);
            ASSERT_EQ(TIFFSetField(h[i], kWrapperTag, 20 + i), 1);
            ASSERT_EQ(TIFFSetField(h[i], TIFFTAG_IMAGEWIDTH, 30u + unsigned(i)), 1); // through both layers
        }
        for (int i = 0; i < 2; i++) {
            uint16 c = 0, w = 0;
            uint32 width = 0;
            ASSERT_EQ(TIFFGetField(h[i], kCodecTag, &c), 1);
            ASSERT_EQ(TIFFGetField(h[i], kWrapperTag, &w), 1);
            ASSERT_EQ(TIFFGetField(h[i], TIFFTAG_IMAGEWIDTH, &width), 1);
            EXPECT_EQ(c, 10 + i);
            EXPECT_EQ(w, 20 + i);
            EXPECT_EQ(width, 30u + unsigned(i));
        }
        // Switching one handle back to no compression unchains only its hooks.
        TIFF *first = h[firstOpenedFirst ? 0 : 1];
        TIFF *second = h[firstOpenedFirst ? 1 : 0];
        ASSERT_EQ(TIFFSetField(first, TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
        EXPECT_EQ(first->tif_tagmethods.vsetfield, _TIFFVSetField);
        EXPECT_EQ(first->tif_tagmethods.vgetfield, _TIFFVGetField);
        EXPECT_EQ(second->tif_tagmethods.vsetfield, wrapperSet);
        uint16 w = 0;
        EXPECT_EQ(TIFFGetField(second, kWrapperTag, &w), 1);
        EXPECT_EQ(w, second == h[0] ? 20 : 21);
        destroyTestHandle(first);
        destroyTestHandle(second); // its cleanup runs at release
    }
    EXPECT_TRUE(diag.errors.empty());
}

} // namespace
