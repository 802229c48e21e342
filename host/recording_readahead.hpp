// Frames of a recording file read ahead of the consumer: one thread at a
// time takes a frame's stored chunk from the file through the HDF5 library
// (under the library lock), and a small pool inflates and un-shuffles the
// chunks beside the consumer, a bounded number of frames ahead, delivered in
// order. Frames come out word for word as the NetCDF library returns them;
// a layout this reader does not know is left to the NetCDF path.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qzrad {

class Recording;

namespace recording {

class ReadAhead {
public:
    // The frames first, first + 1, ... (from 0 again after the last when
    // looping) of `r`, with `threads` inflating threads; nullptr when the
    // recording is held in memory or its file has a layout this reader does
    // not know (the frames are then read through the NetCDF library).
    static std::unique_ptr<ReadAhead> open(const Recording &r, uint64_t first, bool loop, unsigned threads);
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // The next frame of the sequence (its index is `index`) into `words`
    // (swapped, so that no frame is copied). False when this reader could not
    // decode that frame (a chunk missing or damaged): the caller reads it
    // through the NetCDF library, which says what is wrong.
    bool next(uint64_t index, std::vector<uint16_t> &words);
    unsigned threads() const noexcept;

private:
    struct Impl;
    explicit ReadAhead(std::unique_ptr<Impl> p);
    std::unique_ptr<Impl> p_;
};

// Inflating threads when none are asked for: up to 6, leaving a core to the
// consumer.
unsigned defaultReadAheadThreads();

} // namespace recording
} // namespace qzrad
