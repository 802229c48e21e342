// Reading a calibration rig: rig.json checked field by field, and each
// step's recording reduced to per-pixel statistics and per-frame camera
// state (through a camera session on the unit's nominal block, which
// decodes the information rows as the library does).
#include "rig.hpp"

#include <cmath>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "qzrad/camera.hpp"
#include "qzrad/recording.hpp"

namespace qzlab {

namespace fs = std::filesystem;
using json = nlohmann::json;

// These strings are the same four words that readRigPlan accepts for "purpose", so a new purpose
// needs its spelling added in both places. The "?" is reached only by a value outside the
// enumerators.
const char *purposeName(Purpose p) {
    switch (p) {
    case Purpose::Fit: return "fit";
    case Purpose::Validation: return "validation";
    case Purpose::WarmUp: return "warmup";
    case Purpose::Shutter: return "shutter";
    }
    return "?";
}

namespace {

// The lookup behind number and text as well, so that a missing key is reported as a LabError
// carrying the place instead of a bare JSON exception. The result refers into the caller's
// document and is valid only while that lives.
const json &need(const json &j, const char *key, const std::string &where) {
    if (!j.is_object() || !j.contains(key)) throw LabError(where, std::string("no \"") + key + "\"");
    return j.at(key);
}
// Integers and fractions both pass and come back as double; a quoted number or a boolean is
// refused.
double number(const json &j, const char *key, const std::string &where) {
    const json &v = need(j, key, where);
    if (!v.is_number() || !std::isfinite(v.get<double>()))
        throw LabError(where, std::string("\"") + key + "\" is not a number");
    return v.get<double>();
}
std::string text(const json &j, const char *key, const std::string &where) {
    const json &v = need(j, key, where);
    if (!v.is_string()) throw LabError(where, std::string("\"") + key + "\" is not a text");
    return v.get<std::string>();
}

// The library's parameter ids the lab reads back.
enum : uint32_t { kSensor = 1, kHepRef = 2, kCavity = 3, kZeroSet = 16, kOptTransmit = 20, kOptTemp = 21, kZeroSetOff = 45 };

} // namespace

RigPlan readRigPlan(const std::string &dir) {
    const std::string where = "rig.json";
    const fs::path file = fs::path(dir) / "rig.json";
    std::ifstream in(file);
    if (!in) throw LabError(where, "cannot read " + file.string());
    json j;
    try {
        j = json::parse(in);
    } catch (const json::exception &e) {
        throw LabError(where, std::string("not JSON (") + e.what() + ")");
    }
    // The object test has to come first, because value() throws on anything that is not an object.
    if (!j.is_object() || j.value("format", "") != "qzrad-rig") throw LabError(where, "not a qzrad rig (\"format\" is not \"qzrad-rig\")");
    // Only an integer 1 passes; 1.0 is parsed as a floating-point number and refused. The message
    // uses dump() because the value may be of any JSON type.
    if (!need(j, "version", where).is_number_integer() || j["version"].get<int>() != 1)
        throw LabError(where, "rig version " + j["version"].dump() + " (this qzrad reads 1)");
    RigPlan rig;
    rig.dir = dir;
    const json &unit = need(j, "unit", where);
    rig.model = text(unit, "model", where + " unit");
    rig.serial = text(unit, "serial", where + " unit");
    rig.width = static_cast<int>(number(unit, "width", where + " unit"));
    rig.height = static_cast<int>(number(unit, "height", where + " unit"));
    if (rig.width < 32 || rig.height < 32 || rig.width > 65535 || rig.height > 65535)
        throw LabError(where, "unit frame size " + std::to_string(rig.width) + "x" + std::to_string(rig.height));
    // A relative path is taken from the rig folder, while an absolute one replaces the folder in
    // the join. Unlike the recordings, the file is not looked for here; validateUnit opens it.
    rig.calibrationPath = (fs::path(dir) / text(j, "calibration", where)).string();
    const json &steps = need(j, "steps", where);
    if (!steps.is_array() || steps.empty()) throw LabError(where, "no steps");
    std::set<std::string> names;
    for (size_t i = 0; i < steps.size(); ++i) {
        const json &s = steps[i];
        StepPlan p;
        // The name is read first because every later message about this step uses it. Until then
        // the step is known only by its zero-based position.
        p.name = text(s, "name", where + " step " + std::to_string(i));
        const std::string at = "step " + p.name;
        // Errors and results refer to steps by name, so two steps of one name could not be told
        // apart.
        if (!names.insert(p.name).second) throw LabError(at, "named twice in rig.json");
        const std::string purpose = text(s, "purpose", at);
        if (purpose == "fit") p.purpose = Purpose::Fit;
        else if (purpose == "validation") p.purpose = Purpose::Validation;
        else if (purpose == "warmup") p.purpose = Purpose::WarmUp;
        else if (purpose == "shutter") p.purpose = Purpose::Shutter;
        else throw LabError(at, "unknown purpose \"" + purpose + "\"");
        const double range = number(s, "range", at);
        // The whole-number test runs before the cast, which would otherwise turn 2.5 silently into
        // range 2.
        if (range != std::floor(range) || range < 0 || range > 4) throw LabError(at, "range must be 0..4");
        p.range = static_cast<int>(range);
        p.chamberC = number(s, "chamber_c", at);
        if (p.purpose == Purpose::Shutter) {
            // A shutter step has no blackbody to compare with. NaN spreads through any arithmetic
            // that uses it by mistake, where 0 would pass for a temperature. The emissivity and
            // uncertainties keep their defaults, and such fields in the file are not read.
            p.blackbodyC = std::numeric_limits<double>::quiet_NaN();
        } else {
            p.blackbodyC = number(s, "blackbody_c", at);
            p.emissivity = number(s, "blackbody_emissivity", at);
            p.emissivityU = number(s, "blackbody_emissivity_u", at);
            p.blackbodyUC = number(s, "blackbody_u_c", at);
            if (!(p.emissivity > 0.0 && p.emissivity <= 1.0)) throw LabError(at, "blackbody emissivity must lie in (0, 1]");
            if (p.emissivityU < 0 || p.blackbodyUC < 0) throw LabError(at, "negative uncertainty");
        }
        if (!need(s, "settled", at).is_boolean()) throw LabError(at, "\"settled\" is not true or false");
        p.settled = s["settled"].get<bool>();
        p.startS = number(s, "start_s", at);
        const fs::path rec = fs::path(dir) / text(s, "recording", at);
        std::error_code ec;
        // With the error_code overload a file system failure gives false, so it ends in this
        // message instead of a filesystem exception that names no step.
        if (!fs::is_regular_file(rec, ec)) throw LabError(at, "recording " + rec.string() + " is missing");
        p.recording = rec.string();
        rig.steps.push_back(p);
    }
    return rig;
}

// Sums each quantity into a default FrameState and divides by the count. A new averaged field must
// be added both to the loop and to the list of pointers below. Without states the defaults come
// back, with a transmission of 1; held is not averaged and stays false.
FrameState StepData::meanState() const {
    FrameState m;
    if (states.empty()) return m;
    for (const FrameState &s : states) {
        m.timeS += s.timeS;
        m.sensorC += s.sensorC;
        m.cavityC += s.cavityC;
        m.hepRefC += s.hepRefC;
        m.zeroSetC += s.zeroSetC;
        m.airC += s.airC;
        m.opticsC += s.opticsC;
        m.opticsTransmit += s.opticsTransmit;
    }
    m.opticsTransmit -= 1.0;   // the default of the sum's start
    const double n = static_cast<double>(states.size());
    for (double *v : {&m.timeS, &m.sensorC, &m.cavityC, &m.hepRefC, &m.zeroSetC, &m.airC, &m.opticsC, &m.opticsTransmit}) *v /= n;
    // A flag and an index cannot be averaged, so the first frame speaks for the step. For the
    // range this loses nothing, since readStep refuses a frame in another range than the plan's.
    m.zeroSetOff = states.front().zeroSetOff;
    m.range = states.front().range;
    return m;
}

// Makes one pass over the recording: the camera supplies each frame's state, while the pixel
// statistics are built from the raw words in running sums, so no frame has to be kept.
StepData readStep(const RigPlan &rig, const StepPlan &step, const qzrad::Calibration &nominal,
                  const std::function<void(size_t, const std::vector<uint16_t> &)> &perFrame) {
    const std::string at = "step " + step.name;
    StepData d;
    d.plan = step;
    try {
        const qzrad::Recording rec(step.recording, qzrad::RecordingCheck::Isolated);
        if (rec.width() != rig.width || rec.height() != rig.height)
            throw LabError(at, "its recording is " + std::to_string(rec.width()) + "x" + std::to_string(rec.height()) +
                                   ", the unit " + std::to_string(rig.width) + "x" + std::to_string(rig.height));
        if (rec.frames() == 0) throw LabError(at, "its recording has no frames");
        // The cast makes the product a size_t, as 65535 x 65535 would overflow an int. The count
        // leaves out the two extra rows of each frame, which the pixel loops therefore never
        // touch.
        const size_t n = static_cast<size_t>(rig.width) * rig.height;
        qzrad::Camera cam(nominal, rig.width, rig.height);
        float scale = 0.0f, offset = 0.0f;
        std::memcpy(&scale, &nominal.bytes()[10220], 4);   // degC per telemetry code step
        std::memcpy(&offset, &nominal.bytes()[10224], 4);  // degC at code 0
        auto codeC = [&](uint32_t id) { return cam.param(id) * static_cast<double>(scale) + offset; };
        // Grays are whole numbers up to 16383, whose square is about 2.7e8. A double holds whole
        // numbers exactly up to about 9e15, so these sums stay exact for some 33 million frames.
        std::vector<double> sum(n, 0.0), sum2(n, 0.0);
        std::vector<uint16_t> words;
        size_t saturated = 0;
        const std::vector<double> &times = rec.times();
        for (uint64_t f = 0; f < rec.frames(); ++f) {
            rec.frame(f, words);
            // The host's settings go in before the frame they belong to, and the state is read
            // after the push, so that all of it describes frame f.
            for (const qzrad::HostParamValue &hp : rec.hostParams(f)) cam.setParam(hp.id, hp.value);
            cam.push(words);
            FrameState s;
            // Recording times count from the first frame and are moved to the step's start: with
            // start_s 600, a frame stamped 14.5 after a first one at 12.5 lies at 602. A frame
            // without a time gets the start itself.
            s.timeS = step.startS + (f < times.size() ? times[f] - times[0] : 0.0);
            s.sensorC = codeC(kSensor);
            s.cavityC = codeC(kCavity);
            s.hepRefC = codeC(kHepRef);
            s.zeroSetC = codeC(kZeroSet);
            s.airC = cam.airTemperature();
            s.opticsC = cam.param(kOptTemp) / 1000.0;
            // The parameter is in thousandths: 950 becomes 0.95.
            s.opticsTransmit = cam.param(kOptTransmit) / 1000.0;
            s.zeroSetOff = cam.param(kZeroSetOff) != 0;
            s.range = cam.rangeIndex();
            s.held = cam.held();
            // Tested before held frames are skipped, so a held frame in the wrong range also fails
            // the step.
            if (s.range != step.range)
                throw LabError(at, "frame " + std::to_string(f) + " is in range " + std::to_string(s.range) + ", the plan says " +
                                       std::to_string(step.range));
            // The camera held this frame (its shutter closed): no scene in
            // it, except in a shutter step, where it is the point.
            if (s.held && step.purpose != Purpose::Shutter) continue;
            d.states.push_back(s);
            for (size_t i = 0; i < n; ++i) {
                // The low 14 bits are the gray, so 0xC005 counts as 5. The ends of that range, 0
                // and 16383, count as saturated below.
                const double g = words[i] & 0x3FFF;
                sum[i] += g;
                sum2[i] += g * g;
                saturated += (g >= 16383.0 || g <= 0.0);
            }
            // The index is the frame's place in the recording, not in d.states; the two part as
            // soon as a held frame has been skipped. Skipped frames do not reach the callback.
            if (perFrame) perFrame(static_cast<size_t>(f), words);
        }
        d.frames = d.states.size();
        if (d.frames == 0) throw LabError(at, "every frame of its recording is held (shutter closed)");
        const double frames = static_cast<double>(d.frames);
        // The share is taken over all pixels of all used frames: 100 frames of 640x480 give
        // 30,720,000 samples, of which 307,200 may be saturated. A few stuck pixels therefore do
        // not fail a step.
        if (static_cast<double>(saturated) > 0.01 * frames * static_cast<double>(n))
            throw LabError(at, "saturated: " + std::to_string(static_cast<int>(100.0 * saturated / (frames * n) + 0.5)) +
                                   " % of the pixels at the top or bottom gray");
        d.mean.resize(n);
        d.variance.assign(n, 0.0);
        for (size_t i = 0; i < n; ++i) {
            d.mean[i] = sum[i] / frames;
            // For grays 100, 102 and 104 the sums are 306 and 31220, the mean is 102, and (31220 -
            // 306 x 102) / 2 gives 4. The max keeps rounding from leaving a tiny negative
            // variance, and a single frame leaves 0.
            if (d.frames > 1) d.variance[i] = std::max(0.0, (sum2[i] - sum[i] * d.mean[i]) / (frames - 1.0));
        }
    } catch (const LabError &) {
        // LabError is itself a std::exception, so without this clause the next one would wrap it
        // and put the step's name in front twice.
        throw;
    } catch (const std::exception &e) {
        // This also catches what perFrame throws, so a failure in the caller's own code is
        // reported under the step too.
        throw LabError(at, e.what());
    }
    return d;
}

} // namespace qzlab
