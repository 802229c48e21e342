/*
 * Computes the gray a camera model gives for a temperature and lays the same model out as the
 * bytes a host reads: the calibration block and the two information rows. A gray comes from
 * chaining transmittance, blackbodyEquivalent and detectorGray, with temperatures in kelvin along
 * that path. The functions share no state beyond the CameraModel passed in, so grays, block and
 * rows agree as long as they are given the same model. encodeInfoRows and decodeInfoRows mirror
 * one another, so moving a word in one needs the same move in the other.
 */
#include "qzsim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qzsim {

namespace {

// Byte positions of the calibration block, current form. Written out here
// from the block's published layout, independently of the library.
namespace off {
constexpr size_t version = 0, calibSize = 4, detectorType = 8, model = 16;
constexpr size_t rangeMinTemp = 80, rangeMaxTemp = 100;
constexpr size_t calibSensorTemp = 120, calibCavTemp = 620, calibAtmTemp = 1120;
constexpr size_t planckStd = 1620;     // 68 bytes per j
constexpr size_t lensRangeRec = 3320;  // 36 bytes per k
constexpr size_t pHEPCoeff = 7820;     // 32 bytes per j
constexpr size_t atmRec = 8620;        // 32 bytes per m
constexpr size_t rspnsCoeff = 9420;    // 32 bytes per j
constexpr size_t tempCodeScale = 10220, tempCodeOffset = 10224, calibOptTrnsmit = 10228;
constexpr size_t riseEstRec = 10392;
constexpr size_t calibHepRefTemp = 10420;
constexpr size_t calibVerInfo = 10920, calibVerYear = 10928, calibVerMonth = 10930, calibVerDay = 10931;
constexpr size_t distRec = 13952;      // 16 bytes per range
constexpr size_t gainSwitchTemp = 14032, gainTemp = 14040, gainLevelNum = 14072;
} // namespace off

// Writes the low byte first by shifting, so the bytes come out the same whatever the host's byte
// order. The vector must already reach past at + 3; nothing is grown or checked here.
void putU32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void putF32(std::vector<uint8_t> &b, size_t at, double v) {
    // The model's doubles lose their extra precision here. The bit pattern is then copied with
    // memcpy, since reading a float through an integer pointer would break the aliasing rules.
    const float f = static_cast<float>(v);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    putU32(b, at, u);
}

double pow4(double t) { return (t * t) * (t * t); }

} // namespace

// Example with the default model, range 0 at 300 K: exp(1430 / 300) is about 117.5, the response
// about 3140, and the lens makes it about 3113 gray.
double detectorGray(const CameraModel &cam, int range, double bbKelvin) {
    const Planck &p = cam.planck[range];
    const double response = p.R / (std::exp(p.B / bbKelvin) - p.F) + p.O;
    return cam.lensGain * response + cam.lensOffset;
}

double transmittance(const CameraModel &cam, int range, double distanceM) {
    const double *fit = cam.distFit[range];
    // At the calibration distance both branches give exactly 1, so the curve has no jump there.
    // With the default range 0 fit, 2 m gives d = 0.001 and 0.999965, while 0.5 m gives d =
    // -0.0005 and 1.00001, slightly above 1.
    const double d = (distanceM - cam.calibDistance) * 0.001; // km beyond the calibration distance
    if (d > 0) return fit[2] * d * d + fit[1] * d + 1.0;
    return fit[0] * d + 1.0;
}

double blackbodyEquivalent(double objKelvin, double e, double reflKelvin, double airKelvin, double tau) {
    // The three weights add up to 1, so object, surroundings and air at one temperature give that
    // temperature back. With e = 1 the reflected term vanishes.
    const double arriving = e * tau * pow4(objKelvin) + (tau - e * tau) * pow4(reflKelvin) + (1.0 - tau) * pow4(airKelvin);
    const double bb4 = (arriving - 0.029999971 * pow4(airKelvin)) / 0.97;
    // Two square roots undo pow4.
    return std::sqrt(std::sqrt(bb4));
}

uint16_t temperatureCode(const CameraModel &cam, double celsius) {
    // With the default scale and offset, 31 degC is 71 / 0.015625 = 4544 steps and -41 degC is -64
    // steps, coded as 8192 + 64 = 8256.
    const long steps = std::lround((celsius - cam.tempCodeOffset) / cam.tempCodeScale);
    // Limiting the magnitude before the sign bit is added keeps a large value from spilling into
    // bit 13 or beyond; out-of-range temperatures stick at the end of the scale.
    const long mag = std::min(std::labs(steps), 8191L);
    return static_cast<uint16_t>(steps < 0 ? 8192 + mag : mag);
}

double codeTemperature(const CameraModel &cam, uint16_t code) {
    // Bits 14 and 15 are dropped before decoding. Code 8256 then gives 8192 - 8256 = -64 steps,
    // and 8192, a zero with the sign bit set, gives the offset just as code 0 does.
    const int t = code & 0x3FFF;
    const int s = t < 8192 ? t : 8192 - t;
    return s * cam.tempCodeScale + cam.tempCodeOffset;
}

std::vector<uint8_t> buildCalibration(const CameraModel &cam) {
    // Starting from zeros matters: fields and records not written below, such as those of other
    // lenses, read as 0.
    std::vector<uint8_t> b(kCalibSize, 0);
    putU32(b, off::version, cam.version);
    putU32(b, off::calibSize, kCalibSize);
    putU32(b, off::detectorType, cam.detectorType);
    // Copying at most 63 bytes leaves a terminating zero before the range limits at byte 80.
    std::memcpy(&b[off::model], cam.model.c_str(), std::min<size_t>(cam.model.size(), 63));
    for (int r = 0; r < 2; ++r) {
        putF32(b, off::rangeMinTemp + 4 * r, cam.rangeMin[r]);
        putF32(b, off::rangeMaxTemp + 4 * r, cam.rangeMax[r]);
        for (int s = 0; s < 5; ++s) {
            // Five sub-ranges per range: range 1, sub-range 2 is j = 7. The sub-ranges of a range
            // get identical numbers.
            const int j = 5 * r + s; // standard lens: k = j, m = r
            const int k = j;
            putF32(b, off::calibSensorTemp + 4 * k, cam.calibSensorTemp);
            putF32(b, off::calibCavTemp + 4 * k, cam.calibCavTemp);
            putF32(b, off::calibAtmTemp + 4 * k, cam.calibAtmTemp);
            putF32(b, off::calibHepRefTemp + 4 * k, cam.calibHepRefTemp);
            const Planck &p = cam.planck[r];
            const double planck[4] = {p.R, p.B, p.O, p.F};
            for (int i = 0; i < 4; ++i) putF32(b, off::planckStd + 68 * j + 4 * i, planck[i]);
            // Lens record: offset, gain, no alternative base temperature,
            // then three blackbody temperatures and their standard grays.
            const size_t lr = off::lensRangeRec + 36 * k;
            putF32(b, lr + 0, cam.lensOffset);
            putF32(b, lr + 4, cam.lensGain);
            const double bb[3] = {293.15, 323.15, r == 0 ? 373.15 : 573.15};
            for (int i = 0; i < 3; ++i) {
                putF32(b, lr + 12 + 4 * i, bb[i]);
                // These grays are the bare response, without lensGain and lensOffset; detectorGray
                // applies those on top, and the block carries them separately in the same record.
                putF32(b, lr + 24 + 4 * i, p.R / (std::exp(p.B / bb[i]) - p.F) + p.O);
            }
            // Drift, rise and zero-set coefficients of the detector, and
            // its responsivity change with the cavity: the camera's own
            // numbers (they all give zero at the calibration conditions).
            const double hep[8] = {cam.selfEmission, cam.hepKnee, cam.hepLinear, cam.hepQuadratic,
                                   cam.selfEmissionPerK, 0.0, cam.zeroSetCoeff, 0.0};
            for (int i = 0; i < 8; ++i) putF32(b, off::pHEPCoeff + 32 * j + 4 * i, hep[i]);
            const double rate[4] = {cam.respRate[0], cam.respRate[1], 0.0, 0.0};
            for (int i = 0; i < 4; ++i) putF32(b, off::rspnsCoeff + 32 * j + 4 * i, rate[i]);
        }
        // Atmosphere record of the standard lens: path scales 1, calibration
        // distance, no size-of-source calibration.
        const size_t ar = off::atmRec + 32 * r;
        putF32(b, ar + 0, 1.0);
        putF32(b, ar + 4, 1.0);
        putF32(b, ar + 8, cam.calibDistance);
        // Three of the record's four floats are written; the fourth stays 0.
        for (int i = 0; i < 3; ++i) putF32(b, off::distRec + 16 * r + 4 * i, cam.distFit[r][i]);
    }
    putF32(b, off::tempCodeScale, cam.tempCodeScale);
    putF32(b, off::tempCodeOffset, cam.tempCodeOffset);
    putF32(b, off::calibOptTrnsmit, cam.opticsTransmit);
    for (int i = 0; i < 7; ++i) putF32(b, off::riseEstRec + 4 * i, cam.riseEst[i]);
    const uint16_t ver[4] = {1, 2, 0, 7};
    for (int i = 0; i < 4; ++i) putU16(b, off::calibVerInfo + 2 * i, ver[i]);
    putU16(b, off::calibVerYear, 26);
    b[off::calibVerMonth] = 11;
    b[off::calibVerDay] = 5;
    // Gain switching: to the hot range above 140 degC, back below 120.
    putF32(b, off::gainSwitchTemp, 120.0);
    putF32(b, off::gainSwitchTemp + 4, 140.0);
    putF32(b, off::gainTemp, 550.0);
    putF32(b, off::gainTemp + 4, 580.0);
    putF32(b, off::gainLevelNum, 2.0);
    return b;
}

// The width must be at least 28, so that word 27 lies in row 0 and integer 13 still fits in row 1.
void encodeInfoRows(const CameraModel &cam, const Telemetry &tm, int width, uint16_t *rows) {
    // Clears both rows first, so words without a meaning here are 0 and not leftovers of the
    // buffer.
    std::fill(rows, rows + 2 * static_cast<size_t>(width), uint16_t{0});
    uint16_t *r0 = rows;
    r0[0] = temperatureCode(cam, tm.sensorTemp);
    r0[1] = temperatureCode(cam, tm.cavTemp);
    r0[2] = temperatureCode(cam, tm.auxTemp);
    // Indices and flags are stored as plain integers, not as temperature codes.
    r0[5] = static_cast<uint16_t>(tm.subRangeIndex);
    r0[6] = static_cast<uint16_t>(tm.holdFlag1);
    r0[7] = static_cast<uint16_t>(tm.holdFlag2);
    r0[13] = static_cast<uint16_t>(tm.rangeIndex);
    r0[20] = temperatureCode(cam, tm.zeroSetTemp);
    r0[27] = temperatureCode(cam, tm.hepRefTemp);
    // Row 1 holds 32-bit little-endian integers from 4 x floor(width / 2)
    // bytes behind row 0 (directly behind it for even widths).
    uint8_t *r1 = reinterpret_cast<uint8_t *>(rows) + 4 * static_cast<size_t>(width / 2);
    // Works on bytes because r1 can start inside row 0: for width 257 it is byte 512, while row 0
    // ends at 514.
    auto put = [r1](int dword, int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) r1[4 * dword + i] = static_cast<uint8_t>(u >> (8 * i));
    };
    // Fractions travel as rounded thousandths, so 23.0 degC is stored as 23000.
    put(4, static_cast<int32_t>(std::lround(tm.airTemp * 1000.0)));
    put(5, static_cast<int32_t>(std::lround(tm.humidity * 1000.0)));
    put(12, static_cast<int32_t>(std::lround(tm.lensTransmit * 1000.0)));
    put(13, tm.lensDiffGray);
}

Telemetry decodeInfoRows(const CameraModel &cam, const uint16_t *rows, int width) {
    Telemetry tm;
    const uint16_t *r0 = rows;
    tm.sensorTemp = codeTemperature(cam, r0[0]);
    tm.cavTemp = codeTemperature(cam, r0[1]);
    tm.auxTemp = codeTemperature(cam, r0[2]);
    // Plain integers get the same 14-bit mask as the temperature codes.
    tm.subRangeIndex = r0[5] & 0x3FFF;
    tm.holdFlag1 = r0[6] & 0x3FFF;
    tm.holdFlag2 = r0[7] & 0x3FFF;
    tm.rangeIndex = r0[13] & 0x3FFF;
    tm.zeroSetTemp = codeTemperature(cam, r0[20]);
    tm.hepRefTemp = codeTemperature(cam, r0[27]);
    const uint8_t *r1 = reinterpret_cast<const uint8_t *>(rows) + 4 * static_cast<size_t>(width / 2);
    // Assembles the value unsigned, so shifting into the top bit is well defined, and converts at
    // the end, which brings negative values such as a negative lensDiffGray back.
    auto get = [r1](int dword) {
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(r1[4 * dword + i]) << (8 * i);
        return static_cast<int32_t>(u);
    };
    tm.airTemp = get(4) * 0.001;
    tm.humidity = get(5) * 0.001;
    tm.lensTransmit = get(12) * 0.001;
    tm.lensDiffGray = get(13);
    return tm;
}

} // namespace qzsim
