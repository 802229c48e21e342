// Sources of raw frames: a file of frames (replayed once or in a loop), a
// stream such as standard input that a capture program pipes into, and a
// pacing wrapper that delivers any source at a frame rate in real time.
// Each raw frame is width x (height + 2) little-endian 16-bit words: the
// image row by row, then the camera's two information rows.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzrad/export.hpp"

namespace qzrad {

class QZRAD_HOST_API FrameSource {
public:
    virtual ~FrameSource() = default;
    // Fills `frame` (resized to the frame's words) with the next frame;
    // false at the end of the source. Throws FileError for a read failure
    // and std::runtime_error for a stream that ends inside a frame.
    virtual bool next(std::vector<uint16_t> &frame) = 0;
    // Frames in the source when known (a file), else std::nullopt.
    virtual std::optional<uint64_t> size() const { return std::nullopt; }
    // Frame rate the source states, 0 when it states none.
    virtual double frameRate() const { return 0.0; }
    // "frames.raw", "standard input", "simulated core".
    virtual std::string name() const = 0;
};

// Frames of a raw file. The file must hold a whole number of frames (checked
// when it is opened: std::invalid_argument naming the sizes). With `loop`
// the file starts again after its last frame.
class QZRAD_HOST_API RawFileSource : public FrameSource {
public:
    RawFileSource(const std::string &path, int width, int height, bool loop = false, double frameRate = 0.0);
    ~RawFileSource() override;
    bool next(std::vector<uint16_t> &frame) override;
    std::optional<uint64_t> size() const override { return count_; }
    double frameRate() const override { return rate_; }
    std::string name() const override { return path_; }

private:
    std::string path_;
    size_t words_;
    uint64_t count_, index_ = 0;
    bool loop_;
    double rate_;
    std::FILE *file_ = nullptr;
};

// Frames from a stream (standard input by default) until it ends. A stream
// that ends inside a frame is an error naming the frame and the bytes read.
class QZRAD_HOST_API StreamSource : public FrameSource {
public:
    StreamSource(int width, int height, std::FILE *stream = stdin, std::string name = "standard input", double frameRate = 0.0);
    bool next(std::vector<uint16_t> &frame) override;
    double frameRate() const override { return rate_; }
    std::string name() const override { return name_; }

private:
    size_t words_;
    std::FILE *stream_;
    std::string name_;
    double rate_;
    uint64_t index_ = 0;
};

// Delivers another source's frames no faster than `frameRate` per second,
// on a steady clock (a late frame is delivered at once and the schedule
// restarts from it, so a stall does not cause a burst).
class QZRAD_HOST_API PacedSource : public FrameSource {
public:
    PacedSource(std::unique_ptr<FrameSource> inner, double frameRate);
    bool next(std::vector<uint16_t> &frame) override;
    std::optional<uint64_t> size() const override { return inner_->size(); }
    double frameRate() const override { return rate_; }
    std::string name() const override { return inner_->name(); }

private:
    std::unique_ptr<FrameSource> inner_;
    double rate_;
    std::chrono::steady_clock::time_point due_{};
    bool started_ = false;
};

} // namespace qzrad
