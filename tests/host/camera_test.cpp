// The camera session against the calling sequence written by hand on the C
// interface: same maps bit for bit, same points, tables rebuilt only when
// something they depend on changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "qzrad/camera.hpp"
#include "qzrad/error.hpp"
#include "sim_fixture.hpp"

using qzhosttest::HandWritten;
using qzhosttest::SimCore;

namespace {

// Comparing bit patterns is stricter than ==: +0 and -0 count as different, and two NaNs of the
// same pattern count as equal.
uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Gives one count of differing pixels instead of a failure for each. The ASSERT on the sizes
// leaves this helper before b[i] could run past its end, but it does not stop the calling test.
void expectSameMap(const std::vector<float> &a, const std::vector<float> &b) {
    ASSERT_EQ(a.size(), b.size());
    size_t differ = 0;
    for (size_t i = 0; i < a.size(); ++i) differ += bits(a[i]) != bits(b[i]);
    EXPECT_EQ(differ, 0u) << "pixels differing from the hand-written sequence";
}

// `by` is measured from the default telemetry, not from the previous call: warmer(0.1) followed by
// warmer(0.12) is a step of 0.02 degC. The three internal temperatures move together.
qzsim::Telemetry warmer(double by) {
    qzsim::Telemetry tm;
    tm.cavTemp += by;
    tm.sensorTemp += by;
    tm.zeroSetTemp += by;
    return tm;
}

} // namespace

TEST(Camera, MapsEqualTheHandWrittenSequenceAndFollowTheDrift) {
    SimCore sim;
    qzrad::CameraOptions keepTable;
    // No finite change exceeds an infinite threshold, so the warm-up below cannot cause a rebuild.
    // The expected single table build rests on this setting.
    keepTable.rebuildOnInternalChangeC = std::numeric_limits<double>::infinity();
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height(), keepTable);
    HandWritten hand(sim.calibration.bytes(), sim.width(), sim.height());
    ASSERT_TRUE(hand.ok());
    // Frames 0..2 at calibration conditions, then the camera warms up: the
    // base gray moves, and the one table of frame 0 keeps serving.
    for (int f = 0; f < 6; ++f) {
        // Frames 3, 4 and 5 are 0.5, 1.0 and 1.5 degC warmer than the defaults, far beyond the
        // 0.05 degC at which a camera with default options would rebuild.
        std::vector<uint16_t> raw = f < 3 ? sim.frame(f) : sim.frameWith(f, warmer(0.5 * (f - 2)));
        cam.push(raw);
        ASSERT_EQ(hand.frame(raw), QZ_OK);
        // The hand-written side builds its table from frame 0 alone, as the camera does at its
        // first map, while both take in every frame. A build on a later frame would bring the
        // drift into one table and not the other.
        if (f == 0) {
            ASSERT_EQ(hand.table(raw), QZ_OK);
        }
        std::vector<float> expect;
        ASSERT_EQ(hand.map(raw, expect), QZ_OK);
        expectSameMap(cam.temperatureMap(), expect);
    }
    EXPECT_EQ(cam.tableBuilds(), 1u);
    EXPECT_EQ(cam.frameCount(), 6u);
    const std::vector<float> &t = cam.table();
    ASSERT_EQ(t.size(), 16384u);
    // Compares 16384 floats of 4 bytes as raw bytes, so the tables themselves must agree, also at
    // entries that no pixel of the six frames uses.
    EXPECT_EQ(std::memcmp(t.data(), hand.tableEntries().data(), 16384 * 4), 0);
}

// The build count is cumulative: each step changes one input, asks for a map and expects one build
// more, or none. A step added in the middle shifts the numbers expected after it.
TEST(Camera, TablesAreRebuiltWhenTheirInputsChange) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    cam.push(sim.frame(0));
    cam.temperatureMap();
    EXPECT_EQ(cam.tableBuilds(), 1u);
    cam.push(sim.frame(1));
    cam.temperatureMap();
    EXPECT_EQ(cam.tableBuilds(), 1u) << "nothing changed";
    cam.setEmissivity(0.9);
    cam.push(sim.frame(2));
    cam.temperatureMap();
    EXPECT_EQ(cam.tableBuilds(), 2u) << "emissivity";
    // Setting a value equal to the current one must not cost a rebuild. The steps from here to the
    // calibration push no new frame, so they also show that a changed setting takes effect on the
    // frame already held.
    cam.setEmissivity(0.9);
    cam.temperatureMap();
    EXPECT_EQ(cam.tableBuilds(), 2u) << "the same value again";
    cam.setReflectedTemperature(30.0);
    cam.temperatureMap();
    EXPECT_EQ(cam.tableBuilds(), 3u) << "reflected temperature";
    cam.setDistance(5.0);
    cam.temperatureMap();
    EXPECT_EQ(cam.tableBuilds(), 4u) << "distance";
    // The same calibration goes in again and a rebuild is still expected. This differs from
    // setEmissivity() above, where an equal value is recognised.
    cam.setCalibration(sim.calibration);
    cam.temperatureMap();
    EXPECT_EQ(cam.tableBuilds(), 5u) << "a new calibration";
    // The camera switching range (information rows) rebuilds as well.
    qzsim::Telemetry tm;
    // The range reaches the camera through the frame alone; no setter is called for it. The other
    // telemetry stays at its defaults.
    tm.rangeIndex = 1;
    cam.push(sim.frameWith(3, tm));
    cam.temperatureMap();
    EXPECT_EQ(cam.tableBuilds(), 6u) << "range";
    EXPECT_EQ(cam.rangeIndex(), 1);
}

TEST(Camera, TablesFollowTheInternalTemperatures) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    cam.push(sim.frame(0));
    cam.temperatureMap();
    cam.push(sim.frameWith(1, warmer(0.03)));  // within the default 0.05 degC
    cam.temperatureMap();
    EXPECT_EQ(cam.tableBuilds(), 1u);
    cam.push(sim.frameWith(2, warmer(0.1)));   // beyond it since the build
    cam.temperatureMap();
    EXPECT_EQ(cam.tableBuilds(), 2u);
    // 0.12 lies 0.02 degC from the build at 0.1 but 0.12 from the first one. If the camera went on
    // measuring from its first build, it would build a third time here.
    cam.push(sim.frameWith(3, warmer(0.12)));  // measured from the new build
    cam.temperatureMap();
    EXPECT_EQ(cam.tableBuilds(), 2u);
    // The map after a rebuild equals a table built at that frame by hand.
    HandWritten hand(sim.calibration.bytes(), sim.width(), sim.height());
    // 1.0 is 0.9 degC away from the last build, so this frame forces a rebuild. The hand-written
    // instance sees this one frame and the camera has seen four before it; equal maps show that
    // nothing of the earlier frames lingers in the result.
    std::vector<uint16_t> raw = sim.frameWith(4, warmer(1.0));
    cam.push(raw);
    ASSERT_EQ(hand.frame(raw), QZ_OK);
    ASSERT_EQ(hand.table(raw), QZ_OK);
    std::vector<float> expect;
    ASSERT_EQ(hand.map(raw, expect), QZ_OK);
    expectSameMap(cam.temperatureMap(), expect);
    EXPECT_EQ(cam.tableBuilds(), 3u);
}

TEST(Camera, ObjectParametersMatchTheHandWrittenTable) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    HandWritten hand(sim.calibration.bytes(), sim.width(), sim.height());
    const qzrad::ObjectParams obj{0.93, 31.5, 4.0};
    cam.setObject(obj);
    // The C parameters are whole thousandths of the host values: 0.93 becomes 930, 31.5 becomes
    // 31500 and 4.0 becomes 4000. They are set before the table is built, because the table has
    // them worked in.
    ASSERT_EQ(hand.set(19, 930), QZ_OK);
    ASSERT_EQ(hand.set(34, 31500), QZ_OK);
    ASSERT_EQ(hand.set(7, 4000), QZ_OK);
    std::vector<uint16_t> raw = sim.frame(0);
    cam.push(raw);
    ASSERT_EQ(hand.frame(raw), QZ_OK);
    ASSERT_EQ(hand.table(raw), QZ_OK);
    std::vector<float> expect;
    ASSERT_EQ(hand.map(raw, expect), QZ_OK);
    expectSameMap(cam.temperatureMap(), expect);
    EXPECT_EQ(cam.object(), obj);
}

// No table is built on the hand-written side: a point measurement needs the current frame and the
// object parameters carried in its own record.
TEST(Camera, SpotsArePointMeasurementsOfTheLastFrame) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    HandWritten hand(sim.calibration.bytes(), sim.width(), sim.height());
    std::vector<uint16_t> raw = sim.frame(0);
    cam.push(raw);
    ASSERT_EQ(hand.frame(raw), QZ_OK);
    const qzrad::ObjectParams obj{0.95, 21.0, 3.0};
    for (const qzsim::SceneObject &ob : sim.scene.objects) {
        QZ_MeasPoint p{};
        // Frames are stored row by row, so the pixel at (x, y) is word y * width + x. The product
        // is formed in size_t.
        p.gray = raw[static_cast<size_t>(ob.spotY) * sim.width() + ob.spotX];
        p.emiss = 0.95f;
        p.refTemp = 21.0f;
        p.distance = 3.0f;
        ASSERT_EQ(hand.point(p), QZ_OK);
        const qzrad::Reading r = cam.spot(ob.spotX, ob.spotY, obj);
        // The reading holds a double and the C record a float. Narrowing the double back to float
        // allows a comparison bit for bit.
        EXPECT_EQ(bits(static_cast<float>(r.temperatureC)), bits(p.temp)) << ob.name;
        EXPECT_EQ(r.gray, p.gray);
        EXPECT_EQ(r.status, qzrad::RangeStatus::InRange);
    }
    // Many points at once give the same as one at a time.
    std::vector<int> xs, ys;
    for (const qzsim::SceneObject &ob : sim.scene.objects) {
        xs.push_back(ob.spotX);
        ys.push_back(ob.spotY);
    }
    // The two vectors run in parallel, and result i belongs to (xs[i], ys[i]).
    const std::vector<qzrad::Reading> rs = cam.points(xs, ys, obj);
    ASSERT_EQ(rs.size(), xs.size());
    for (size_t i = 0; i < rs.size(); ++i)
        EXPECT_EQ(rs[i].temperatureC, cam.spot(xs[i], ys[i], obj).temperatureC);
}

TEST(Camera, AboveAndBelowTheRangeAreResults) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    std::vector<uint16_t> raw = sim.frame(0);
    // Words 0 and 1 are the pixels (0, 0) and (1, 0). They get the two ends of the gray scale, so
    // they fall outside the range whatever the exact limits are.
    raw[0] = 16383;  // far above 150 degC
    raw[1] = 0;      // far below -20 degC
    cam.push(raw);
    const qzrad::ObjectParams obj{1.0, 23.0, 2.0};
    const qzrad::Reading hot = cam.spot(0, 0, obj), cold = cam.spot(1, 0, obj);
    EXPECT_EQ(hot.status, qzrad::RangeStatus::AboveRange);
    EXPECT_EQ(cold.status, qzrad::RangeStatus::BelowRange);
    EXPECT_STREQ(qzrad::rangeStatusText(hot.status), "above range");
    const qzrad::Camera::GrayRange g = cam.inRangeGrays(obj);
    // Besides checking the order, these three lines protect the checks below: with last under
    // 16383 and first above 0, last + 1 and first - 1 are still grays of the scale. A first of 0
    // would turn first - 1 into 4294967295 in the cast.
    EXPECT_LT(g.first, g.last);
    EXPECT_GT(16383, g.last);
    EXPECT_LT(0, g.first);
    // The bounds agree with the point statuses on either side of them.
    const auto status = [&](int32_t gray) { return cam.grayToTemperature(static_cast<uint32_t>(gray), obj).status; };
    // Both bounds are inclusive: one gray outside either of them already changes the status.
    EXPECT_EQ(status(g.last + 1), qzrad::RangeStatus::AboveRange);
    EXPECT_EQ(status(g.first - 1), qzrad::RangeStatus::BelowRange);
    EXPECT_EQ(status((g.first + g.last) / 2), qzrad::RangeStatus::InRange);
}

// A damaged block may give a range limit that is no number (the library loads
// it with a warning): such a limit bounds nothing, the whole gray scale is in
// range on that side, and the other limit is not taken either.
TEST(Camera, RangeLimitThatIsNoNumberLimitsNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (size_t offset : {size_t{80}, size_t{100}}) {  // minimum, maximum of range 0
        qzsim::CameraModel model;
        // A fresh block for each offset, so that one limit is damaged while the other stays good.
        // The bytes are overwritten after the block is complete, and loading it must still
        // succeed.
        std::vector<uint8_t> block = qzsim::buildCalibration(model);
        std::memcpy(block.data() + offset, &nan, sizeof nan);
        qzrad::Calibration cal = qzrad::Calibration::fromBytes(block);
        SimCore sim;
        qzrad::Camera cam(cal, sim.width(), sim.height());
        cam.push(sim.frame(0));
        const qzrad::Camera::GrayRange g = cam.inRangeGrays(qzrad::ObjectParams{1.0, 23.0, 2.0});
        EXPECT_EQ(g.first, 0) << "offset " << offset;
        EXPECT_EQ(g.last, 16383) << "offset " << offset;
    }
}

TEST(Camera, RegionTablesAgreeWithPointMeasurements) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    cam.push(sim.frame(0));
    // Asking for a map here makes the camera build its own table at frame 0, before the warm-up of
    // the next frame.
    cam.temperatureMap();
    cam.push(sim.frameWith(1, warmer(1.0)));  // drift since the camera's table
    // Parameters unlike the camera's own, so the map has to come from a separate table and not
    // from the one already built.
    const qzrad::ObjectParams obj{0.8, 35.0, 6.0};
    const std::vector<float> &m = cam.temperatureMap(obj);
    double worst = 0;
    // Samples a grid of every 7th row and 5th column and keeps the largest deviation, so that a
    // failure reports one figure.
    for (int y = 0; y < sim.height(); y += 7)
        for (int x = 0; x < sim.width(); x += 5) {
            const qzrad::Reading r = cam.spot(x, y, obj);
            // Readings outside the range are left out, so the bound of 0.05 degC holds for
            // in-range pixels and says nothing about the others.
            if (r.status != qzrad::RangeStatus::InRange) continue;
            worst = std::max(worst, std::fabs(r.temperatureC - m[static_cast<size_t>(y) * sim.width() + x]));
        }
    // The table's own linear interpolation error between its 257 nodes.
    EXPECT_LT(worst, 0.05);
    // The camera's own map is unaffected by the region table.
    const std::vector<float> own = cam.temperatureMap();
    // Without parameters spot() measures with the camera's own object settings. If the region
    // table had replaced the camera's, the map would hold temperatures for emissivity 0.8 and
    // drift away from this reading.
    const qzrad::Reading r = cam.spot(sim.scene.objects[0].spotX, sim.scene.objects[0].spotY);
    EXPECT_NEAR(own[static_cast<size_t>(sim.scene.objects[0].spotY) * sim.width() + sim.scene.objects[0].spotX], r.temperatureC, 0.05);
}

TEST(Camera, UnitsAtTheEdge) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    cam.push(sim.frame(0));
    const std::vector<float> c = cam.temperatureMap();
    // The unit is a matter of output: 20 degC reads as 293.15 K or 68 degF. EXPECT_FLOAT_EQ allows
    // a few units in the last place, as the conversion may round in another order than the
    // formulas here.
    const std::vector<float> k = cam.temperatureMap(qzrad::Unit::Kelvin), f = cam.temperatureMap(qzrad::Unit::Fahrenheit);
    EXPECT_FLOAT_EQ(k[100], c[100] + 273.15f);
    EXPECT_FLOAT_EQ(f[100], c[100] * 1.8f + 32.0f);
    EXPECT_EQ(qzrad::parseUnit("degF"), qzrad::Unit::Fahrenheit);
    EXPECT_THROW(qzrad::parseUnit("R"), std::invalid_argument);
}

TEST(Camera, HeldFramesGiveNoTemperatures) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    qzsim::Telemetry tm;
    tm.holdFlag1 = 1;
    cam.push(sim.frameWith(0, tm));
    // A held frame is accepted by push() and not refused. The hold shows in held(), in NaN map
    // pixels and in the status of a spot, so callers must look at these instead of waiting for an
    // exception.
    EXPECT_TRUE(cam.held());
    EXPECT_TRUE(std::isnan(cam.temperatureMap()[0]));
    EXPECT_EQ(cam.spot(10, 10).status, qzrad::RangeStatus::Held);
    cam.push(sim.frame(1));
    EXPECT_FALSE(cam.held());
    EXPECT_FALSE(std::isnan(cam.temperatureMap()[0]));
}

TEST(Camera, MisuseIsRefusedClearly) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    // Calls in the wrong order are logic_error, bad values are invalid_argument, and refusals by
    // the library are qzrad::Error. The checks in this test keep the three apart.
    EXPECT_THROW(cam.temperatureMap(), std::logic_error);
    std::vector<uint16_t> shortFrame(100);
    EXPECT_THROW(cam.push(shortFrame), std::invalid_argument);
    cam.push(sim.frame(0));
    // x = width is the first column outside the image, since columns run from 0 to width - 1.
    EXPECT_THROW(cam.spot(sim.width(), 0), std::invalid_argument);
    EXPECT_THROW(cam.spot(0, 0, {1.5, 20, 1}), std::invalid_argument);
    EXPECT_THROW(cam.setEmissivity(0.0), std::invalid_argument);
    // NaN compares false with any bound, so a check written as "below minimum or above maximum"
    // would let it through.
    EXPECT_THROW(cam.setDistance(std::nan("")), std::invalid_argument);
    EXPECT_THROW(cam.temperatureToGray(1e6, {}), std::invalid_argument);   // beyond a point record's degC x 10000
    EXPECT_THROW(qzrad::Camera(sim.calibration, 16, 16), std::invalid_argument);
    // A refusal by the library names the status and the call.
    try {
        cam.setParam(31, 1);
        FAIL() << "parameter 31 is not settable";
    } catch (const qzrad::Error &e) {
        // Status, name and call can each be read on their own, and what() joins the name and the
        // number in one text.
        EXPECT_EQ(e.status(), -18);
        EXPECT_STREQ(e.name(), "QZ_ERR_PARAM_ID");
        EXPECT_NE(e.call().find("parameter 31"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("QZ_ERR_PARAM_ID (-18)"), std::string::npos);
    }
    // Frames whose rows the library refuses: the previous frame stays.
    std::vector<uint16_t> bad = sim.frame(1);
    // Overwrites from word width * height to the end, which is the information rows, and leaves
    // the image as it was. The refusal can therefore come from the rows alone.
    std::fill(bad.begin() + static_cast<long>(sim.width()) * sim.height(), bad.end(), 0xFFFF);
    // Has to be a copy taken before the push, or the comparison after the refusal could not show a
    // change.
    const std::vector<uint16_t> before = cam.lastFrame();
    try {
        cam.push(bad);
        FAIL() << "rows of 0xFFFF must be refused";
    } catch (const qzrad::Error &e) {
        // Frames are numbered from 0. One frame has been accepted, so the refused one is frame 1,
        // and the count stays at 1.
        EXPECT_NE(e.call().find("frame 1"), std::string::npos);
    }
    EXPECT_EQ(cam.frameCount(), 1u);
    EXPECT_EQ(cam.lastFrame(), before);
}

TEST(Camera, MovesKeepTheSession) {
    SimCore sim;
    qzrad::Camera a(sim.calibration, sim.width(), sim.height());
    a.push(sim.frame(0));
    const std::vector<float> m = a.temperatureMap();
    qzrad::Camera b(std::move(a));
    EXPECT_EQ(b.temperatureMap(), m);
    // A camera that was moved from can still be called, but it answers like one without a frame:
    // with logic_error.
    EXPECT_THROW(a.temperatureMap(), std::logic_error);
    // Built for another size on purpose: the move assignment has to replace the dimensions along
    // with the frame and the maps.
    qzrad::Camera c(sim.calibration, 64, 64);
    c = std::move(b);
    EXPECT_EQ(c.width(), sim.width());
    EXPECT_EQ(c.temperatureMap(), m);
    // Swapping frames in hands the previous buffer back.
    std::vector<uint16_t> next = sim.frame(1);
    c.pushSwap(next);
    EXPECT_EQ(next.size(), c.frameWords());
    EXPECT_EQ(c.frameCount(), 2u);
}

TEST(Camera, MapsIntoTheCallersBuffer) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    cam.push(sim.frame(0));
    // Filled with a value the map is not expected to hold throughout, so pixels left unwritten
    // show up as differences.
    std::vector<float> direct(static_cast<size_t>(sim.width()) * sim.height(), -1.0f);
    cam.temperatureMapInto(direct.data(), direct.size());   // computed in place
    EXPECT_EQ(direct, cam.temperatureMap());
    std::vector<float> cached(direct.size(), -1.0f);
    // The order matters: temperatureMap() in the check above has filled the cache, so this call
    // takes the other path than the first one did.
    cam.temperatureMapInto(cached.data(), cached.size());   // copied from the cache
    EXPECT_EQ(cached, direct);
    const qzrad::ObjectParams obj{0.9, 25.0, 3.0};
    cam.temperatureMapInto(obj, cached.data(), cached.size());
    EXPECT_EQ(cached, cam.temperatureMap(obj));
    // The size counts floats, not bytes, and one float too few is refused.
    EXPECT_THROW(cam.temperatureMapInto(direct.data(), direct.size() - 1), std::invalid_argument);
}

TEST(Camera, HostAtmosphereTakesEffectAtOnce) {
    SimCore sim;
    qzrad::Camera early(sim.calibration, sim.width(), sim.height()), late(sim.calibration, sim.width(), sim.height());
    early.setAirTemperature(30.0);
    early.push(sim.frame(0));
    late.push(sim.frame(0));
    const std::vector<float> before = late.temperatureMap();
    // Set after the frame was pushed. The camera must apply it to the frame it already holds,
    // without waiting for the next one.
    late.setAirTemperature(30.0);
    EXPECT_EQ(late.temperatureMap(), early.temperatureMap()) << "the same as set before the frame";
    // Guards the equality above, which would also hold if setAirTemperature() had no effect on
    // either camera.
    EXPECT_NE(late.temperatureMap(), before);
    EXPECT_EQ(late.spot(10, 10).temperatureC, early.spot(10, 10).temperatureC);
    // A host humidity holds over the rows of later frames.
    late.setHumidity(0.2);
    late.push(sim.frame(1));
    EXPECT_DOUBLE_EQ(late.humidity(), 0.2);
    // An empty optional gives the humidity back to the information rows, and the next push reads
    // it from there. The rows carry percent and the camera a fraction, hence the division by 100.
    late.setHumidity(std::nullopt);
    late.push(sim.frame(2));
    EXPECT_DOUBLE_EQ(late.humidity(), qzsim::Telemetry{}.humidity / 100.0);
}

TEST(Camera, WarnsOnceWhenCamerasShareTheWarmUpEstimate) {
    SimCore sim;
    qzrad::CameraOptions automatic;
    automatic.airFromRows = false;   // air from the cavity and the estimated rise
    testing::internal::CaptureStderr();
    qzrad::Camera a(sim.calibration, sim.width(), sim.height(), automatic);
    a.setParam(29, 5);   // a warm-up (rise estimation) period
    qzrad::Camera b(sim.calibration, sim.width(), sim.height(), automatic);
    // Ends the first capture. GoogleTest allows one capture of stderr at a time, so this must come
    // before the next CaptureStderr().
    const std::string none = testing::internal::GetCapturedStderr();
    EXPECT_EQ(none, "") << "only one camera has a warm-up period yet";
    testing::internal::CaptureStderr();
    b.setParam(29, 5);
    // By the third camera the condition holds once more. A warning given per camera instead of
    // once would appear a second time in the captured text.
    qzrad::Camera c(sim.calibration, sim.width(), sim.height(), automatic);
    c.setParam(29, 5);
    const std::string warned = testing::internal::GetCapturedStderr();
    EXPECT_NE(warned.find("share one warm-up estimate"), std::string::npos) << warned;
    // Searches again from one character past the first "warning"; finding nothing means that it
    // was printed once.
    EXPECT_EQ(warned.find("warning", warned.find("warning") + 1), std::string::npos) << "warned once: " << warned;
}

// A frame pushed without a copy measures as a copied one; the camera reads
// the caller's words until the next push, lastFrame() copies them, and a
// swap afterwards hands back a buffer of a frame's size.
TEST(Camera, BorrowedFramesMeasureAsCopiedOnes) {
    SimCore sim;
    qzrad::Camera copied(sim.calibration, sim.width(), sim.height()), borrowed(sim.calibration, sim.width(), sim.height());
    for (int f : {0, 5}) {
        std::vector<uint16_t> raw = sim.frame(f);
        copied.push(raw);
        borrowed.pushBorrowed(raw.data(), raw.size());
        // The same address shows that the camera took no copy. Until it does, `raw` has to stay
        // alive and unmoved.
        EXPECT_EQ(borrowed.frameData(), raw.data());
        EXPECT_EQ(copied.temperatureMap(), borrowed.temperatureMap()) << f;
        EXPECT_EQ(copied.spot(20, 30).temperatureC, borrowed.spot(20, 30).temperatureC);
        // Changes the caller's buffer after the push. The spot must show the 3 grays more although
        // no new frame was pushed.
        raw[static_cast<size_t>(30) * sim.width() + 20] += 3;   // read in place
        EXPECT_EQ(borrowed.spot(20, 30).gray, raw[static_cast<size_t>(30) * sim.width() + 20]);
        // This call also ends the borrowing: the camera goes on with its own copy. Without it the
        // camera would be left with a pointer into `raw`, which is destroyed at the end of this
        // pass of the loop.
        EXPECT_EQ(borrowed.lastFrame(), raw);
        EXPECT_NE(borrowed.frameData(), raw.data()) << "lastFrame() took its copy";
    }
    std::vector<uint16_t> other = sim.frame(7), keep = sim.frame(8);
    borrowed.pushBorrowed(keep.data(), keep.size());
    // The previous frame is borrowed here, so the swap has no camera buffer holding that frame to
    // give back. The caller must still receive one of frameWords() words and not an empty vector.
    borrowed.pushSwap(other);
    EXPECT_EQ(other.size(), borrowed.frameWords());
    EXPECT_THROW(borrowed.pushBorrowed(keep.data(), keep.size() - 1), std::invalid_argument);
    EXPECT_THROW(borrowed.pushBorrowed(nullptr, keep.size()), std::invalid_argument);
}
