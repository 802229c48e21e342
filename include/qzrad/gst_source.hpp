// Frames from a GStreamer pipeline: a camera core on USB (v4l2src), a capture
// card, a file or a network stream. The pipeline text is the user's; qzrad
// appends its own appsink that accepts only
//   video/x-raw, format=GRAY16_LE, width=W, height=H+2
// (the image and the camera's two information rows, as the core sends them),
// and every buffer that reaches it is one raw frame.
//
// What can go wrong is one GstError of a kind a command turns into its exit
// code: an element that does not exist or a text that does not parse (when
// the source is opened), caps that do not match the frame size (naming the
// caps offered and the ones needed), no frame within the timeout, and an
// error of the pipeline while it runs. With `reconnect` the pipeline is built
// again after a failure or stall, with a back-off, while next() waits; the
// end of the stream is the source's normal end either way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzrad/export.hpp"
#include "qzrad/frame_source.hpp"

namespace qzrad {

class QZRAD_HOST_API GstError : public std::runtime_error {
public:
    enum class Kind {
        MissingElement,   // "no element "v4l2srcx""
        Syntax,           // the text does not parse, or its elements do not link
        Caps,             // the pipeline's caps are not the frame size's
        Timeout,          // no frame within the timeout
        Stream,           // the pipeline failed while it ran
    };
    GstError(Kind kind, const std::string &what) : std::runtime_error(what), kind(kind) {}
    Kind kind;
};

struct QZRAD_HOST_API GstSourceOptions {
    std::string pipeline;        // without the sink: "v4l2src ! video/x-raw,format=GRAY16_LE"
    int width = 0, height = 0;   // of the image, without the two information rows
    // Seconds to wait for a frame (the first one included) before a Timeout.
    double timeoutS = 10.0;
    // Build the pipeline again after a Stream error or a stall, waiting
    // reconnectDelay first and doubling it after every failed attempt up to
    // reconnectDelayMax. Caps that do not match stay an error.
    bool reconnect = false;
    std::chrono::milliseconds reconnectDelay{500};
    std::chrono::milliseconds reconnectDelayMax{30000};
    // Frame rate to state; 0: the one the caps carry (0 when they carry none).
    double frameRate = 0.0;
    // Asked about every 50 ms while next() waits; true ends the wait and
    // next() returns false (a stop signal, Ctrl-C in Python).
    std::function<bool()> cancelled;
    // Failures and rebuilds, one line each. Default: "qzrad: gst: <line>" on
    // standard error.
    std::function<void(const std::string &)> log;
};

class QZRAD_HOST_API GstSource : public FrameSource {
public:
    // Parses and starts the pipeline and waits for its first frame, so that a
    // pipeline that cannot deliver fails here (GstError; std::invalid_argument
    // for a bad frame size or timeout).
    explicit GstSource(GstSourceOptions options);
    ~GstSource() override;
    GstSource(const GstSource &) = delete;
    GstSource &operator=(const GstSource &) = delete;

    bool next(std::vector<uint16_t> &frame) override;
    double frameRate() const override;
    // "gst:" and the pipeline text.
    std::string name() const override;

    // Pipelines built after failures so far.
    uint64_t rebuilds() const noexcept;
    // The caps the appsink requires: "video/x-raw,format=GRAY16_LE,width=256,height=194".
    std::string neededCaps() const;

    struct State;

private:
    std::unique_ptr<State> s_;
};

// The GStreamer version the host library runs on ("GStreamer 1.22.0").
QZRAD_HOST_API std::string gstreamerVersion();

} // namespace qzrad
