// Reading a recording's frames ahead of the consumer. The frames of a
// recording are stored one per chunk, shuffled and deflated; inflating one
// costs about ten times mapping it, and the NetCDF and HDF5 libraries can
// only be used by one thread at a time. So the stored chunk is taken from
// the file as it is (HDF5's direct chunk read, under the library lock), and
// inflated and un-shuffled outside the lock by a small pool, a bounded
// number of frames ahead of the consumer.
#include "recording_readahead.hpp"

#include <sys/stat.h>

#include <hdf5.h>
#include <libdeflate.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "qzrad/recording.hpp"
#include "recording_netcdf.hpp"

namespace qzrad::recording {

namespace {

// The HDF5 handles this reader opens, closed in reverse.
struct Handles {
    hid_t file = -1, raw = -1, rows = -1, rowSpace = -1, rowMem = -1;
    // Under the library lock.
    void close() {
        H5E_BEGIN_TRY {
            if (rowMem >= 0) H5Sclose(rowMem);
            if (rowSpace >= 0) H5Sclose(rowSpace);
            if (rows >= 0) H5Dclose(rows);
            if (raw >= 0) H5Dclose(raw);
            if (file >= 0) H5Fclose(file);
        }
        H5E_END_TRY;
        file = raw = rows = rowSpace = rowMem = -1;
    }
    ~Handles() {
        if (file >= 0 || raw >= 0 || rows >= 0 || rowSpace >= 0 || rowMem >= 0) {
            std::lock_guard<std::mutex> lock(libraryLock());
            close();
        }
    }
};

// The filters of a frame's chunk, in the order they were applied when it
// was written.
enum class Filter { Shuffle, Deflate };

struct Layout {
    std::vector<Filter> filters;
};

// Whether `dset` holds uint16 (little-endian, as this machine) in chunks of
// one frame of rows x cols, with at least `frames` frames, and which of the
// filters this reader knows it went through; false for anything else.
bool frameLayout(hid_t dset, uint64_t frames, hsize_t rows, hsize_t cols, Layout *layout) {
    bool ok = false;
    const hid_t type = H5Dget_type(dset), space = H5Dget_space(dset), dcpl = H5Dget_create_plist(dset);
    if (type >= 0 && space >= 0 && dcpl >= 0) {
        hsize_t dims[3] = {}, chunk[3] = {};
        ok = H5Tequal(type, H5T_STD_U16LE) > 0 && H5Sget_simple_extent_ndims(space) == 3 &&
             H5Sget_simple_extent_dims(space, dims, nullptr) == 3 && dims[0] >= frames && dims[1] == rows && dims[2] == cols &&
             H5Pget_layout(dcpl) == H5D_CHUNKED && H5Pget_chunk(dcpl, 3, chunk) == 3 && chunk[0] == 1 && chunk[1] == rows &&
             chunk[2] == cols;
        const int n = ok ? H5Pget_nfilters(dcpl) : -1;
        if (n < 0 || n > 2) ok = false;
        for (int k = 0; ok && k < n; ++k) {
            unsigned flags = 0, cd[8] = {};
            size_t ncd = 8;
            char name[64];
            const H5Z_filter_t id = H5Pget_filter2(dcpl, static_cast<unsigned>(k), &flags, &ncd, cd, sizeof name, name, nullptr);
            if (id == H5Z_FILTER_SHUFFLE && ncd >= 1 && cd[0] == 2) {
                if (layout) layout->filters.push_back(Filter::Shuffle);
            } else if (id == H5Z_FILTER_DEFLATE) {
                if (layout) layout->filters.push_back(Filter::Deflate);
            } else {
                ok = false;
            }
        }
    }
    if (dcpl >= 0) H5Pclose(dcpl);
    if (space >= 0) H5Sclose(space);
    if (type >= 0) H5Tclose(type);
    return ok;
}

} // namespace

unsigned defaultReadAheadThreads() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1u, 6u);
}

struct ReadAhead::Impl {
    const Recording *recording = nullptr;
    uint64_t frames = 0, first = 0;
    bool loop = false;
    size_t w = 0, h = 0;
    Handles hdf;
    Layout layout;
    size_t chunkLimit = 0;   // a stored chunk larger than this is damage

    // The ring of frames ahead: frame s of the sequence goes into slot s % depth.
    enum class State { Empty, Reading, Ready, Failed };
    struct Slot {
        State state = State::Empty;
        uint64_t seq = 0, index = 0;
        std::vector<uint16_t> words;
    };
    std::vector<Slot> slots;
    std::mutex m;
    std::condition_variable work, done;
    uint64_t claimed = 0, consumed = 0;
    bool stop = false;
    std::vector<std::thread> pool;

    uint64_t indexOf(uint64_t seq) const { return loop ? (first + seq) % frames : first + seq; }
    bool ended(uint64_t seq) const { return !loop && first + seq >= frames; }

    // The stored chunk of frame i and its information rows (into words),
    // under the library lock. False when the chunk is not there.
    bool fetch(uint64_t i, std::vector<unsigned char> &stored, uint32_t &mask, std::vector<uint16_t> &words) {
        std::lock_guard<std::mutex> lock(libraryLock());
        bool ok = false;
        H5E_BEGIN_TRY {
            const hsize_t offset[3] = {i, 0, 0};
            hsize_t bytes = 0;
            if (H5Dget_chunk_storage_size(hdf.raw, offset, &bytes) >= 0 && bytes > 0 && bytes <= chunkLimit) {
                stored.resize(static_cast<size_t>(bytes));
                mask = 0;
                const hsize_t start[3] = {i, 0, 0}, count[3] = {1, 2, w};
                ok = H5Dread_chunk(hdf.raw, H5P_DEFAULT, offset, &mask, stored.data()) >= 0 &&
                     H5Sselect_hyperslab(hdf.rowSpace, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
                     H5Dread(hdf.rows, H5T_NATIVE_USHORT, hdf.rowMem, hdf.rowSpace, H5P_DEFAULT, words.data() + w * h) >= 0;
            }
        }
        H5E_END_TRY;
        return ok;
    }

    // Undoes the chunk's filters, last first, into the frame's image (the
    // last step writes the image itself).
    bool decode(std::vector<unsigned char> &stored, uint32_t mask, std::vector<unsigned char> &scratch, libdeflate_decompressor *d,
                uint16_t *image) const {
        const size_t bytes = w * h * 2;
        std::vector<size_t> steps;
        for (size_t k = layout.filters.size(); k-- > 0;)
            if (!(mask & (1u << k))) steps.push_back(k);   // a set bit: skipped for this chunk when it was written
        const unsigned char *in = stored.data();
        size_t inBytes = stored.size();
        for (size_t n = 0; n < steps.size(); ++n) {
            const bool last = n + 1 == steps.size();
            unsigned char *out = last ? reinterpret_cast<unsigned char *>(image) : nullptr;
            if (!last) {
                std::vector<unsigned char> &buf = in == scratch.data() ? stored : scratch;
                buf.resize(bytes);
                out = buf.data();
            }
            if (layout.filters[steps[n]] == Filter::Deflate) {
                size_t got = 0;
                if (libdeflate_zlib_decompress(d, in, inBytes, out, bytes, &got) != LIBDEFLATE_SUCCESS || got != bytes) return false;
            } else {
                if (inBytes != bytes) return false;
                unshuffle(in, out, bytes / 2);
            }
            in = out;
            inBytes = bytes;
        }
        if (steps.empty()) {
            if (inBytes != bytes) return false;
            std::memcpy(image, in, bytes);
        }
        return true;   // little-endian words, as this machine's
    }

    // The shuffle filter stores the low bytes of all words, then the high
    // bytes.
    static void unshuffle(const unsigned char *in, unsigned char *out, size_t words) {
        const unsigned char *lo = in, *hi = in + words;
        uint16_t *o = reinterpret_cast<uint16_t *>(out);   // a frame buffer: aligned for words
        for (size_t j = 0; j < words; ++j) o[j] = static_cast<uint16_t>(lo[j] | (hi[j] << 8));
    }

    void run() {
        libdeflate_decompressor *d = libdeflate_alloc_decompressor();
        std::vector<unsigned char> stored, scratch;
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            work.wait(lock, [&] { return stop || (claimed < consumed + slots.size() && !ended(claimed)); });
            if (stop) break;
            const uint64_t seq = claimed++;
            Slot &slot = slots[seq % slots.size()];
            slot.state = State::Reading;
            slot.seq = seq;
            slot.index = indexOf(seq);
            const uint64_t index = slot.index;
            std::vector<uint16_t> words;
            words.swap(slot.words);
            lock.unlock();
            words.resize(w * (h + 2));
            uint32_t mask = 0;
            bool ok = false;
            try {
                ok = d && fetch(index, stored, mask, words) && decode(stored, mask, scratch, d, words.data());
            } catch (const std::exception &) {
                ok = false;   // out of memory: the NetCDF path says so
            }
            lock.lock();
            slot.words.swap(words);
            slot.state = ok ? State::Ready : State::Failed;
            done.notify_all();
        }
        lock.unlock();
        if (d) libdeflate_free_decompressor(d);
    }
};

ReadAhead::ReadAhead(std::unique_ptr<Impl> p) : p_(std::move(p)) {}

std::unique_ptr<ReadAhead> ReadAhead::open(const Recording &r, uint64_t first, bool loop, unsigned threads) {
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    return nullptr;   // chunks are decoded as little-endian words
#endif
    if (FileAccess::inMemory(r) || r.frames() == 0 || first >= r.frames()) return nullptr;
    auto p = std::make_unique<Impl>();
    p->recording = &r;
    p->frames = r.frames();
    p->first = first;
    p->loop = loop;
    p->w = static_cast<size_t>(r.width());
    p->h = static_cast<size_t>(r.height());
    // Deflate never grows a frame by more than a few bytes per 16 KB block.
    p->chunkLimit = p->w * p->h * 2 + p->w * p->h / 64 + 4096;
    {
        std::lock_guard<std::mutex> lock(libraryLock());
        bool ok = false;
        H5E_BEGIN_TRY {
            Handles &hd = p->hdf;
            hd.file = H5Fopen(r.path().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
            // The file opened must be the one the recording was read and
            // checked from, not one put in its place since.
            const hid_t fapl = hd.file >= 0 ? H5Fget_access_plist(hd.file) : -1;
            void *handle = nullptr;
            struct stat st {};
            ok = fapl >= 0 && H5Pget_driver(fapl) == H5FD_SEC2 && H5Fget_vfd_handle(hd.file, fapl, &handle) >= 0 && handle &&
                 ::fstat(*static_cast<int *>(handle), &st) == 0 &&
                 FileAccess::sameFile(r, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
            if (fapl >= 0) H5Pclose(fapl);
            if (ok) {
                hd.raw = H5Dopen2(hd.file, "raw", H5P_DEFAULT);
                hd.rows = H5Dopen2(hd.file, "info_rows", H5P_DEFAULT);
                ok = hd.raw >= 0 && hd.rows >= 0 && frameLayout(hd.raw, p->frames, p->h, p->w, &p->layout);
            }
            if (ok) {
                const hid_t space = H5Dget_space(hd.rows);
                hsize_t dims[3] = {};
                ok = space >= 0 && H5Sget_simple_extent_ndims(space) == 3 && H5Sget_simple_extent_dims(space, dims, nullptr) == 3 &&
                     dims[0] >= p->frames && dims[1] == 2 && dims[2] == p->w;
                hd.rowSpace = space;
                const hsize_t n = 2 * p->w;
                hd.rowMem = H5Screate_simple(1, &n, nullptr);
                ok = ok && hd.rowMem >= 0;
            }
        }
        H5E_END_TRY;
        if (!ok) {
            p->hdf.close();
            return nullptr;
        }
    }
    p->slots.resize(2 * static_cast<size_t>(std::max(1u, threads)) + 2);
    Impl *impl = p.get();
    std::unique_ptr<ReadAhead> ra(new ReadAhead(std::move(p)));
    // A process that cannot start threads reads what it started, or
    // through the NetCDF library when it started none.
    for (unsigned t = 0; t < std::max(1u, threads); ++t) {
        try {
            impl->pool.emplace_back([impl] { impl->run(); });
        } catch (const std::system_error &) {
            if (impl->pool.empty()) return nullptr;
            break;
        }
    }
    return ra;
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(p_->m);
        p_->stop = true;
    }
    p_->work.notify_all();
    for (std::thread &t : p_->pool) t.join();
    std::lock_guard<std::mutex> lock(libraryLock());
    p_->hdf.close();
}

bool ReadAhead::next(uint64_t index, std::vector<uint16_t> &words) {
    Impl &p = *p_;
    std::unique_lock<std::mutex> lock(p.m);
    const uint64_t seq = p.consumed;
    if (p.ended(seq) || p.indexOf(seq) != index) throw std::logic_error("read-ahead out of step with its consumer");
    Impl::Slot &slot = p.slots[seq % p.slots.size()];
    p.done.wait(lock, [&] { return slot.seq == seq && (slot.state == Impl::State::Ready || slot.state == Impl::State::Failed); });
    const bool ok = slot.state == Impl::State::Ready;
    if (ok) words.swap(slot.words);
    slot.state = Impl::State::Empty;
    ++p.consumed;
    lock.unlock();
    p.work.notify_all();
    return ok;
}

unsigned ReadAhead::threads() const noexcept { return static_cast<unsigned>(p_->pool.size()); }

} // namespace qzrad::recording
