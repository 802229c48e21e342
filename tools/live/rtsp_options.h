// --rtsp and its options for `qzrad watch` and `qzrad view`, and the sink
// they open (compiled into the tool).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qzrad/camera.hpp"
#include "qzrad/regions.hpp"
#include "rtsp_sink.h"

namespace CLI {
class App;
}

namespace qztool {

struct RtspCommandOptions {
    std::string address;           // empty: no RTSP
    std::string credentialsFile;
    std::string auth = "digest";
    std::string palette = "iron";
    std::string span;              // "MIN,MAX" in the unit; empty: automatic
};

// --rtsp, --rtsp-credentials, --rtsp-auth, --rtsp-span and, with
// `withPalette`, --rtsp-palette (view's stream follows its --palette).
void addRtspOptions(CLI::App *command, RtspCommandOptions &o, bool withPalette);

struct Setup;

// The sink for a stream of width x height maps; nullptr without --rtsp.
// Prints the stream's address on standard error. One-line ToolErrors.
std::unique_ptr<qzrad::live::RtspSink> openRtsp(const RtspCommandOptions &o, const Setup &setup, int width, int height,
                                                double frameRate);

// The caption of frame `index`: "frame 12  e=0.97  refl 20.0 °C  10.0 m".
std::string rtspCaption(uint64_t index, const qzrad::Camera &camera, qzrad::Unit unit);

} // namespace qztool
