#include "qzrad/frame_check.hpp"

#include <cmath>
#include <cstdio>

#include "qzrad/calibration.hpp"
#include "qzrad/camera.hpp"

namespace qzrad {

namespace {

// The internal temperatures of a working camera core (its sensor, cavity,
// optics and housing) stay well inside this span; pixels read as codes
// mostly do not.
constexpr double kLowestInternalC = -50.0, kHighestInternalC = 150.0;

// Row-0 words of the standard layout.
constexpr int kSensor = 0, kCavity = 1, kSubRange = 5, kHold1 = 6, kHold2 = 7, kRange = 13, kZeroSet = 20,
              kHepRef = 27;
// Detector type 178 writes its cavity code in word 0 and its sub-range in
// word 2 (0: automatic, with range 1; else that sub-range of range 0).
constexpr uint32_t kOwnLayout = 178;
constexpr int kOwnCavity = 0, kOwnSubRange = 2;

// Detector type 48 of this model repeats the sensor code in place of the
// cavity word (whatever the word holds is not read).
constexpr uint32_t kSensorAsCavity = 48;
constexpr const char *kSensorAsCavityModel = "RV-9KM5407LP-28";

int low14(uint16_t w) { return w & 0x3FFF; }

// Bit 13 a sign, the low 13 bits a magnitude, as the camera writes them.
double decode(uint16_t w, const CalibrationInfo &info) {
    const int t = low14(w);
    const int s = t < 8192 ? t : 8192 - t;
    return s * info.tempCodeScaleC + info.tempCodeOffsetC;
}

std::string degC(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f degC", v);
    return b;
}

std::string rangeList(const CalibrationInfo &info) {
    std::string out;
    for (const TemperatureRange &r : info.ranges) out += (out.empty() ? "" : ", ") + std::to_string(r.index);
    return out;
}

bool hasRange(const CalibrationInfo &info, int index) {
    for (const TemperatureRange &r : info.ranges)
        if (r.index == index) return true;
    return false;
}

struct Code {
    const char *name;
    int word;
};

} // namespace

FrameGeometryError::FrameGeometryError(const std::string &finding, int width, int height)
    : std::invalid_argument("the first frame's information rows do not look like a camera's (" + finding + ") with the frame read as " +
                            std::to_string(width) + " x " + std::to_string(height) + ": are the frame's width and height right?"),
      finding_(finding), width_(width), height_(height) {}

void checkInformationRows(const Calibration &calibration, uint32_t detectorType, const uint16_t *frame, size_t words, int width,
                          int height) {
    if (frame == nullptr) throw std::invalid_argument("no frame given");
    if (width <= 0 || height <= 0 || words != static_cast<size_t>(width) * (static_cast<size_t>(height) + 2))
        throw std::invalid_argument("a " + std::to_string(width) + "x" + std::to_string(height) + " frame has width x (height + 2) words, not " +
                                    std::to_string(words));
    const CalibrationInfo &info = calibration.info();
    const uint16_t *row0 = frame + static_cast<size_t>(width) * static_cast<size_t>(height);
    const auto fail = [&](const std::string &finding) { throw FrameGeometryError(finding, width, height); };
    // The telemetry words of row 0 run to word 27, into row 1 for frames
    // narrower than that; frames narrower than 14 pixels cannot hold them.
    if (width < 14) return;

    auto checkIndex = [&](const char *name, int word, int highest) {
        const int v = low14(row0[word]);
        if (v > highest) fail(std::string(name) + " reads " + std::to_string(v) + ", not 0.." + std::to_string(highest));
    };
    auto checkRange = [&](int index) {
        if (!info.ranges.empty() && !hasRange(info, index))
            fail("range index " + std::to_string(index) + " is not one of the calibration's ranges (" + rangeList(info) + ")");
    };
    auto checkCodes = [&](std::initializer_list<Code> codes) {
        bool allZero = true;
        for (const Code &c : codes) {
            const double t = decode(row0[c.word], info);
            if (!(t >= kLowestInternalC && t <= kHighestInternalC))
                fail(std::string("the ") + c.name + " temperature reads " + degC(t) + ", outside " + degC(kLowestInternalC) + " .. " +
                     degC(kHighestInternalC));
            allZero = allZero && low14(row0[c.word]) == 0;
        }
        // A core reports several temperatures that never all sit exactly at
        // the code origin; a row of zeros does.
        if (allZero && codes.size() > 1) fail("every internal temperature code is 0");
    };

    if (detectorType == kOwnLayout) {
        checkIndex("sub-range word", kOwnSubRange, 4);
        checkRange(low14(row0[kOwnSubRange]) == 0 ? 1 : 0);
        checkCodes({{"cavity", kOwnCavity}});
        return;
    }
    checkIndex("sub-range index", kSubRange, 4);
    checkIndex("hold flag 1", kHold1, 1);
    checkIndex("hold flag 2", kHold2, 1);
    checkIndex("range index", kRange, 4);
    checkRange(low14(row0[kRange]));
    // The auxiliary word is left alone: no measurement reads it, and a core
    // may put something other than a temperature there. One model repeats
    // its sensor temperature in place of the cavity word.
    if (detectorType == kSensorAsCavity && info.model == kSensorAsCavityModel)
        checkCodes({{"sensor", kSensor}, {"zero-set", kZeroSet}, {"HEP reference", kHepRef}});
    else
        checkCodes({{"sensor", kSensor}, {"cavity", kCavity}, {"zero-set", kZeroSet}, {"HEP reference", kHepRef}});
}

void checkInformationRows(const Camera &camera, const uint16_t *frame, size_t words) {
    checkInformationRows(camera.calibration(), static_cast<uint32_t>(camera.param(15)), frame, words, camera.width(), camera.height());
}

} // namespace qzrad
