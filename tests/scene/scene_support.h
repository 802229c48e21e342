// Shared pieces of the scene tests: an instance with the size-of-source
// calibration of its current lens and range, masks drawn as text rows, and an
// independent flood-fill labelling to compare the library's labels with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/qz_param.h"
#include "scene/scene.h"
#include "support/instance.h"

namespace scenetest {

constexpr float kEps = 1.1920929e-7f;

struct SSECalib {
    float scale = 10.0f;
    float power = 1.0f;
    float tagDiameter = 3.0f;
    float calibObjDiameter = 10.0f;
    float segThrd = 100.0f;
};

// K(D) written out step by step in float, in the order of the formula.
inline float refFactor(const SSECalib &c, float D, bool floor) {
    float d = D;
    if (floor && d < c.tagDiameter) d = c.tagDiameter;
    const float ratio = d / (c.calibObjDiameter + kEps);
    const float excess = (c.scale + ratio) - 1.0f;
    float u = excess / (c.scale + kEps);
    if (u < 0.0f) u = -u;
    const float expo = 1.0f / (c.power + kEps);
    float K = std::pow(u, expo);
    if (K < 0.9f) K = 0.9f;
    else if (K > 1.04f) K = 1.04f;
    return K;
}

inline float refDiameter(uint32_t count) { return static_cast<float>(std::sqrt(static_cast<double>(count))); }

class SceneInstance {
public:
    explicit SceneInstance(int32_t w = 32, int32_t h = 32, uint32_t fsMapMem = 0) : inst(w, h, fsMapMem) {
        p = static_cast<QZ_Param *>(inst.handle());
        setCalib(SSECalib{});
        p->sseCompFlag = 1;
    }
    void setCalib(const SSECalib &c) {
        cal = c;
        float *rec = p->pCalibParam->atmRec[qz_m(p)];
        rec[QZ_ATM_SSE_SCALE] = c.scale;
        rec[QZ_ATM_SSE_POWER] = c.power;
        rec[QZ_ATM_TAG_DIAMETER] = c.tagDiameter;
        rec[QZ_ATM_CALIB_OBJ_DIAMETER] = c.calibObjDiameter;
        rec[QZ_ATM_SEG_THRD] = c.segThrd;
    }
    int w() const { return p->width; }
    int h() const { return p->height; }
    // Writes a mask into the own label map and labels it.
    int32_t label(const std::vector<uint8_t> &mask) {
        std::memcpy(p->pOwnLabelMap, mask.data(), mask.size());
        p->pLabelMap = p->pOwnLabelMap;
        return QZ_GetConnectedRegion(p, &p->sseTarget);
    }
    std::vector<uint8_t> map() const { return std::vector<uint8_t>(p->pLabelMap, p->pLabelMap + w() * h()); }

    qztest::Instance inst;
    QZ_Param *p = nullptr;
    SSECalib cal;
};

// A mask of w x h with the text rows ('#' = target) placed at (x0, y0).
inline std::vector<uint8_t> drawMask(int w, int h, const std::vector<std::string> &rows, int x0 = 0, int y0 = 0) {
    std::vector<uint8_t> m(static_cast<size_t>(w) * h, 0);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            if (rows[r][c] == '#') m[(y0 + r) * w + x0 + c] = 1;
    return m;
}

// Filled rectangle of target pixels.
inline void fillRect(std::vector<uint8_t> &m, int w, int x0, int y0, int rw, int rh, uint8_t v = 1) {
    for (int y = y0; y < y0 + rh; ++y)
        for (int x = x0; x < x0 + rw; ++x) m[y * w + x] = v;
}

struct RefLabelling {
    std::vector<uint8_t> map;
    uint32_t hist[256] = {};
    uint16_t rect[256][4] = {};
    uint32_t sum[256][2] = {};
    uint32_t regions = 0;
    bool stopped = false;
};

// The expected labelling: 8-connected regions by flood fill, numbered in the
// raster order of their first pixel. A pixel whose four visited neighbours
// (left, up-left, up, up-right) are all background would open a new label;
// the 255th such pixel stops the labelling, and it and every target pixel
// after it belong to region 1 without being counted.
inline RefLabelling refLabel(const std::vector<uint8_t> &mask, int w, int h) {
    RefLabelling r;
    r.map.assign(mask.size(), 0);
    auto on = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && mask[y * w + x] != 0; };
    size_t stop = mask.size();
    int opened = 0;
    for (int y = 0; y < h && stop == mask.size(); ++y)
        for (int x = 0; x < w; ++x) {
            if (!on(x, y)) continue;
            if (!on(x - 1, y) && !on(x - 1, y - 1) && !on(x, y - 1) && !on(x + 1, y - 1)) {
                if (++opened == 255) {
                    stop = static_cast<size_t>(y) * w + x;
                    break;
                }
            }
        }
    r.stopped = stop != mask.size();
    std::vector<int> stack;
    for (size_t i = 0; i < stop; ++i) {
        if (mask[i] == 0 || r.map[i] != 0) continue;
        const uint8_t L = static_cast<uint8_t>(++r.regions);
        r.map[i] = L;
        stack.assign(1, static_cast<int>(i));
        while (!stack.empty()) {
            const int q = stack.back();
            stack.pop_back();
            ++r.hist[L];
            const int qx = q % w, qy = q / w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = qx + dx, ny = qy + dy;
                    if (!on(nx, ny)) continue;
                    const size_t n = static_cast<size_t>(ny) * w + nx;
                    if (n >= stop || r.map[n] != 0) continue;
                    r.map[n] = L;
                    stack.push_back(static_cast<int>(n));
                }
        }
    }
    for (size_t i = stop; i < mask.size(); ++i)
        if (mask[i] != 0) r.map[i] = 1;
    r.hist[0] = r.regions;
    for (uint32_t L = 1; L <= r.regions; ++L) {
        r.rect[L - 1][0] = static_cast<uint16_t>(h - 1);
        r.rect[L - 1][2] = static_cast<uint16_t>(w - 1);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t L = r.map[y * w + x];
            if (L == 0) continue;
            uint16_t *b = r.rect[L - 1];
            b[0] = std::min<uint16_t>(b[0], y);
            b[1] = std::max<uint16_t>(b[1], y);
            b[2] = std::min<uint16_t>(b[2], x);
            b[3] = std::max<uint16_t>(b[3], x);
            r.sum[L - 1][0] += y;
            r.sum[L - 1][1] += x;
        }
    return r;
}

// A target block over `frame` with point 0 at (x, y) carrying `gray`.
inline QZ_SSETargetInfo targetBlock(const uint16_t *frame, uint32_t x, uint32_t y, uint32_t gray) {
    QZ_SSETargetInfo t;
    std::memset(&t, 0, sizeof t);
    t.frame = frame;
    t.points[0].x = x;
    t.points[0].y = y;
    t.points[0].gray = gray;
    return t;
}

}  // namespace scenetest
