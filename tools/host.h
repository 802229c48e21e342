// The tool's side of the host calling sequence: one measurement instance in
// two blocks the tool owns, driven only through the public C interface.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzrad.h"

namespace qztool {

// A failure the tool reports in one line and exits on. `status` is the
// library's status when a library call failed, otherwise 0.
struct ToolError : std::runtime_error {
    int32_t status;
    std::string call;
    ToolError(const std::string &what, int32_t st = 0, std::string c = {})
        : std::runtime_error(what), status(st), call(std::move(c)) {}
};

// "QZ_ERR_VALUE (-19): value out of range or no valid result": the one
// place that turns a library status into words (the names come from the
// library's own status header).
std::string describeStatus(int32_t status);
constexpr int32_t kStatusNotBuilt = -999;

// Throws a ToolError naming the call and the status when status != 0.
void check(int32_t status, const char *call);

// Runtime parameter ids the tool uses.
enum ParamId : uint32_t {
    kParamAtmTemp = 5,
    kParamDistance = 7,      // mm
    kParamAutoAtm = 14,
    kParamTableEmiss = 19,   // x1000
    kParamRefBBFlag = 22,
    kParamRefBBPosX = 23,
    kParamRefBBPosY = 24,
    kParamRefBBTemp = 25,    // milli-degC
    kParamRefBBEmiss = 26,
    kParamRefBBDistance = 27, // mm
    kParamGainLevel = 32,
    kParamTableRefTemp = 34, // milli-degC
    kParamHighTempRange = 60,
    kParamExtAtm = 62,
};

class Instance {
public:
    Instance(int width, int height);
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    void *handle() const { return handle_; }

    // Configuration key 6.
    void loadCalibration(const std::vector<uint8_t> &block);
    void setParam(uint32_t id, int32_t value);
    int32_t getParam(uint32_t id);
    // Configuration key 7: width x (height + 2) words.
    void frame(const uint16_t *raw);
    // Frame service key 1 into `table` (16384 floats); returns tableScale.
    uint32_t buildTable(const uint16_t *image, std::vector<float> &table);
    // Frame service key 2: width x height floats in degC.
    void temperatureMap(const uint16_t *image, const std::vector<float> &table, std::vector<float> &map);
    // QZ_Process mode 0 on the given points (statuses per point stay in them).
    void measure(std::vector<QZ_MeasPoint> &points);
    // Frame service key 3 (smoothed spot grays); block updated in place.
    void smoothedSpots(QZ_PointTempInput &block, uint32_t mode);
    // Frame service key 7 (temporal smoothing of four point temperatures);
    // the smoothed half of the block is updated in place. Returns the flag.
    bool smoothTemperatures(QZ_TDSmoothInput &block);
    std::vector<uint8_t> calibrationArea();
    std::string calibrationVersionText();
    std::string modelText();
    uint32_t versionCode();

private:
    int width_, height_;
    void *blocks_[2] = {nullptr, nullptr};
    void *handle_ = nullptr;
};

// A point record for QZ_Process.
QZ_MeasPoint makePoint(uint32_t x, uint32_t y, uint32_t gray, float emiss, float refTemp, float distanceM);

} // namespace qztool
