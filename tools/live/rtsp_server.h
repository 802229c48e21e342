// The live image over RTSP: rtsp://ADDR:PORT/qzrad served by the GStreamer
// RTSP server, H.264 from x264enc (tuned for low latency), one encoder
// shared by every client.
//
// The measuring thread hands over RGB images with publish(); nothing blocks
// it: while no client watches, images are not even copied, and when the
// encoder falls behind the oldest waiting image is dropped. The server's own
// thread runs its main loop; clients come and go without touching the
// measuring.
//
// Off loopback the server requires credentials (RTSP basic or digest
// authentication) from a file, never from the command line.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "qzrad/image.hpp"

namespace qzrad::live {

class RtspError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RtspOptions {
    std::string host = "127.0.0.1";
    int port = 8554;                 // 0 picks a free one
    int width = 0, height = 0;       // of the images published (odd sizes are padded by a pixel)
    double frameRate = 0;            // of the stream; 0: 30 (timestamps follow the frames as they come)
    // A file with user:password (or the two on two lines), readable by its
    // owner only. Required off loopback.
    std::string credentialsFile;
    std::string auth = "digest";     // "digest" or "basic"
    int bitrateKbit = 0;             // 0: from the image size and rate
};

// "ADDR:PORT", "[IPV6]:PORT" or "ADDR" (port 8554). Throws RtspError.
std::pair<std::string, int> parseRtspAddress(const std::string &text);

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopback(const std::string &host);

class RtspServer {
public:
    // Binds and starts serving (RtspError: address in use, no credentials
    // off loopback, unusable credentials file, no H.264 encoder).
    explicit RtspServer(RtspOptions options);
    ~RtspServer();
    RtspServer(const RtspServer &) = delete;
    RtspServer &operator=(const RtspServer &) = delete;

    // True while at least one client plays the stream.
    bool watched() const;
    // Queues one image (the size given at construction) for the stream.
    void publish(const qzrad::RgbImage &image);
    // "rtsp://127.0.0.1:8554/qzrad" (the port bound).
    std::string url() const;
    int port() const;
    // Images handed to the encoder, and those dropped because it was behind.
    uint64_t published() const;
    uint64_t dropped() const;

    struct State;

private:
    std::unique_ptr<State> s_;
};

} // namespace qzrad::live
