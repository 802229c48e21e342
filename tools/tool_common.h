// What the tool's commands share: file checks, the calibration read, the
// measurement settings and the per-frame processing of the host calling
// sequence, the simulated scene options and spot parsing.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "qzrad/camera.hpp"
#include "qzrad/error.hpp"
#include "qzrad/frame_check.hpp"
#include "qzrad/session.hpp"
#include "qzsim.h"
#include "tool_error.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "frame and calibration files are little-endian");

namespace qztool {

namespace fs = std::filesystem;


// An input file must be a file: a folder opens but cannot be read.
inline void checkInputFile(const std::string &path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw ToolError("cannot read " + path + ": it is a folder, not a file");
}

// An output file goes into a folder that exists; checked before the
// frames are measured, so that a mistyped path costs no work.
inline void checkOutputPath(const char *option, const std::string &path) {
    if (path.empty()) return;
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw ToolError(std::string(option) + " " + path + " is a folder, not a file");
    fs::path dir = fs::path(path).parent_path();
    if (dir.empty()) dir = ".";
    if (!fs::is_directory(dir, ec))
        throw ToolError(std::string(option) + " " + path + ": folder " + dir.string() + " does not exist");
}


// A path as one shell word, quoted only when it needs it.
inline std::string shellWord(const std::string &s) {
    if (!s.empty() && s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+-=:,@%") == std::string::npos)
        return s;
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline void makeDir(const std::string &dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw ToolError("cannot create folder " + dir + ": " + ec.message());
}

// The refusal of a first frame in the command line's words.
inline std::string geometryQuestion(const qzrad::FrameGeometryError &e) {
    return "the first frame's information rows do not look like a camera's (" + e.finding() + ") with --width " +
           std::to_string(e.width()) + " --height " + std::to_string(e.height()) + ": are --width and --height right?";
}

// A calibration file, checked before it reaches the library (bounded read,
// size, form and what its size word claims); a refusal is a ToolError.
inline qzrad::Calibration readCalibration(const std::string &path) {
    checkInputFile(path);
    try {
        return qzrad::Calibration::fromFile(path);
    } catch (const std::invalid_argument &e) {
        throw ToolError(e.what());
    } catch (const qzrad::FileError &e) {
        throw ToolError(e.what());
    }
}

// Nothing for a spot in range, its range status in brackets otherwise.
inline std::string pointStatusText(qzrad::RangeStatus s) {
    return s == qzrad::RangeStatus::InRange ? std::string() : std::string(" (") + qzrad::rangeStatusText(s) + ")";
}

struct Settings {
    double emissivity = 1.0, reflected = 23.0, distance = 2.0;
    bool hostAtm = false;
    double atmTemp = 23.0;
    bool refBB = false;
    int refX = 0, refY = 0;
    double refTemp = 40.0;
};

// The measurement settings before the first frame: air temperature from
// the camera's information rows (or from the host), and the emissivity,
// reflected temperature and distance that the tables and the reference
// blackbody use.
inline void configure(qzrad::Camera &camera, const Settings &s) {
    camera.setObject({s.emissivity, s.reflected, s.distance});
    if (s.hostAtm) camera.setAirTemperature(s.atmTemp);
    if (s.refBB) camera.setReferenceBlackbody({1, s.refX, s.refY, s.refTemp, s.emissivity, s.distance});
}

// Per frame: the frame into the camera (telemetry, base gray, a table when
// its inputs changed), the map and the spots, each measured at its x, y with
// the given object parameters.
class FrameProcessor {
public:
    explicit FrameProcessor(qzrad::Camera &camera) : camera_(camera) {}
    void process(const uint16_t *raw, std::vector<float> &map, std::vector<qzrad::Reading> &spots, const qzrad::ObjectParams &object) {
        camera_.push(raw, camera_.frameWords());
        map = camera_.temperatureMap();
        if (spots.empty()) return;
        std::vector<int> xs, ys;
        for (const qzrad::Reading &p : spots) {
            xs.push_back(p.x);
            ys.push_back(p.y);
        }
        spots = camera_.points(xs, ys, object);
    }
    int tableBuilds() const { return static_cast<int>(camera_.tableBuilds()); }

private:
    qzrad::Camera &camera_;
};

inline std::string fmt(const char *f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

inline void checkScene(const SceneOptions &s) {
    if (s.width < 32 || s.height < 32 || s.width > 4096 || s.height > 4096)
        throw ToolError("frame size must be 32..4096 pixels each way");
    if (s.frames < 1 || s.frames > 10000) throw ToolError("--frames must be 1..10000");
    if (!(s.emissivity >= 0.01 && s.emissivity <= 1.0)) throw ToolError("--emissivity must be 0.01..1");
    if (!(s.reflected >= -273.0 && s.reflected <= 2000.0)) throw ToolError("--reflected must be -273..2000 degC");
    if (!(s.distance >= 0.0 && s.distance <= 100000.0)) throw ToolError("--distance must be 0..100000 m");
    if (!(s.noise >= 0.0 && s.noise <= 1000.0)) throw ToolError("--noise must be 0..1000 gray");
    if (s.range != 0 && s.range != 1) throw ToolError("--range must be 0 or 1");
}

inline qzsim::SceneParams sceneParams(const SceneOptions &o) {
    qzsim::SceneParams p;
    p.width = o.width;
    p.height = o.height;
    p.emissivity = o.emissivity;
    p.reflectedTemp = o.reflected;
    p.distance = o.distance;
    p.range = o.range;
    p.noiseSigma = o.noise;
    p.seed = o.seed;
    p.frames = o.frames;
    return p;
}

// A background pixel near the top middle of the frame.
inline void backgroundSpot(const qzsim::Scene &s, int &x, int &y) {
    const int w = s.params.width, h = s.params.height;
    for (int yy = h / 12; yy < h; ++yy)
        for (int xx = w / 2; xx < w; ++xx)
            if (s.owner[static_cast<size_t>(yy) * w + xx] < 0) {
                x = xx;
                y = yy;
                return;
            }
    x = 0;
    y = 0;
}


inline void parsePoint(const std::string &text, int width, int height, int &x, int &y) {
    long a = 0, b = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%ld,%ld%c", &a, &b, &tail) != 2)
        throw ToolError("--point must be X,Y (two whole numbers), not \"" + text + "\"");
    if (a < 0 || b < 0 || a >= width || b >= height)
        throw ToolError("--point " + text + " lies outside the " + std::to_string(width) + "x" + std::to_string(height) + " frame");
    x = static_cast<int>(a);
    y = static_cast<int>(b);
}


// A frame about to go into `camera` as the first of its stream: information
// rows that are not a camera's are a ToolError (exit code 2) asking about
// --width and --height.
inline void checkFirstFrame(const qzrad::Camera &camera, const uint16_t *frame, size_t words) {
    try {
        qzrad::checkInformationRows(camera, frame, words);
    } catch (const qzrad::FrameGeometryError &e) {
        throw ToolError(geometryQuestion(e), 2);
    }
}

// Frame `index` (from 0) into the session. The first frame is where a wrong
// frame size shows: its refusal asks about --width and --height.
inline const qzrad::FrameResult &pushFrame(qzrad::Session &session, std::vector<uint16_t> &raw, uint64_t index) {
    try {
        return session.pushSwap(raw);
    } catch (const qzrad::FrameGeometryError &e) {
        throw ToolError(geometryQuestion(e), 2);
    } catch (const qzrad::Error &e) {
        if (index != 0) throw;
        const qzrad::Camera &c = session.camera();
        throw ToolError(std::string(e.what()) + "; is the frame really " + std::to_string(c.width()) + "x" +
                            std::to_string(c.height()) + "? check --width and --height",
                        2);
    }
}

} // namespace qztool
