/*
 * Drives the measurement library through its C interface and turns a returned status other than
 * QZ_OK into a ToolError. An Instance asks for two block sizes, allocates the blocks and keeps the
 * handle that later calls pass back. Settings, calibration and raw frames go in through
 * QZ_SetConfig; buildTable fills the kind of float table that temperatureMap takes beside the
 * image. Results land in buffers owned by the caller or by the wrapper.
 */
#include "host.h"

#include <cstdlib>
#include <cstring>

#include "qzrad_status.h"

namespace qztool {

std::string describeStatus(int32_t status) {
    // Operations still being written return this placeholder status; it is
    // not one of the library's published codes.
    if (status == kStatusNotBuilt)
        return "QZ_ERR_NOT_BUILT (-999): this operation is not built into the library yet";
    return std::string(qzrad_status_name(status)) + " (" + std::to_string(status) + "): " + qzrad_status_text(status);
}

// The raw status and the call name travel in the exception beside the text, so a handler need not
// parse the message.
void check(int32_t status, const char *call) {
    if (status != QZ_OK) throw ToolError(std::string(call) + " failed: " + describeStatus(status), status, call);
}

// The order is fixed: the size query fills tab, the blocks are allocated from those sizes, and
// QZ_Create then receives their addresses.
Instance::Instance(int width, int height) : width_(width), height_(height) {
    QZ_CreateParam cp{width, height, 0};
    QZ_MemTab tab[2];
    std::memset(tab, 0, sizeof tab);
    check(QZ_GetMemSize(&cp, tab), "QZ_GetMemSize");
    for (int i = 0; i < 2; ++i) {
        // Block sizes are multiples of 128, as aligned_alloc requires.
        blocks_[i] = std::aligned_alloc(128, tab[i].size);
        if (blocks_[i] == nullptr) throw ToolError("out of memory for the measurement instance");
        std::memset(blocks_[i], 0, tab[i].size);
        tab[i].base = blocks_[i];
    }
    check(QZ_Create(&cp, tab, &handle_), "QZ_Create");
}

// Copying is deleted in the class because two objects holding the same pointers would both free
// them here.
Instance::~Instance() {
    // No destroy call exists: the host frees its two blocks.
    std::free(blocks_[0]);
    std::free(blocks_[1]);
}

void Instance::loadCalibration(const std::vector<uint8_t> &block) {
    // The upper bound must be tested before the resize below, which would silently cut a longer
    // block. A 14000-byte file gains 336 zero bytes but is still announced as 14000.
    if (block.empty() || block.size() > 14336) throw ToolError("calibration block must be 1..14336 bytes");
    // The library is told the file's own length; the copy is padded to a
    // whole block so that no reading of the block can run past the buffer.
    std::vector<uint8_t> copy(block);
    copy.resize(14336, 0);
    check(QZ_SetConfig(handle_, QZ_CFG_CALIB, copy.data(), static_cast<int32_t>(block.size())), "QZ_SetConfig(6, calibration)");
}

// Builds its own message instead of using check, so that the failing parameter id and value both
// appear in it.
void Instance::setParam(uint32_t id, int32_t value) {
    QZ_ParamRec rec{id, value};
    int32_t s = QZ_SetConfig(handle_, QZ_CFG_SET_PARAM, &rec, sizeof rec);
    if (s != QZ_OK)
        throw ToolError("QZ_SetConfig(1, parameter " + std::to_string(id) + " = " + std::to_string(value) +
                            ") failed: " + describeStatus(s),
                        s, "QZ_SetConfig(1)");
}

int32_t Instance::getParam(uint32_t id) {
    // The same record carries the id in and the value out.
    QZ_ParamRec rec{id, 0};
    check(QZ_GetConfig(handle_, QZ_GET_PARAM, &rec, sizeof rec), "QZ_GetConfig(1)");
    return rec.paramValue;
}

void Instance::frame(const uint16_t *raw) {
    // Two bytes per word and two rows beyond the image: 256 x 192 gives 256 * 194 * 2 = 99328. The
    // pointer carries no length, so the caller must supply that much.
    const int32_t bytes = width_ * (height_ + 2) * 2;
    check(QZ_SetConfig(handle_, QZ_CFG_FRAME, const_cast<uint16_t *>(raw), bytes), "QZ_SetConfig(7, frame)");
}

uint32_t Instance::buildTable(const uint16_t *image, std::vector<float> &table) {
    // Sizing comes before data() is taken, since assign may move the storage that out.table points
    // to.
    table.assign(16384, 0.0f);
    QZ_TableOutput out{};
    out.table = table.data();
    check(QZ_SubFunction(handle_, QZ_SUB_TABLE, const_cast<uint16_t *>(image), static_cast<uint32_t>(width_ * height_ * 2),
                         &out, sizeof out, 0),
          "QZ_SubFunction(1, table)");
    return out.tableScale;
}

void Instance::temperatureMap(const uint16_t *image, const std::vector<float> &table, std::vector<float> &map) {
    // Widening width_ first makes the product a size_t rather than an int.
    map.assign(static_cast<size_t>(width_) * height_, 0.0f);
    QZ_TempMapInput in{image, table.data()};
    check(QZ_SubFunction(handle_, QZ_SUB_TEMP_MAP, &in, sizeof in, map.data(),
                         static_cast<int32_t>(map.size() * sizeof(float)), 0),
          "QZ_SubFunction(2, temperature map)");
}

void Instance::measure(std::vector<QZ_MeasPoint> &points) {
    if (points.empty()) return;
    check(QZ_Process(handle_, QZ_MODE_GRAY2TEMP, points.data(), static_cast<uint32_t>(points.size())), "QZ_Process");
}

void Instance::smoothedSpots(QZ_PointTempInput &block, uint32_t mode) {
    // The result goes to a separate buffer and overwrites the first 60 bytes of block only once
    // check has passed.
    unsigned char out[60];
    check(QZ_SubFunction(handle_, QZ_SUB_POINT_GRAY, &block, sizeof block, out, sizeof out, mode),
          "QZ_SubFunction(3, smoothed spots)");
    std::memcpy(&block, out, sizeof out);
}

bool Instance::smoothTemperatures(QZ_TDSmoothInput &block) {
    uint8_t flag = 0; // written only when set
    check(QZ_SubFunction(handle_, QZ_SUB_TD_SMOOTH, &block, sizeof block, &flag, sizeof flag, 0),
          "QZ_SubFunction(7, temporal smoothing)");
    return flag != 0;
}

std::vector<uint8_t> Instance::calibrationArea() {
    std::vector<uint8_t> area(14336);
    check(QZ_GetConfig(handle_, QZ_GET_CALIB, area.data(), static_cast<int32_t>(area.size())), "QZ_GetConfig(5, calibration)");
    return area;
}

std::string Instance::calibrationVersionText() {
    char text[256] = {0};
    check(QZ_GetConfig(handle_, QZ_GET_CALIB_VER, text, sizeof text), "QZ_GetConfig(6, version text)");
    // Forces a terminator, so building the string stops inside the buffer even if all 256 bytes
    // were filled.
    text[255] = 0;
    return text;
}

std::string Instance::modelText() {
    char text[256] = {0};
    check(QZ_GetConfig(handle_, QZ_GET_MODEL, text, sizeof text), "QZ_GetConfig(7, model)");
    text[255] = 0;
    return text;
}

uint32_t Instance::versionCode() {
    uint32_t v = 0;
    check(QZ_GetConfig(handle_, QZ_GET_VERSION, &v, sizeof v), "QZ_GetConfig(3, version)");
    return v;
}

QZ_MeasPoint makePoint(uint32_t x, uint32_t y, uint32_t gray, float emiss, float refTemp, float distanceM) {
    // Value initialisation zeroes the fields that are not assigned below.
    QZ_MeasPoint p{};
    p.gray = gray;
    p.x = x;
    p.y = y;
    p.emiss = emiss;
    p.refTemp = refTemp;
    p.distance = distanceM;
    return p;
}

} // namespace qztool
