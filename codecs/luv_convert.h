// Log-luminance and chromaticity values of the OrvLog schemes and their
// conversions to and from luminance, CIE XYZ and 8-bit RGB.
//
// Encoded values (bit 0 least significant):
//   LogL16   bit 15 sign, bits 0-14 Le:  Y = +-2^((Le + 0.5)/256 - 64), Le 0 = black
//   LogL10   bits 0-9 L10:               Y = 2^((L10 + 0.5)/64 - 12),  L10 0 = black
//   LogLuv32 bits 16-31 LogL16, bits 8-15 ue, bits 0-7 ve: u' = (ue + 0.5)/410, v' likewise
//   LogLuv24 bits 14-23 LogL10, bits 0-13 a cell of the (u', v') chroma table
// The "method" of an encoder is LOGENCODE_NODITHER (truncate) or
// LOGENCODE_RANDITHER (add a uniform random offset in [-0.5, 0.5] first,
// drawn from the runtime's rand sequence).
#ifndef KADRIN_CODECS_LUV_CONVERT_H
#define KADRIN_CODECS_LUV_CONVERT_H

#include <cstdint>

namespace kadrin {

constexpr int LOGENCODE_NODITHER = 0;
constexpr int LOGENCODE_RANDITHER = 1;

// The chroma table's geometry.
constexpr float UV_CELL = 0.0035f;    // side of one (u', v') cell
constexpr float UV_VFIRST = 0.01694f; // v' of the lower edge of row 0
constexpr int UV_ROWS = 163;
constexpr int UV_CELLS = 16289; // valid chroma codes 0 .. UV_CELLS - 1
constexpr double U_NEUTRAL = 0.210526316;
constexpr double V_NEUTRAL = 0.473684211;
constexpr int UV_SCALE = 410; // 8-bit u', v' codes of LogLuv32

// The rounding of every encoder: x truncated toward zero, after the
// dither offset unless method is LOGENCODE_NODITHER.  Values beyond the
// int range saturate and NaN gives 0, so no input is undefined.
int quantize(double x, int method);

double LogL16ToY(int p16);
int LogL16FromY(double Y, int method);
double LogL10ToY(int p10);
int LogL10FromY(double Y, int method);

// The chroma code of (u', v'); cells outside the table go by hue angle.
int uvEncode(double u, double v, int method);
// (u', v') of the centre of cell c: 0, or -1 when c is not a valid code.
int uvDecode(double *up, double *vp, int c);
// The code of the table's edge cell nearest in hue angle around the
// neutral point; for colours outside the table.
int oogEncode(double u, double v);

void LogLuv24ToXYZ(uint32_t p, float XYZ[3]);
uint32_t LogLuv24FromXYZ(const float XYZ[3], int method);
void LogLuv32ToXYZ(uint32_t p, float XYZ[3]);
uint32_t LogLuv32FromXYZ(const float XYZ[3], int method);
// Gamma-2 display RGB of an XYZ colour, each channel clipped to 0..255.
void XYZToRGB24(const float XYZ[3], uint8_t rgb[3]);
// One gamma-2 channel: 0 for c <= 0, 255 for c >= 1, else 256 sqrt(c).
uint8_t gamma2Byte(double c);

// One row of the chroma table: the band of v' from UV_VFIRST + row *
// UV_CELL up, with nus cells from ustart up, numbered from ncum.
struct UvRow {
    float ustart;
    int16_t nus;
    int16_t ncum;
};
extern const UvRow uvRowTable[UV_ROWS];

// The factors of the XYZ decoders for one chromaticity: X = fx * Y and
// Z = fz * Y, computed in double exactly as LogLuv24ToXYZ does.
struct ChromaFactors {
    double fx, fz;
};
ChromaFactors chromaFactors(double u, double v);

} // namespace kadrin

#endif
