// kadrin-info: prints every directory of each TIFF file given.
//
//   kadrin-info [-s] [-c] [-r] file...
//
//   -s  list every strip's (or tile's) offset and byte count
//   -c  print the colour map in full
//   -r  print the transfer function curves in full
//   -h, --help  the usage (on standard output, exit status 0)
//
// A file that cannot be opened is reported as "kadrin-info: file: reason"
// with the system's reason.  Every other problem the library reports goes to standard error as
// "file: text"; the exit status is 1 when a file could not be read
// completely, 2 for a bad command line, 0 otherwise.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kadrin/kadrin.h"
#ifdef KADRIN_INFO_CODECS
#include "kadrincodecs/kadrincodecs.h"
#endif

namespace {

// The file being read: names the reports that come without a module.
const char *g_current = "kadrin-info";
int g_errors = 0;

void report(const char *module, const char *kind, const char *fmt, va_list ap) {
    fprintf(stderr, "%s: %s", module != nullptr ? module : g_current, kind);
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
}

void onError(const char *module, const char *fmt, va_list ap) {
    g_errors++;
    report(module, "", fmt, ap);
}

void onWarning(const char *module, const char *fmt, va_list ap) { report(module, "warning, ", fmt, ap); }

const char kUsage[] = "usage: kadrin-info [-s] [-c] [-r] file...\n"
                      "  -s  list strip or tile offsets and byte counts\n"
                      "  -c  print the colour map in full\n"
                      "  -r  print the transfer function curves in full\n"
                      "  -h, --help  this text\n";

int usage() {
    fputs(kUsage, stderr);
    return 2;
}

// Prints every directory of one file; false when anything was reported as
// an error on the way.
bool printFile(const char *path, long flags) {
    g_current = path;
    int before = g_errors;
    // The library says only that it cannot open a file; the system says why.
    FILE *probe = fopen(path, "rb");
    if (probe == nullptr) {
        fprintf(stderr, "kadrin-info: %s: %s\n", path, strerror(errno));
        return false;
    }
    fclose(probe);
    TIFF *tif = TIFFOpen(path, "r");
    if (tif == nullptr)
        return false;
    do
        TIFFPrintDirectory(tif, stdout, flags);
    while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return g_errors == before;
}

} // namespace

int main(int argc, char **argv) {
    long flags = TIFFPRINT_NONE;
    int first = 1;
    for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; first++) {
        if (strcmp(argv[first], "-h") == 0 || strcmp(argv[first], "--help") == 0) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (strcmp(argv[first], "--") == 0) {
            first++;
            break;
        }
        if (argv[first][1] == '-') {
            fprintf(stderr, "kadrin-info: unknown option %s\n", argv[first]);
            return usage();
        }
        for (const char *opt = argv[first] + 1; *opt != '\0'; opt++) {
            switch (*opt) {
            case 's':
                flags |= TIFFPRINT_STRIPS;
                break;
            case 'c':
                flags |= TIFFPRINT_COLORMAP;
                break;
            case 'r':
                flags |= TIFFPRINT_CURVES;
                break;
            default:
                fprintf(stderr, "kadrin-info: unknown option -%c\n", *opt);
                return usage();
            }
        }
    }
    if (first >= argc)
        return usage();

    TIFFSetErrorHandler(onError);
    TIFFSetWarningHandler(onWarning);
#ifdef KADRIN_INFO_CODECS
    // Deflate and JPEG files print with their codec's tags.
    if (!KadrinCodecs_Register())
        return 1;
#endif
    bool several = argc - first > 1;
    int status = 0;
    for (int i = first; i < argc; i++) {
        if (several)
            printf("%s%s:\n", i > first ? "\n" : "", argv[i]);
        fflush(stdout);
        if (!printFile(argv[i], flags))
            status = 1;
        fflush(stdout);
    }
    return status;
}
