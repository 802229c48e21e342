/*
 * Delivers raw 16-bit frames one at a time through next(), which fills the caller's vector and
 * returns false at a regular end. One source reads a file that must hold a whole number of frames
 * and can loop; another reads a stream whose length is not known beforehand. Both check and store
 * a frame rate but do not wait for it. The third wraps another source and holds back each call
 * until its frame is due.
 */
#include "qzrad/frame_source.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "qzrad/error.hpp"

// The sources read file bytes straight into uint16_t storage without swapping, so the host must
// have the byte order of the data.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "raw frames are little-endian 16-bit words");

namespace qzrad {

namespace {

// Gives the 16-bit words of one frame, counting two rows more than the image height: 640 x 480
// gives 640 * 482 = 308480 words, or 616960 bytes.
size_t frameWords(int width, int height) {
    if (width < 32 || height < 32 || width > 65535 || height > 65535)
        throw std::invalid_argument("frame size " + std::to_string(width) + "x" + std::to_string(height) +
                                    " is outside 32..65535 pixels each way");
    return static_cast<size_t>(width) * (static_cast<size_t>(height) + 2);
}

void checkRate(double rate) {
    // The negated range test also rejects NaN, for which both comparisons are false. Zero passes
    // here, but PacedSource refuses it because it divides by the rate.
    if (!(rate >= 0.0 && rate <= 10000.0)) throw std::invalid_argument("frame rate must be 0..10000 per second");
}

} // namespace

RawFileSource::RawFileSource(const std::string &path, int width, int height, bool loop, double frameRate)
    : path_(path), words_(frameWords(width, height)), loop_(loop), rate_(frameRate) {
    checkRate(frameRate);
    std::error_code ec;
    // On Linux fopen can open a folder for reading and only the read fails, so folders are refused
    // first with a clear message.
    if (std::filesystem::is_directory(path, ec)) throw FileError("cannot read " + path + ": it is a folder, not a file");
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw FileError("cannot open " + path + ": " + std::strerror(errno));
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec) {
        // The destructor does not run when a constructor throws, so the file is closed by hand
        // before each throw that follows the open.
        std::fclose(file_);
        throw FileError("cannot read the size of " + path + ": " + ec.message());
    }
    const size_t frameBytes = words_ * 2;
    if (bytes == 0 || bytes % frameBytes != 0) {
        std::fclose(file_);
        throw std::invalid_argument("frames file " + path + " has " + std::to_string(bytes) + " bytes, not a whole number of " +
                                    std::to_string(width) + " x (" + std::to_string(height) + " + 2) x 2 = " +
                                    std::to_string(frameBytes) + "-byte frames (check the frame size)");
    }
    count_ = bytes / frameBytes;
}

RawFileSource::~RawFileSource() {
    if (file_) std::fclose(file_);
}

bool RawFileSource::next(std::vector<uint16_t> &frame) {
    // index_ is the number of the next frame. The constructor refuses an empty file, so after a
    // rewind there is at least one frame to read.
    if (index_ == count_) {
        if (!loop_) return false;
        if (std::fseek(file_, 0, SEEK_SET) != 0) throw FileError("cannot rewind " + path_ + ": " + std::strerror(errno));
        index_ = 0;
    }
    frame.resize(words_);
    if (std::fread(frame.data(), 2, words_, file_) != words_)
        throw FileError("cannot read frame " + std::to_string(index_) + " of " + path_ +
                        (std::ferror(file_) ? std::string(": ") + std::strerror(errno) : std::string(": the file got shorter")));
    ++index_;
    return true;
}

StreamSource::StreamSource(int width, int height, std::FILE *stream, std::string name, double frameRate)
    : words_(frameWords(width, height)), stream_(stream), name_(std::move(name)), rate_(frameRate) {
    checkRate(frameRate);
    if (stream_ == nullptr) throw std::invalid_argument("no stream given");
}

bool StreamSource::next(std::vector<uint16_t> &frame) {
    frame.resize(words_);
    unsigned char *at = reinterpret_cast<unsigned char *>(frame.data());
    const size_t want = words_ * 2;
    size_t got = 0;
    // A pipe can deliver a frame in pieces, so reading goes on until the frame is full or fread
    // returns nothing.
    while (got < want) {
        const size_t n = std::fread(at + got, 1, want - got, stream_);
        if (n == 0) break;
        got += n;
    }
    if (got == want) {
        ++index_;
        return true;
    }
    // A read error is tested before the end of the stream, so it is not taken for a regular end.
    // Ending with no bytes of a new frame is regular; ending part-way through one throws.
    if (std::ferror(stream_)) throw FileError("cannot read frame " + std::to_string(index_) + " from " + name_ + ": " + std::strerror(errno));
    if (got == 0) return false;
    throw std::runtime_error(name_ + " ended inside frame " + std::to_string(index_) + " (" + std::to_string(got) + " of " +
                             std::to_string(want) + " bytes; check the frame size)");
}

PacedSource::PacedSource(std::unique_ptr<FrameSource> inner, double frameRate) : inner_(std::move(inner)), rate_(frameRate) {
    if (!inner_) throw std::invalid_argument("no source given");
    if (!(frameRate > 0.0 && frameRate <= 10000.0)) throw std::invalid_argument("frame rate must be above 0 and at most 10000 per second");
}

bool PacedSource::next(std::vector<uint16_t> &frame) {
    using namespace std::chrono;
    const auto period = duration_cast<steady_clock::duration>(duration<double>(1.0 / rate_));
    const auto now = steady_clock::now();
    // The first frame is due at once. At 50 frames per second the period is 20 ms: a call 15 ms
    // late keeps the schedule, so the next frame is due 5 ms later, while a call 25 ms late
    // restarts the schedule from now.
    if (!started_) {
        due_ = now;
        started_ = true;
    } else if (due_ > now) {
        std::this_thread::sleep_until(due_);
    } else if (now - due_ > period) {
        due_ = now;  // late: no burst to catch up
    }
    due_ += period;
    return inner_->next(frame);
}

} // namespace qzrad
