// The golden values of the point conversion (tests/golden/golden.json)
// through the C++ host library: Camera::grayToTemperature on the fixture's
// calibration block and frame gives the same float32 bit patterns and range
// statuses as the plain C interface and Python do.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qzrad/calibration.hpp"
#include "qzrad/camera.hpp"
#include "qzrad/error.hpp"
#include "qzsim.h"

namespace {

// tests/golden, beside this file's folder.
std::string goldenPath(const std::string &name) {
    std::string here = __FILE__;
    here = here.substr(0, here.find_last_of('/'));
    return here + "/../golden/" + name;
}

std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

nlohmann::json golden() {
    std::ifstream f(goldenPath("golden.json"));
    if (!f) throw std::runtime_error("cannot read " + goldenPath("golden.json"));
    return nlohmann::json::parse(f);
}

uint32_t bitsOf(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

TEST(Golden, FixtureIsTheSimulatedCoresBlock) {
    const nlohmann::json doc = golden();
    const qzrad::Calibration file = qzrad::Calibration::fromFile(goldenPath(doc["calibration"]["file"].get<std::string>()));
    EXPECT_EQ(file.sha256(), doc["calibration"]["sha256"].get<std::string>());
    // The block the simulator builds today: when this fails the simulated
    // core's calibration changed, and the golden values (still right for the
    // stored block) no longer describe it; regenerate with generate.py.
    const qzrad::Calibration sim = qzrad::Calibration::fromBytes(qzsim::buildCalibration(qzsim::CameraModel{}));
    EXPECT_EQ(sim.sha256(), doc["calibration"]["sha256"].get<std::string>());
}

TEST(Golden, GrayToTemperatureIsBitExact) {
    const nlohmann::json doc = golden();
    const qzrad::Calibration cal = qzrad::Calibration::fromFile(goldenPath(doc["calibration"]["file"].get<std::string>()));
    const std::vector<uint8_t> bytes = readFile(goldenPath(doc["frame"]["file"].get<std::string>()));
    const int w = doc["frame"]["width"], h = doc["frame"]["height"];
    std::vector<uint16_t> frame(bytes.size() / 2);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);

    qzrad::Camera cam(cal, w, h);   // air temperature from the information rows
    cam.push(frame);
    size_t checked = 0;
    for (const auto &c : doc["cases"]) {
        const qzrad::ObjectParams o{c["emissivity"].get<double>(), c["reflected_c"].get<double>(), c["distance_m"].get<double>()};
        const uint32_t gray = c["gray"].get<uint32_t>();
        const std::string want = c["status"].get<std::string>();
        if (want == "error") {
            try {
                cam.grayToTemperature(gray, o);
                ADD_FAILURE() << c.dump() << ": no error";
            } catch (const qzrad::Error &e) {
                EXPECT_EQ(e.status(), c["library_status"].get<int32_t>()) << c.dump();
            }
        } else {
            const qzrad::Reading r = cam.grayToTemperature(gray, o);
            EXPECT_EQ(qzrad::rangeStatusText(r.status), want) << c.dump();
            const uint32_t bits = static_cast<uint32_t>(std::stoul(c["temperature_bits"].get<std::string>(), nullptr, 16));
            EXPECT_EQ(bitsOf(static_cast<float>(r.temperatureC)), bits) << c.dump() << " gave " << r.temperatureC;
        }
        ++checked;
    }
    EXPECT_GE(checked, 30u);
}

} // namespace
