// Shared pieces of the fuzz targets on the host library and the tool: a byte
// reader over the fuzzer's input, the simulated core's calibration block and
// raw frames (image and information rows) that the input changes a little,
// a scratch file for readers that take a path, and a small synthetic
// temperature map. These targets stand on libqzrad.so through the host
// library, never on the static archive (one copy of the library's state).
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qzsim.h"

namespace qzhostfuzz {

// Reads values from the input; past its end it yields zeros.
class Reader {
public:
    Reader(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::size_t left() const { return size_ - at_; }
    void bytes(void *out, std::size_t n) {
        if (n == 0) return;
        const std::size_t take = n < left() ? n : left();
        std::memcpy(out, data_ + at_, take);
        std::memset(static_cast<uint8_t *>(out) + take, 0, n - take);
        at_ += take;
    }
    template <class T> T get() {
        T v;
        bytes(&v, sizeof v);
        return v;
    }
    // The rest of the input as text.
    std::string rest() {
        std::string s(reinterpret_cast<const char *>(data_ + at_), left());
        at_ = size_;
        return s;
    }

private:
    const uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The simulated core the targets measure with: its calibration block is a
// valid current-form block with the camera's real response.
inline const qzsim::CameraModel &model() {
    static const qzsim::CameraModel m;
    return m;
}
inline const std::vector<uint8_t> &validCalib() {
    static const std::vector<uint8_t> block = qzsim::buildCalibration(model());
    return block;
}

// The valid block after up to three changes read from the input, each a
// 32-bit word of the block (its index, then its new value).
inline std::vector<uint8_t> editedCalib(Reader &in) {
    std::vector<uint8_t> block = validCalib();
    const unsigned edits = in.get<uint8_t>() % 4u;
    for (unsigned i = 0; i < edits; ++i) {
        const std::size_t word = in.get<uint16_t>() % (block.size() / 4);
        const uint32_t value = in.get<uint32_t>();
        std::memcpy(block.data() + 4 * word, &value, sizeof value);
    }
    return block;
}

// A raw frame of width x (height + 2) words from 16 input bytes: a scene of
// a background and one round target at temperatures near room temperature
// (grays through the simulated core's response), with noise, then the
// information rows the simulated core writes for telemetry moved a little
// from its calibration conditions. Then up to two raw words of the frame
// (often in the rows) replaced.
inline std::vector<uint16_t> makeFrame(Reader &in, int width, int height) {
    const qzsim::CameraModel &cam = model();
    std::vector<uint16_t> frame(static_cast<std::size_t>(width) * (height + 2));
    const double backC = -30.0 + in.get<uint8_t>() * 0.8, targetC = -30.0 + in.get<uint8_t>() * 0.8;
    const uint32_t noise = in.get<uint8_t>() % 32u + 1u;
    uint32_t seed = in.get<uint16_t>();
    const int cx = in.get<uint8_t>() % width, cy = in.get<uint8_t>() % height, r = in.get<uint8_t>() % 12;
    const double backGray = qzsim::detectorGray(cam, 0, backC + qzsim::kZeroCelsius);
    const double targetGray = qzsim::detectorGray(cam, 0, targetC + qzsim::kZeroCelsius);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const bool inTarget = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
            const double g = (inTarget ? targetGray : backGray) + (seed >> 16) % noise;
            frame[static_cast<std::size_t>(y) * width + x] = static_cast<uint16_t>(std::fmin(std::fmax(g, 0.0), 16383.0));
        }
    qzsim::Telemetry tm;
    tm.sensorTemp += in.get<int8_t>() * 0.25;
    tm.cavTemp += in.get<int8_t>() * 0.25;
    tm.hepRefTemp += in.get<int8_t>() * 0.25;
    tm.airTemp += in.get<int8_t>() * 0.5;
    tm.humidity = in.get<uint8_t>() * 0.5;
    const uint8_t flags = in.get<uint8_t>();
    tm.rangeIndex = flags & 1;
    tm.holdFlag1 = (flags >> 1) & 1;
    tm.subRangeIndex = (flags >> 2) & 7;
    qzsim::encodeInfoRows(cam, tm, width, frame.data() + static_cast<std::size_t>(width) * height);
    const unsigned edits = in.get<uint8_t>() % 3u;
    for (unsigned i = 0; i < edits; ++i) {
        const uint16_t at = in.get<uint16_t>();
        const uint16_t value = in.get<uint16_t>();
        // High bit: a word of the information rows; otherwise anywhere.
        const std::size_t rowWords = 2 * static_cast<std::size_t>(width);
        const std::size_t index = (at & 0x8000u) ? static_cast<std::size_t>(width) * height + (at & 0x7FFFu) % rowWords
                                                 : at % frame.size();
        frame[index] = value;
    }
    return frame;
}

// A private file rewritten for each input, for readers that take a path.
class ScratchFile {
public:
    ScratchFile() {
        const char *dir = std::getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/qzrad-fuzz-XXXXXX";
        const int fd = mkstemp(tmpl.data());
        if (fd < 0) std::abort();
        close(fd);
        path_ = tmpl;
    }
    ~ScratchFile() { unlink(path_.c_str()); }
    const std::string &write(const void *data, std::size_t size) {
        std::FILE *f = std::fopen(path_.c_str(), "wb");
        if (!f) std::abort();
        if (size && std::fwrite(data, 1, size, f) != size) std::abort();
        std::fclose(f);
        return path_;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A temperature map (degC) of width x height: a gradient, a warm blob whose
// place and height follow `frame`, and with `withNaN` a few held (NaN)
// pixels, scaled a little by the emissivity so that regions with their own
// object parameters see their own map.
inline void syntheticMap(std::vector<float> &map, int width, int height, uint32_t seed, int frame, double emissivity,
                         bool withNaN) {
    map.resize(static_cast<std::size_t>(width) * height);
    const int bx = static_cast<int>((seed + 7u * frame) % static_cast<uint32_t>(width));
    const int by = static_cast<int>((seed / 7u + 3u * frame) % static_cast<uint32_t>(height));
    const float peak = static_cast<float>(5 + (seed >> 8) % 80) + 3.0f * frame;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float d2 = static_cast<float>((x - bx) * (x - bx) + (y - by) * (y - by));
            float t = 20.0f + 0.1f * x - 0.05f * y + peak / (1.0f + 0.05f * d2);
            t = static_cast<float>(t / (0.5 + 0.5 * emissivity));
            if (withNaN && ((x * 31 + y * 17 + static_cast<int>(seed)) % 97) == 0) t = std::nanf("");
            map[static_cast<std::size_t>(y) * width + x] = t;
        }
}

}  // namespace qzhostfuzz
