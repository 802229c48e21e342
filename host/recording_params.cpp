// Names, units and scales of the runtime parameters a host sets (the
// library's integer transport), as a recording states them, and the camera
// set up the way a recording says.
#include <cstdio>

#include "qzrad/recording.hpp"

namespace qzrad {

namespace {

struct Known {
    uint32_t id;
    const char *name, *unit;
    double scale;
};

// Those a host sets on a camera core; the others are named by number.
constexpr Known kKnown[] = {
    {5, "atmTemp", "degC", 0.001},         {6, "humidity", "1", 1e-5},
    {7, "distance", "m", 0.001},           {8, "altitude", "m", 1.0},
    {9, "visibility", "m", 1.0},           {11, "subRangeIndex", "1", 1.0},
    {12, "rangeIndex", "1", 1.0},          {13, "lensType", "1", 1.0},
    {14, "autoAtmTempFlag", "1", 1.0},     {19, "tableEmiss", "1", 0.001},
    {20, "curOptTrnsmit", "1", 0.001},     {21, "curOptTemp", "degC", 0.001},
    {22, "refBBflag", "1", 1.0},           {23, "refBBPosX", "1", 1.0},
    {24, "refBBPosY", "1", 1.0},           {25, "refBBTemp", "degC", 0.001},
    {26, "refBBEmiss", "1", 0.001},        {27, "refBBDistance", "m", 0.001},
    {28, "refBBGray", "1", 1.0},           {29, "riseEstPeriod", "1", 1.0},
    {30, "refBBAvgLen", "1", 1.0},         {34, "tableRefTemp", "degC", 0.001},
    {36, "optTempMode", "1", 1.0},         {37, "cavOptTempDiff", "degC", 0.001},
    {45, "pDtCompFlag", "1", 1.0},         {55, "sseCompFlag", "1", 1.0},
    {62, "extAtmTempFlag", "1", 1.0},
};

} // namespace

HostParamInfo hostParamInfo(uint32_t id) {
    for (const Known &k : kKnown)
        if (k.id == id) return {id, k.name, k.unit, k.scale};
    return {id, "runtime parameter " + std::to_string(id), "1", 1.0};
}

void configureCamera(Camera &camera, const RecordingSetup &s) {
    camera.setObject(s.object);
    camera.setAirTemperature(s.airTemperatureC);
    camera.setHumidity(s.humidity);
    if (s.referenceBlackbody.mode != 0) camera.setReferenceBlackbody(s.referenceBlackbody);
    if (s.correction) camera.setCorrection(*s.correction);
    else camera.clearCorrection();
    if (s.uniformSceneFrames > 0) camera.updateOffsetsFromUniformScene(s.uniformSceneFrames);
}

} // namespace qzrad
