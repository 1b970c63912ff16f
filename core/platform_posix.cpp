// POSIX platform layer: memory allocation on the C allocator, the default
// diagnostics on standard error, and (with the file layer) the file
// procedures on file descriptors.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/diag.h"
#include "core/open.h"

namespace {

// A default handler: the caption is the title format with the module in
// place of %s; the message is formatted into the room the block leaves
// (strlen(fmt) + 128 bytes with its NUL) and is cut there, never written
// past it.  Both go to standard error as one line: caption, colon, text.
void showMessage(const char *module, const char *titleFormat, const char *fmt, va_list ap) {
    if (module == nullptr)
        module = "VORLITH";
    size_t size = strlen(module) + strlen(titleFormat) + strlen(fmt) + 128;
    char *block = static_cast<char *>(malloc(size));
    if (block == nullptr)
        return;
    int titleLen = snprintf(block, size, titleFormat, module);
    char *text = block + titleLen + 2;
    size_t room = strlen(fmt) + 128;
    vsnprintf(text, room, fmt, ap);
    fprintf(stderr, "%s: %s\n", block, text);
    fflush(stderr);
    free(block);
}

} // namespace

void kadrin::defaultErrorHandler(const char *module, const char *fmt, va_list ap) {
    showMessage(module, "%s Error", fmt, ap);
}

void kadrin::defaultWarningHandler(const char *module, const char *fmt, va_list ap) {
    showMessage(module, "%s Warning", fmt, ap);
}

extern "C" tdata_t _TIFFAlloc(tsize_t size) {
    if (size < 0)
        return nullptr;
    return malloc(static_cast<size_t>(size));
}

// realloc keeps the old block on failure and copies the smaller of the
// old block's real size and the new size, as the contract asks.
extern "C" tdata_t _TIFFRealloc(tdata_t p, tsize_t size) {
    if (size < 0)
        return nullptr;
    if (p == nullptr)
        return malloc(static_cast<size_t>(size));
    if (size == 0) { // realloc(p, 0) may free p and return null
        void *q = malloc(0);
        if (q != nullptr)
            free(p);
        return q;
    }
    return realloc(p, static_cast<size_t>(size));
}

extern "C" void _TIFFFree(tdata_t p) { free(p); }

// File procedures.  The client data is the file descriptor, a 32-bit
// signed value widened with its sign.  Offsets and sizes are 32-bit:
// files of 4 GiB and more are not supported.
namespace {

inline thandle_t toClientData(int fd) { return reinterpret_cast<thandle_t>(static_cast<intptr_t>(fd)); }
inline int toFd(thandle_t h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

// A negative count never reaches the system, where it would read as a huge
// size; a transfer the system splits is carried on until done, at end of
// file or at an error.
template <typename Buffer, typename Transfer> tsize_t transferAll(thandle_t h, Buffer buf, tsize_t size, Transfer op) {
    if (size <= 0)
        return 0;
    size_t done = 0;
    size_t want = static_cast<size_t>(size);
    while (done < want) {
        ssize_t n = op(toFd(h), buf + done, want - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<tsize_t>(done);
}

tsize_t posixRead(thandle_t h, tdata_t buf, tsize_t size) {
    return transferAll(h, static_cast<char *>(buf), size,
                       [](int fd, char *p, size_t n) { return ::read(fd, p, n); });
}

tsize_t posixWrite(thandle_t h, tdata_t buf, tsize_t size) {
    return transferAll(h, static_cast<const char *>(buf), size,
                       [](int fd, const char *p, size_t n) { return ::write(fd, p, n); });
}

// The offset is an unsigned 32-bit distance; a position that does not fit
// 32 bits is a failure like any other.
toff_t posixSeek(thandle_t h, toff_t off, int whence) {
    if (off == 0xffffffffu)
        return 0xffffffffu;
    int how = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    off_t pos = ::lseek(toFd(h), static_cast<off_t>(off), how);
    if (pos < 0 || static_cast<uint64_t>(pos) > 0xffffffffu)
        return 0xffffffffu;
    return static_cast<toff_t>(pos);
}

int posixClose(thandle_t h) { return ::close(toFd(h)) == 0 ? 0 : -1; }

// The low 32 bits of the size; all ones when the size cannot be had.
toff_t posixSize(thandle_t h) {
    struct stat sb;
    if (::fstat(toFd(h), &sb) != 0)
        return 0xffffffffu;
    return static_cast<toff_t>(static_cast<uint64_t>(sb.st_size));
}

// Maps the whole file read-only.  An empty file or one of 4 GiB and more
// is not mapped; any failure is silent and stores nothing.
int posixMap(thandle_t h, tdata_t *pbase, toff_t *psize) {
    struct stat sb;
    if (::fstat(toFd(h), &sb) != 0 || sb.st_size <= 0 || static_cast<uint64_t>(sb.st_size) > 0xffffffffu)
        return 0;
    size_t len = static_cast<size_t>(sb.st_size);
    void *base = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, toFd(h), 0);
    if (base == MAP_FAILED)
        return 0;
    *pbase = base;
    *psize = static_cast<toff_t>(len);
    return 1;
}

void posixUnmap(thandle_t, tdata_t base, toff_t size) { ::munmap(base, static_cast<size_t>(size)); }

int posixNoMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void posixNoUnmap(thandle_t, tdata_t, toff_t) {}

TIFF *openOnDescriptor(int fd, const char *name, const char *mode) {
    bool noMapping = kadrin::modeForbidsMapping(mode);
    TIFF *tif = TIFFClientOpen(name, mode, toClientData(fd), posixRead, posixWrite, posixSeek, posixClose,
                               posixSize, noMapping ? posixNoMap : posixMap,
                               noMapping ? posixNoUnmap : posixUnmap);
    if (tif)
        tif->tif_fd = fd;
    return tif;
}

} // namespace

extern "C" TIFF *TIFFHandleOpen(int fd, const char *name, const char *mode) {
    return openOnDescriptor(fd, name, mode);
}

extern "C" TIFF *TIFFOpen(const char *name, const char *mode) {
    static const char module[] = "TIFFOpen";
    int m = _TIFFParseMode(mode, module);
    int flags;
    switch (m) {
    case -1:
        return nullptr;
    case 0:
        flags = O_RDONLY;
        break;
    case TIFF_OPEN_RDWR:
    case TIFF_OPEN_RDWR | TIFF_OPEN_CREATE:
        flags = O_RDWR | O_CREAT;
        break;
    case TIFF_OPEN_RDWR | TIFF_OPEN_TRUNCATE:
    case TIFF_OPEN_RDWR | TIFF_OPEN_CREATE | TIFF_OPEN_TRUNCATE:
        flags = O_RDWR | O_CREAT | O_TRUNC;
        break;
    default:
        return nullptr;
    }
    int fd = ::open(name, flags, 0666);
    if (fd < 0) {
        TIFFReportError(module, "%s: Cannot open", name);
        return nullptr;
    }
    TIFF *tif = openOnDescriptor(fd, name, mode);
    if (tif == nullptr)
        ::close(fd);
    return tif;
}
