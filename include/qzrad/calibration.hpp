// A camera's factory calibration block, checked before it reaches the
// measurement library, and a description of it as the library loads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzrad/export.hpp"

namespace qzrad {

enum class CalibForm { Current, Legacy, Alternative };

// "current", "legacy", "alternative (fixed point)".
QZRAD_HOST_API const char *calibFormName(CalibForm f);

struct QZRAD_HOST_API TemperatureRange {
    int index;          // range index the camera reports in its information rows
    double minC, maxC;  // degC
};

// What the library holds after loading the block (read back from its copy,
// after any conversion of an older form).
struct QZRAD_HOST_API CalibrationInfo {
    CalibForm form = CalibForm::Current;
    size_t bytes = 0;             // size of the block as given
    uint32_t version = 0;         // format version as loaded
    std::string versionText;      // printable: bytes outside ASCII shown as \xNN
    std::string model;            // printable, as versionText
    uint32_t detectorType = 0;
    std::vector<TemperatureRange> ranges;
    bool highTempRange = false;
    bool lensRecords = false;     // per-lens records in use
    std::vector<int> lenses;      // calibrated lenses: 0 (standard) and 1..4 when present
    // How the information rows' temperature codes read in degC: code s
    // (sign and magnitude) stands for s x scale + offset.
    double tempCodeScaleC = 0.0, tempCodeOffsetC = 0.0;
    // Signs of a damaged or implausible block that the library still loads
    // (range minimum at or above maximum, zero response coefficients, a
    // non-printable model text, an unknown version).
    std::vector<std::string> warnings;
};

// A file or a byte block that cannot be a camera's calibration block (all
// zeros, a picture, text, random bytes, a truncated block). what(): "PATH is
// not a calibration block: REASON" (from bytes: "the data is not ...").
class QZRAD_HOST_API NotCalibrationError : public std::invalid_argument {
public:
    NotCalibrationError(const std::string &what, const std::string &reason);
    const std::string &reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

class QZRAD_HOST_API Calibration {
public:
    static constexpr size_t kMaxBytes = 14336;

    // Reads at most kMaxBytes + 1 bytes: a larger file (or a device such as
    // /dev/zero) is refused at once. Throws FileError or NotCalibrationError.
    static Calibration fromFile(const std::string &path);
    // Checks the size bounds, the form, the version word and what the size
    // word claims, then loads the block into a scratch instance to describe
    // it; a block that describes no temperature range is refused as well.
    // Throws NotCalibrationError for a block the checks refuse,
    // qzrad::Error when the library refuses it (a version newer than it
    // reads).
    static Calibration fromBytes(std::vector<uint8_t> bytes);

    const std::vector<uint8_t> &bytes() const noexcept { return bytes_; }
    const CalibrationInfo &info() const noexcept { return info_; }
    // SHA-256 of the block as loaded (the library's own copy), lower-case hex.
    const std::string &sha256() const noexcept { return sha256_; }

private:
    Calibration() = default;
    std::vector<uint8_t> bytes_;
    CalibrationInfo info_;
    std::string sha256_;
};

} // namespace qzrad
