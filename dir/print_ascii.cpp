// Text printed with backslash escapes: printable ASCII as it is, the usual
// control characters as a backslash and a letter, every other byte as a
// backslash and three octal digits.
#include "dir/print.h"

namespace {

struct Escape {
    char byte;
    char letter;
};
constexpr Escape kEscapes[] = {{'\t', 't'}, {'\b', 'b'}, {'\r', 'r'}, {'\n', 'n'}, {'\v', 'v'}};

void printEscapedByte(FILE *fd, unsigned char c) {
    // Printable ASCII by value, not by locale: the dump reads the same
    // everywhere.
    if (c >= 0x20 && c <= 0x7e) {
        putc(c, fd);
        return;
    }
    for (const Escape &e : kEscapes) {
        if (static_cast<unsigned char>(e.byte) == c) {
            fprintf(fd, "\\%c", e.letter);
            return;
        }
    }
    fprintf(fd, "\\%03o", unsigned(c));
}

} // namespace

namespace kadrin {

size_t printEscaped(FILE *fd, const char *s, size_t max) {
    size_t i = 0;
    for (; i < max; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\0')
            return i + 1;
        printEscapedByte(fd, c);
    }
    return i;
}

} // namespace kadrin

extern "C" void _TIFFPrintAscii(FILE *fd, const char *cp) {
    for (; *cp != '\0'; cp++)
        printEscapedByte(fd, static_cast<unsigned char>(*cp));
}

extern "C" void _TIFFPrintAsciiTag(FILE *fd, const char *name, const char *value) {
    fprintf(fd, "  %s: \"", name);
    _TIFFPrintAscii(fd, value);
    fprintf(fd, "\"\n");
}
