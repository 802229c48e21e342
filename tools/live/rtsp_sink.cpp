/*
 * Draws temperature maps as RGB images and passes them to the RtspServer it owns. The server needs
 * its image size before it starts, so the constructor renders a flat trial map to learn it;
 * frame() then draws each map with the same options plus its caption and markers.
 */
#include "rtsp_sink.h"

#include <algorithm>
#include <cmath>

namespace qzrad::live {

RtspSink::RtspSink(RtspSinkOptions options, int width, int height) : opt_(std::move(options)), width_(width), height_(height) {
    const auto [host, port] = parseRtspAddress(opt_.address);
    // The stream's size is the rendering's for this map size and a one-line
    // caption; every later image is drawn into it.
    qzrad::RenderOptions ro = opt_.render;
    ro.caption = "frame 0";
    const std::vector<float> flat(static_cast<size_t>(width) * height, 20.0f);
    const qzrad::RgbImage probe = qzrad::render(flat, width, height, ro).image;
    imageW_ = probe.width;
    imageH_ = probe.height;
    RtspOptions so;
    so.host = host;
    so.port = port;
    so.width = imageW_;
    so.height = imageH_;
    so.frameRate = opt_.frameRate;
    so.credentialsFile = opt_.credentialsFile;
    so.auth = opt_.auth;
    server_ = std::make_unique<RtspServer>(so);
}

void RtspSink::frame(const std::vector<float> &mapC, const std::string &caption) {
    // Asked first, so that without a client the cost of rendering is saved.
    if (!server_->watched()) return;
    // A map without a single finite value is skipped; one finite value is enough to go on.
    if (std::none_of(mapC.begin(), mapC.end(), [](float v) { return std::isfinite(v); })) return;
    qzrad::RenderOptions ro = opt_.render;
    ro.caption = caption;
    ro.markers = qzrad::extremeMarkers(mapC.data(), width_, height_);
    server_->publish(qzrad::render(mapC, width_, height_, ro).image);
}

} // namespace qzrad::live
