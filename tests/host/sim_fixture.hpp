// A simulated camera core for the host library's tests: its calibration,
// a scene and frames, and the plain C calling sequence the host library
// must reproduce exactly.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qzrad.h"
#include "qzrad/calibration.hpp"
#include "qzsim.h"

namespace qzhosttest {

// The order of the members matters: scene and calibration are both built from model, so model has
// to be declared, and thus initialised, before them. A test that replaces model later must rebuild
// the other two from it, or frames and calibration no longer belong together.
struct SimCore {
    qzsim::CameraModel model;
    qzsim::Scene scene;
    qzrad::Calibration calibration;
    explicit SimCore(qzsim::SceneParams p = {})
        : scene(qzsim::makeScene(model, p)), calibration(qzrad::Calibration::fromBytes(qzsim::buildCalibration(model))) {}
    int width() const { return scene.params.width; }
    int height() const { return scene.params.height; }
    std::vector<uint16_t> frame(int f) const { return qzsim::renderFrame(model, scene, f).raw; }
    // The frame with its information rows rewritten for other internal
    // temperatures: the base gray moves with them.
    std::vector<uint16_t> frameWith(int f, const qzsim::Telemetry &tm) const {
        std::vector<uint16_t> raw = frame(f);
        // The information rows start directly after the width x height image words, so the image
        // pixels stay as frame() rendered them.
        qzsim::encodeInfoRows(model, tm, width(), raw.data() + static_cast<size_t>(width()) * height());
        return raw;
    }
};

// The calling sequence written out by hand on the C interface.
class HandWritten {
public:
    // Goes through the start-up in its fixed order: block sizes, memory, create, calibration, one
    // parameter. After a failed step the && skips the library calls that follow, so ok() has to be
    // true before a frame is given.
    HandWritten(const std::vector<uint8_t> &calib, int w, int h) : w_(w), h_(h) {
        QZ_CreateParam cp{w, h, 0};
        QZ_MemTab tab[2] = {};
        ok_ = QZ_GetMemSize(&cp, tab) == QZ_OK;
        for (int i = 0; i < 2; ++i) {
            // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding
            // up: 200 bytes become 327 / 128 * 128 = 256.
            blocks_[i] = std::aligned_alloc(128, (tab[i].size + 127) / 128 * 128);
            std::memset(blocks_[i], 0, tab[i].size);
            tab[i].base = blocks_[i];
        }
        ok_ = ok_ && QZ_Create(&cp, tab, &h0_) == QZ_OK;
        std::vector<uint8_t> copy(calib);
        // Pads a shorter calibration with zeros, while the length handed over below stays that of
        // the calibration itself.
        copy.resize(14336, 0);
        ok_ = ok_ && QZ_SetConfig(h0_, QZ_CFG_CALIB, copy.data(), static_cast<int32_t>(calib.size())) == QZ_OK;
        ok_ = ok_ && set(14, 0) == QZ_OK;
    }
    ~HandWritten() {
        std::free(blocks_[0]);
        std::free(blocks_[1]);
    }
    bool ok() const { return ok_; }
    int32_t set(uint32_t id, int32_t v) {
        QZ_ParamRec r{id, v};
        return QZ_SetConfig(h0_, QZ_CFG_SET_PARAM, &r, sizeof r);
    }
    // The size is in bytes and covers the whole vector with its information rows; table() below
    // passes the size of the image part only.
    int32_t frame(std::vector<uint16_t> &raw) { return QZ_SetConfig(h0_, QZ_CFG_FRAME, raw.data(), static_cast<int32_t>(raw.size() * 2)); }
    // Leaves its result in table_, which map() reads, so it has to run before map() and again
    // whenever the table should follow a new frame.
    int32_t table(std::vector<uint16_t> &raw) {
        table_.assign(16384, 0.0f);
        QZ_TableOutput out{};
        out.table = table_.data();
        return QZ_SubFunction(h0_, QZ_SUB_TABLE, raw.data(), static_cast<uint32_t>(w_ * h_ * 2), &out, sizeof out, 0);
    }
    int32_t map(std::vector<uint16_t> &raw, std::vector<float> &out) {
        out.assign(static_cast<size_t>(w_) * h_, 0.0f);
        QZ_TempMapInput in{raw.data(), table_.data()};
        return QZ_SubFunction(h0_, QZ_SUB_TEMP_MAP, &in, sizeof in, out.data(), static_cast<int32_t>(out.size() * 4), 0);
    }
    int32_t point(QZ_MeasPoint &p) { return QZ_Process(h0_, QZ_MODE_GRAY2TEMP, &p, 1); }
    const std::vector<float> &tableEntries() const { return table_; }

private:
    int w_, h_;
    bool ok_ = false;
    void *blocks_[2] = {nullptr, nullptr};
    void *h0_ = nullptr;
    std::vector<float> table_;
};

} // namespace qzhosttest
