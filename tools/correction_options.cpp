/*
 * Decides which per-pixel correction and which offset update a command measures with, and hands
 * both to a camera. Once the options are parsed, the correction file may be read early and passed
 * in, or left to be read when the choice is made. A command line value wins over the recording's,
 * and a file's size is checked against the frames. Problems with the file or the options leave
 * here as a ToolError.
 */
#include "correction_options.h"

#include <CLI/CLI.hpp>

#include "cli_checks.h"
#include "qzrad/error.hpp"
#include "tool_error.h"

namespace qztool {

void addCorrectionOptions(CLI::App *c, CorrectionOptions &o) {
    c->add_option("--correction", o.path,
                  "the unit's per-pixel correction (qzrad calibrate's correction.nc), applied to the raw grays before they "
                  "are measured; replaces a recording's own")
        ->type_name("FILE");
    c->add_option("--offset-update", o.offsetUpdate,
                  "the first N frames show a uniform scene (a lens cap): the correction's offsets are refreshed from them "
                  "(frames with the shutter closed always refresh them)")
        ->transform(wholeIn(1, 1000000));
}

std::shared_ptr<const qzrad::Correction> readCorrection(const std::string &path) {
    try {
        return std::make_shared<const qzrad::Correction>(qzrad::Correction::fromFile(path));
    } catch (const qzrad::FileError &e) {
        throw ToolError(std::string("--correction: ") + e.what());
    } catch (const std::invalid_argument &e) {
        throw ToolError(std::string("--correction: ") + e.what());
    }
}

namespace {

// Hands the pointer back so the check can wrap the choice of file. Only a correction from the
// command line passes through it; a recording's own is taken as it is.
std::shared_ptr<const qzrad::Correction> sized(std::shared_ptr<const qzrad::Correction> c, const std::string &path, int width, int height) {
    if (c->width() != width || c->height() != height)
        throw ToolError("--correction: " + path + " is the correction of a " + std::to_string(c->width()) + "x" +
                        std::to_string(c->height()) + " unit, the frames are " + std::to_string(width) + "x" + std::to_string(height));
    return c;
}

} // namespace

ChosenCorrection chooseCorrection(const CorrectionOptions &o, std::shared_ptr<const qzrad::Correction> given, int width, int height,
                                  const qzrad::RecordingSetup *recorded) {
    ChosenCorrection chosen;
    if (!o.path.empty()) {
        chosen.correction = sized(given ? std::move(given) : readCorrection(o.path), o.path, width, height);
        chosen.replaced = recorded != nullptr;
    } else if (recorded) {
        chosen.correction = recorded->correction;
    }
    // Zero means the option was not given. With a count of 8 on the command line and 16 in the
    // recording, 8 is used. The correction it needs may also be the recording's own.
    if (o.offsetUpdate > 0) {
        if (!chosen.correction) throw ToolError("--offset-update refreshes a correction's offsets: it needs --correction FILE");
        chosen.uniformSceneFrames = o.offsetUpdate;
    } else if (recorded) {
        // The recording's first frames show the uniform scene whichever
        // correction they are measured with.
        chosen.uniformSceneFrames = recorded->uniformSceneFrames;
    }
    return chosen;
}

void setCorrection(qzrad::Camera &camera, const qzrad::Correction *correction, int uniformSceneFrames) {
    // The correction goes in first, because the update refreshes that correction's offsets.
    if (correction) camera.setCorrection(*correction);
    if (uniformSceneFrames > 0) camera.updateOffsetsFromUniformScene(uniformSceneFrames);
}

} // namespace qztool
