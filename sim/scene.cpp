// Scenario presets, the scene and how it changes with time, and the frames.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "qzsim.h"
#include "qzsim_detail.h"

namespace qzsim {

namespace {

// Builds a scene from a camera model and parameters, and renders its frames as raw grays with the
// true temperatures beside them. frameTime turns a frame number into a time, and the air, walls,
// mug and person are computed from that time alone, so frames can be rendered in any order. For
// each frame renderFrame takes the pixel owners from ownerAt, one temperature per object from
// objectTemp and its gray from sceneGrayAt, then adds seeded noise and the telemetry rows.
// Parameters normally pass through scenarioParams and then makeScene, which checks them.
struct NamedScenario {
    Scenario id;
    const char *name;
};
constexpr NamedScenario kScenarios[] = {{Scenario::Steady, "steady"},
                                        {Scenario::WarmUp, "warm-up"},
                                        {Scenario::AmbientStep, "ambient-step"},
                                        {Scenario::RefBB, "ref-bb"},
                                        {Scenario::Live, "live"}};

// Indices into Scene::objects; they must match the order of the box calls in makeScene.
constexpr int kFace = 0, kMug = 1;
constexpr double kWallTau = 1800.0; // s, the walls follow the air
constexpr double kWalkS = 4.0;      // s, walking in or out of the frame

// The air as a first-order lag of time constant tau sees it (tau 0: the air).
double laggedAir(const SceneParams &p, double t, double tau) { return p.airTemp + p.airStep * detail::lagRamp(p, t, tau); }

// Newton's cooling from temp at t0 towards the air until t: the lagged air
// solves the cooling equation, and the difference to it decays.
double newton(const SceneParams &p, double temp, double t0, double t, double tau) {
    // At t = t0 this returns temp exactly. With steady air at 20 and temp 60, one tau later it
    // gives 20 + 40 * 0.368 = 34.7.
    const double l0 = laggedAir(p, t0, tau), l = laggedAir(p, t, tau);
    return l + (temp - l0) * std::exp(-(t - t0) / tau);
}

double mugTemp(const SceneParams &p, double t) {
    if (p.scenario != Scenario::Live) return newton(p, p.mugTemp, 0.0, std::max(t, 0.0), p.mugCoolingTau);
    // Live: heated towards mugHeatTemp for mugHeatS at the start of every
    // period, then left to cool. The cycles are followed from t = 0.
    double temp = p.mugTemp;
    // Heating is capped at the period; if it fills the period, the cooling part has zero length
    // and leaves temp unchanged.
    const double period = p.mugPeriodS, heat = std::min(p.mugHeatS, p.mugPeriodS);
    // Each pass carries the temperature at the end of one cycle into the next. With a period of
    // 120 s and 30 s of heating, t = 200 runs the first cycle through, then heats from 120 to 150
    // and cools for 50 s. The work grows with t / period, and a period of zero would never end.
    for (double start = 0.0;; start += period) {
        const double heatEnd = start + heat;
        if (t < heatEnd) return p.mugHeatTemp + (temp - p.mugHeatTemp) * std::exp(-(t - start) / p.mugHeatTau);
        temp = p.mugHeatTemp + (temp - p.mugHeatTemp) * std::exp(-heat / p.mugHeatTau);
        const double end = start + period;
        if (t < end) return newton(p, temp, heatEnd, t, p.mugCoolingTau);
        temp = newton(p, temp, heatEnd, end, p.mugCoolingTau);
    }
}

// Horizontal offset of the person (pixels) at t, or false when away.
bool personOffset(const Scene &s, double t, int &dx) {
    dx = 0;
    const SceneParams &p = s.params;
    if (p.scenario != Scenario::Live) return true;
    const SceneObject &face = s.objects[kFace];
    // Time within the current cycle: with a period of 60 s, t = 130 gives u = 10.
    const double u = t - std::floor(t / p.personPeriodS) * p.personPeriodS;
    if (u >= p.personPresentS) return false;
    // At u = 0 the shift is -x1, which puts the whole face just left of the frame, and it shrinks
    // to 0 over kWalkS. With x1 = 60, u = 1 gives -45. Walking out grows the shift towards width -
    // x0, where the face has left on the right.
    if (u < kWalkS) // walking in from the left
        dx = -static_cast<int>(std::lround(face.x1 * (1.0 - u / kWalkS)));
    else if (u >= p.personPresentS - kWalkS) // walking out to the right
        dx = static_cast<int>(std::lround((p.width - face.x0) * (u - (p.personPresentS - kWalkS)) / kWalkS));
    return true;
}

void drawOwners(const Scene &s, bool facePresent, int faceDx, std::vector<int8_t> &owner) {
    const int w = s.params.width, h = s.params.height;
    // Later objects overwrite earlier ones, so the index order is also the stacking order: the
    // face passes behind everything else.
    owner.assign(static_cast<size_t>(w) * h, -1);
    for (size_t i = 0; i < s.objects.size(); ++i) {
        const SceneObject &o = s.objects[i];
        const int dx = static_cast<int>(i) == kFace ? faceDx : 0;
        if (static_cast<int>(i) == kFace && !facePresent) continue;
        // x1 and y1 are exclusive, hence the -1: a box from 2 to 6 covers pixels 2..5 and has its
        // centre at 3.5. The ellipse is tested on unshifted coordinates, so its shape does not
        // change while the face moves.
        const double cx = 0.5 * (o.x0 + o.x1 - 1), cy = 0.5 * (o.y0 + o.y1 - 1);
        const double rx = 0.5 * (o.x1 - o.x0), ry = 0.5 * (o.y1 - o.y0);
        for (int y = o.y0; y < o.y1; ++y)
            for (int x = o.x0; x < o.x1; ++x) {
                const int px = x + dx;
                // Only columns need clipping, since the shift is horizontal and makeScene already
                // keeps the rows inside the frame.
                if (px < 0 || px >= w) continue;
                if (o.ellipse) {
                    const double ex = (x - cx) / rx, ey = (y - cy) / ry;
                    if (ex * ex + ey * ey > 1.0) continue;
                }
                owner[static_cast<size_t>(y) * w + px] = static_cast<int8_t>(i);
            }
    }
}

void checkParams(const SceneParams &p) {
    if (p.width < 1 || p.height < 1) throw std::invalid_argument("scene size must be at least 1 x 1 pixel");
    // The checks on floating-point values are negated comparisons so that NaN, which fails every
    // comparison, is rejected too.
    if (!(p.frameRate > 0 && std::isfinite(p.frameRate))) throw std::invalid_argument("frame rate must be a positive number of frames per second");
    if (!(p.startS >= 0 && std::isfinite(p.startS))) throw std::invalid_argument("the first frame must be at or after power-on");
    if (!(p.airStepStart >= 0) || !(p.airStepDuration >= 0))
        throw std::invalid_argument("the air's change must start at or after t = 0 and last 0 s or more");
    // These values are divisors, and mugTemp's loop advances by mugPeriodS.
    if (!(p.mugCoolingTau > 0) || !(p.mugHeatTau > 0) || !(p.mugPeriodS > 0) || !(p.personPeriodS > 0))
        throw std::invalid_argument("time constants and periods of the scene must be positive");
}

} // namespace

namespace detail {

double lagRamp(const SceneParams &p, double t, double tau) {
    const double u = t - p.airStepStart, dur = p.airStepDuration;
    if (u <= 0) return 0.0;
    // Without a lag the result is the air's own ramp, or a plain step if the duration is 0 as
    // well.
    if (tau <= 0) return dur > 0 ? std::min(u / dur, 1.0) : 1.0;
    if (dur <= 0) return 1.0 - std::exp(-u / tau);
    // During the ramp the lagged value trails it; afterwards the remaining gap decays
    // exponentially. Both forms agree at u = dur: with tau = dur = 60 each gives 0.368. Dividing
    // by dur is possible because zero durations returned above.
    if (u < dur) return (u - tau * (1.0 - std::exp(-u / tau))) / dur;
    return 1.0 - tau / dur * (std::exp(-(u - dur) / tau) - std::exp(-u / tau));
}

} // namespace detail

const char *scenarioName(Scenario s) {
    for (const NamedScenario &n : kScenarios)
        if (n.id == s) return n.name;
    return "steady";
}

std::vector<std::string> scenarioNames() {
    std::vector<std::string> v;
    for (const NamedScenario &n : kScenarios) v.emplace_back(n.name);
    return v;
}

Scenario scenarioByName(const std::string &name) {
    std::string valid;
    // The list of valid names is built while searching, so it is complete by the time nothing has
    // matched.
    for (const NamedScenario &n : kScenarios) {
        if (name == n.name) return n.id;
        valid += (valid.empty() ? "" : ", ") + std::string(n.name);
    }
    throw std::invalid_argument("unknown scenario \"" + name + "\": valid scenarios are " + valid);
}

SceneParams scenarioParams(Scenario s, const SceneParams &base) {
    SceneParams p = base;
    p.scenario = s;
    // Cold start and air step are cleared first, so a base taken from another preset does not leak
    // them into this one. Steady keeps the base's frame count and rate.
    p.coldStart = false;
    p.airStep = 0.0;
    p.airStepStart = 0.0;
    p.airStepDuration = 0.0;
    switch (s) {
    case Scenario::Steady: break;
    case Scenario::WarmUp:
    // Same timing as the warm-up; usesReferenceBlackbody is what tells the two apart.
    case Scenario::RefBB:
        p.coldStart = true;
        p.frameRate = 1.0;
        p.frames = 1800; // half an hour from power-on
        break;
    case Scenario::AmbientStep:
        p.frameRate = 1.0;
        // The air rises by 5 degrees between 120 s and 180 s, leaving most of the half hour to
        // show the slower lags.
        p.airStep = 5.0;
        p.airStepStart = 120.0;
        p.airStepDuration = 60.0;
        p.frames = 1800;
        break;
    case Scenario::Live:
        p.frameRate = 9.0;
        p.frames = 9 * 600; // ten minutes
        break;
    }
    return p;
}

bool usesReferenceBlackbody(Scenario s) { return s == Scenario::RefBB; }

double frameTime(const SceneParams &p, int frame) {
    // Frame 0 at startS 0 stays exactly f / frameRate.
    const double t = frame / p.frameRate;
    return p.startS == 0.0 ? t : p.startS + t;
}

double airTemperature(const Scene &s, double t) { return laggedAir(s.params, t, 0.0); }

Scene makeScene(const CameraModel &cam, const SceneParams &params) {
    checkParams(params);
    Scene s;
    s.params = params;
    SceneParams &p = s.params;
    // Resolved before the background, which may fall back on it.
    if (std::isnan(p.airTemp)) p.airTemp = cam.calibAtmTemp;
    // p.backgroundTemp itself stays NaN, which objectTemp takes as walls that follow the air.
    s.background = std::isnan(p.backgroundTemp) ? p.airTemp : p.backgroundTemp; // walls at room temperature
    const int w = p.width, h = p.height;
    auto box = [&](const char *name, double t, bool ell, double fx0, double fy0, double fx1, double fy1) {
        SceneObject o;
        o.name = name;
        o.temp = t;
        o.ellipse = ell;
        o.x0 = static_cast<int>(fx0 * w);
        o.y0 = static_cast<int>(fy0 * h);
        // At least 3 pixels a side, but the clip to the frame below wins. At width 160 the mug
        // spans 76 to 105 with its spot at 90; at width 8 the reference blackbody starts at 6 and
        // is cut to 2 pixels.
        o.x1 = std::max(o.x0 + 3, static_cast<int>(fx1 * w));
        o.y1 = std::max(o.y0 + 3, static_cast<int>(fy1 * h));
        o.x1 = std::min(o.x1, w);
        o.y1 = std::min(o.y1, h);
        o.spotX = (o.x0 + o.x1) / 2;
        o.spotY = (o.y0 + o.y1) / 2;
        s.objects.push_back(o);
    };
    box("face", p.faceTemp, true, 0.10, 0.15, 0.38, 0.70);
    box("hot mug", p.mugTemp, false, 0.48, 0.40, 0.66, 0.80);
    box("cold pack", p.coldPackTemp, false, 0.72, 0.55, 0.92, 0.78);
    box("reference blackbody", p.refBBTemp, false, 0.80, 0.08, 0.90, 0.22);
    drawOwners(s, true, 0, s.owner);
    return s;
}

double objectTemp(const Scene &s, int i, int frame) {
    const double t = frameTime(s.params, frame);
    // Index -1 is the background: the lagged air if no temperature was given, otherwise a
    // constant.
    if (i < 0) return std::isnan(s.params.backgroundTemp) ? laggedAir(s.params, t, kWallTau) : s.background;
    if (i == kMug) return mugTemp(s.params, t);
    return s.objects[static_cast<size_t>(i)].temp;
}

std::vector<int8_t> ownerAt(const Scene &s, int frame) {
    // Only in Live does anything move, so the other scenarios reuse the map drawn once.
    if (s.params.scenario != Scenario::Live) return s.owner;
    int dx = 0;
    const bool present = personOffset(s, frameTime(s.params, frame), dx);
    std::vector<int8_t> owner;
    drawOwners(s, present, dx, owner);
    return owner;
}

// The gray with the air at its calibration temperature and no drift; sceneGrayAt is the
// counterpart that uses the camera's state at a frame's time.
double sceneGray(const CameraModel &cam, const SceneParams &p, double objCelsius) {
    const double tau = transmittance(cam, p.range, p.distance);
    const double tb = blackbodyEquivalent(objCelsius + kZeroCelsius, p.emissivity, p.reflectedTemp + kZeroCelsius,
                                          cam.calibAtmTemp + kZeroCelsius, tau);
    return detectorGray(cam, p.range, tb);
}

double sceneGrayAt(const CameraModel &cam, const Scene &s, int frame, double objCelsius) {
    const SceneParams &p = s.params;
    const InternalTemps it = internalTemps(cam, s, frameTime(p, frame));
    const double tau = transmittance(cam, p.range, p.distance);
    const double tb = blackbodyEquivalent(objCelsius + kZeroCelsius, p.emissivity, p.reflectedTemp + kZeroCelsius,
                                          it.air + kZeroCelsius, tau);
    return driftingGray(cam, p.range, it, tb);
}

Frame renderFrame(const CameraModel &cam, const Scene &s, int frame) {
    const SceneParams &p = s.params;
    const size_t n = static_cast<size_t>(p.width) * p.height;
    Frame f;
    // Two rows more than the image, for the telemetry written at the end; truth covers image
    // pixels only.
    f.raw.assign(static_cast<size_t>(p.width) * (p.height + 2), 0);
    f.truth.assign(n, 0.0f);
    // One temperature and gray per object: the scene is piecewise uniform.
    const std::vector<int8_t> owner = ownerAt(s, frame);
    // Slot 0 is the background and slot i + 1 is object i, so an owner of -1 maps to 0.
    std::vector<double> temp(s.objects.size() + 1), gray(s.objects.size() + 1);
    for (int i = -1; i < static_cast<int>(s.objects.size()); ++i) {
        temp[static_cast<size_t>(i + 1)] = objectTemp(s, i, frame);
        gray[static_cast<size_t>(i + 1)] = sceneGrayAt(cam, s, frame, temp[static_cast<size_t>(i + 1)]);
    }
    // The seed depends on the frame number, so a frame gets the same noise whether rendered alone
    // or in sequence.
    detail::SplitMix rng{p.seed * 0x100000001B3ull + static_cast<uint64_t>(frame) + 1};
    for (size_t i = 0; i < n; ++i) {
        const size_t o = static_cast<size_t>(owner[i] + 1);
        double g = gray[o];
        if (p.noiseSigma > 0) g += p.noiseSigma * rng.gauss();
        // Rounded, then clamped to 14 bits: 16390.4 becomes 16390 and is stored as 16383. truth
        // keeps the temperature without noise or clipping.
        const long q = std::lround(g);
        f.raw[i] = static_cast<uint16_t>(std::clamp(q, 0L, 16383L));
        f.truth[i] = static_cast<float>(temp[o]);
    }
    encodeInfoRows(cam, telemetryAt(cam, s, frame), p.width, f.raw.data() + n);
    return f;
}

} // namespace qzsim
