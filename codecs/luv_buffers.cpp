// Row conversions between the OrvLog translation buffer and the caller's
// buffer, one routine per direction and data format.  The caller's buffer
// may have any alignment: its values are moved with memcpy.
#include <cmath>
#include <cstring>

#include "codecs/luv.h"

namespace kadrin {

namespace {

// Luminance of every LogL16 magnitude and LogL10 value, built once on
// first use from the scalar conversions (so they agree bit for bit).
struct LumTables {
    double l16[0x8000];
    double l10[0x400];
    LumTables() {
        for (int i = 0; i < 0x8000; i++)
            l16[i] = LogL16ToY(i);
        for (int i = 0; i < 0x400; i++)
            l10[i] = LogL10ToY(i);
    }
};
const LumTables &lumTables() {
    static const LumTables t;
    return t;
}

// The XYZ factors of every 24-bit chroma code, the neutral point's at
// UV_CELLS for the codes past the table.
struct Chroma24Table {
    ChromaFactors f[UV_CELLS + 1];
    Chroma24Table() {
        for (int c = 0; c <= UV_CELLS; c++) {
            double u, v;
            if (uvDecode(&u, &v, c) < 0) {
                u = U_NEUTRAL;
                v = V_NEUTRAL;
            }
            f[c] = chromaFactors(u, v);
        }
    }
};
const Chroma24Table &chroma24Table() {
    static const Chroma24Table t;
    return t;
}

// The XYZ factors of every pair of 8-bit chroma codes of LogLuv32
// (index ue << 8 | ve), built once on first use: three divisions a pixel
// otherwise.
struct Chroma32Table {
    ChromaFactors f[0x10000];
    Chroma32Table() {
        for (int c = 0; c < 0x10000; c++)
            f[c] = chromaFactors((1.0 / UV_SCALE) * ((c >> 8) + 0.5), (1.0 / UV_SCALE) * ((c & 0xff) + 0.5));
    }
};
const Chroma32Table &chroma32Table() {
    static const Chroma32Table t;
    return t;
}

uint16_t *t16(LogLuvCodecState *sp) { return static_cast<uint16_t *>(sp->tbuf); }
uint32_t *t32(LogLuvCodecState *sp) { return static_cast<uint32_t *>(sp->tbuf); }

template <typename T> void put(uint8_t *op, int32 i, const T *v, int k) {
    memcpy(op + size_t(i) * sizeof(T) * size_t(k), v, sizeof(T) * size_t(k));
}
template <typename T> void get(const uint8_t *op, int32 i, T *v, int k) {
    memcpy(v, op + size_t(i) * sizeof(T) * size_t(k), sizeof(T) * size_t(k));
}


// X, Y, Z of a 32-bit word: the scalar LogLuv32ToXYZ with table lookups.
inline void xyzOf(const LumTables &lt, const Chroma32Table &ct, uint32_t p, float xyz[3]) {
    int16_t l = int16_t(p >> 16);
    if (l <= 0) { // zero or negative luminance
        xyz[0] = xyz[1] = xyz[2] = 0.0f;
        return;
    }
    double L = lt.l16[l];
    const ChromaFactors &f = ct.f[p & 0xffff];
    xyz[0] = float(f.fx * L);
    xyz[1] = float(L);
    xyz[2] = float(f.fz * L);
}

// The same of a 24-bit word.
inline void xyzOf(const LumTables &lt, const Chroma24Table &ct, uint32_t p, float xyz[3]) {
    double L = lt.l10[p >> 14 & 0x3ff];
    if (L <= 0.0) {
        xyz[0] = xyz[1] = xyz[2] = 0.0f;
        return;
    }
    uint32_t c = p & 0x3fff;
    const ChromaFactors &f = ct.f[c < uint32_t(UV_CELLS) ? c : uint32_t(UV_CELLS)];
    xyz[0] = float(f.fx * L);
    xyz[1] = float(L);
    xyz[2] = float(f.fz * L);
}

// The words of the translation buffer as X, Y, Z floats and as 8-bit RGB;
// the chroma table says whether they are LogLuv24 or LogLuv32.
template <typename ChromaTable> void wordsToXYZ(const ChromaTable &ct, LogLuvCodecState *sp, uint8_t *op, int32 n) {
    const LumTables &lt = lumTables();
    const uint32_t *tp = t32(sp);
    for (int32 i = 0; i < n; i++) {
        float xyz[3];
        xyzOf(lt, ct, tp[i], xyz);
        put(op, i, xyz, 3);
    }
}

template <typename ChromaTable> void wordsToRGB(const ChromaTable &ct, LogLuvCodecState *sp, uint8_t *op, int32 n) {
    const LumTables &lt = lumTables();
    const uint32_t *tp = t32(sp);
    for (int32 i = 0; i < n; i++) {
        float xyz[3];
        xyzOf(lt, ct, tp[i], xyz);
        XYZToRGB24(xyz, op + 3 * size_t(i));
    }
}

// X, Y, Z floats as words of the translation buffer, encoded by
// LogLuv24FromXYZ or LogLuv32FromXYZ.
template <uint32_t (*encode)(const float *, int)> void wordsFromXYZ(LogLuvCodecState *sp, uint8_t *op, int32 n) {
    uint32_t *tp = t32(sp);
    for (int32 i = 0; i < n; i++) {
        float xyz[3];
        get(op, i, xyz, 3);
        tp[i] = encode(xyz, sp->encodemeth);
    }
}

// u', v' of a 24-bit chroma code, the neutral point for codes past the table.
void uv24(uint32_t p, double *u, double *v) {
    if (uvDecode(u, v, int(p & 0x3fff)) < 0) {
        *u = U_NEUTRAL;
        *v = V_NEUTRAL;
    }
}

} // namespace

void L16ToY(LogLuvCodecState *sp, uint8_t *op, int32 n) {
    const LumTables &lt = lumTables();
    const uint16_t *tp = t16(sp);
    for (int32 i = 0; i < n; i++) {
        double Y = lt.l16[tp[i] & 0x7fff];
        float y = float((tp[i] & 0x8000) && Y != 0.0 ? -Y : Y);
        put(op, i, &y, 1);
    }
}

void L16ToGray(LogLuvCodecState *sp, uint8_t *op, int32 n) {
    const LumTables &lt = lumTables();
    const uint16_t *tp = t16(sp);
    for (int32 i = 0; i < n; i++)
        op[i] = (tp[i] & 0x8000) ? 0 : gamma2Byte(lt.l16[tp[i]]);
}

void L16ToL16(LogLuvCodecState *sp, uint8_t *op, int32 n) { memcpy(op, sp->tbuf, size_t(n) * 2); }

void L16FromY(LogLuvCodecState *sp, uint8_t *op, int32 n) {
    uint16_t *tp = t16(sp);
    for (int32 i = 0; i < n; i++) {
        float y;
        get(op, i, &y, 1);
        tp[i] = uint16_t(LogL16FromY(y, sp->encodemeth));
    }
}

void L16FromL16(LogLuvCodecState *sp, uint8_t *op, int32 n) { memcpy(sp->tbuf, op, size_t(n) * 2); }

void LuvToRaw(LogLuvCodecState *sp, uint8_t *op, int32 n) { memcpy(op, sp->tbuf, size_t(n) * 4); }
void LuvFromRaw(LogLuvCodecState *sp, uint8_t *op, int32 n) { memcpy(sp->tbuf, op, size_t(n) * 4); }

void Luv24ToXYZ(LogLuvCodecState *sp, uint8_t *op, int32 n) { wordsToXYZ(chroma24Table(), sp, op, n); }
void Luv24ToRGB(LogLuvCodecState *sp, uint8_t *op, int32 n) { wordsToRGB(chroma24Table(), sp, op, n); }

void Luv24ToLuv48(LogLuvCodecState *sp, uint8_t *op, int32 n) {
    const uint32_t *tp = t32(sp);
    for (int32 i = 0; i < n; i++) {
        double u, v;
        uv24(tp[i], &u, &v);
        int16_t luv[3] = {int16_t((tp[i] >> 14 & 0x3ff) * 4 + 13314), int16_t(u * 32768), int16_t(v * 32768)};
        put(op, i, luv, 3);
    }
}

void Luv24FromXYZ(LogLuvCodecState *sp, uint8_t *op, int32 n) { wordsFromXYZ<LogLuv24FromXYZ>(sp, op, n); }

void Luv24FromLuv48(LogLuvCodecState *sp, uint8_t *op, int32 n) {
    uint32_t *tp = t32(sp);
    const int m = sp->encodemeth;
    for (int32 i = 0; i < n; i++) {
        int16_t luv[3];
        get(op, i, luv, 3);
        int L10 = 0;
        if (luv[0] > 0)
            L10 = m == LOGENCODE_NODITHER ? (luv[0] - 13314) >> 2 : quantize(0.25 * (luv[0] - 13314), m);
        L10 = L10 < 0 ? 0 : L10 > 0x3ff ? 0x3ff : L10;
        int Ce = uvEncode((luv[1] + 0.5) / 32768.0, (luv[2] + 0.5) / 32768.0, m);
        tp[i] = uint32_t(L10) << 14 | uint32_t(Ce);
    }
}

void Luv32ToXYZ(LogLuvCodecState *sp, uint8_t *op, int32 n) { wordsToXYZ(chroma32Table(), sp, op, n); }
void Luv32ToRGB(LogLuvCodecState *sp, uint8_t *op, int32 n) { wordsToRGB(chroma32Table(), sp, op, n); }

void Luv32ToLuv48(LogLuvCodecState *sp, uint8_t *op, int32 n) {
    const uint32_t *tp = t32(sp);
    for (int32 i = 0; i < n; i++) {
        uint32_t p = tp[i];
        double u = ((p >> 8 & 0xff) + 0.5) / UV_SCALE;
        double v = ((p & 0xff) + 0.5) / UV_SCALE;
        int16_t luv[3] = {int16_t(p >> 16), int16_t(u * 32768), int16_t(v * 32768)};
        put(op, i, luv, 3);
    }
}

void Luv32FromXYZ(LogLuvCodecState *sp, uint8_t *op, int32 n) { wordsFromXYZ<LogLuv32FromXYZ>(sp, op, n); }

void Luv32FromLuv48(LogLuvCodecState *sp, uint8_t *op, int32 n) {
    uint32_t *tp = t32(sp);
    const int m = sp->encodemeth;
    for (int32 i = 0; i < n; i++) {
        int16_t luv[3];
        get(op, i, luv, 3);
        uint32_t L = uint32_t(uint16_t(luv[0])) << 16;
        uint32_t u, v;
        if (m == LOGENCODE_NODITHER) {
            u = uint32_t(luv[1] * UV_SCALE >> 15 & 0xff);
            v = uint32_t(luv[2] * UV_SCALE >> 15 & 0xff);
        } else {
            u = uint32_t(quantize(luv[1] * (double(UV_SCALE) / 32768), m)) & 0xff;
            v = uint32_t(quantize(luv[2] * (double(UV_SCALE) / 32768), m)) & 0xff;
        }
        tp[i] = L | u << 8 | v;
    }
}

} // namespace kadrin
