#include "support/test_handle.h"

#include <fcntl.h>

#include <map>

#include "dir/open.h"
#include "support/tiff_builder.h"

namespace {

// The stream behind each live test handle.
std::map<TIFF *, MemStream *> &streams() {
    static std::map<TIFF *, MemStream *> s;
    return s;
}

} // namespace

TIFF *createTestHandle(const char *name, int mode) {
    MemStream *stream = new MemStream();
    TIFF *tif = stream->open("w", name);
    if (tif == nullptr) {
        delete stream;
        return nullptr;
    }
    if (mode == 0)
        tif->tif_mode = O_RDONLY;
    streams()[tif] = stream;
    return tif;
}

void destroyTestHandle(TIFF *tif) {
    if (tif == nullptr)
        return;
    auto it = streams().find(tif);
    MemStream *stream = it == streams().end() ? nullptr : it->second;
    if (it != streams().end())
        streams().erase(it);
    // Tests set up strips and buffers by hand; nothing of that is a file
    // to finish, so release writes no directory.
    tif->tif_mode = O_RDONLY;
    _TIFFReleaseHandle(tif);
    delete stream;
}
