// Recordings as the host library reads them, from memory (nc_open_mem): a
// recording is checked whole when it is opened and then read frame by
// frame; a damaged one must be refused with a RecordingError, never crash
// or be read half.
//
// Input: either a whole file (it starts with the HDF5 signature), or edits
// of a valid recording of the simulated core (32 x 32, three frames, runtime
// parameters, a region): records of a 32-bit offset and a byte XORed into
// the file there, so that small damage to a real recording is near.
#include <stdexcept>
#include <string>
#include <vector>

#include "host_common.h"
#include "qzrad/error.hpp"
#include "qzrad/recording.hpp"

namespace {

// A valid recording, written once through the writer.
const std::vector<uint8_t> &validRecording() {
    static const std::vector<uint8_t> bytes = [] {
        qzhostfuzz::ScratchFile scratch;
        const std::string path = scratch.write("", 0);
        qzrad::RecordingSetup s;
        s.width = 32;
        s.height = 32;
        s.frameRate = 9;
        s.calibration = qzhostfuzz::validCalib();
        s.hostParams = {20, 21, 45};
        s.measurementSetup = R"([{"regions":["box:b:2,2,8,8"],"rules":["b.max > 40"]}])";
        s.percentiles = {50};
        s.referenceBlackbody = {1, 3, 3, 35.0, 1.0, 2.0};
        s.startTime = "2027-01-01T00:00:00Z";
        {
            qzrad::RecordingWriter w(path, s);
            static std::vector<uint8_t> zeros(64, 0);
            for (int f = 0; f < 3; ++f) {
                qzhostfuzz::Reader none(zeros.data(), 0);
                w.append(qzhostfuzz::makeFrame(none, 32, 32), f / 9.0, {920, 28000 + f * 100, 0});
            }
            w.close();
        }
        std::FILE *in = std::fopen(path.c_str(), "rb");
        std::vector<uint8_t> b;
        for (int c; in && (c = std::fgetc(in)) != EOF;) b.push_back(static_cast<uint8_t>(c));
        if (in) std::fclose(in);
        if (b.empty()) std::abort();
        return b;
    }();
    return bytes;
}

} // namespace

// The HDF5 and NetCDF libraries leave small allocations behind when they
// give up on a damaged file; those are theirs, not the reader's.
extern "C" const char *__lsan_default_suppressions() { return "leak:libhdf5_serial.so\nleak:libnetcdf.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> file;
    if (size >= 4 && data[0] == 0x89 && data[1] == 'H' && data[2] == 'D' && data[3] == 'F') {
        file.assign(data, data + size);
    } else {
        file = validRecording();
        qzhostfuzz::Reader in(data, size);
        while (in.left() >= 5) {
            const uint32_t at = in.get<uint32_t>();
            const uint8_t x = in.get<uint8_t>();
            file[at % file.size()] ^= x;
        }
    }
    try {
        const qzrad::Recording r = qzrad::Recording::fromMemory(file.data(), file.size(), "fuzz.nc");
        if (r.width() < 32 || r.height() < 32 || r.times().size() != r.frames()) std::abort();
        std::vector<uint16_t> frame;
        // Frames of any size are valid; the target reads those of sizes a
        // fuzzer's memory holds.
        const bool small = r.frameWords() <= (1u << 22);
        for (uint64_t i = 0; small && i < r.frames() && i < 8; ++i) {
            try {
                r.frame(i, frame);
                if (frame.size() != r.frameWords()) std::abort();
                if (r.hostParams(i).size() != r.setup().hostParams.size()) std::abort();
                if (r.hasTemperature()) (void)r.temperature(i);
            } catch (const qzrad::RecordingError &) {
            }
        }
    } catch (const qzrad::RecordingError &) {
    } catch (const qzrad::FileError &) {
    }
    return 0;
}
