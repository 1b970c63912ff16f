// Helpers shared by the fax codec tests: coded streams written as bit
// strings, fax handles on the codec harness, and bilevel test images.
#ifndef KADRIN_TESTS_CODECS_FAX3_TEST_SUPPORT_H
#define KADRIN_TESTS_CODECS_FAX3_TEST_SUPPORT_H

#include <cstdint>
#include <random>
#include <string>

#include "codecs/fax3.h"
#include "tests/codecs/codec_harness.h"

// Packs a string of '0' and '1' (anything else is ignored) most significant
// bit first, the last byte padded with 0 bits.
inline Bytes bitsToBytes(const std::string &bits) {
    Bytes out;
    int n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1')
            continue;
        if (n % 8 == 0)
            out.push_back(0);
        if (c == '1')
            out.back() |= uint8_t(0x80 >> (n % 8));
        n++;
    }
    return out;
}

inline Bytes reverseEachByte(Bytes b) {
    for (uint8_t &v : b) {
        uint8_t r = 0;
        for (int i = 0; i < 8; i++)
            r |= uint8_t(((v >> i) & 1) << (7 - i));
        v = r;
    }
    return b;
}

inline std::string hex(const Bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

// A harness handle of one fax scheme with one bit per sample.
class FaxHandle : public CodecHandle {
  public:
    FaxHandle(int scheme, uint32 width, uint32 options = 0) : CodecHandle(scheme, width) {
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1), 1);
        if (options != 0) {
            ttag_t tag = scheme == COMPRESSION_CCITTFAX4 ? TIFFTAG_GROUP4OPTIONS : TIFFTAG_GROUP3OPTIONS;
            EXPECT_EQ(TIFFSetField(tif, tag, options), 1);
        }
    }
    FaxCodecState *state() const { return faxState(tif); }
};

inline size_t rowBytes(uint32 width) { return (size_t(width) + 7) / 8; }

// Clears the bits past the row end in the last byte of each row.
inline void clearPadBits(Bytes &img, uint32 width) {
    size_t rb = rowBytes(width);
    if (width % 8 == 0)
        return;
    uint8_t mask = uint8_t(0xff << (8 - width % 8));
    for (size_t i = rb - 1; i < img.size(); i += rb)
        img[i] &= mask;
}

enum class Content { Noise, Text, White, Black, AlternateFromBlack, SparseDots };

// A bilevel image of rows x width pixels, pad bits clear.
inline Bytes makeImage(Content c, uint32 width, uint32 rows, unsigned seed) {
    size_t rb = rowBytes(width);
    Bytes img(rb * rows, 0);
    std::mt19937 rng(seed);
    auto set = [&](uint32 x, uint32 y) { img[y * rb + x / 8] |= uint8_t(0x80 >> (x % 8)); };
    for (uint32 y = 0; y < rows; y++) {
        for (uint32 x = 0; x < width; x++) {
            bool black = false;
            switch (c) {
            case Content::Noise:
                black = rng() & 1;
                break;
            case Content::Text:
                // Glyph-like blobs on lines of 12 rows with gaps of 5.
                black = (y % 17) < 12 && ((x / 3 + y / 2 + seed) % 7 < 3) && ((x / 11 + y / 17) % 5 != 0);
                break;
            case Content::White:
                break;
            case Content::Black:
                black = true;
                break;
            case Content::AlternateFromBlack:
                black = (x % 2) == 0;
                break;
            case Content::SparseDots:
                black = rng() % 97 == 0;
                break;
            }
            if (black)
                set(x, y);
        }
    }
    return img;
}

#endif
