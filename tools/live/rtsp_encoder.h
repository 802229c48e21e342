// The encoding chain of the RTSP stream, in one place for the server and
// its benchmark: an appsrc of RGB images, then H.264 from Debian's
// GStreamer plugins (x264enc, tuned for low latency, on one thread; else
// openh264enc).
#pragma once

#include <string>

namespace qzrad::live {

struct RtspEncoder {
    std::string source;    // "appsrc name=qzrad_src ... caps=video/x-raw,format=RGB,..."
    std::string encoder;   // "videoconvert ! ... ! x264enc ..." (ends in H.264)
    std::string element;   // "x264enc"
};

// For even width and height; fps 0 states 30 frames/s. Throws RtspError
// when no H.264 encoder is installed.
RtspEncoder rtspEncoder(int width, int height, double fps, int bitrateKbit = 0);

} // namespace qzrad::live
