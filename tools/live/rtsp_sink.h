// The RTSP sink of the streaming commands: each frame's temperature map
// rendered as `measure` draws it (palette, span, region outlines, isotherms,
// the extremes, colour bar and caption) and handed to the RTSP server, only
// while a client watches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzrad/image.hpp"
#include "rtsp_server.h"

namespace qzrad::live {

struct RtspSinkOptions {
    std::string address = "127.0.0.1:8554";   // --rtsp ADDR:PORT
    std::string credentialsFile;              // required off loopback
    std::string auth = "digest";
    double frameRate = 0;                     // of the source; 0: 30 stated
    qzrad::RenderOptions render;              // palette, span, unit, isotherms, overlays
};

class RtspSink {
public:
    // Starts the server for maps of width x height (RtspError when it cannot).
    RtspSink(RtspSinkOptions options, int width, int height);
    // Renders and publishes one map (degC, width x height) with its caption
    // line, when a client watches; otherwise nothing is done.
    void frame(const std::vector<float> &mapC, const std::string &caption);
    const RtspServer &server() const { return *server_; }
    // The size of the images in the stream.
    int imageWidth() const { return imageW_; }
    int imageHeight() const { return imageH_; }

private:
    RtspSinkOptions opt_;
    int width_, height_, imageW_ = 0, imageH_ = 0;
    std::unique_ptr<RtspServer> server_;
};

} // namespace qzrad::live
