// The first frame of a stream, checked before it is measured: frames of
// another size read with the right byte count but the wrong width and height
// (256 x 192 frames read as 128 x 386) put image pixels or the wrong half of
// a row where the information rows should be. The camera's own rows carry
// indices, flags and internal temperatures in narrow ranges; pixels almost
// never fit all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "qzrad/export.hpp"

namespace qzrad {

class Calibration;
class Camera;

// The information rows of a frame are not a camera's. what(): "the first
// frame's information rows do not look like a camera's (FINDING) with the
// frame read as W x H: are the frame's width and height right?"
class QZRAD_HOST_API FrameGeometryError : public std::invalid_argument {
public:
    FrameGeometryError(const std::string &finding, int width, int height);
    // What is out of place: "range index 7 is not one of the calibration's
    // ranges (0, 1)".
    const std::string &finding() const noexcept { return finding_; }
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }

private:
    std::string finding_;
    int width_, height_;
};

// Checks the two information rows behind the image of a raw frame (width x
// (height + 2) words) for what a camera writes there: the sub-range index
// 0..4, both hold flags 0 or 1, the range index one of the calibration's
// ranges, the internal temperatures (sensor, cavity, zero-set, HEP
// reference) within -50..150 degC and not all at the code origin (every
// temperature word 0). `detectorType` is the camera's (type 178 has its
// own row layout: the cavity temperature and the sub-range word).
// Throws FrameGeometryError, or std::invalid_argument when `words` is not
// a frame of that size.
QZRAD_HOST_API void checkInformationRows(const Calibration &calibration, uint32_t detectorType, const uint16_t *frame,
                                         size_t words, int width, int height);
// The same for a frame about to go into `camera` (its calibration, detector
// type and frame size).
QZRAD_HOST_API void checkInformationRows(const Camera &camera, const uint16_t *frame, size_t words);

} // namespace qzrad
