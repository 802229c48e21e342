// A calibration file as the host library reads it (from bytes, or from a file
// for some inputs), its description, and when it loads, a camera on it
// measuring one or two frames built from the rest of the input: tables, the
// map with the camera's and other object parameters, spots and conversions.
//
// Input: a mode byte; then either the block itself (a 16-bit length, then
// that many bytes) or edits of the simulated core's valid block; then the
// camera's options, object parameters and frames.
#include <stdexcept>

#include "host_common.h"
#include "qzrad/calibration.hpp"
#include "qzrad/camera.hpp"
#include "qzrad/error.hpp"

namespace {

// Reads every part of the description (the sanitizers check each string).
void touch(const qzrad::Calibration &cal) {
    const qzrad::CalibrationInfo &info = cal.info();
    volatile std::size_t n = info.versionText.size() + info.model.size() + cal.sha256().size() + info.lenses.size();
    for (const auto &w : info.warnings) n = n + w.size();
    for (const auto &r : info.ranges) n = n + static_cast<std::size_t>(r.index);
    n = n + std::string(qzrad::calibFormName(info.form)).size();
}

void measure(const qzrad::Calibration &cal, qzhostfuzz::Reader &in) {
    const uint8_t flags = in.get<uint8_t>();
    qzrad::CameraOptions opt;
    opt.airFromRows = !(flags & 1);
    opt.factorMap = (flags & 2) != 0;
    if (flags & 4) opt.rebuildOnInternalChangeC = INFINITY;
    const int width = 32 + in.get<uint8_t>() % 9, height = 32 + in.get<uint8_t>() % 5;
    qzrad::Camera cam(cal, width, height, opt);
    qzrad::ObjectParams own;
    own.emissivity = 0.01 + in.get<uint8_t>() / 257.0;
    own.reflectedC = -40.0 + in.get<uint8_t>();
    own.distanceM = in.get<uint8_t>() * 0.5;
    cam.setObject(own);
    if (flags & 8) cam.setParam(in.get<uint8_t>() % 64u, in.get<int32_t>());
    const int frames = 1 + ((flags >> 4) & 1);
    for (int f = 0; f < frames; ++f) {
        std::vector<uint16_t> frame = qzhostfuzz::makeFrame(in, width, height);
        cam.push(frame);
        const std::vector<float> &map = cam.temperatureMap();
        if (map.size() != static_cast<std::size_t>(width) * height) std::abort();
        const int x = in.get<uint8_t>() % width, y = in.get<uint8_t>() % height;
        qzrad::Reading r = cam.spot(x, y);
        (void)r;
        qzrad::ObjectParams other = own;
        other.emissivity = 0.01 + in.get<uint8_t>() / 257.0;
        other.distanceM = in.get<uint8_t>() * 0.25;
        cam.temperatureMap(other);
        cam.inRangeGrays(other);
        cam.grayToTemperature(in.get<uint16_t>() & 0x3FFFu, other, x, y);
        // With bit 6 any float (a caller's own value), else -50..750 degC.
        cam.temperatureToGray((flags & 64) ? in.get<float>() : -50.0 + in.get<uint16_t>() % 800, own);
        if (flags & 32) cam.temperatureMap(qzrad::Unit::Fahrenheit);
    }
}

qzhostfuzz::ScratchFile &scratch() {
    static qzhostfuzz::ScratchFile f;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzhostfuzz::Reader in(data, size);
    const uint8_t mode = in.get<uint8_t>();
    std::vector<uint8_t> block;
    if (mode & 1) {
        block.resize(in.get<uint16_t>() % (qzrad::Calibration::kMaxBytes + 64));
        in.bytes(block.data(), block.size());
    } else {
        block = qzhostfuzz::editedCalib(in);
        // Sometimes cut short, as a truncated file is.
        if (mode & 4) block.resize(in.get<uint16_t>() % (block.size() + 1));
    }
    try {
        qzrad::Calibration cal = (mode & 2) ? qzrad::Calibration::fromFile(scratch().write(block.data(), block.size()))
                                            : qzrad::Calibration::fromBytes(block);
        touch(cal);
        try {
            measure(cal, in);
        } catch (const std::invalid_argument &) {
        } catch (const qzrad::Error &) {
        }
    } catch (const std::invalid_argument &) {
    } catch (const qzrad::FileError &) {
    } catch (const qzrad::Error &) {
    }
    return 0;
}
