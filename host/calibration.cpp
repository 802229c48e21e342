#include "hex.hpp"
#include "qzrad/calibration.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "qzrad.h"
#include "qzrad/error.hpp"
#include "instance.hpp"

namespace qzrad {

namespace {

// The copy through memcpy works at offsets that are not aligned and takes the host's byte order.
// The offset is not checked, so four bytes must exist at it.
uint32_t u32At(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, &b[at], 4);
    return v;
}
float f32At(const std::vector<uint8_t> &b, size_t at) {
    float v = 0;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// Bytes outside printable ASCII as \xNN, so a damaged block can neither send
// control codes to a terminal nor put invalid UTF-8 into a JSON file.
std::string printable(const char *text, bool &clean) {
    std::string out;
    // Reset on each call, so the flag speaks only for the text just converted.
    clean = true;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; ++c) {
        if (*c >= 0x20 && *c < 0x7F) {
            out += static_cast<char>(*c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", *c);
            out += b;
            clean = false;
        }
    }
    return out;
}

std::string sha256Hex(const std::vector<uint8_t> &data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 of the calibration block failed");
    return detail::hexOf(md, len);
}

constexpr size_t kMarkerAt = 11024;   // non-zero (low 31 bits): alternative form
constexpr uint32_t kFirstCurrent = 1026, kLastKnown = 1031;
constexpr uint32_t kHighestVersionWord = 0xFFFF;
constexpr size_t kLegacyBytes = 13412;

std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

} // namespace

const char *calibFormName(CalibForm f) {
    switch (f) {
    case CalibForm::Legacy: return "legacy";
    case CalibForm::Alternative: return "alternative (fixed point)";
    default: return "current";
    }
}

Calibration Calibration::fromFile(const std::string &path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw FileError("cannot read " + path + ": it is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileError("cannot open " + path + ": " + std::strerror(errno));
    // One byte more than a block can hold tells a larger file (or an endless
    // device) at once, without reading it whole.
    std::vector<uint8_t> data(kMaxBytes + 1);
    in.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(data.size()));
    if (in.bad()) throw FileError("cannot read " + path + ": " + std::strerror(errno));
    data.resize(static_cast<size_t>(in.gcount()));
    if (data.size() > kMaxBytes) throw NotCalibrationError(path, "it has more than the 14336 bytes of a calibration block");
    try {
        return fromBytes(std::move(data));
    } catch (const NotCalibrationError &e) {
        throw NotCalibrationError(path, e.reason());
    }
}

NotCalibrationError::NotCalibrationError(const std::string &what, const std::string &reason)
    : std::invalid_argument(what + " is not a calibration block: " + reason), reason_(reason) {}

namespace {

// What tells a calibration block from any other file before the library
// sees it: its size, its version word for the form it claims, and for the
// current form what its size word says. The library itself copies or
// converts whatever it is given.
void checkHeader(const std::vector<uint8_t> &b) {
    const auto refuse = [](const std::string &reason) { throw NotCalibrationError("the data", reason); };
    const std::string bytes = std::to_string(b.size()) + " bytes";
    if (b.size() < 16) refuse("it is truncated (" + bytes + ")");
    if (b.size() > Calibration::kMaxBytes) refuse("it has " + bytes + ", more than the 14336 of a block");
    if (std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; })) refuse("every one of its " + bytes + " is zero");
    const uint32_t version = u32At(b, 0), calibSize = u32At(b, 4);
    const bool alternative = b.size() >= kMarkerAt + 4 && (u32At(b, kMarkerAt) & 0x7FFFFFFFu) != 0;
    // Format versions count from 1; a word beyond 16 bits is text, a
    // picture or noise, not a version (newer versions reach the library,
    // which names them).
    if (version > kHighestVersionWord)
        refuse("its version word reads " + std::to_string(version) + " (0x" + hex32(version) +
               "), not a calibration version (1026..1031, below 1026 for the legacy form)");
    if (alternative) {
        if (b.size() < Calibration::kMaxBytes) refuse("it is truncated: " + bytes + ", a block of the fixed-point form has 14336");
        return;
    }
    if (version < kFirstCurrent) {
        if (b.size() < kLegacyBytes) refuse("it is truncated: " + bytes + ", a block of the legacy form has at least 13412");
        return;
    }
    if (version <= kLastKnown && calibSize > b.size())
        refuse("it is truncated: " + bytes + ", its size word says " + std::to_string(calibSize));
}

} // namespace

Calibration Calibration::fromBytes(std::vector<uint8_t> b) {
    checkHeader(b);
    const uint32_t version = u32At(b, 0);
    const bool alternative = b.size() >= kMarkerAt + 4 && (u32At(b, kMarkerAt) & 0x7FFFFFFFu) != 0;

    Calibration c;
    c.bytes_ = std::move(b);
    CalibrationInfo &info = c.info_;
    info.bytes = c.bytes_.size();
    info.form = alternative ? CalibForm::Alternative : version < kFirstCurrent ? CalibForm::Legacy : CalibForm::Current;

    // Everything else is read back from the library's own copy, after its
    // load and any conversion of an older form.
    detail::Instance inst(64, 64);
    inst.load(c.bytes_);
    std::vector<uint8_t> area(kMaxBytes);
    check(QZ_GetConfig(inst.handle(), QZ_GET_CALIB, area.data(), static_cast<int32_t>(area.size())), "QZ_GetConfig(5, calibration)");
    char text[256] = {0};
    check(QZ_GetConfig(inst.handle(), QZ_GET_CALIB_VER, text, sizeof text), "QZ_GetConfig(6, version text)");
    text[255] = 0;
    bool clean = true;
    info.versionText = printable(text, clean);
    std::memset(text, 0, sizeof text);
    check(QZ_GetConfig(inst.handle(), QZ_GET_MODEL, text, sizeof text), "QZ_GetConfig(7, model)");
    text[255] = 0;
    info.model = printable(text, clean);
    if (!clean) info.warnings.push_back("the model text holds non-printable bytes");
    info.version = u32At(area, 0);
    info.detectorType = u32At(area, 8);
    QZ_ParamRec rec{60, 0};
    check(QZ_GetConfig(inst.handle(), QZ_GET_PARAM, &rec, sizeof rec), "QZ_GetConfig(1, parameter 60)");
    info.highTempRange = rec.paramValue != 0;
    info.lensRecords = f32At(area, 11556) != 0.0f;
    info.tempCodeScaleC = f32At(area, 10220);
    info.tempCodeOffsetC = f32At(area, 10224);
    info.lenses.push_back(0);
    for (int L = 1; L <= 4; ++L)
        if (f32At(area, 10976 + 600 * static_cast<size_t>(L)) != 0.0f) info.lenses.push_back(L);
    for (int r = 0; r < 5; ++r) {
        const float lo = f32At(area, 80 + 4 * static_cast<size_t>(r)), hi = f32At(area, 100 + 4 * static_cast<size_t>(r));
        if (lo == 0.0f && hi == 0.0f) continue;
        info.ranges.push_back({r, lo, hi});
        if (!(lo < hi))
            info.warnings.push_back("range " + std::to_string(r) + " has its minimum at or above its maximum");
        // Standard lens, sub-range 0 of the range: R and B of the response.
        const size_t planck = 1620 + 68 * static_cast<size_t>(5 * r);
        if (f32At(area, planck) == 0.0f || f32At(area, planck + 4) == 0.0f)
            info.warnings.push_back("range " + std::to_string(r) + " has zero response coefficients");
    }
    // Whatever the library made of it, a block without a single temperature
    // range calibrates nothing.
    if (info.ranges.empty()) throw NotCalibrationError("the data", "it describes no temperature range");
    if (info.form == CalibForm::Current && info.version > kLastKnown)
        info.warnings.push_back("unknown calibration version " + std::to_string(info.version));
    c.sha256_ = sha256Hex(area);
    return c;
}

} // namespace qzrad
