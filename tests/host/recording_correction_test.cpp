// The unit's correction a recording carries: written beside the raw grays
// and read back exactly (with the offset update from a uniform scene), set
// on the camera by configureCamera, refused when damaged, and the writer's
// refusals of a correction that does not fit.
#include <gtest/gtest.h>

#include <netcdf.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <type_traits>

#include "qzrad/correction.hpp"
#include "qzrad/recording.hpp"
#include "qzsim.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = 48, kH = 32;

void nc(int status) { ASSERT_EQ(status, NC_NOERR) << nc_strerror(status); }

// Two ranges of gains and offsets that differ pixel by pixel, a dead and a
// hot pixel, limits other than the defaults.
qzrad::Correction makeCorrection() {
    std::mt19937 rng(11);
    std::normal_distribution<float> g(1.0f, 0.03f), o(0.0f, 30.0f);
    const size_t n = static_cast<size_t>(kW) * kH;
    std::vector<float> gain(2 * n), offset(2 * n);
    for (float &v : gain) v = g(rng);
    for (float &v : offset) v = o(rng);
    std::vector<uint8_t> faults(n, 0);
    faults[100] = static_cast<uint8_t>(qzrad::PixelFault::Dead);
    faults[700] = static_cast<uint8_t>(qzrad::PixelFault::Hot);
    qzrad::CorrectionLimits limits;
    limits.maxNoiseRatio = 3.5;
    return qzrad::Correction(kW, kH, gain, offset, faults, limits);
}

class RecordingCorrection : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qzrad-recording-correction-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        calib_ = qzsim::buildCalibration(model_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    qzrad::RecordingSetup setup(std::shared_ptr<const qzrad::Correction> c, int uniform = 0) const {
        qzrad::RecordingSetup s;
        s.width = kW;
        s.height = kH;
        s.calibration = calib_;
        s.correction = std::move(c);
        s.uniformSceneFrames = uniform;
        return s;
    }
    // A recording of `frames` frames of the steady scene.
    void write(const std::string &p, const qzrad::RecordingSetup &s, int frames = 4) const {
        qzsim::SceneParams sp;
        sp.width = kW;
        sp.height = kH;
        sp.frames = frames;
        const qzsim::Scene scene = qzsim::makeScene(model_, sp);
        qzrad::RecordingWriter w(p, s);
        for (int f = 0; f < frames; ++f) w.append(qzsim::renderFrame(model_, scene, f).raw, f);
        w.close();
    }
    // Writes one value of a variable in place.
    template <class T>
    static std::function<void(int)> putOne(const char *name, std::vector<size_t> at, T value) {
        return [=](int id) {
            int v;
            nc(nc_inq_varid(id, name, &v));
            if constexpr (std::is_same_v<T, float>) nc(nc_put_var1_float(id, v, at.data(), &value));
            else nc(nc_put_var1_uchar(id, v, at.data(), &value));
        };
    }
    // Changes the file with the NetCDF library.
    static void edit(const std::string &p, const std::function<void(int)> &f) {
        int id;
        nc(nc_open(p.c_str(), NC_WRITE, &id));
        f(id);
        nc(nc_close(id));
    }

    std::string dir_;
    qzsim::CameraModel model_;
    std::vector<uint8_t> calib_;
};

TEST_F(RecordingCorrection, WrittenBesideTheFramesAndReadBackExactly) {
    const auto c = std::make_shared<const qzrad::Correction>(makeCorrection());
    write(path("with.nc"), setup(c, 3));
    write(path("without.nc"), setup(nullptr));

    const qzrad::Recording with(path("with.nc")), without(path("without.nc"));
    ASSERT_NE(with.correction(), nullptr);
    const qzrad::Correction &r = *with.correction();
    EXPECT_EQ(r.ranges(), 2);
    EXPECT_EQ(r.gain(), c->gain());
    EXPECT_EQ(r.offset(), c->offset());
    EXPECT_EQ(r.faults(), c->faults());
    EXPECT_TRUE(r.limits() == c->limits());
    EXPECT_EQ(r.sha256(), c->sha256());
    EXPECT_EQ(with.setup().uniformSceneFrames, 3);
    EXPECT_EQ(without.correction(), nullptr);
    EXPECT_EQ(without.setup().uniformSceneFrames, 0);
    // The raw grays are the frames as given, whatever the correction.
    EXPECT_EQ(with.frame(2), without.frame(2));

    // The camera as the recording says: the correction set, its offsets
    // refreshed after the third frame; a recording without one clears a
    // correction the camera had.
    qzrad::Camera cam(with.calibration(), kW, kH);
    qzrad::configureCamera(cam, with.setup());
    ASSERT_NE(cam.correction(), nullptr);
    EXPECT_EQ(cam.correction()->sha256(), c->sha256());
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cam.offsetUpdates(), 0u);
        cam.push(with.frame(i));
    }
    EXPECT_EQ(cam.offsetUpdates(), 1u);
    EXPECT_NE(cam.correction()->sha256(), c->sha256());
    qzrad::configureCamera(cam, without.setup());
    EXPECT_EQ(cam.correction(), nullptr);
}

TEST_F(RecordingCorrection, DamagedCorrectionIsRefusedNamingTheFault) {
    const auto c = std::make_shared<const qzrad::Correction>(makeCorrection());
    struct Case {
        const char *name;
        std::function<void(int)> damage;
        const char *message;
    };
    const Case cases[] = {
        {"an offset changed", putOne("correction_offset", {1, 5, 7}, 123.0f), "correction does not match its SHA-256"},
        {"an unknown fault", putOne("correction_fault", {3, 3}, static_cast<unsigned char>(9)), "correction refused"},
        {"a gain of zero", putOne("correction_gain", {0, 0, 0}, 0.0f), "correction refused"},
        {"limits missing",
         [](int id) {
             int v;
             nc(nc_inq_varid(id, "correction_fault", &v));
             nc(nc_redef(id));
             nc(nc_del_att(id, v, "max_offset"));
         },
         "attribute max_offset is missing"},
        {"a fraction of a frame",
         [](int id) {
             nc(nc_redef(id));
             const double x = 2.5;
             nc(nc_put_att_double(id, NC_GLOBAL, "uniform_scene_frames", NC_DOUBLE, 1, &x));
         },
         "uniform_scene_frames is not a frame count"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string p = path("damaged.nc");
        write(p, setup(c, 2));
        edit(p, k.damage);
        try {
            qzrad::Recording r(p);
            ADD_FAILURE() << "read";
        } catch (const qzrad::RecordingError &e) {
            EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("damaged.nc"), std::string::npos) << e.what();
        }
    }
}

TEST_F(RecordingCorrection, WriterRefusesACorrectionThatDoesNotFit) {
    const auto other = std::make_shared<const qzrad::Correction>(kW * 2, kH);
    EXPECT_THROW(qzrad::RecordingWriter(path("a.nc"), setup(other)), std::invalid_argument);
    EXPECT_THROW(qzrad::RecordingWriter(path("b.nc"), setup(nullptr, 4)), std::invalid_argument);
    EXPECT_FALSE(fs::exists(path("a.nc")) || fs::exists(path("b.nc")));
}

} // namespace
