// Temperature maps as a numpy .npy file: one float32 array of shape
// (frames, height, width), little-endian, that numpy.load reads as it is
// (memory-mapped with mmap_mode="r" when the file is large).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "qzrad/export.hpp"
#include "qzrad/output_file.hpp"

namespace qzrad {

// The frame count is stated up front (it is in the file's header). Maps go
// out with plain writes through the output file's buffer, no page faults
// and no per-frame sync; commit() syncs once and renames the temporary file
// over the target (see OutputFile), so the target is never half-written.
class QZRAD_HOST_API NpyWriter {
public:
    // Throws std::invalid_argument for a map size below 1 x 1 (no frames is
    // an empty array), FileError when the file cannot be created.
    NpyWriter(const std::string &path, size_t frames, int width, int height);

    // One map of width x height floats (degC). Throws std::logic_error past
    // the stated frame count or after commit(), FileError when the write fails.
    void writeFrame(const float *map);
    void writeFrame(const std::vector<float> &map);
    // Throws std::logic_error when fewer frames than stated were written
    // (the target is then untouched), FileError when the file cannot be
    // completed.
    void commit();

    size_t frames() const noexcept { return written_; }
    size_t expected() const noexcept { return frames_; }
    const std::string &path() const noexcept { return out_.path(); }

    // The 64-byte-aligned version 1.0 header of such a file.
    static std::string header(size_t frames, int width, int height);

private:
    OutputFile out_;
    size_t frames_, written_ = 0;
    int width_, height_;
    bool done_ = false;
    std::vector<unsigned char> swapped_;   // big-endian hosts only
};

} // namespace qzrad
