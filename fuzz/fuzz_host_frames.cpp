// Raw frames as the host library reads them: a frames file (once or in a
// loop) and a stream (the input through fmemopen, as a capture program's
// pipe), each frame then measured by a camera on the simulated core's valid
// calibration, so frames with any information rows reach the telemetry,
// tables and map.
//
// Input: a mode byte, the frame width and height (32..40 x 32..36), then the
// file's or stream's bytes. With bit 2 of the mode each frame read is laid
// over a valid frame of the simulated core (XOR): zero bytes leave the
// valid frame, so small changes of a working frame are near.
#include <stdexcept>

#include "host_common.h"
#include "qzrad/calibration.hpp"
#include "qzrad/camera.hpp"
#include "qzrad/error.hpp"
#include "qzrad/frame_source.hpp"

namespace {

qzhostfuzz::ScratchFile &scratch() {
    static qzhostfuzz::ScratchFile f;
    return f;
}

const qzrad::Calibration &calibration() {
    static const qzrad::Calibration cal = qzrad::Calibration::fromBytes(qzhostfuzz::validCalib());
    return cal;
}

void measure(qzrad::Camera &cam, std::vector<uint16_t> &frame, const std::vector<uint16_t> &base, bool overlay,
             int width, int height) {
    if (overlay)
        for (std::size_t i = 0; i < frame.size() && i < base.size(); ++i) frame[i] ^= base[i];
    try {
        cam.push(frame);
        const std::vector<float> &map = cam.temperatureMap();
        if (map.size() != static_cast<std::size_t>(width) * height) std::abort();
        cam.spot(width / 2, height / 2);
        cam.inRangeGrays();
    } catch (const std::invalid_argument &) {
    } catch (const qzrad::Error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzhostfuzz::Reader in(data, size);
    const uint8_t mode = in.get<uint8_t>();
    const int width = 32 + in.get<uint8_t>() % 9, height = 32 + in.get<uint8_t>() % 5;
    const std::string bytes = in.rest();
    // The valid frame an overlaid input changes: mid-grey scene, default rows.
    static std::vector<uint8_t> zeros(64, 0);
    qzhostfuzz::Reader none(zeros.data(), 0);
    const std::vector<uint16_t> base = qzhostfuzz::makeFrame(none, width, height);
    const bool overlay = (mode & 4) != 0;

    qzrad::Camera cam(calibration(), width, height);
    std::vector<uint16_t> frame;
    try {
        if (mode & 1) {
            // A stream: whole frames until it ends, then an error if it ended
            // inside one.
            std::FILE *f = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
            if (!f) return 0;   // fmemopen refuses an empty buffer on some C libraries
            qzrad::StreamSource src(width, height, f, "fuzz stream");
            try {
                for (int i = 0; i < 4 && src.next(frame); ++i) measure(cam, frame, base, overlay, width, height);
            } catch (...) {
                std::fclose(f);
                throw;
            }
            std::fclose(f);
        } else {
            const bool loop = (mode & 2) != 0;
            qzrad::RawFileSource src(scratch().write(bytes.data(), bytes.size()), width, height, loop);
            const uint64_t count = src.size().value_or(0);
            if (count == 0) std::abort();   // a file without a whole frame is refused when opened
            // Through the end once (and around again when looping).
            const uint64_t reads = loop ? count + 2 : count + 1;
            uint64_t got = 0;
            for (uint64_t i = 0; i < reads; ++i) {
                if (!src.next(frame)) break;
                ++got;
                if (i < 4) measure(cam, frame, base, overlay, width, height);
            }
            if (got != (loop ? reads : count)) std::abort();
        }
    } catch (const std::invalid_argument &) {
    } catch (const qzrad::FileError &) {
    } catch (const std::runtime_error &) {
    }
    return 0;
}
