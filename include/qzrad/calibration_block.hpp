// Writing a camera's calibration block of the current form from its fields:
// the response of each temperature range, the conditions at calibration, the
// drift coefficients and the rest of what the measurement library reads,
// laid out as the library loads it (host/calibration_block.cpp names the
// offsets). The fields are those of the standard lens; the per-lens records
// stay as the starting block has them.
#pragma once

#include "qzrad/calibration.hpp"
#include "qzrad/export.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qzrad {

// The detector response of a range and sub-range: P(T) = R / (exp(B / T) - F) + O,
// T in kelvin.
struct BlockResponse {
    double R = 0.0, B = 0.0, O = 0.0, F = 1.0;
};

// The internal temperatures at calibration (degC).
struct BlockCalibTemps {
    double sensor = 0.0, cavity = 0.0, atmosphere = 0.0, hepReference = 0.0;
};

// How the base gray drifts with the camera's internal temperatures.
struct BlockDrift {
    double selfEmission = 0.0;      // share of the cavity's response change in the offset
    double knee = 0.0;              // knee of the two-slope rise compensation (versions up to 1028)
    double riseLinear = 0.0;        // gray per degC of rise change
    double riseQuadratic = 0.0;     // gray per degC^2 (slope above the knee up to 1028)
    double selfEmissionPerK = 0.0;  // change of selfEmission per degC of cavity drift
    double zeroSet = 0.0;           // gray per degC of cavity change since the zero set
};

class QZRAD_HOST_API CalibrationBlockWriter {
public:
    static constexpr size_t kBytes = 14336;

    // An empty block: version 1029, 14336 bytes, detector type 32, nothing
    // else set.
    CalibrationBlockWriter();
    // Starts from a block of the current form (version 1026..1031), e.g. a
    // unit's nominal block, to change what a fit found. Throws
    // std::invalid_argument for another form or size.
    explicit CalibrationBlockWriter(const std::vector<uint8_t> &base);

    // Every setter throws std::invalid_argument for an index outside 0..4
    // (range r, sub-range s), a value that is not finite, or a text that
    // does not fit.
    void setVersion(uint32_t version);        // 1026..1031
    void setDetectorType(uint32_t type);
    void setModel(const std::string &model);  // printable ASCII, at most 63 characters
    void setRange(int r, double minC, double maxC);
    void setResponse(int r, int s, const BlockResponse &p);
    // The lens record of the standard lens: gain and offset against the
    // standard response, the alternative base temperature (degC, 0 = none)
    // and three reference points (blackbody kelvin, gray).
    void setLens(int r, int s, double gain, double offset, double altBaseC = 0.0);
    void setReferencePoints(int r, int s, const std::array<double, 3> &kelvin, const std::array<double, 3> &gray);
    void setCalibTemps(int r, int s, const BlockCalibTemps &t);
    void setDrift(int r, int s, const BlockDrift &d);
    void setResponseRate(int r, int s, const std::array<double, 4> &c);   // c0..c3
    // Atmosphere record of the standard lens: water-path and CO2 scales and
    // the calibration distance (m); the distance fit of range r.
    void setAtmosphere(int r, double waterPath, double co2, double calibDistanceM);
    void setDistanceFit(int r, double shortCoeff, double longCoeff0, double longCoeff1);
    void setTemperatureCode(double degPerStep, double offsetC);
    void setOpticsTransmittance(double t);
    void setRiseEstimation(const std::array<double, 7> &rec);
    void setVersionInfo(const std::array<uint16_t, 4> &numbers, int year, int month, int day);
    // Lower thresholds, then the two gain temperatures; number of levels.
    void setGainSwitch(const std::array<double, 4> &temps, double levels);

    BlockResponse response(int r, int s) const;
    double lensGain(int r, int s) const;
    double lensOffset(int r, int s) const;
    BlockCalibTemps calibTemps(int r, int s) const;
    BlockDrift drift(int r, int s) const;
    std::array<double, 4> responseRate(int r, int s) const;
    std::string model() const;
    uint32_t version() const;

    const std::vector<uint8_t> &bytes() const noexcept { return bytes_; }

    // The block as the library loads it. Before that, every range the
    // block declares is checked for a response the camera can measure with:
    // finite and rising over the range in every sub-range, grays inside
    // 0..16383 at both ends and at the calibration cavity temperature.
    // Throws std::invalid_argument naming the range and sub-range, or when
    // the library or its description (CalibrationInfo::warnings) finds fault
    // with the block.
    Calibration build() const;

private:
    std::vector<uint8_t> bytes_;
};

} // namespace qzrad
