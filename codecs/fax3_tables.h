// The code words of ITU-T T.4 and T.6 as constant data: the run-length
// codes of both colours and the two-dimensional mode codes, written out in
// stream order, and the tables built from them at compile time for the
// encoder (code, length, run) and the decoder (one lookup per code word).
// Every table is checked here: counts, the prefix property of each code
// set (no two code words share an index of a decoding table), and full
// coverage of the mode code table.
#ifndef KADRIN_CODECS_FAX3_TABLES_H
#define KADRIN_CODECS_FAX3_TABLES_H

#include <cstdint>

namespace kadrin::fax {

// One code word: its bits as written, leftmost first, and the run it codes.
struct CodeWord {
    const char *bits;
    int run;
};

constexpr int codeLength(const char *bits) {
    int n = 0;
    while (bits[n] != '\0')
        n++;
    return n;
}
constexpr unsigned codeValue(const char *bits) {
    unsigned v = 0;
    for (int i = 0; bits[i] != '\0'; i++)
        v = (v << 1) | unsigned(bits[i] == '1');
    return v;
}

// Terminating codes, entry i for a run of i.
inline constexpr CodeWord kWhiteTerm[64] = {
    {"00110101", 0},  {"000111", 1},   {"0111", 2},     {"1000", 3},     {"1011", 4},     {"1100", 5},
    {"1110", 6},      {"1111", 7},     {"10011", 8},    {"10100", 9},    {"00111", 10},   {"01000", 11},
    {"001000", 12},   {"000011", 13},  {"110100", 14},  {"110101", 15},  {"101010", 16},  {"101011", 17},
    {"0100111", 18},  {"0001100", 19}, {"0001000", 20}, {"0010111", 21}, {"0000011", 22}, {"0000100", 23},
    {"0101000", 24},  {"0101011", 25}, {"0010011", 26}, {"0100100", 27}, {"0011000", 28}, {"00000010", 29},
    {"00000011", 30}, {"00011010", 31}, {"00011011", 32}, {"00010010", 33}, {"00010011", 34}, {"00010100", 35},
    {"00010101", 36}, {"00010110", 37}, {"00010111", 38}, {"00101000", 39}, {"00101001", 40}, {"00101010", 41},
    {"00101011", 42}, {"00101100", 43}, {"00101101", 44}, {"00000100", 45}, {"00000101", 46}, {"00001010", 47},
    {"00001011", 48}, {"01010010", 49}, {"01010011", 50}, {"01010100", 51}, {"01010101", 52}, {"00100100", 53},
    {"00100101", 54}, {"01011000", 55}, {"01011001", 56}, {"01011010", 57}, {"01011011", 58}, {"01001010", 59},
    {"01001011", 60}, {"00110010", 61}, {"00110011", 62}, {"00110100", 63},
};
inline constexpr CodeWord kBlackTerm[64] = {
    {"0000110111", 0},    {"010", 1},           {"11", 2},            {"10", 3},
    {"011", 4},           {"0011", 5},          {"0010", 6},          {"00011", 7},
    {"000101", 8},        {"000100", 9},        {"0000100", 10},      {"0000101", 11},
    {"0000111", 12},      {"00000100", 13},     {"00000111", 14},     {"000011000", 15},
    {"0000010111", 16},   {"0000011000", 17},   {"0000001000", 18},   {"00001100111", 19},
    {"00001101000", 20},  {"00001101100", 21},  {"00000110111", 22},  {"00000101000", 23},
    {"00000010111", 24},  {"00000011000", 25},  {"000011001010", 26}, {"000011001011", 27},
    {"000011001100", 28}, {"000011001101", 29}, {"000001101000", 30}, {"000001101001", 31},
    {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34}, {"000011010011", 35},
    {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39},
    {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43},
    {"000001010100", 44}, {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47},
    {"000001100100", 48}, {"000001100101", 49}, {"000001010010", 50}, {"000001010011", 51},
    {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54}, {"000000100111", 55},
    {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
};
// Make-up codes for 64, 128, ..., 1728.
inline constexpr CodeWord kWhiteMakeup[27] = {
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},    {"00110110", 320},
    {"00110111", 384},   {"01100100", 448},   {"01100101", 512},   {"01101000", 576},   {"01100111", 640},
    {"011001100", 704},  {"011001101", 768},  {"011010010", 832},  {"011010011", 896},  {"011010100", 960},
    {"011010101", 1024}, {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600},
    {"011000", 1664},    {"010011011", 1728},
};
inline constexpr CodeWord kBlackMakeup[27] = {
    {"0000001111", 64},     {"000011001000", 128},  {"000011001001", 192},  {"000001011011", 256},
    {"000000110011", 320},  {"000000110100", 384},  {"000000110101", 448},  {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};
// Extended make-up codes for 1792 to 2560, common to both colours.
inline constexpr CodeWord kExtMakeup[13] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

constexpr bool runsInOrder(const CodeWord *c, int n, int first, int step) {
    for (int i = 0; i < n; i++)
        if (c[i].run != first + i * step)
            return false;
    return true;
}
static_assert(runsInOrder(kWhiteTerm, 64, 0, 1) && runsInOrder(kBlackTerm, 64, 0, 1));
static_assert(runsInOrder(kWhiteMakeup, 27, 64, 64) && runsInOrder(kBlackMakeup, 27, 64, 64));
static_assert(runsInOrder(kExtMakeup, 13, 1792, 64));

// ------------------------------------------------------------- encoding

// One entry of an encoder code table: length in bits, the code in its low
// bits, the run it codes (-1 EOL, -2 an invalid pattern never written).
struct FaxCode {
    uint16_t length;
    uint16_t code;
    int16_t runlen;
};

constexpr int kEntryMakeup = 64;    // first make-up entry (run 64)
constexpr int kEntryExt = 91;       // first extended make-up entry (run 1792)
constexpr int kEntryMax = 103;      // the entry for 2560
constexpr int kEntryEOL = 104;
constexpr int kCodeEntries = 109;

struct FaxCodeTable {
    FaxCode e[kCodeEntries];
};

constexpr FaxCodeTable makeCodeTable(const CodeWord (&term)[64], const CodeWord (&makeup)[27]) {
    FaxCodeTable t{};
    auto put = [&](int i, const CodeWord &c) {
        t.e[i] = FaxCode{uint16_t(codeLength(c.bits)), uint16_t(codeValue(c.bits)), int16_t(c.run)};
    };
    for (int i = 0; i < 64; i++)
        put(i, term[i]);
    for (int i = 0; i < 27; i++)
        put(kEntryMakeup + i, makeup[i]);
    for (int i = 0; i < 13; i++)
        put(kEntryExt + i, kExtMakeup[i]);
    t.e[kEntryEOL] = FaxCode{12, 1, -1};
    for (int i = 0; i < 4; i++)
        t.e[kEntryEOL + 1 + i] = FaxCode{uint16_t(9 + i), 0, -2};
    return t;
}

inline constexpr FaxCodeTable FaxWhiteCodes = makeCodeTable(kWhiteTerm, kWhiteMakeup);
inline constexpr FaxCodeTable FaxBlackCodes = makeCodeTable(kBlackTerm, kBlackMakeup);
static_assert(FaxWhiteCodes.e[kEntryMax].runlen == 2560 && FaxBlackCodes.e[kEntryMakeup + 26].runlen == 1728);
static_assert(FaxWhiteCodes.e[kEntryMakeup + 26].length == 9 && FaxWhiteCodes.e[0].code == 0x35);

// Two-dimensional mode codes (length, code).
struct ModeCode {
    int length;
    unsigned code;
};
inline constexpr ModeCode kHorizCode{3, 0x1};
inline constexpr ModeCode kPassCode{4, 0x1};
// Vertical codes indexed by d + 3, d = b1 - a1.
inline constexpr ModeCode kVertCodes[7] = {{7, 0x03}, {6, 0x03}, {3, 0x3}, {1, 0x1}, {3, 0x2}, {6, 0x02}, {7, 0x02}};

// ------------------------------------------------------------- decoding

// Classes of a decoding table entry.
enum : uint8_t {
    CODE_NONE = 0,
    CODE_PASS = 1,
    CODE_HORIZ = 2,
    CODE_V0 = 3,
    CODE_VR = 4,
    CODE_VL = 5,
    CODE_EXT = 6,
    CODE_TERM_WHITE = 7,
    CODE_TERM_BLACK = 8,
    CODE_MAKEUP_WHITE = 9,
    CODE_MAKEUP_BLACK = 10,
    CODE_MAKEUP = 11,
    CODE_EOL = 12,
};

// One decoding table entry in four bytes, so that the black table (8192
// entries) stays within 32 KiB: the largest run is 2560.
struct FaxTableEntry {
    uint8_t kind;
    uint8_t width; // bits of the code word
    uint16_t param; // run length, or the offset of a vertical code
};
static_assert(sizeof(FaxTableEntry) == 4);

// A table indexed by the next Bits bits of the stream, the first stream
// bit in bit 0 of the index.  conflict is set when two code words claim
// one index (the code set is not a prefix code) and covered counts the
// indexes holding an entry.
template <int Bits> struct DecodeTable {
    FaxTableEntry e[1 << Bits];
    bool conflict;
    int covered;
};

constexpr unsigned reversedIndex(const char *bits) {
    unsigned v = 0;
    for (int i = 0; bits[i] != '\0'; i++)
        v |= unsigned(bits[i] == '1') << i;
    return v;
}

template <int Bits> constexpr void addCode(DecodeTable<Bits> &t, const char *bits, uint8_t kind, int param) {
    int len = codeLength(bits);
    unsigned low = reversedIndex(bits);
    for (unsigned hi = 0; hi < (1u << (Bits - len)); hi++) {
        FaxTableEntry &e = t.e[low | (hi << len)];
        if (e.kind != CODE_NONE)
            t.conflict = true;
        e = FaxTableEntry{kind, uint8_t(len), uint16_t(param)};
        t.covered++;
    }
}

// The run-length table of one colour: terminating, make-up and extended
// make-up codes, and an 11-bit EOL entry wherever the first 11 bits are 0.
template <int Bits>
constexpr DecodeTable<Bits> makeRunTable(const CodeWord (&term)[64], const CodeWord (&makeup)[27], uint8_t termKind,
                                         uint8_t makeupKind) {
    DecodeTable<Bits> t{};
    for (const CodeWord &c : term)
        addCode(t, c.bits, termKind, c.run);
    for (const CodeWord &c : makeup)
        addCode(t, c.bits, makeupKind, c.run);
    for (const CodeWord &c : kExtMakeup)
        addCode(t, c.bits, CODE_MAKEUP, c.run);
    addCode(t, "00000000000", CODE_EOL, 0);
    return t;
}

constexpr DecodeTable<7> makeMainTable() {
    DecodeTable<7> t{};
    addCode(t, "0001", CODE_PASS, 0);
    addCode(t, "001", CODE_HORIZ, 0);
    addCode(t, "1", CODE_V0, 0);
    addCode(t, "011", CODE_VR, 1);
    addCode(t, "000011", CODE_VR, 2);
    addCode(t, "0000011", CODE_VR, 3);
    addCode(t, "010", CODE_VL, 1);
    addCode(t, "000010", CODE_VL, 2);
    addCode(t, "0000010", CODE_VL, 3);
    addCode(t, "0000001", CODE_EXT, 0);
    addCode(t, "0000000", CODE_EOL, 0);
    return t;
}

inline constexpr DecodeTable<12> FaxWhiteTable =
    makeRunTable<12>(kWhiteTerm, kWhiteMakeup, CODE_TERM_WHITE, CODE_MAKEUP_WHITE);
inline constexpr DecodeTable<13> FaxBlackTable =
    makeRunTable<13>(kBlackTerm, kBlackMakeup, CODE_TERM_BLACK, CODE_MAKEUP_BLACK);
inline constexpr DecodeTable<7> FaxMainTable = makeMainTable();

static_assert(!FaxWhiteTable.conflict && !FaxBlackTable.conflict, "run-length codes form a prefix code");
static_assert(!FaxMainTable.conflict && FaxMainTable.covered == 128, "every 7-bit index is one mode code");
static_assert(FaxWhiteTable.e[0].kind == CODE_EOL && FaxBlackTable.e[1 << 11].kind == CODE_EOL);

} // namespace kadrin::fax

#endif
