// The unit's per-pixel correction on the command line of every command that
// measures frames (measure, report, watch, view, record, convert):
// --correction FILE and --offset-update N, read and checked in one place.
#pragma once

#include <memory>
#include <string>

#include "qzrad/camera.hpp"
#include "qzrad/correction.hpp"
#include "qzrad/recording.hpp"

namespace CLI {
class App;
}

namespace qztool {

struct CorrectionOptions {
    std::string path;      // --correction FILE (qzrad calibrate's correction.nc)
    int offsetUpdate = 0;  // --offset-update N: the first N frames are a uniform scene
};

// Adds --correction and --offset-update.
void addCorrectionOptions(CLI::App *command, CorrectionOptions &o);

// Reads a correction file: a ToolError naming the file when it cannot be
// read or is not a correction. The file is read once in a child process
// first (a damaged file must not crash the command), and a child process is
// only made safely while no other thread may hold a lock it needs (the
// allocator's): read it before a source starts its threads.
std::shared_ptr<const qzrad::Correction> readCorrection(const std::string &path);

// What a command measures with: --correction FILE, else the recording's own
// (`recorded`, may be null), else none; and the offset update, the command
// line's or else the recording's (its first frames showed the uniform scene). `replaced` when --correction took the place of
// a recording's (for the provenance's from_command_line).
struct ChosenCorrection {
    std::shared_ptr<const qzrad::Correction> correction;
    int uniformSceneFrames = 0;
    bool replaced = false;
};
// `given` is --correction FILE read already (readCorrection), or null to
// read it here; a ToolError when it is for another frame size.
ChosenCorrection chooseCorrection(const CorrectionOptions &o, std::shared_ptr<const qzrad::Correction> given, int width, int height,
                                  const qzrad::RecordingSetup *recorded);

// The camera of a stream that is not a recording (configureCamera does
// this for one): the correction, and the offset update requested.
void setCorrection(qzrad::Camera &camera, const qzrad::Correction *correction, int uniformSceneFrames);

} // namespace qztool
