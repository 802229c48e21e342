// Per-pixel non-uniformity correction of a camera unit: a gain and an offset
// for every pixel, the bad pixels (with the kind of fault each one has) and
// the limits they were found with. It works on the raw grays before the
// measurement library sees them: each image word becomes
// round(gain x raw + offset), held to the 14-bit range, with the gains and
// offsets of the temperature range the frame's information rows name (a
// core's pixels respond around a different level in each range, so each
// range has its own table), and each bad pixel
// takes the mean of its nearest good neighbours. The two information rows
// behind the image are never touched.
//
// Stored as a NetCDF-4 file following the CF conventions, like the
// recordings (docs/correction.md).
#pragma once

#include "qzrad/export.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qzrad {

// Why a pixel is not used. Values as stored in the file's bad_pixel map.
enum class PixelFault : uint8_t {
    Good = 0,
    Dead = 1,        // responsivity outside the limits (little or no response)
    Hot = 2,         // offset far from the field's
    Flickering = 3,  // temporal noise far above the field's
};
// "good", "dead", "hot", "flickering".
QZRAD_HOST_API const char *pixelFaultName(PixelFault f);

// What a pixel must meet to count as good. Responsivities are relative to
// the median pixel's; the offset is the pixel's distance (gray) from the
// field's median at the reference level; the noise limit is a multiple of
// the median pixel's temporal standard deviation.
struct CorrectionLimits {
    double minResponsivity = 0.5;
    double maxResponsivity = 1.5;
    double maxOffsetGray = 400.0;
    double maxNoiseRatio = 4.0;
    bool operator==(const CorrectionLimits &o) const {
        return minResponsivity == o.minResponsivity && maxResponsivity == o.maxResponsivity &&
               maxOffsetGray == o.maxOffsetGray && maxNoiseRatio == o.maxNoiseRatio;
    }
};

// Sums of the image words of frames of a uniform scene (the shutter closed,
// or a uniform target on request), for an offset update.
class QZRAD_HOST_API OffsetAccumulator {
public:
    OffsetAccumulator(int width, int height);
    // One raw frame: width x (height + 2) words; only the image is read.
    void add(const uint16_t *frame, size_t words);
    uint64_t frames() const noexcept { return frames_; }
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    // Mean raw gray of each pixel over the frames added.
    std::vector<double> mean() const;
    void clear();

private:
    int width_, height_;
    uint64_t frames_ = 0;
    std::vector<uint64_t> sum_;
};

class QZRAD_HOST_API Correction {
public:
    // The identity: gain 1, offset 0, no bad pixels.
    Correction(int width, int height);
    // All fields at once. gain and offset hold one width x height table per
    // temperature range (1 to 5 tables, range r from r x width x height);
    // faults one table. Throws std::invalid_argument for sizes that do not
    // match, a gain or offset that is not finite, a gain not above 0 or an
    // unknown fault value.
    Correction(int width, int height, std::vector<float> gain, std::vector<float> offset,
               std::vector<uint8_t> faults, CorrectionLimits limits = {});

    // Reads a correction file. Throws FileError when it cannot be read and
    // std::invalid_argument naming the file when it is not a correction or
    // is damaged (missing or mistyped variables, sizes that disagree, values
    // the constructor refuses).
    static Correction fromFile(const std::string &path);
    static Correction fromBytes(const std::vector<uint8_t> &bytes, const std::string &name = "correction");
    // The NetCDF file's bytes, and the file written whole or not at all
    // (FileError). `source` goes into the file's source attribute (the unit
    // it was measured on).
    std::vector<uint8_t> toBytes(const std::string &source = "") const;
    void writeFile(const std::string &path, const std::string &source = "") const;

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    // Temperature ranges with a table (0 .. ranges() - 1).
    int ranges() const noexcept { return ranges_; }
    const std::vector<float> &gain() const noexcept { return gain_; }
    const std::vector<float> &offset() const noexcept { return offset_; }
    // One PixelFault value per pixel, row-major.
    const std::vector<uint8_t> &faults() const noexcept { return faults_; }
    const CorrectionLimits &limits() const noexcept { return limits_; }
    size_t badPixels() const noexcept { return bad_.size(); }
    size_t count(PixelFault f) const;

    // Corrects the image words of one raw frame (width x (height + 2)
    // words) in place with the table of its range; throws
    // std::invalid_argument for a wrong size or a range without a table.
    void apply(uint16_t *frame, size_t words) const;
    void apply(std::vector<uint16_t> &frame) const { apply(frame.data(), frame.size()); }
    // The corrected value of every image pixel before rounding (bad pixels
    // replaced), for analysis.
    std::vector<double> correctedImage(const std::vector<double> &raw, int range = 0) const;

    // New offsets from the mean raw grays of a uniform scene: afterwards
    // every good pixel gives the same corrected value for it, the mean over
    // the good pixels of what the old offsets gave (so the field's level is
    // kept and only its pattern removed). Only the table of `range` changes.
    // Throws std::invalid_argument for an accumulator of another size or
    // without frames, or a range without a table.
    void refreshOffsets(const OffsetAccumulator &uniform, int range = 0);

    // SHA-256 (lower-case hex) of the content: "qzrad correction 1", the
    // width, height and number of ranges as 32-bit little-endian words, then the gains, the
    // offsets (32-bit little-endian floats) and the fault bytes, row-major.
    // The same for the same correction whatever file it was read from.
    std::string sha256() const;

private:
    void index();
    size_t table(int range) const;   // first index of the range's table
    int width_, height_, ranges_ = 1;
    std::vector<float> gain_, offset_;
    std::vector<uint8_t> faults_;
    CorrectionLimits limits_;
    // Bad pixels and, for each, the good neighbours it is replaced from
    // (offsets into neighbours_, which holds pixel indices).
    std::vector<uint32_t> bad_;
    std::vector<uint32_t> neighbourStart_;
    std::vector<uint32_t> neighbours_;
};

// Whether the camera held the frame: a hold flag (row 0, words 6 and 7) of
// its information rows is set, as while the shutter is closed. `frame` is
// width x (height + 2) words.
QZRAD_HOST_API bool shutterClosed(const uint16_t *frame, int width, int height);
// The temperature range index (row 0, word 13) of a raw frame.
QZRAD_HOST_API int frameRange(const uint16_t *frame, int width, int height);

} // namespace qzrad
