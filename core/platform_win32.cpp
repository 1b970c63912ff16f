// Windows platform layer: memory on the kernel's global-memory calls, the
// default diagnostics in a message box, and the file procedures, TIFFOpen
// and TIFFHandleOpen on kernel file handles.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/diag.h"
#include "core/open.h"

namespace {

// A default handler: the caption is the title format with the module in
// place of %s; the message starts two bytes after the caption's end and
// is formatted into the room the block leaves (strlen(fmt) + 128 bytes
// with its NUL), cut there and never written past it.
void showMessage(const char *module, const char *titleFormat, UINT style, const char *fmt, va_list ap) {
    if (module == nullptr)
        module = "VORLITH";
    size_t size = strlen(module) + strlen(titleFormat) + strlen(fmt) + 128;
    char *block = static_cast<char *>(LocalAlloc(LMEM_FIXED, size));
    if (block == nullptr)
        return;
    int titleLen = snprintf(block, size, titleFormat, module);
    char *text = block + titleLen + 2;
    size_t room = strlen(fmt) + 128;
    vsnprintf(text, room, fmt, ap);
    MessageBoxA(GetFocus(), text, block, style);
    LocalFree(block);
}

} // namespace

void kadrin::defaultErrorHandler(const char *module, const char *fmt, va_list ap) {
    showMessage(module, "%s Error", MB_OK | MB_ICONEXCLAMATION, fmt, ap);
}

void kadrin::defaultWarningHandler(const char *module, const char *fmt, va_list ap) {
    showMessage(module, "%s Warning", MB_OK | MB_ICONINFORMATION, fmt, ap);
}

extern "C" tdata_t _TIFFAlloc(tsize_t size) {
    if (size < 0)
        return nullptr;
    return reinterpret_cast<tdata_t>(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(size)));
}

// The new block is filled from the smaller of the old block's real size
// and the new size; on failure the old block is left as it was.
extern "C" tdata_t _TIFFRealloc(tdata_t p, tsize_t size) {
    if (p == nullptr)
        return _TIFFAlloc(size);
    if (size < 0)
        return nullptr;
    void *q = reinterpret_cast<void *>(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(size)));
    if (q == nullptr)
        return nullptr;
    SIZE_T old = GlobalSize(reinterpret_cast<HGLOBAL>(p));
    SIZE_T keep = old < static_cast<SIZE_T>(size) ? old : static_cast<SIZE_T>(size);
    if (keep > 0)
        memcpy(q, p, keep);
    GlobalFree(reinterpret_cast<HGLOBAL>(p));
    return q;
}

extern "C" void _TIFFFree(tdata_t p) {
    if (p != nullptr)
        GlobalFree(reinterpret_cast<HGLOBAL>(p));
}

// File procedures.  The client data is the file handle held as a 32-bit
// signed value widened with its sign (kernel handles are 32-bit values on
// 64-bit Windows).  Offsets and sizes are 32-bit: files of 4 GiB and more
// are not supported.
namespace {

inline thandle_t toClientData(int fd) { return reinterpret_cast<thandle_t>(static_cast<intptr_t>(fd)); }
inline HANDLE toHandle(thandle_t h) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int>(reinterpret_cast<intptr_t>(h))));
}
inline int toFd(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

// A negative count never reaches the system, where it would read as a
// huge size.
tsize_t winRead(thandle_t h, tdata_t buf, tsize_t size) {
    DWORD done = 0;
    if (size <= 0 || !ReadFile(toHandle(h), buf, static_cast<DWORD>(size), &done, nullptr))
        return 0;
    return static_cast<tsize_t>(done);
}

tsize_t winWrite(thandle_t h, tdata_t buf, tsize_t size) {
    DWORD done = 0;
    if (size <= 0 || !WriteFile(toHandle(h), buf, static_cast<DWORD>(size), &done, nullptr))
        return 0;
    return static_cast<tsize_t>(done);
}

// The offset is an unsigned 32-bit distance (a high part of 0); a new
// position that does not fit 32 bits is a failure like any other.
toff_t winSeek(thandle_t h, toff_t off, int whence) {
    if (off == 0xffffffffu)
        return 0xffffffffu;
    DWORD method = whence == 1 ? FILE_CURRENT : whence == 2 ? FILE_END : FILE_BEGIN;
    LONG high = 0;
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(toHandle(h), static_cast<LONG>(off), &high, method);
    if ((low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) || high != 0)
        return 0xffffffffu;
    return static_cast<toff_t>(low);
}

int winClose(thandle_t h) { return CloseHandle(toHandle(h)) ? 0 : -1; }

toff_t winSize(thandle_t h) { return static_cast<toff_t>(GetFileSize(toHandle(h), nullptr)); }

// Maps the whole file read-only.  Any failure (an empty file cannot be
// mapped) is silent and stores nothing.  The mapping object is closed at
// once: the view keeps the mapping alive.
int winMap(thandle_t h, tdata_t *pbase, toff_t *psize) {
    DWORD size = GetFileSize(toHandle(h), nullptr);
    if (size == INVALID_FILE_SIZE)
        return 0;
    HANDLE mapping = CreateFileMappingA(toHandle(h), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr)
        return 0;
    void *base = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);
    if (base == nullptr)
        return 0;
    *pbase = base;
    *psize = static_cast<toff_t>(size);
    return 1;
}

void winUnmap(thandle_t, tdata_t base, toff_t) { UnmapViewOfFile(base); }

int winNoMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void winNoUnmap(thandle_t, tdata_t, toff_t) {}

TIFF *openOnHandle(int fd, const char *name, const char *mode) {
    bool noMapping = kadrin::modeForbidsMapping(mode);
    TIFF *tif = TIFFClientOpen(name, mode, toClientData(fd), winRead, winWrite, winSeek, winClose, winSize,
                               noMapping ? winNoMap : winMap, noMapping ? winNoUnmap : winUnmap);
    if (tif)
        tif->tif_fd = fd;
    return tif;
}

} // namespace

extern "C" TIFF *TIFFHandleOpen(int fd, const char *name, const char *mode) {
    return openOnHandle(fd, name, mode);
}

extern "C" TIFF *TIFFOpen(const char *name, const char *mode) {
    static const char module[] = "TIFFOpen";
    int m = _TIFFParseMode(mode, module);
    DWORD disposition;
    switch (m) {
    case -1:
        return nullptr;
    case 0:
        disposition = OPEN_EXISTING;
        break;
    case TIFF_OPEN_RDWR:
    case TIFF_OPEN_RDWR | TIFF_OPEN_CREATE:
        disposition = OPEN_ALWAYS;
        break;
    case TIFF_OPEN_RDWR | TIFF_OPEN_TRUNCATE:
    case TIFF_OPEN_RDWR | TIFF_OPEN_CREATE | TIFF_OPEN_TRUNCATE:
        disposition = CREATE_ALWAYS;
        break;
    default:
        return nullptr;
    }
    HANDLE h = CreateFileA(name, m == 0 ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                           m == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        TIFFReportError(module, "%s: Cannot open", name);
        return nullptr;
    }
    TIFF *tif = openOnHandle(toFd(h), name, mode);
    if (tif == nullptr)
        CloseHandle(h);
    return tif;
}
