// A host of the simulated core through the library's public C interface:
// the calling sequence of the tool (air from the information rows, key 7 per
// frame, a table and a map per frame, the object spots through QZ_Process),
// measuring every object against the simulator's truth.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "qzrad.h"
#include "qzsim.h"
#include "support/instance.h"

namespace simtest {

// Largest |measured - truth| per object over the run (index 0: the
// background, then the scene's objects), for the spots and for the map.
struct RunErrors {
    std::vector<double> spot, map;
    double worstSpot() const { return *std::max_element(spot.begin(), spot.end()); }
    double worstMap() const { return *std::max_element(map.begin(), map.end()); }
    double worst() const { return std::max(worstSpot(), worstMap()); }
};

struct HostSetup {
    unsigned off = 0;    // compensations the host switches off
    bool refBB = false;  // the reference blackbody patch as base-gray source
    int stride = 1;      // every stride-th frame is measured
    int lastFrame = -1;  // default: the scene's frame count
};

inline int32_t milli(double v) { return static_cast<int32_t>(std::lround(v * 1000.0)); }

inline RunErrors runHost(const qzsim::CameraModel &cam, const qzsim::Scene &scene, const HostSetup &h) {
    const qzsim::SceneParams &p = scene.params;
    const int w = p.width, ht = p.height;
    qztest::Instance inst(w, ht);
    std::vector<uint8_t> block = qzsim::buildCalibration(cam);
    EXPECT_EQ(inst.loadCalib(block.data(), static_cast<int32_t>(block.size())), QZ_OK);
    EXPECT_EQ(inst.set(14, 0), QZ_OK); // air from the rows
    EXPECT_EQ(inst.set(19, milli(p.emissivity)), QZ_OK);
    EXPECT_EQ(inst.set(34, milli(p.reflectedTemp)), QZ_OK);
    EXPECT_EQ(inst.set(7, milli(p.distance)), QZ_OK);
    const qzsim::SceneObject &ref = scene.objects.back();
    if (h.refBB) {
        EXPECT_EQ(inst.set(23, ref.spotX), QZ_OK);
        EXPECT_EQ(inst.set(24, ref.spotY), QZ_OK);
        EXPECT_EQ(inst.set(25, milli(ref.temp)), QZ_OK);
        EXPECT_EQ(inst.set(26, milli(p.emissivity)), QZ_OK);
        EXPECT_EQ(inst.set(27, milli(p.distance)), QZ_OK);
        EXPECT_EQ(inst.set(22, 1), QZ_OK);
    }
    const int nObj = static_cast<int>(scene.objects.size());
    RunErrors e;
    e.spot.assign(static_cast<size_t>(nObj + 1), 0.0);
    e.map.assign(static_cast<size_t>(nObj + 1), 0.0);
    std::vector<float> table(16384), map(static_cast<size_t>(w) * ht);
    const int last = h.lastFrame >= 0 ? h.lastFrame : p.frames - 1;
    for (int f = 0; f <= last; f += h.stride) {
        qzsim::Frame fr = qzsim::renderFrame(cam, scene, f);
        uint16_t *rows = fr.raw.data() + static_cast<size_t>(w) * ht;
        const qzsim::Telemetry tm = qzsim::decodeInfoRows(cam, rows, w);
        if (h.off) qzsim::freezeInfoRows(cam, w, ht, h.off, fr.raw.data());
        for (const qzsim::HostParam &hp : qzsim::hostParams(cam, tm, h.off))
            EXPECT_EQ(inst.set(hp.id, hp.value), QZ_OK) << "parameter " << hp.id;
        const int32_t s7 = QZ_SetConfig(inst.handle(), QZ_CFG_FRAME, fr.raw.data(), w * (ht + 2) * 2);
        EXPECT_EQ(s7, QZ_OK) << "frame " << f;
        if (s7 != QZ_OK) break;
        QZ_TableOutput out{};
        out.table = table.data();
        EXPECT_EQ(QZ_SubFunction(inst.handle(), QZ_SUB_TABLE, fr.raw.data(), static_cast<uint32_t>(w * ht * 2), &out, sizeof out, 0),
                  QZ_OK);
        QZ_TempMapInput in{fr.raw.data(), table.data()};
        EXPECT_EQ(QZ_SubFunction(inst.handle(), QZ_SUB_TEMP_MAP, &in, sizeof in, map.data(),
                                 static_cast<int32_t>(map.size() * sizeof(float)), 0),
                  QZ_OK);
        const std::vector<int8_t> owner = qzsim::ownerAt(scene, f);
        std::vector<QZ_MeasPoint> pts;
        std::vector<int> ptObj;
        for (int i = 0; i < nObj; ++i) {
            const qzsim::SceneObject &o = scene.objects[static_cast<size_t>(i)];
            const size_t at = static_cast<size_t>(o.spotY) * w + o.spotX;
            QZ_MeasPoint pt{};
            pt.gray = fr.raw[at];
            pt.x = static_cast<uint32_t>(o.spotX);
            pt.y = static_cast<uint32_t>(o.spotY);
            pt.emiss = static_cast<float>(p.emissivity);
            pt.refTemp = static_cast<float>(p.reflectedTemp);
            pt.distance = static_cast<float>(p.distance);
            pts.push_back(pt);
            ptObj.push_back(owner[at]);
        }
        EXPECT_EQ(QZ_Process(inst.handle(), QZ_MODE_GRAY2TEMP, pts.data(), static_cast<uint32_t>(pts.size())), QZ_OK);
        for (size_t k = 0; k < pts.size(); ++k) {
            const int o = ptObj[k];
            EXPECT_EQ(pts[k].status, 0) << "frame " << f << " spot " << k;
            const double err = std::fabs(pts[k].temp - qzsim::objectTemp(scene, o, f));
            double &m = e.spot[static_cast<size_t>(o + 1)];
            m = std::max(m, err);
        }
        for (size_t k = 0; k < map.size(); ++k) {
            double &m = e.map[static_cast<size_t>(owner[k] + 1)];
            m = std::max(m, std::fabs(static_cast<double>(map[k]) - fr.truth[k]));
        }
    }
    return e;
}

} // namespace simtest
