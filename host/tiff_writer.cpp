// 32-bit float TIFF pages of temperature maps and the maps that go with them
// (uncertainty), each page with its provenance.
#include "qzrad/image.hpp"

#include "qzrad/error.hpp"
#include "qzrad/version.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "json_values.hpp"
#include <tiffio.h>

namespace qzrad {

namespace {

// libtiff's messages for one file, collected by the per-file handlers (no
// process-wide handler is touched).
struct Messages {
    // The latest error text only; empty means that no error was reported, which readFloatTiff
    // relies on after its last page.
    std::string last;
};

// user is the Messages given to Options, so it must outlive the TIFF handle. Text beyond 511
// characters is cut by vsnprintf.
int onTiffError(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    auto *m = static_cast<Messages *>(user);
    m->last = module && *module ? std::string(module) + ": " + buf : std::string(buf);
    return 1; // handled: nothing on stderr
}
int onTiffWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// Owns the open options, needed only while a file is being opened, as libtiff copies the handlers
// into the TIFF. Copying is deleted because two owners would free p twice.
struct Options {
    TIFFOpenOptions *p;
    explicit Options(Messages *m) : p(TIFFOpenOptionsAlloc()) {
        if (!p) throw std::bad_alloc();
        TIFFOpenOptionsSetErrorHandlerExtR(p, onTiffError, m);
        TIFFOpenOptionsSetWarningHandlerExtR(p, onTiffWarning, m);
    }
    ~Options() { TIFFOpenOptionsFree(p); }
    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;
};

const char *quantityName(PageQuantity q) {
    switch (q) {
    case PageQuantity::Temperature: return "temperature";
    case PageQuantity::TemperatureDifference: return "temperature difference";
    default: return "plain";
    }
}

} // namespace

// The TIFF is written through the output file's descriptor: libtiff seeks
// back to patch directory offsets, which a temporary regular file allows.
struct FloatTiffWriter::State {
    OutputFile out;
    int width, height;
    TiffOptions options;
    Messages messages;
    int systemError = 0; // errno of the first failed write or seek
    TIFF *tif = nullptr;
    int frames = 0;
    // Set by fail and never cleared: a page may be half written, so writeFrame and commit refuse
    // from then on.
    bool broken = false;

    State(const std::string &path, int w, int h, TiffOptions o) : out(path), width(w), height(h), options(std::move(o)) {}

    // The saved errno comes first because it names the cause, such as a full disk, where libtiff
    // may give only a general message.
    [[noreturn]] void fail(const char *doing) {
        broken = true;
        std::string reason = systemError ? std::strerror(systemError) : messages.last.empty() ? "libtiff failed" : messages.last;
        out.fail(std::string("cannot ") + doing + " TIFF " + out.path() + ": " + reason);
    }

    static tmsize_t read(thandle_t h, void *buf, tmsize_t n) {
        auto *s = static_cast<State *>(h);
        const ssize_t r = ::read(s->out.fd(), buf, static_cast<size_t>(n));
        return r;
    }
    static tmsize_t write(thandle_t h, void *buf, tmsize_t n) {
        auto *s = static_cast<State *>(h);
        const char *p = static_cast<const char *>(buf);
        // write may take only part of the buffer: of 8192 bytes it may accept 4096, after which p
        // and left move on and the loop sends the other 4096. An interrupted call is repeated, and
        // a result of 0 counts as EIO so that the loop cannot spin.
        tmsize_t left = n;
        while (left > 0) {
            const ssize_t r = ::write(s->out.fd(), p, static_cast<size_t>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (!s->systemError) s->systemError = r < 0 ? errno : EIO;
                return -1;
            }
            p += r;
            left -= r;
        }
        return n;
    }
    static toff_t seek(thandle_t h, toff_t off, int whence) {
        auto *s = static_cast<State *>(h);
        const off_t r = ::lseek(s->out.fd(), static_cast<off_t>(off), whence);
        if (r < 0) {
            if (!s->systemError) s->systemError = errno;
            return static_cast<toff_t>(-1);
        }
        return static_cast<toff_t>(r);
    }
    static int close(thandle_t) { return 0; } // the OutputFile closes
    static toff_t size(thandle_t h) {
        struct stat st;
        return fstat(static_cast<State *>(h)->out.fd(), &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
    }
    // Returning 0 tells libtiff that the file cannot be memory-mapped, so it uses the read
    // callback.
    static int map(thandle_t, void **, toff_t *) { return 0; }
    static void unmap(thandle_t, void *, toff_t) {}
};

FloatTiffWriter::FloatTiffWriter(const std::string &path, int width, int height, TiffOptions options) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("TIFF " + path + ": size must be positive");
    s_ = std::make_unique<State>(path, width, height, std::move(options));
    // A pipe cannot take a TIFF: its directory offsets are written last.
    if (lseek(s_->out.fd(), 0, SEEK_CUR) < 0)
        s_->out.fail("cannot write TIFF " + path + ": needs a file that can be sought (" + std::strerror(errno) + ")");
    // messages sits in the State, whose heap address stays fixed, because libtiff keeps pointers
    // to both until TIFFCleanup.
    Options opts(&s_->messages);
    // Mode w8 writes BigTIFF with 64-bit offsets, which a file past 4 GiB needs.
    s_->tif = TIFFClientOpenExt(path.c_str(), s_->options.bigTiff ? "w8" : "w", s_.get(), State::read, State::write, State::seek,
                                State::close, State::size, State::map, State::unmap, opts.p);
    if (!s_->tif) s_->fail("write"); // opening writes the header
}

FloatTiffWriter::~FloatTiffWriter() {
    if (s_ && s_->tif) TIFFCleanup(s_->tif); // frees without writing; the temporary file goes with the OutputFile
}

// Counts writeFrame calls that finished, not pages: three calls with one extra each write six
// pages but give 3.
int FloatTiffWriter::frames() const noexcept { return s_->frames; }

void FloatTiffWriter::writeFrame(const std::vector<float> &temperatureC, const std::vector<TiffPage> &extras) {
    if (temperatureC.size() != static_cast<size_t>(s_->width) * static_cast<size_t>(s_->height))
        throw std::invalid_argument("TIFF " + s_->out.path() + ": map size does not match the page size");
    writeFrame(temperatureC.data(), extras);
}

// Writes one page for the temperature map and then one for each extra, sharing the same "frame"
// number. Each map must hold width times height values, row by row, with temperatures in Celsius;
// this overload has no size to check.
void FloatTiffWriter::writeFrame(const float *temperatureC, const std::vector<TiffPage> &extras) {
    State &s = *s_;
    if (!s.tif) throw FileError("cannot write TIFF " + s.out.path() + ": already committed");
    if (s.broken) throw FileError("cannot write TIFF " + s.out.path() + ": an earlier write failed");
    // Checked before the first page is started, so a bad extra leaves the file as it was and the
    // writer usable.
    for (const TiffPage &p : extras)
        if (p.name.empty() || p.name == "temperature" || !p.values)
            throw std::invalid_argument("TIFF " + s.out.path() + ": an extra page needs its own name and values");
    std::vector<TiffPage> pages{TiffPage{"temperature", PageQuantity::Temperature, temperatureC}};
    pages.insert(pages.end(), extras.begin(), extras.end());

    const std::string software = "qzrad " + (s.options.version.empty() ? std::string(hostVersion()) : s.options.version);
    const char *unit = unitSymbol(s.options.unit);
    const nlohmann::ordered_json prov = json_values::of(s.options.provenance);
    std::vector<float> row(static_cast<size_t>(s.width));
    for (const TiffPage &p : pages) {
        TIFF *tif = s.tif;
        nlohmann::ordered_json d;
        d["frame"] = s.frames;
        d["page"] = p.name;
        d["quantity"] = quantityName(p.quantity);
        // A difference (an uncertainty) has no offset: kelvin, or degF's size.
        d["unit"] = p.quantity == PageQuantity::Plain                   ? ""
                    : p.quantity == PageQuantity::Temperature           ? unit
                    : s.options.unit == Unit::Fahrenheit                ? "degF"
                                                                        : "K";
        d["provenance"] = prov;
        // Invalid UTF-8 in a name or the provenance is replaced, where the default handler would
        // make dump throw in the middle of a frame.
        const std::string description = d.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        // TIFFWriteDirectory starts the next page with no fields set, so each page sets them
        // again, before its first row. The order matters at TIFFDefaultStripSize, which works from
        // the width, sample and bit counts set earlier in the chain; && also stops at the first
        // failure.
        const bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(s.width)) &&
                        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(s.height)) &&
                        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32) &&
                        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) &&
                        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
                        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
                        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0)) &&
                        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
                        TIFFSetField(tif, TIFFTAG_PAGENAME, p.name.c_str()) &&
                        TIFFSetField(tif, TIFFTAG_SOFTWARE, software.c_str()) &&
                        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
        if (!ok) s.fail("write");
        for (int y = 0; y < s.height; ++y) {
            const float *src = p.values + static_cast<size_t>(y) * static_cast<size_t>(s.width);
            for (int x = 0; x < s.width; ++x) {
                const double v = src[x];
                row[static_cast<size_t>(x)] = static_cast<float>(p.quantity == PageQuantity::Temperature ? fromCelsius(v, s.options.unit)
                                                                 : p.quantity == PageQuantity::TemperatureDifference ? differenceFromCelsius(v, s.options.unit)
                                                                                                                       : v);
            }
            // This includes differences when the unit is Celsius: they are labelled K yet copied
            // unchanged, since a difference of 0.5 is the same number in both.
            if (s.options.unit == Unit::Celsius || p.quantity == PageQuantity::Plain)
                std::memcpy(row.data(), src, row.size() * sizeof(float)); // bit-exact, no round trip through double
            if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) != 1) s.fail("write");
        }
        if (TIFFWriteDirectory(tif) != 1) s.fail("write");
    }
    ++s.frames;
}

// Finishes the file; without this call the destructor discards it. The order is flush, free the
// handle, then commit the OutputFile, because the flush still writes through its descriptor.
void FloatTiffWriter::commit() {
    State &s = *s_;
    if (!s.tif) throw FileError("cannot write TIFF " + s.out.path() + ": already committed");
    if (s.broken) throw FileError("cannot write TIFF " + s.out.path() + ": an earlier write failed");
    if (s.frames == 0) throw std::invalid_argument("TIFF " + s.out.path() + ": no frame written");
    // systemError is checked too, in case a callback failed without the libtiff call reporting it.
    if (TIFFFlush(s.tif) != 1 || s.systemError) s.fail("write");
    TIFFCleanup(s.tif); // everything is on the descriptor; frees the handle
    // Null marks the writer as committed: writeFrame and a second commit throw, and the destructor
    // does not free the handle again.
    s.tif = nullptr;
    if (s.systemError) s.fail("write");
    s.out.commit();
}

// Reads the pages into memory in file order with their values as stored. No unit is converted; for
// files from FloatTiffWriter the unit is in the JSON description.
std::vector<FloatPage> readFloatTiff(const std::string &path) {
    Messages messages;
    Options opts(&messages);
    errno = 0;
    TIFF *tif = TIFFOpenExt(path.c_str(), "r", opts.p);
    if (!tif) throw FileError("cannot read TIFF " + path + ": " + (messages.last.empty() ? std::strerror(errno) : messages.last));
    // Declared after messages and so destroyed first: TIFFClose may still report through the
    // handler. It also closes the file when a check below throws.
    struct Closer {
        TIFF *t;
        ~Closer() { TIFFClose(t); }
    } closer{tif};
    std::vector<FloatPage> pages;
    do {
        FloatPage p;
        uint32_t w = 0, h = 0;
        uint16_t spp = 1, bits = 0, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        const std::string where = "TIFF " + path + " page " + std::to_string(pages.size());
        // A page without a SampleFormat tag gets the default, unsigned integer, and is refused
        // here.
        if (spp != 1 || bits != 32 || format != SAMPLEFORMAT_IEEEFP)
            throw FileError("cannot read " + where + ": not a single-channel 32-bit float page");
        if (TIFFIsTiled(tif)) throw FileError("cannot read " + where + ": tiled pages are not supported");
        const char *text = nullptr;
        // libtiff owns text and drops it when the next directory is read, so the strings are
        // copied.
        if (TIFFGetField(tif, TIFFTAG_PAGENAME, &text) && text) p.name = text;
        if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text) p.description = text;
        if (TIFFGetField(tif, TIFFTAG_SOFTWARE, &text) && text) p.software = text;
        p.width = static_cast<int>(w);
        p.height = static_cast<int>(h);
        // Widened before multiplying: 70000 by 70000 is 4.9 billion, which would wrap in 32 bits.
        p.values.resize(static_cast<size_t>(w) * h);
        // TIFFReadScanline fills TIFFScanlineSize bytes, so this must equal the row's room in
        // values (640 floats are 2560 bytes); a longer last row would run past the end of the
        // vector.
        if (static_cast<size_t>(TIFFScanlineSize(tif)) != w * sizeof(float)) throw FileError("cannot read " + where + ": unexpected row size");
        for (uint32_t y = 0; y < h; ++y)
            if (TIFFReadScanline(tif, &p.values[static_cast<size_t>(y) * w], y, 0) != 1)
                throw FileError("cannot read " + where + ": " + messages.last);
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tif) == 1);
    // TIFFReadDirectory also ends the loop on a damaged directory.
    if (!messages.last.empty()) throw FileError("cannot read TIFF " + path + ": " + messages.last);
    // Reached only if no error was reported on the way; one damaged directory makes the call throw
    // and give up the pages already read.
    return pages;
}

} // namespace qzrad
