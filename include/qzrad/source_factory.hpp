// One place that turns a source text into a frame source, for the tool and
// Python alike:
//   gst:PIPELINE     a GStreamer pipeline (gst_source.hpp)
//   file:PATH, PATH  a raw frames file (frame_source.hpp)
//   -, stdin:        raw frames on standard input
// Other kinds (the simulated core, recordings) register a prefix of their
// own with registerSourceKind; a text whose prefix no kind claims is taken
// as a path.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qzrad/export.hpp"
#include "qzrad/frame_source.hpp"

namespace qzrad {

struct QZRAD_HOST_API SourceParams {
    int width = 0, height = 0;   // of the image, without the two information rows
    double frameRate = 0.0;      // stated rate (0: the source's own, if any)
    bool loop = false;           // files: start again after the last frame
    double timeoutS = 10.0;      // live sources: seconds without a frame before an error
    bool reconnect = false;      // live sources: rebuild after a failure, with back-off
    // Live sources ask it while they wait; true ends the source (a stop).
    std::function<bool()> cancelled;
    // Failures and reconnections of live sources, one line each.
    std::function<void(const std::string &)> log;
};

using SourceOpener = std::function<std::unique_ptr<FrameSource>(const std::string &rest, const SourceParams &params)>;

// Opens the source a text names. Throws std::invalid_argument for a bad text
// or frame size, FileError for a file that cannot be read, GstError for a
// pipeline that cannot deliver (gst_source.hpp).
QZRAD_HOST_API std::unique_ptr<FrameSource> openSource(const std::string &text, const SourceParams &params);

// Adds (or replaces) a kind of source under "PREFIX:". The prefix is letters,
// digits and '-' only.
QZRAD_HOST_API void registerSourceKind(const std::string &prefix, SourceOpener opener);

// The prefixes known, "gst", "file", "stdin" and the registered ones.
QZRAD_HOST_API std::vector<std::string> sourceKinds();

} // namespace qzrad
