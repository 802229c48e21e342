// The current-form calibration block written field by field. The offsets
// are those the measurement library reads the block at.
#include "qzrad/calibration_block.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qzrad {

namespace {

namespace off {
// The model text fills the 64 bytes from 16 to 79, so it ends where the range minima begin.
constexpr size_t version = 0, calibSize = 4, detectorType = 8, model = 16;
// Five floats in a row for the minima, then five for the maxima: range r has its minimum at 80 +
// 4r and its maximum at 100 + 4r.
constexpr size_t rangeMinTemp = 80, rangeMaxTemp = 100;
// These tables lie 500 bytes apart, which is room for 125 floats. The writer fills the first 25,
// the standard lens, indexed by k = 5r + s.
constexpr size_t calibSensorTemp = 120, calibCavTemp = 620, calibAtmTemp = 1120;
// 25 records of 68 bytes end at 3320, exactly where the lens records start.
constexpr size_t planckStd = 1620;      // 17 floats per j
// A record holds the lens offset, the gain, the alternative base temperature, three reference
// temperatures and three reference grays, 36 bytes together.
constexpr size_t lensRangeRec = 3320;   // 9 floats per k
constexpr size_t pHEPCoeff = 7820;      // 8 floats per j
constexpr size_t atmRec = 8620;         // 8 floats per m
constexpr size_t rspnsCoeff = 9420;     // 8 floats per j
constexpr size_t tempCodeScale = 10220, tempCodeOffset = 10224, calibOptTrnsmit = 10228;
constexpr size_t riseEstRec = 10392;
// Indexed by k like the three calibration temperature tables above, although it lies far from them
// in the block.
constexpr size_t calibHepRefTemp = 10420;
// Four 16-bit numbers, then a 16-bit year and one byte each for month and day.
constexpr size_t calibVerInfo = 10920, calibVerYear = 10928, calibVerMonth = 10930, calibVerDay = 10931;
// Non-zero in the low 31 bits marks the alternative form, which this writer refuses as a base.
constexpr size_t altMarker = 11024;
constexpr size_t distRec = 13952;       // 4 floats per range
constexpr size_t gainSwitchTemp = 14032, gainLevelNum = 14072;
} // namespace off

// Degrees Celsius to kelvin, for the exponential in build().
constexpr double kZeroC = 273.15;

// Returns the index it has checked, so the offset arithmetic can call it in place and no address
// is formed from a bad index.
int checkIndex(int i, const char *what) {
    if (i < 0 || i > 4) throw std::invalid_argument(std::string(what) + " " + std::to_string(i) + " is outside 0..4");
    return i;
}
// j = 5 r + s; for the standard lens k = j and m = r.
size_t jOf(int r, int s) { return static_cast<size_t>(5 * checkIndex(r, "range") + checkIndex(s, "sub-range")); }

// Runs on the double before it is narrowed. The limit lies just under the largest 32-bit float, so
// a value that passes cannot turn into infinity in the cast.
double finite(double v, const char *what) {
    if (!std::isfinite(v)) throw std::invalid_argument(std::string(what) + " is not a finite number");
    if (std::fabs(v) > 3.4e38) throw std::invalid_argument(std::string(what) + " does not fit a 32-bit float");
    return v;
}

} // namespace

// Starts from zeros, so no range is declared yet and build() refuses the block until setRange(),
// setResponse() and setLens() have supplied usable values.
CalibrationBlockWriter::CalibrationBlockWriter() : bytes_(kBytes, 0) {
    // Stores the low byte first: 1029 is 0x0405 and becomes 05 04 00 00.
    auto put = [this](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(off::version, 1029);
    put(off::calibSize, static_cast<uint32_t>(kBytes));
    put(off::detectorType, 32);
}

// Keeps the fields the setters do not reach, such as the unused floats inside the records. The
// size is tested before the header words are read, because those reads go as far as byte 11027.
CalibrationBlockWriter::CalibrationBlockWriter(const std::vector<uint8_t> &base) : bytes_(base) {
    if (base.size() != kBytes)
        throw std::invalid_argument("a block to start from has 14336 bytes, not " + std::to_string(base.size()));
    uint32_t v, size, marker;
    std::memcpy(&v, &bytes_[off::version], 4);
    std::memcpy(&size, &bytes_[off::calibSize], 4);
    std::memcpy(&marker, &bytes_[off::altMarker], 4);
    // The mask drops the top bit, so a marker of 0x80000000 (a float's negative zero) still counts
    // as the current form.
    if (v < 1026 || v > 1031 || (marker & 0x7FFFFFFFu) != 0)
        throw std::invalid_argument("a block to start from must be of the current form (version 1026..1031), not version " +
                                    std::to_string(v));
    if (size != kBytes) throw std::invalid_argument("a block to start from must state 14336 bytes, not " + std::to_string(size));
}

namespace {

// The check comes before the store, so a refused value leaves its own field alone. A setter with
// several fields stores them one by one, and those before the refused one are already changed when
// it throws.
void putF(std::vector<uint8_t> &b, size_t at, double v, const char *what) {
    const float f = static_cast<float>(finite(v, what));
    std::memcpy(&b[at], &f, 4);
}
// Widens the stored float, so a getter returns the nearest 32-bit value rather than the double
// that was set: 0.1 comes back as about 0.1000000015.
double getF(const std::vector<uint8_t> &b, size_t at) {
    float f;
    std::memcpy(&f, &b[at], 4);
    return f;
}
void putU32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
uint32_t getU32(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

} // namespace

// Changes the version word alone and converts nothing. The version does matter to build(), which
// ignores the stored F below 1027.
void CalibrationBlockWriter::setVersion(uint32_t version) {
    if (version < 1026 || version > 1031)
        throw std::invalid_argument("a current-form block has version 1026..1031, not " + std::to_string(version));
    putU32(bytes_, off::version, version);
}

void CalibrationBlockWriter::setDetectorType(uint32_t type) { putU32(bytes_, off::detectorType, type); }

// 63 characters leave at least one zero byte in the 64-byte field, so the text stays terminated.
void CalibrationBlockWriter::setModel(const std::string &model) {
    if (model.size() > 63) throw std::invalid_argument("the model text has at most 63 characters, not " + std::to_string(model.size()));
    for (unsigned char c : model)
        if (c < 0x20 || c > 0x7E) throw std::invalid_argument("the model text must be printable ASCII");
    // Clearing the whole field first keeps the tail of a longer earlier text from showing after a
    // shorter one.
    std::memset(&bytes_[off::model], 0, 64);
    std::memcpy(&bytes_[off::model], model.data(), model.size());
}

void CalibrationBlockWriter::setRange(int r, double minC, double maxC) {
    checkIndex(r, "range");
    // Written as a negated comparison of finite values, it refuses reversed and equal limits. That
    // includes 0 and 0, the pair build() takes for an undeclared range.
    if (!(finite(minC, "range minimum") < finite(maxC, "range maximum")))
        throw std::invalid_argument("range " + std::to_string(r) + " needs its minimum below its maximum");
    putF(bytes_, off::rangeMinTemp + 4 * r, minC, "range minimum");
    putF(bytes_, off::rangeMaxTemp + 4 * r, maxC, "range maximum");
}

void CalibrationBlockWriter::setResponse(int r, int s, const BlockResponse &p) {
    // Range 2, sub-range 3 gives j = 13 and the offset 1620 + 68 * 13 = 2504. The four values are
    // the first of 17 floats; the other 13 keep what they held.
    const size_t at = off::planckStd + 68 * jOf(r, s);
    putF(bytes_, at, p.R, "R");
    putF(bytes_, at + 4, p.B, "B");
    putF(bytes_, at + 8, p.O, "O");
    putF(bytes_, at + 12, p.F, "F");
}

// The block stores the offset before the gain, the reverse of the argument order.
void CalibrationBlockWriter::setLens(int r, int s, double gain, double offset, double altBaseC) {
    const size_t at = off::lensRangeRec + 36 * jOf(r, s);
    putF(bytes_, at, offset, "lens offset");
    putF(bytes_, at + 4, gain, "lens gain");
    putF(bytes_, at + 8, altBaseC, "alternative base temperature");
}

void CalibrationBlockWriter::setReferencePoints(int r, int s, const std::array<double, 3> &kelvin, const std::array<double, 3> &gray) {
    // Fills the rest of the record setLens() begins: temperatures at +12, +16 and +20, grays at
    // +24, +28 and +32.
    const size_t at = off::lensRangeRec + 36 * jOf(r, s);
    for (int i = 0; i < 3; ++i) {
        putF(bytes_, at + 12 + 4 * i, kelvin[i], "reference blackbody temperature");
        putF(bytes_, at + 24 + 4 * i, gray[i], "reference gray");
    }
}

void CalibrationBlockWriter::setCalibTemps(int r, int s, const BlockCalibTemps &t) {
    // One index serves four separate tables. Range 1, sub-range 2 is k = 7, so its sensor
    // temperature sits at 120 + 28 = 148.
    const size_t k = jOf(r, s);
    putF(bytes_, off::calibSensorTemp + 4 * k, t.sensor, "calibration sensor temperature");
    putF(bytes_, off::calibCavTemp + 4 * k, t.cavity, "calibration cavity temperature");
    putF(bytes_, off::calibAtmTemp + 4 * k, t.atmosphere, "calibration atmosphere temperature");
    putF(bytes_, off::calibHepRefTemp + 4 * k, t.hepReference, "calibration HEP reference temperature");
}

void CalibrationBlockWriter::setDrift(int r, int s, const BlockDrift &d) {
    const size_t at = off::pHEPCoeff + 32 * jOf(r, s);
    putF(bytes_, at, d.selfEmission, "self-emission coefficient");
    putF(bytes_, at + 4, d.knee, "rise knee");
    putF(bytes_, at + 8, d.riseLinear, "linear rise coefficient");
    putF(bytes_, at + 12, d.riseQuadratic, "quadratic rise coefficient");
    putF(bytes_, at + 16, d.selfEmissionPerK, "self-emission change per degree");
    // The float at +20 is skipped and keeps its value; drift() skips the same one.
    putF(bytes_, at + 24, d.zeroSet, "zero-set coefficient");
}

void CalibrationBlockWriter::setResponseRate(int r, int s, const std::array<double, 4> &c) {
    const size_t at = off::rspnsCoeff + 32 * jOf(r, s);
    for (int i = 0; i < 4; ++i) putF(bytes_, at + 4 * i, c[i], "response-rate coefficient");
}

void CalibrationBlockWriter::setAtmosphere(int r, double waterPath, double co2, double calibDistanceM) {
    // Indexed by range alone, since the five sub-ranges of the standard lens share one record.
    const size_t at = off::atmRec + 32 * static_cast<size_t>(checkIndex(r, "range"));
    putF(bytes_, at, waterPath, "water-path scale");
    putF(bytes_, at + 4, co2, "CO2 scale");
    putF(bytes_, at + 8, calibDistanceM, "calibration distance");
}

void CalibrationBlockWriter::setDistanceFit(int r, double shortCoeff, double longCoeff0, double longCoeff1) {
    const size_t at = off::distRec + 16 * static_cast<size_t>(checkIndex(r, "range"));
    putF(bytes_, at, shortCoeff, "short-distance coefficient");
    putF(bytes_, at + 4, longCoeff0, "long-distance coefficient");
    putF(bytes_, at + 8, longCoeff1, "long-distance coefficient");
}

void CalibrationBlockWriter::setTemperatureCode(double degPerStep, double offsetC) {
    // Zero is refused as well as negative steps, because the step scales telemetry codes into
    // degrees.
    if (!(finite(degPerStep, "temperature code step") > 0.0))
        throw std::invalid_argument("the temperature code step must be above 0");
    putF(bytes_, off::tempCodeScale, degPerStep, "temperature code step");
    putF(bytes_, off::tempCodeOffset, offsetC, "temperature code offset");
}

void CalibrationBlockWriter::setOpticsTransmittance(double t) {
    if (!(finite(t, "optics transmittance") > 0.0 && t <= 1.0))
        throw std::invalid_argument("the optics transmittance must lie in (0, 1]");
    putF(bytes_, off::calibOptTrnsmit, t, "optics transmittance");
}

void CalibrationBlockWriter::setRiseEstimation(const std::array<double, 7> &rec) {
    // Seven floats from 10392 end at 10419, right before the HEP reference temperatures.
    for (int i = 0; i < 7; ++i) putF(bytes_, off::riseEstRec + 4 * i, rec[i], "rise estimation value");
}

void CalibrationBlockWriter::setVersionInfo(const std::array<uint16_t, 4> &numbers, int year, int month, int day) {
    // Tested before the first byte is written, so a refused date leaves the version numbers
    // unchanged too. It also makes the narrowing casts below lossless.
    if (year < 0 || year > 65535 || month < 1 || month > 12 || day < 1 || day > 31)
        throw std::invalid_argument("calibration date " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                                    std::to_string(day) + " is not a date");
    for (int i = 0; i < 4; ++i) std::memcpy(&bytes_[off::calibVerInfo + 2 * i], &numbers[i], 2);
    const uint16_t y = static_cast<uint16_t>(year);
    std::memcpy(&bytes_[off::calibVerYear], &y, 2);
    bytes_[off::calibVerMonth] = static_cast<uint8_t>(month);
    bytes_[off::calibVerDay] = static_cast<uint8_t>(day);
}

void CalibrationBlockWriter::setGainSwitch(const std::array<double, 4> &temps, double levels) {
    for (int i = 0; i < 4; ++i) putF(bytes_, off::gainSwitchTemp + 4 * i, temps[i], "gain switch temperature");
    putF(bytes_, off::gainLevelNum, levels, "number of gain levels");
}

BlockResponse CalibrationBlockWriter::response(int r, int s) const {
    const size_t at = off::planckStd + 68 * jOf(r, s);
    return {getF(bytes_, at), getF(bytes_, at + 4), getF(bytes_, at + 8), getF(bytes_, at + 12)};
}
double CalibrationBlockWriter::lensGain(int r, int s) const { return getF(bytes_, off::lensRangeRec + 36 * jOf(r, s) + 4); }
double CalibrationBlockWriter::lensOffset(int r, int s) const { return getF(bytes_, off::lensRangeRec + 36 * jOf(r, s)); }
BlockCalibTemps CalibrationBlockWriter::calibTemps(int r, int s) const {
    const size_t k = jOf(r, s);
    return {getF(bytes_, off::calibSensorTemp + 4 * k), getF(bytes_, off::calibCavTemp + 4 * k),
            getF(bytes_, off::calibAtmTemp + 4 * k), getF(bytes_, off::calibHepRefTemp + 4 * k)};
}
BlockDrift CalibrationBlockWriter::drift(int r, int s) const {
    const size_t at = off::pHEPCoeff + 32 * jOf(r, s);
    return {getF(bytes_, at), getF(bytes_, at + 4), getF(bytes_, at + 8), getF(bytes_, at + 12), getF(bytes_, at + 16),
            getF(bytes_, at + 24)};
}
std::array<double, 4> CalibrationBlockWriter::responseRate(int r, int s) const {
    const size_t at = off::rspnsCoeff + 32 * jOf(r, s);
    return {getF(bytes_, at), getF(bytes_, at + 4), getF(bytes_, at + 8), getF(bytes_, at + 12)};
}
std::string CalibrationBlockWriter::model() const {
    const char *p = reinterpret_cast<const char *>(&bytes_[off::model]);
    // The length is bounded because a block taken as a base may fill all 64 bytes without a
    // terminating zero.
    return std::string(p, strnlen(p, 64));
}
uint32_t CalibrationBlockWriter::version() const { return getU32(bytes_, off::version); }

// Tests the response of every declared range, then lets Calibration::fromBytes() load the bytes
// into the library. Warnings that a loaded file may carry are errors here. The writer is not
// changed, so it can be edited and built again.
Calibration CalibrationBlockWriter::build() const {
    const uint32_t v = version();
    int declared = 0;
    for (int r = 0; r < 5; ++r) {
        const double lo = getF(bytes_, off::rangeMinTemp + 4 * r), hi = getF(bytes_, off::rangeMaxTemp + 4 * r);
        if (lo == 0.0 && hi == 0.0) continue;
        ++declared;
        // All five sub-ranges must be filled in once a range is declared; a zero record fails the
        // test of R, B and gain.
        for (int s = 0; s < 5; ++s) {
            const std::string where = "range " + std::to_string(r) + ", sub-range " + std::to_string(s);
            const BlockResponse p = response(r, s);
            const double g1 = lensGain(r, s), g0 = lensOffset(r, s);
            // Versions before 1027 are calculated with F = 1, whatever the field holds.
            const double F = v >= 1027 ? p.F : 1.0;
            // The lens response the library measures with, as a gray.
            auto gray = [&](double c) {
                // With B = 1500 at 300 K and F = 1 the denominator is exp(5) - 1, about 147.4, so
                // R = 150000 gives about 1018 before O, gain and offset. A denominator of zero or
                // less has no usable gray and becomes NaN.
                const double den = std::exp(p.B / (c + kZeroC)) - F;
                return den > 0.0 ? g1 * (p.R / den + p.O) + g0 : NAN;
            };
            if (!(p.R > 0.0 && p.B > 0.0 && g1 > 0.0))
                throw std::invalid_argument(where + ": the response needs R, B and the lens gain above 0");
            double prev = -INFINITY;
            // Samples 17 temperatures including both limits: a range of 0 to 160 degC is tested
            // every 10 degrees. An equal gray fails as well, since a flat response cannot be
            // inverted to one temperature.
            for (int i = 0; i <= 16; ++i) {
                const double c = lo + (hi - lo) * i / 16.0;
                const double g = gray(c);
                if (!std::isfinite(g) || g <= prev)
                    throw std::invalid_argument(where + ": the response does not rise with temperature at " +
                                                std::to_string(c) + " degC");
                prev = g;
            }
            // The cavity temperature may lie outside the range, so it is tested separately. One
            // left at zero is tested as 0 degC.
            for (double c : {lo, hi, calibTemps(r, s).cavity}) {
                const double g = gray(c);
                // The negated form also catches the NaN that gray() returns, which the rise test
                // has not excluded for the cavity temperature.
                if (!(g >= 0.0 && g <= 16383.0))
                    throw std::invalid_argument(where + ": the response gives gray " + std::to_string(g) + " at " +
                                                std::to_string(c) + " degC, outside 0..16383");
            }
        }
    }
    if (declared == 0) throw std::invalid_argument("the block declares no temperature range");
    // Passes a copy of the bytes, because fromBytes() takes its argument by value.
    Calibration c = Calibration::fromBytes(bytes_);
    if (!c.info().warnings.empty()) throw std::invalid_argument("the block is implausible: " + c.info().warnings.front());
    return c;
}

} // namespace qzrad
