// The data of a page travels in bands of rows of one plane, each band as
// tall as an output strip or row of tiles.  A band is filled from the
// input's strips or tiles and then written out; the bytes of every strip
// and tile are those of the whole-image copy this replaces (tiles padded
// with zeros).
#include "copy_data.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>

#include <pthread.h>

#include "copy_error.h"

namespace kadrin_copy {
namespace {

// An input strip or row of tiles at most this large is decoded once and
// held while the bands it feeds are filled; a larger one is read straight
// into each band (row by row, or each tile once per band), so that a page
// claiming huge strips costs memory in proportion to one band.
constexpr uint64_t kHeldChunkLimit = uint64_t(64) << 20;

// Sizes handed to the read and write functions are signed 32-bit.
constexpr uint64_t kMaxChunkBytes = 0x7fffffffu;

struct Buffer {
    uint8_t *p = nullptr;
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { free(p); }
    // Zeroed when first obtained.
    bool obtain(uint64_t bytes, const char *what) {
        if (p == nullptr && (p = static_cast<uint8_t *>(allocate(size_t(bytes), what))) != nullptr)
            memset(p, 0, size_t(bytes));
        return p != nullptr;
    }
};

struct Page {
    uint32 width = 0, length = 0;
    uint16 planes = 1;
    size_t rowBytes = 0;  // one row of one plane
    uint32 pixelBits = 0; // bits of one pixel of one plane
};

// Part of a row of tiles: the columns at x of tile rows [from, to) of the
// image, from tile (tile rows of tileRow bytes) into full rows (rowBytes a
// row) starting at image row dstY.
void tileToRows(const Page &pg, const uint8_t *tile, size_t tileRow, size_t from, uint32 tileY, uint32 rowFrom,
                uint32 rowTo, uint8_t *dst, uint32 dstY) {
    const size_t bytes = std::min(tileRow, pg.rowBytes - from);
    for (uint32 r = rowFrom; r < rowTo; r++)
        memcpy(dst + size_t(r - dstY) * pg.rowBytes + from, tile + size_t(r - tileY) * tileRow, bytes);
}

// The input side: rows of a plane, in order.
class Source {
  public:
    Source(TIFF *in, const Page &pg) : in_(in), pg_(pg) {}

    bool init() {
        working(TIFFFileName(in_));
        if (!TIFFIsTiled(in_)) {
            rps_ = pg_.length;
            TIFFGetFieldWithDefault(in_, TIFFTAG_ROWSPERSTRIP, &rps_);
            if (rps_ == 0 || rps_ > pg_.length)
                rps_ = pg_.length;
            chunkRows_ = rps_;
        } else {
            TIFFGetField(in_, TIFFTAG_TILEWIDTH, &tw_);
            TIFFGetField(in_, TIFFTAG_TILELENGTH, &tl_);
            tileRow_ = size_t(TIFFTileRowSize(in_));
            tileBytes_ = size_t(TIFFTileSize(in_));
            if (tw_ == 0 || tl_ == 0 || tileRow_ == 0 || tileBytes_ == 0)
                return fail("%s: unusable tile size", TIFFFileName(in_));
            // Tiles go into rows bytewise: each must start on a byte.
            if (uint64_t(tw_) * pg_.pixelBits % 8 != 0)
                return fail("tiles %u wide of %u-bit pixels do not start on a byte: the page cannot be copied", tw_,
                            pg_.pixelBits);
            chunkRows_ = tl_;
        }
        holdChunks_ = uint64_t(chunkRows_) * pg_.rowBytes <= kHeldChunkLimit;
        return true;
    }

    // Rows [y, y + n) of plane s into dst (rowBytes a row).
    bool rows(uint16 s, uint32 y, uint32 n, uint8_t *dst) {
        working(TIFFFileName(in_));
        for (uint32 cy = y - y % chunkRows_; cy < y + n; cy += chunkRows_) {
            const uint32 chunkEnd = std::min(pg_.length, cy + chunkRows_);
            const uint32 from = std::max(y, cy), to = std::min(y + n, chunkEnd);
            if (from == cy && to == chunkEnd) {
                // The whole chunk: straight into the band.
                if (!readChunk(s, cy, dst + size_t(cy - y) * pg_.rowBytes))
                    return false;
            } else if (holdChunks_) {
                if (!holdChunk(s, cy))
                    return false;
                memcpy(dst + size_t(from - y) * pg_.rowBytes, held_.p + size_t(from - cy) * pg_.rowBytes,
                       size_t(to - from) * pg_.rowBytes);
            } else if (!readPart(s, cy, from, to, dst, y)) {
                return false;
            }
        }
        return true;
    }

    // Rows of one input strip or row of tiles.
    uint32 chunkRows() const { return chunkRows_; }

  private:
    // Every row of the strip or row of tiles at cy into dst.  Decoders
    // need not write the bits past the last pixel of a row: those stay
    // zero, as in a fresh buffer.
    bool readChunk(uint16 s, uint32 cy, uint8_t *dst) {
        const uint32 rows = std::min(chunkRows_, pg_.length - cy);
        memset(dst, 0, rows * pg_.rowBytes);
        if (tl_ == 0)
            return TIFFReadEncodedStrip(in_, TIFFComputeStrip(in_, cy, s), dst, tsize_t(rows * pg_.rowBytes)) >= 0;
        return readPart(s, cy, cy, cy + rows, dst, cy);
    }

    bool holdChunk(uint16 s, uint32 cy) {
        if (heldY_ == int64_t(cy) && heldPlane_ == s)
            return true;
        heldY_ = -1;
        if (!held_.obtain(uint64_t(chunkRows_) * pg_.rowBytes, "an input strip") || !readChunk(s, cy, held_.p))
            return false;
        heldY_ = cy;
        heldPlane_ = s;
        return true;
    }

    // Rows [from, to) of the chunk at cy into dst, whose first row is
    // image row dstY.
    bool readPart(uint16 s, uint32 cy, uint32 from, uint32 to, uint8_t *dst, uint32 dstY) {
        if (tl_ == 0) {
            memset(dst + size_t(from - dstY) * pg_.rowBytes, 0, size_t(to - from) * pg_.rowBytes);
            for (uint32 r = from; r < to; r++)
                if (TIFFReadScanline(in_, dst + size_t(r - dstY) * pg_.rowBytes, r, s) < 0)
                    return false;
            return true;
        }
        if (!tile_.obtain(tileBytes_, "an input tile"))
            return false;
        for (uint32 x = 0; x < pg_.width; x += tw_) {
            if (TIFFReadTile(in_, tile_.p, x, cy, 0, s) < 0)
                return false;
            tileToRows(pg_, tile_.p, tileRow_, size_t(x) * pg_.pixelBits / 8, cy, from, to, dst, dstY);
        }
        return true;
    }

    TIFF *in_;
    const Page &pg_;
    uint32 rps_ = 0;
    uint32 tw_ = 0, tl_ = 0; // tl_ == 0: strips
    size_t tileRow_ = 0, tileBytes_ = 0;
    uint32 chunkRows_ = 1;
    bool holdChunks_ = true;
    Buffer held_;
    int64_t heldY_ = -1;
    uint16 heldPlane_ = 0;
    Buffer tile_;
};

// The encoded bytes of a run of bands, written by a worker's scratch
// handle: the chunks (strips or tiles) one after another, and where each
// ends.
struct Job {
    uint8_t *data = nullptr;
    size_t used = 0, capacity = 0;
    size_t *ends = nullptr;
    uint32 chunks = 0, chunkCapacity = 0;
    bool done = false, ok = false;

    Job() = default;
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;
    ~Job() {
        free(data);
        free(ends);
    }
    void clear() {
        used = 0;
        chunks = 0;
        done = ok = false;
    }
    bool append(const void *p, size_t n) {
        if (used + n > capacity) {
            size_t want = capacity ? capacity : size_t(1) << 16;
            while (want < used + n)
                want *= 2;
            void *grown = realloc(data, want);
            if (grown == nullptr)
                return fail("cannot allocate %zu bytes for encoded data", want);
            data = static_cast<uint8_t *>(grown);
            capacity = want;
        }
        memcpy(data + used, p, n);
        used += n;
        return true;
    }
    bool endChunk() {
        if (chunks == chunkCapacity) {
            uint32 want = chunkCapacity ? chunkCapacity * 2 : 64;
            void *grown = realloc(ends, want * sizeof *ends);
            if (grown == nullptr)
                return fail("cannot allocate %zu bytes for encoded data", want * sizeof *ends);
            ends = static_cast<size_t *>(grown);
            chunkCapacity = want;
        }
        ends[chunks++] = used;
        return true;
    }
};

// The virtual file behind a worker's scratch handle: only the current
// job's bytes are kept (the header and the directory written at close
// are dropped).  The library appends strips and tiles at the end.
struct Capture {
    uint64_t size = 0, pos = 0;
    Job *job = nullptr;
};

tsize_t captureRead(thandle_t, tdata_t, tsize_t) { return 0; }

tsize_t captureWrite(thandle_t h, tdata_t buf, tsize_t n) {
    Capture *c = static_cast<Capture *>(h);
    if (n < 0 || c->pos != c->size || (c->job != nullptr && !c->job->append(buf, size_t(n))))
        return 0;
    c->pos = c->size += uint64_t(n);
    return n;
}

toff_t captureSeek(thandle_t h, toff_t off, int whence) {
    Capture *c = static_cast<Capture *>(h);
    int64_t to = whence == SEEK_SET ? int64_t(off)
                 : whence == SEEK_CUR ? int64_t(c->pos) + int32(off)
                                      : int64_t(c->size) + int32(off);
    if (to < 0)
        return toff_t(-1);
    c->pos = uint64_t(to);
    return toff_t(to);
}

int captureClose(thandle_t) { return 0; }
toff_t captureSize(thandle_t h) { return toff_t(static_cast<Capture *>(h)->size); }
int captureMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void captureUnmap(thandle_t, tdata_t, toff_t) {}

// The output side: sets the layout tags, then takes bands of rows.
class Sink {
  public:
    Sink(TIFF *out, const Page &pg, Capture *capture = nullptr) : out_(out), pg_(pg), capture_(capture) {}

    bool init(const OutputLayout &layout) {
        working(TIFFFileName(out_));
        if (layout.tileWidth == 0) {
            uint32 rps = layout.rowsPerStrip ? layout.rowsPerStrip : TIFFDefaultStripSize(out_, 0);
            if (!TIFFSetField(out_, TIFFTAG_ROWSPERSTRIP, rps))
                return false;
            TIFFGetField(out_, TIFFTAG_ROWSPERSTRIP, &rps);
            bandRows_ = std::min(rps, pg_.length);
        } else {
            tw_ = layout.tileWidth;
            if (!TIFFSetField(out_, TIFFTAG_TILEWIDTH, layout.tileWidth) ||
                !TIFFSetField(out_, TIFFTAG_TILELENGTH, layout.tileLength))
                return false;
            tileRow_ = size_t(TIFFTileRowSize(out_));
            tileBytes_ = size_t(TIFFTileSize(out_));
            if (tileRow_ == 0 || tileBytes_ == 0)
                return fail("%s: unusable tile size", TIFFFileName(out_));
            bandRows_ = std::min(layout.tileLength, pg_.length);
            if (!tile_.obtain(tileBytes_, "an output tile"))
                return false;
        }
        if (uint64_t(bandRows_) * pg_.rowBytes > kMaxChunkBytes)
            return fail("%s: a strip of %u rows of %zu bytes is too large", TIFFFileName(out_), bandRows_,
                        pg_.rowBytes);
        return true;
    }

    uint32 bandRows() const { return bandRows_; }

    // Rows [y, y + n) of plane s, a band (the writers may change its bytes).
    bool write(uint16 s, uint32 y, uint32 n, uint8_t *band) {
        working(TIFFFileName(out_));
        if (tw_ == 0)
            return TIFFWriteEncodedStrip(out_, TIFFComputeStrip(out_, y, s), band, tsize_t(n * pg_.rowBytes)) >= 0 &&
                   chunkDone();
        for (uint32 x = 0; x < pg_.width; x += tw_) {
            memset(tile_.p, 0, tileBytes_);
            const size_t from = size_t(x) * pg_.pixelBits / 8;
            const size_t bytes = std::min(tileRow_, pg_.rowBytes - from);
            for (uint32 r = 0; r < n; r++)
                memcpy(tile_.p + r * tileRow_, band + size_t(r) * pg_.rowBytes + from, bytes);
            if (TIFFWriteTile(out_, tile_.p, x, y, 0, s) < 0 || !chunkDone())
                return false;
        }
        return true;
    }

    bool tiled() const { return tw_ != 0; }
    uint32 tileWidth() const { return tw_; }

  private:
    bool chunkDone() { return capture_ == nullptr || capture_->job == nullptr || capture_->job->endChunk(); }

    TIFF *out_;
    const Page &pg_;
    Capture *capture_;
    uint32 bandRows_ = 0;
    uint32 tw_ = 0;
    size_t tileRow_ = 0, tileBytes_ = 0;
    Buffer tile_;
};

// --- Worker threads ------------------------------------------------------------

// Below this much image data a page stays on one thread.
constexpr uint64_t kParallelMinimum = uint64_t(4) << 20;
// A job is a run of bands of about this much data, and always whole input
// chunks where they are small enough, so that no chunk is decoded twice.
constexpr uint64_t kJobTarget = uint64_t(1) << 20;
constexpr uint64_t kJobAlignedLimit = uint64_t(16) << 20;

// The log-luminance encoders dither with the C library's one random
// sequence (OrvLog24 by default), so on several threads the bytes written
// would depend on how the threads interleave: their pages stay on one
// thread, so that a copy is the same whatever -threads says.
bool sharedCodecState(TIFF *tif) {
    uint16 scheme = COMPRESSION_NONE;
    TIFFGetFieldWithDefault(tif, TIFFTAG_COMPRESSION, &scheme);
    return scheme == COMPRESSION_ORVLOG || scheme == COMPRESSION_ORVLOG24;
}

uint32 gcd(uint32 a, uint32 b) {
    while (b != 0) {
        uint32 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Rows of a job: a multiple of the band, and of the input chunk where the
// two meet within kJobAlignedLimit.
uint32 jobRows(const Page &pg, uint32 bandRows, uint32 chunkRows) {
    uint64_t base = uint64_t(bandRows) / gcd(bandRows, chunkRows) * chunkRows;
    if (base * pg.rowBytes > kJobAlignedLimit)
        base = bandRows;
    uint64_t rows = base;
    while (rows * pg.rowBytes < kJobTarget && rows < pg.length)
        rows += base;
    return uint32(rows < pg.length ? rows : pg.length);
}

// A worker's own handles: the input opened again at the same page, and a
// scratch output set up as the real one, whose writes are captured.
struct Worker {
    TIFF *in = nullptr;
    TIFF *scratch = nullptr;
    Capture capture;
    Source *src = nullptr;
    Sink *sink = nullptr;
    Buffer band;
    pthread_t thread;

    ~Worker() {
        delete src;
        delete sink;
        if (in != nullptr)
            TIFFClose(in);
        if (scratch != nullptr) {
            capture.job = nullptr;
            TIFFClose(scratch);
        }
    }
};

bool bigEndianOutput(TIFF *out) {
    const uint16 probe = 1;
    const bool hostBig = *reinterpret_cast<const unsigned char *>(&probe) == 0;
    return hostBig != (TIFFIsByteSwapped(out) != 0);
}

class Parallel {
  public:
    Parallel(TIFF *in, TIFF *out, const Page &pg, uint32 bandRows, uint32 jobRows, const Sink &outSink)
        : in_(in), out_(out), pg_(pg), bandRows_(bandRows), jobRows_(jobRows), outSink_(outSink) {
        jobsPerPlane_ = (pg.length + jobRows - 1) / jobRows;
        jobs_ = jobsPerPlane_ * pg.planes;
    }
    ~Parallel() {
        delete[] workers_;
        delete[] slots_;
    }

    bool run(unsigned threads, const OutputLayout &layout, const PageSetUp &setUp) {
        window_ = 2 * threads;
        workers_ = new (std::nothrow) Worker[threads];
        slots_ = new (std::nothrow) Job[window_];
        if (workers_ == nullptr || slots_ == nullptr)
            return fail("cannot allocate the state of %u threads", threads);
        OutputLayout own = layout;
        if (!outSink_.tiled())
            own.rowsPerStrip = bandRows_;
        for (unsigned i = 0; i < threads; i++)
            if (!prepare(workers_[i], own, setUp))
                return false;
        unsigned running = 0;
        // As many threads as start: one is enough to finish.
        for (; running < threads; running++) {
            Worker &w = workers_[running];
            Start *start = new (std::nothrow) Start{this, &w};
            if (start == nullptr || pthread_create(&w.thread, nullptr, &Parallel::work, start) != 0) {
                delete start;
                break;
            }
        }
        bool ok = running > 0 ? writeInOrder() : fail("cannot start a thread");
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        for (unsigned i = 0; i < running; i++)
            pthread_join(workers_[i].thread, nullptr);
        return ok;
    }

  private:
    struct Start {
        Parallel *self;
        Worker *worker;
    };

    bool prepare(Worker &w, const OutputLayout &layout, const PageSetUp &setUp) {
        working(TIFFFileName(in_));
        w.in = TIFFOpen(TIFFFileName(in_), "r");
        if (w.in == nullptr || !TIFFSetDirectory(w.in, TIFFCurrentDirectory(in_)))
            return false;
        working(TIFFFileName(out_));
        w.scratch = TIFFClientOpen(TIFFFileName(out_), bigEndianOutput(out_) ? "wb" : "wl", &w.capture,
                                   captureRead, captureWrite, captureSeek, captureClose, captureSize, captureMap,
                                   captureUnmap);
        if (w.scratch == nullptr || !setUp.apply(setUp.context, w.scratch))
            return false;
        w.src = new (std::nothrow) Source(w.in, pg_);
        w.sink = new (std::nothrow) Sink(w.scratch, pg_, &w.capture);
        if (w.src == nullptr || w.sink == nullptr)
            return fail("cannot allocate the state of a thread");
        if (!w.src->init() || !w.sink->init(layout))
            return false;
        if (w.sink->bandRows() != bandRows_)
            return fail("a worker's strips are not those of the output");
        return w.band.obtain(uint64_t(bandRows_) * pg_.rowBytes, "a band of rows");
    }

    static void *work(void *arg) {
        Start start = *static_cast<Start *>(arg);
        delete static_cast<Start *>(arg);
        start.self->workOn(*start.worker);
        return nullptr;
    }

    void workOn(Worker &w) {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [&] { return stop_ || next_ >= jobs_ || next_ < written_ + window_; });
            if (stop_ || next_ >= jobs_)
                return;
            const uint32 j = next_++;
            Job &job = slots_[j % window_];
            hold.unlock();
            const bool ok = encode(w, j, job);
            hold.lock();
            job.ok = ok;
            job.done = true;
            if (!ok)
                stop_ = true;
            changed_.notify_all();
        }
    }

    // Decodes and encodes the bands of job j into job.
    bool encode(Worker &w, uint32 j, Job &job) {
        w.capture.job = &job;
        const uint16 s = uint16(j / jobsPerPlane_);
        const uint32 y0 = (j % jobsPerPlane_) * jobRows_;
        const uint32 end = std::min(pg_.length, y0 + jobRows_);
        bool ok = true;
        for (uint32 y = y0; ok && y < end; y += bandRows_) {
            const uint32 n = std::min(bandRows_, pg_.length - y);
            ok = w.src->rows(s, y, n, w.band.p) && w.sink->write(s, y, n, w.band.p);
        }
        w.capture.job = nullptr;
        return ok;
    }

    // The main thread: each job's chunks, raw, into the output in order.
    bool writeInOrder() {
        working(TIFFFileName(out_));
        for (uint32 j = 0; j < jobs_; j++) {
            Job &job = slots_[j % window_];
            {
                std::unique_lock<std::mutex> hold(lock_);
                changed_.wait(hold, [&] { return job.done || (stop_ && next_ <= j); });
                if (!job.done || !job.ok)
                    return false;
            }
            if (!writeJob(j, job))
                return false;
            {
                std::lock_guard<std::mutex> hold(lock_);
                job.clear();
                written_++;
            }
            changed_.notify_all();
        }
        return true;
    }

    bool writeJob(uint32 j, const Job &job) {
        const uint16 s = uint16(j / jobsPerPlane_);
        const uint32 y0 = (j % jobsPerPlane_) * jobRows_;
        const uint32 end = std::min(pg_.length, y0 + jobRows_);
        uint32 c = 0;
        size_t from = 0;
        auto next = [&](ttile_t index, bool tile) {
            if (c >= job.chunks)
                return fail("a worker left out a chunk");
            const size_t to = job.ends[c++];
            tdata_t p = job.data + from;
            tsize_t n = tsize_t(to - from);
            from = to;
            return (tile ? TIFFWriteRawTile(out_, index, p, n) : TIFFWriteRawStrip(out_, index, p, n)) >= 0;
        };
        for (uint32 y = y0; y < end; y += bandRows_) {
            if (!outSink_.tiled()) {
                if (!next(TIFFComputeStrip(out_, y, s), false))
                    return false;
                continue;
            }
            for (uint32 x = 0; x < pg_.width; x += outSink_.tileWidth())
                if (!next(TIFFComputeTile(out_, x, y, 0, s), true))
                    return false;
        }
        return true;
    }

    TIFF *in_, *out_;
    const Page &pg_;
    const uint32 bandRows_, jobRows_;
    const Sink &outSink_;
    uint32 jobsPerPlane_ = 0, jobs_ = 0;
    Worker *workers_ = nullptr;
    Job *slots_ = nullptr;
    uint32 window_ = 0;

    std::mutex lock_;
    std::condition_variable changed_;
    uint32 next_ = 0;    // the next job to take
    uint32 written_ = 0; // jobs written out
    bool stop_ = false;
};

} // namespace

bool copyImage(TIFF *in, TIFF *out, const OutputLayout &layout, const PageSetUp &setUp) {
    Page pg;
    uint16 planar = PLANARCONFIG_CONTIG, spp = 1, bits = 1;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &pg.width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &pg.length);
    TIFFGetFieldWithDefault(in, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldWithDefault(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldWithDefault(in, TIFFTAG_BITSPERSAMPLE, &bits);
    pg.planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    pg.pixelBits = uint32(bits) * (pg.planes > 1 ? 1 : spp);
    pg.rowBytes = size_t(TIFFScanlineSize(in));
    if (pg.rowBytes == 0 || pg.length == 0)
        return fail("%s: an image without rows cannot be copied", TIFFFileName(in));
    Source src(in, pg);
    Sink sink(out, pg);
    if (!src.init() || !sink.init(layout))
        return false;
    // Bands and tiles are made of rows of pixels; subsampled YCbCr stores
    // blocks of pixels with their chroma instead.  Its stored rows still
    // follow each other when the rows are not subsampled; when they are,
    // only strips of the input's own rows copy as they are.
    if (pg.rowBytes != (uint64_t(pg.width) * pg.pixelBits + 7) / 8) {
        uint16 across = 1, down = 1;
        TIFFGetFieldWithDefault(in, TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
        working(TIFFFileName(in));
        if (TIFFIsTiled(in) || sink.tiled())
            return fail("subsampled YCbCr cannot be copied from or into tiles");
        if (down > 1 && sink.bandRows() != src.chunkRows())
            return fail("YCbCr subsampled down the rows copies only into strips of the input's %u rows (-s %u)",
                        src.chunkRows(), src.chunkRows());
    }
    const uint64_t imageBytes = uint64_t(pg.rowBytes) * pg.length * pg.planes;
    if (layout.threads > 1 && imageBytes >= kParallelMinimum && !sharedCodecState(in) && !sharedCodecState(out)) {
        const uint32 rows = jobRows(pg, sink.bandRows(), src.chunkRows());
        const uint32 jobs = (pg.length + rows - 1) / rows * pg.planes;
        if (jobs > 1) {
            Parallel parallel(in, out, pg, sink.bandRows(), rows, sink);
            return parallel.run(std::min<unsigned>(layout.threads, jobs), layout, setUp);
        }
    }
    Buffer band;
    if (!band.obtain(uint64_t(sink.bandRows()) * pg.rowBytes, "a band of rows"))
        return false;
    for (uint16 s = 0; s < pg.planes; s++)
        for (uint32 y = 0; y < pg.length; y += sink.bandRows()) {
            const uint32 n = std::min(sink.bandRows(), pg.length - y);
            if (!src.rows(s, y, n, band.p) || !sink.write(s, y, n, band.p))
                return false;
        }
    return true;
}

} // namespace kadrin_copy
