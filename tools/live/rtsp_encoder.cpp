/*
 * Composes the text of the two halves of a GStreamer launch pipeline, the RGB source and the H.264
 * encoder, from image size, rate and bitrate. Nothing is started here; the strings become elements
 * only when the caller launches them. Encoders are looked up in the plugin registry, so GStreamer
 * must be initialised before the call.
 */
#include "rtsp_encoder.h"

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "rtsp_server.h"

namespace qzrad::live {

namespace {

bool haveElement(const char *name) {
    GstElementFactory *f = gst_element_factory_find(name);
    if (!f) return false;
    gst_object_unref(f);
    return true;
}

} // namespace

RtspEncoder rtspEncoder(int width, int height, double fps, int bitrateKbit) {
    const double rate = fps > 0 ? fps : 30.0;
    // The rate as a fraction in thousandths (9, 8.7, 29.97 all exact enough).
    long num = std::lround(rate * 1000.0), den = 1000;
    // Reduced to lowest terms: 29.97 gives 29970/1000 with gcd 10, so 2997/100.
    const long g = std::gcd(num, den);
    num /= g;
    den /= g;
    const int gop = std::max(1, static_cast<int>(std::lround(rate)));   // a key frame every second: a new client starts within one
    // Without a given bitrate, one bit is allowed per five pixels: 640 x 480 at 30 frames/s gives
    // 1843 kbit/s, kept within 500..20000.
    const int kbit = bitrateKbit > 0 ? bitrateKbit
                                     : std::clamp(static_cast<int>(static_cast<double>(width) * height * rate / 5000.0), 500, 20000);
    RtspEncoder e;
    e.source = "appsrc name=qzrad_src is-live=true do-timestamp=true format=time caps=\"video/x-raw,format=RGB,width=" +
               std::to_string(width) + ",height=" + std::to_string(height) + ",framerate=" + std::to_string(num) + "/" +
               std::to_string(den) + "\"";
    const std::string convert = "videoconvert ! video/x-raw,format=I420 ! ";
    if (haveElement("x264enc")) {
        e.element = "x264enc";
        e.encoder = convert + "x264enc tune=zerolatency speed-preset=ultrafast threads=1 key-int-max=" + std::to_string(gop) +
                    " bitrate=" + std::to_string(kbit);
    } else if (haveElement("openh264enc")) {
        e.element = "openh264enc";
        // openh264enc counts its bitrate in bit/s, x264enc in kbit/s, hence the factor.
        e.encoder = convert + "openh264enc gop-size=" + std::to_string(gop) + " bitrate=" + std::to_string(kbit * 1000);
    } else {
        throw RtspError("no H.264 encoder in this GStreamer installation (Debian: gstreamer1.0-plugins-ugly for x264enc)");
    }
    return e;
}

} // namespace qzrad::live
