// Log-luminance and chromaticity conversions of the OrvLog schemes.
#include "codecs/luv_convert.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace kadrin {

namespace {

// Converts between XYZ colour and the packed 24-bit and 32-bit log-luminance words, and from XYZ
// to display bytes. Encoding takes the luminance code from Y first, then reduces X, Y, Z to (u',
// v'), and quantises that either to a cell number of uvRowTable (24-bit) or to two bytes (32-bit).
// Decoding runs the other way and takes the centre of each quantisation step, which is why 0.5 is
// added to codes throughout. Chromaticities outside the cell table go to an edge cell of similar
// hue, found in a table built from uvRowTable. The row conversions in luv_buffers.cpp fill their
// lookup tables from the scalar functions here.
constexpr double kLog2e = 1.4426950408889634; // log2 x is ln x times this
constexpr double kInverseCell = 285.7142768952314; // 1 / UV_CELL in double
constexpr int kOogAngles = 100;
// Maps atan2's -pi..pi onto 0 .. just below 100, so the integer part of an
// angle is always an index of the out-of-gamut table.
constexpr double kAngleFactor = 15.915494277358546;

double log2Of(double x) { return std::log(x) * kLog2e; }

// Dithering just above the smallest luminance can round to -1, which as
// a 15-bit magnitude would be the largest one: held to 0 .. 0x7fff.
int magnitude15(int q) { return q < 0 ? 0 : q > 0x7fff ? 0x7fff : q; }

} // namespace

// Per band of v': first u', cells, cells of all bands below.
constexpr UvRow uvRowTable[UV_ROWS] = {
    {0.247663f, 4, 0}, {0.243779f, 6, 4}, {0.241684f, 7, 10}, {0.237874f, 9, 17},
    {0.235906f, 10, 26}, {0.232153f, 12, 36}, {0.228352f, 14, 48}, {0.226259f, 15, 62},
    {0.222371f, 17, 77}, {0.220410f, 18, 94}, {0.214710f, 21, 112}, {0.212714f, 22, 133},
    {0.210721f, 23, 155}, {0.204976f, 26, 178}, {0.202986f, 27, 204}, {0.199245f, 29, 231},
    {0.195525f, 31, 260}, {0.193560f, 32, 291}, {0.189878f, 34, 323}, {0.186216f, 36, 357},
    {0.186216f, 36, 393}, {0.182592f, 38, 429}, {0.179003f, 40, 467}, {0.175466f, 42, 507},
    {0.172001f, 44, 549}, {0.172001f, 44, 593}, {0.168612f, 46, 637}, {0.168612f, 46, 683},
    {0.163575f, 49, 729}, {0.158642f, 52, 778}, {0.158642f, 52, 830}, {0.158642f, 52, 882},
    {0.153815f, 55, 934}, {0.153815f, 55, 989}, {0.149097f, 58, 1044}, {0.149097f, 58, 1102},
    {0.142746f, 62, 1160}, {0.142746f, 62, 1222}, {0.142746f, 62, 1284}, {0.138270f, 65, 1346},
    {0.138270f, 65, 1411}, {0.138270f, 65, 1476}, {0.132166f, 69, 1541}, {0.132166f, 69, 1610},
    {0.126204f, 73, 1679}, {0.126204f, 73, 1752}, {0.126204f, 73, 1825}, {0.120381f, 77, 1898},
    {0.120381f, 77, 1975}, {0.120381f, 77, 2052}, {0.120381f, 77, 2129}, {0.112962f, 82, 2206},
    {0.112962f, 82, 2288}, {0.112962f, 82, 2370}, {0.107450f, 86, 2452}, {0.107450f, 86, 2538},
    {0.107450f, 86, 2624}, {0.107450f, 86, 2710}, {0.100343f, 91, 2796}, {0.100343f, 91, 2887},
    {0.100343f, 91, 2978}, {0.095126f, 95, 3069}, {0.095126f, 95, 3164}, {0.095126f, 95, 3259},
    {0.095126f, 95, 3354}, {0.088276f, 100, 3449}, {0.088276f, 100, 3549}, {0.088276f, 100, 3649},
    {0.088276f, 100, 3749}, {0.081523f, 105, 3849}, {0.081523f, 105, 3954}, {0.081523f, 105, 4059},
    {0.081523f, 105, 4164}, {0.074861f, 110, 4269}, {0.074861f, 110, 4379}, {0.074861f, 110, 4489},
    {0.074861f, 110, 4599}, {0.068290f, 115, 4709}, {0.068290f, 115, 4824}, {0.068290f, 115, 4939},
    {0.068290f, 115, 5054}, {0.063573f, 119, 5169}, {0.063573f, 119, 5288}, {0.063573f, 119, 5407},
    {0.063573f, 119, 5526}, {0.057219f, 124, 5645}, {0.057219f, 124, 5769}, {0.057219f, 124, 5893},
    {0.057219f, 124, 6017}, {0.050985f, 129, 6141}, {0.050985f, 129, 6270}, {0.050985f, 129, 6399},
    {0.050985f, 129, 6528}, {0.050985f, 129, 6657}, {0.044859f, 134, 6786}, {0.044859f, 134, 6920},
    {0.044859f, 134, 7054}, {0.044859f, 134, 7188}, {0.040571f, 138, 7322}, {0.040571f, 138, 7460},
    {0.040571f, 138, 7598}, {0.040571f, 138, 7736}, {0.036339f, 142, 7874}, {0.036339f, 142, 8016},
    {0.036339f, 142, 8158}, {0.036339f, 142, 8300}, {0.032139f, 146, 8442}, {0.032139f, 146, 8588},
    {0.032139f, 146, 8734}, {0.032139f, 146, 8880}, {0.027947f, 150, 9026}, {0.027947f, 150, 9176},
    {0.027947f, 150, 9326}, {0.023739f, 154, 9476}, {0.023739f, 154, 9630}, {0.023739f, 154, 9784},
    {0.023739f, 154, 9938}, {0.019504f, 158, 10092}, {0.019504f, 158, 10250}, {0.019504f, 158, 10408},
    {0.016976f, 161, 10566}, {0.016976f, 161, 10727}, {0.016976f, 161, 10888}, {0.016976f, 161, 11049},
    {0.012639f, 165, 11210}, {0.012639f, 165, 11375}, {0.012639f, 165, 11540}, {0.009991f, 168, 11705},
    {0.009991f, 168, 11873}, {0.009991f, 168, 12041}, {0.009016f, 170, 12209}, {0.009016f, 170, 12379},
    {0.009016f, 170, 12549}, {0.006217f, 173, 12719}, {0.006217f, 173, 12892}, {0.005097f, 175, 13065},
    {0.005097f, 175, 13240}, {0.005097f, 175, 13415}, {0.003909f, 177, 13590}, {0.003909f, 177, 13767},
    {0.002340f, 177, 13944}, {0.002389f, 170, 14121}, {0.001068f, 164, 14291}, {0.001653f, 157, 14455},
    {0.000717f, 150, 14612}, {0.001614f, 143, 14762}, {0.000270f, 136, 14905}, {0.000484f, 129, 15041},
    {0.001103f, 123, 15170}, {0.001242f, 115, 15293}, {0.001188f, 109, 15408}, {0.001011f, 103, 15517},
    {0.000709f, 97, 15620}, {0.000301f, 89, 15717}, {0.002416f, 82, 15806}, {0.003251f, 76, 15888},
    {0.003246f, 69, 15964}, {0.004141f, 62, 16033}, {0.005963f, 55, 16095}, {0.008839f, 47, 16150},
    {0.010490f, 40, 16197}, {0.016994f, 31, 16237}, {0.023659f, 21, 16268},
};

namespace {
// Walks the rows with a running total at compile time. Row 0 has 4 cells, so row 1 must start at
// 4, and its 6 cells make row 2 start at 10. The binary search in uvDecode relies on these
// strictly rising starts.
constexpr bool rowsAreCumulative() {
    int cum = 0;
    for (const UvRow &r : uvRowTable) {
        if (r.ncum != cum || r.nus <= 0)
            return false;
        cum += r.nus;
    }
    return cum == UV_CELLS;
}
static_assert(rowsAreCumulative(), "every row starts where the one below ends; the last ends at UV_CELLS");
} // namespace

// Without dithering this truncates toward zero. With it, a uniform offset in -0.5..0.5 is added
// first, so 10.3 becomes 9.8..10.8 and yields 9 about one time in five, otherwise 10. The mean
// code is 9.8, and the 0.5 added on decoding brings the average back to 10.3.
int quantize(double x, int method) {
    if (method != LOGENCODE_NODITHER)
        x += double(std::rand()) * (1.0 / RAND_MAX) - 0.5;
    // Converting a double outside the int range is undefined; such values
    // only come from absurd inputs and saturate.
    if (x >= 2147483647.0)
        return INT_MAX;
    if (x <= -2147483648.0)
        return INT_MIN;
    // NaN fails both range tests above, and converting it to int would be undefined.
    if (x != x)
        return 0;
    return int(x);
}

// Inverse of 256 * (log2 Y + 64), taken at the middle of the step: code 16384 gives 2^(0.5/256),
// about 1.00135. Bit 15 is the sign, so a sign-extended negative int works as well as a 16-bit
// pattern. Magnitude 0 is zero whatever the sign.
double LogL16ToY(int p16) {
    int Le = p16 & 0x7fff;
    if (Le == 0)
        return 0.0;
    double Y = std::exp(0.0027076061740622863 * (Le + 0.5) - 44.3614195558365);
    return (p16 & 0x8000) ? -Y : Y;
}

// Returns a pattern in 0..0xffff, not a negative int: Y = 1 gives 256 * 64 = 16384, and Y = -1
// gives the same with bit 15 set. The outer tests saturate values too large for 15 bits,
// infinities included. Tiny values of either sign and NaN pass every test and end as 0.
int LogL16FromY(double Y, int method) {
    if (Y >= 1.8371976e19)
        return 0x7fff;
    if (Y <= -1.8371976e19)
        return 0xffff;
    if (Y > 5.4136769e-20)
        return magnitude15(quantize(256.0 * (log2Of(Y) + 64.0), method));
    if (Y < -5.4136769e-20)
        return 0x8000 | magnitude15(quantize(256.0 * (log2Of(-Y) + 64.0), method));
    return 0;
}

// Same scheme with 64 steps per doubling and an offset of 12: code 768 gives 2^(0.5/64), about
// 1.0054. Code 0 is reserved for black.
double LogL10ToY(int p10) {
    if (p10 == 0)
        return 0.0;
    return std::exp(0.010830424696249145 * (p10 + 0.5) - 8.317766166719343);
}

// Y = 1 gives 64 * 12 = 768. There is no sign bit, so negative luminance becomes 0, and NaN also
// ends as 0 through quantize.
int LogL10FromY(double Y, int method) {
    if (Y >= 15.742)
        return 0x3ff;
    if (Y <= 0.00024283)
        return 0;
    int q = quantize(64.0 * (log2Of(Y) + 12.0), method);
    return q < 0 ? 0 : q > 0x3ff ? 0x3ff : q;
}

namespace {

// Hue direction seen from the neutral point, in hundredths of a turn. A point with the neutral v'
// and a larger u' has atan2 equal to 0 and so lands at 50.
double oogAngle(double u, double v) { return kAngleFactor * std::atan2(v - V_NEUTRAL, u - U_NEUTRAL) + 50.0; }

// For each hue angle the edge cell of the table nearest to it, holes
// filled from the nearest angle that has a cell.
struct OogTable {
    int code[kOogAngles];

    OogTable() {
        double eps[kOogAngles];
        // A real distance from a slot's middle is at most 0.5, so 2.0 marks a slot that no cell
        // has reached, and 1.5 separates the two cases below.
        for (double &e : eps)
            e = 2.0;
        for (int vi = UV_ROWS - 1; vi >= 0; vi--) {
            const UvRow &row = uvRowTable[vi];
            double va = UV_VFIRST + (vi + 0.5) * UV_CELL;
            // Stepping by nus - 1 visits just the two ends of a row: with 6 cells, ui is 5 and
            // then 0. The first and last rows are edges along their whole length, so they are
            // walked cell by cell. A step of 0, from a one-cell row, would never end the loop.
            int step = row.nus - 1;
            if (vi == 0 || vi == UV_ROWS - 1 || step <= 0)
                step = 1;
            for (int ui = row.nus - 1; ui >= 0; ui -= step) {
                double ua = row.ustart + (ui + 0.5) * UV_CELL;
                double a = oogAngle(ua, va);
                int i = int(a);
                double e = std::fabs(a - (i + 0.5));
                if (e < eps[i]) {
                    code[i] = row.ncum + ui;
                    eps[i] = e;
                }
            }
        }
        // Looks both ways around the circle for the closest slot with a cell of its own; a tie
        // takes the lower angle. eps is left at 2.0 for a filled slot, so copies are made from
        // original hits and do not chain.
        for (int i = kOogAngles - 1; i >= 0; i--) {
            if (eps[i] <= 1.5)
                continue;
            int i1, i2;
            for (i1 = 1; i1 < kOogAngles / 2; i1++)
                if (eps[(i + i1) % kOogAngles] < 1.5)
                    break;
            for (i2 = 1; i2 < kOogAngles / 2; i2++)
                if (eps[(i + kOogAngles - i2) % kOogAngles] < 1.5)
                    break;
            code[i] = i1 < i2 ? code[(i + i1) % kOogAngles] : code[(i + kOogAngles - i2) % kOogAngles];
        }
    }
};

} // namespace

int oogEncode(double u, double v) {
    // Built on first use, once: a function-local static is initialised by
    // one thread while others wait, and never changes afterwards.
    static const OogTable table;
    double a = oogAngle(u, v);
    // A NaN angle (a NaN chromaticity) has no hue; the neutral direction's
    // cell at angle 0 stands in for it.
    int i = a >= 0.0 && a < kOogAngles ? int(a) : 0;
    return table.code[i];
}

// Picks the band from v', then the cell within it from u'; band 1, cell 2 gives 4 + 2 = 6. Results
// stay below UV_CELLS.
int uvEncode(double u, double v, int method) {
    // This must be tested before quantising: truncation toward zero would turn a value slightly
    // below the first band into band 0. The u' test against ustart has the same purpose.
    if (v < UV_VFIRST)
        return oogEncode(u, v);
    int vi = quantize((v - UV_VFIRST) * kInverseCell, method);
    if (vi < 0 || vi >= UV_ROWS)
        return oogEncode(u, v);
    const UvRow &row = uvRowTable[vi];
    if (u < row.ustart)
        return oogEncode(u, v);
    int ui = quantize((u - row.ustart) * kInverseCell, method);
    if (ui < 0 || ui >= row.nus)
        return oogEncode(u, v);
    return row.ncum + ui;
}

// Returns the centre of cell c, or -1 with the outputs untouched, so callers must supply their own
// fallback.
int uvDecode(double *up, double *vp, int c) {
    if (c < 0 || c >= UV_CELLS)
        return -1;
    // Row lower starts at or below c, and row upper, when it is a real row, starts above it. For c
    // = 8 the search ends on row 1, which starts at 4, leaving ui = 4.
    int lower = 0, upper = UV_ROWS;
    while (upper - lower > 1) {
        int vi = (lower + upper) >> 1;
        int d = c - uvRowTable[vi].ncum;
        if (d > 0) {
            lower = vi;
        } else if (d < 0) {
            upper = vi;
        } else {
            lower = vi;
            break;
        }
    }
    int vi = lower;
    int ui = c - uvRowTable[vi].ncum;
    *up = uvRowTable[vi].ustart + (ui + 0.5) * UV_CELL;
    *vp = UV_VFIRST + (vi + 0.5) * UV_CELL;
    return 0;
}

// Gives X/Y and Z/Y, so a colour is recovered by multiplying with its luminance. For u = 4/19, v =
// 9/19, s is 19/108, x and y are both 1/3, and both factors are 1. v must not be zero, as y is a
// divisor.
ChromaFactors chromaFactors(double u, double v) {
    double s = 1.0 / (6.0 * u - 16.0 * v + 12.0);
    double x = 9.0 * u * s;
    double y = 4.0 * v * s;
    return {x / y, (1.0 - x - y) / y};
}

namespace {

void toXYZ(double L, double u, double v, float XYZ[3]) {
    ChromaFactors f = chromaFactors(u, v);
    XYZ[0] = float(f.fx * L);
    XYZ[1] = float(L);
    XYZ[2] = float(f.fz * L);
}

// (u', v') of an XYZ colour, or the neutral point for black, for a colour
// without positive weight and for one whose chromaticity is not finite.
void chromaOf(const float XYZ[3], bool black, double *u, double *v) {
    double s = 15.0 * XYZ[1] + XYZ[0] + 3.0 * XYZ[2];
    *u = U_NEUTRAL;
    *v = V_NEUTRAL;
    // Written as a negation so that a NaN sum is caught too.
    if (black || !(s > 0.0))
        return;
    double uc = 4.0 * XYZ[0] / s, vc = 9.0 * XYZ[1] / s;
    if (std::isfinite(uc) && std::isfinite(vc)) {
        *u = uc;
        *v = vc;
    }
}

} // namespace

void LogLuv24ToXYZ(uint32_t p, float XYZ[3]) {
    double L = LogL10ToY(int(p >> 14 & 0x3ff));
    if (L <= 0.0) {
        XYZ[0] = XYZ[1] = XYZ[2] = 0.0f;
        return;
    }
    double u, v;
    if (uvDecode(&u, &v, int(p & 0x3fff)) < 0) {
        u = U_NEUTRAL;
        v = V_NEUTRAL;
    }
    toXYZ(L, u, v, XYZ);
}

// Luminance is coded first because a zero code forces the neutral chroma, giving black pixels the
// same chroma input whatever their X and Z.
uint32_t LogLuv24FromXYZ(const float XYZ[3], int method) {
    int Le = LogL10FromY(XYZ[1], method);
    double u, v;
    chromaOf(XYZ, Le == 0, &u, &v);
    int Ce = uvEncode(u, v, method);
    return uint32_t(Le) << 14 | uint32_t(Ce);
}

// Negative luminance decodes to black here, although the word itself carries the sign.
void LogLuv32ToXYZ(uint32_t p, float XYZ[3]) {
    double L = LogL16ToY(int(int16_t(p >> 16)));
    if (L <= 0.0) {
        XYZ[0] = XYZ[1] = XYZ[2] = 0.0f;
        return;
    }
    double u = (1.0 / UV_SCALE) * ((p >> 8 & 0xff) + 0.5);
    double v = (1.0 / UV_SCALE) * ((p & 0xff) + 0.5);
    toXYZ(L, u, v, XYZ);
}

namespace {
// One 8-bit chroma code of LogLuv32.
uint32_t chromaByte(double c, int method) {
    if (c <= 0.0)
        return 0;
    // Dithering subtracts at most half a step from a positive value, which truncates to 0, so q
    // cannot be negative and needs just the upper limit.
    int q = quantize(UV_SCALE * c, method);
    return q > 255 ? 255 : uint32_t(q);
}
} // namespace

uint32_t LogLuv32FromXYZ(const float XYZ[3], int method) {
    uint32_t Le = uint32_t(LogL16FromY(XYZ[1], method));
    double u, v;
    chromaOf(XYZ, Le == 0, &u, &v);
    return Le << 16 | chromaByte(u, method) << 8 | chromaByte(v, method);
}

uint8_t gamma2Byte(double c) {
    // Clamped without branches (bright and dark pixels alternate without
    // pattern in high-dynamic-range scenes): c <= 0 gives 0, c >= 1 gives
    // 256 and so 255, the rest the integer part of 256 sqrt(c).
    c = c > 0.0 ? c : 0.0;
    c = c < 1.0 ? c : 1.0;
    // NaN has already become 0 in the first clamp, so this conversion is defined. c = 0.25 gives
    // 256 * 0.5 = 128.
    int k = int(256.0 * std::sqrt(c));
    return uint8_t(k < 255 ? k : 255);
}

// Each row of coefficients sums to 1, so X = Y = Z gives three equal bytes and greys stay grey.
// Colours outside the RGB range produce negative or large sums, which gamma2Byte clamps.
void XYZToRGB24(const float XYZ[3], uint8_t rgb[3]) {
    double X = XYZ[0], Y = XYZ[1], Z = XYZ[2];
    rgb[0] = gamma2Byte(2.690 * X - 1.276 * Y - 0.414 * Z);
    rgb[1] = gamma2Byte(1.978 * Y - 1.022 * X + 0.044 * Z);
    rgb[2] = gamma2Byte(0.061 * X - 0.224 * Y + 1.163 * Z);
}

} // namespace kadrin
