// A unit of the simulated model: its true coefficients drawn from the camera
// seed, its pixels' gain and offset, its bad pixels and its frames.
#include "unit.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "qzsim_detail.h"

namespace qzsim {

namespace {

using detail::SplitMix;

// Independent streams of one unit, so that adding a draw to one of them
// leaves the others as they were.
enum Stream : uint64_t { kCoefficients = 1, kShading = 2, kScatter = 3, kBad = 4, kNoise = 5, kFlicker = 6 };

// Every seeded choice of coefficients, shading, scatter, bad pixel positions and noise level
// starts from this state, so changing a constant, a stream number or the dropped first word
// changes the unit that each seed gives.
SplitMix streamOf(uint64_t cameraSeed, Stream s) {
    SplitMix m{cameraSeed * 0xD1342543DE82EF95ull + static_cast<uint64_t>(s) * 0x9E3779B97F4A7C15ull};
    m.next();
    return m;
}

double between(SplitMix &m, double lo, double hi) { return lo + (hi - lo) * m.uniform(); }
double within(SplitMix &m, double bound) { return between(m, -bound, bound); }
// A deviate beyond the clip is set to the bound, not redrawn, so a call takes one gauss() whatever
// its value. With sd 0.01 the result stays within -0.03..0.03.
double clippedGauss(SplitMix &m, double sd) { return sd * std::clamp(m.gauss(), -unitspread::kScatterClip, unitspread::kScatterClip); }

// One well-mixed word of a few integers (for per-pixel, per-slot states
// that must be drawn at any time without a history).
uint64_t mix(uint64_t a, uint64_t b, uint64_t c) {
    SplitMix m{a ^ (b * 0xBF58476D1CE4E5B9ull) ^ (c * 0x94D049BB133111EBull)};
    m.next();
    return m.next();
}

// t must already hold a copy of nominal: fields without a spread are not written here and keep
// what the caller put there. The draws share one stream, so their order is part of what a seed
// means; a new draw belongs at the end.
void drawCoefficients(const CameraModel &nominal, uint64_t seed, CameraModel &t) {
    namespace us = unitspread;
    SplitMix m = streamOf(seed, kCoefficients);
    const double lensRatio = 1.0 + within(m, us::kLensGain);
    t.lensGain = nominal.lensGain * lensRatio;
    t.lensOffset = nominal.lensOffset + within(m, us::kLensOffsetGray);
    for (int r = 0; r < 2; ++r) {
        const double sign = m.uniform() < 0.5 ? -1.0 : 1.0;
        const double responsivity = 1.0 + sign * between(m, us::kResponsivityMin, us::kResponsivityMax);
        // Dividing by lensRatio makes the product of R and lens gain move by responsivity alone.
        // With lensRatio 1.005 and responsivity 0.98, R is scaled by about 0.9751 and the product
        // by 0.98.
        t.planck[r].R = nominal.planck[r].R * responsivity / lensRatio;
        t.planck[r].B = nominal.planck[r].B * (1.0 + within(m, us::kB));
        t.planck[r].F = nominal.planck[r].F + within(m, us::kF);
        t.planck[r].O = nominal.planck[r].O + within(m, us::kOGray);
    }
    t.selfEmission = nominal.selfEmission + within(m, us::kSelfEmission);
    // A relative spread leaves a nominal coefficient of zero at zero, while the absolute ones
    // above and below can move it off zero.
    t.selfEmissionPerK = nominal.selfEmissionPerK * (1.0 + within(m, us::kSelfEmissionPerK));
    t.hepLinear = nominal.hepLinear * (1.0 + within(m, us::kHep));
    t.hepQuadratic = nominal.hepQuadratic * (1.0 + within(m, us::kHep));
    t.zeroSetCoeff = nominal.zeroSetCoeff * (1.0 + within(m, us::kZeroSet));
    t.respRate[0] = nominal.respRate[0] + within(m, us::kRespRate0);
    t.respRate[1] = nominal.respRate[1] + within(m, us::kRespRate1);
}

// Needs the seed and frame size set. The scatter stream is read in row order, gain before offset,
// so a pixel's scatter depends on the frame width as well as on its position.
void drawPixels(Unit &u) {
    namespace us = unitspread;
    const int w = u.width, h = u.height;
    SplitMix shading = streamOf(u.cameraSeed, kShading), scatter = streamOf(u.cameraSeed, kScatter);
    const double gainShading = between(shading, us::kGainShadingMin, us::kGainShadingMax);
    const double bowl = between(shading, us::kOffsetShadingMin, us::kOffsetShadingMax);
    const double tilt = between(shading, us::kOffsetShadingMin, us::kOffsetShadingMax);
    const double tiltAngle = between(shading, 0.0, 6.283185307179586);
    const double tx = std::cos(tiltAngle), ty = std::sin(tiltAngle);
    const size_t n = static_cast<size_t>(w) * h;
    u.gain.resize(n);
    u.offset.resize(n);
    const double cx = 0.5 * (w - 1), cy = 0.5 * (h - 1);
    // Squared distance from the centre to a corner. The floor of 1 keeps a 1 x 1 frame, where it
    // would be 0, from dividing by zero.
    const double corner = std::max(cx * cx + cy * cy, 1.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double r2 = (dx * dx + dy * dy) / corner;   // 1 at the corners
            const double along = (dx * tx + dy * ty) / std::sqrt(corner); // -1..1
            const size_t i = static_cast<size_t>(y) * w + x;
            u.gain[i] = static_cast<float>((1.0 - gainShading * r2) * (1.0 + clippedGauss(scatter, us::kGainScatter)));
            // The bowl runs from about -bowl/2 in the centre to +bowl/2 at the corners. With tilt
            // 20 and bowl 30, a corner lying straight along the tilt gets 20 + 15 = 35 gray before
            // scatter.
            u.offset[i] = static_cast<float>(tilt * along + bowl * (r2 - 0.5) + clippedGauss(scatter, us::kOffsetScatter));
        }
}

void drawBadPixels(Unit &u) {
    namespace us = unitspread;
    const size_t n = static_cast<size_t>(u.width) * u.height;
    SplitMix m = streamOf(u.cameraSeed, kBad);
    const double fraction = between(m, us::kBadFractionMin, us::kBadFractionMax);
    // At 256 x 192 a fraction of 0.001 gives 49 pixels. Small frames are raised to 3 and then
    // capped at n, so the loop below can always find enough distinct pixels, and an empty frame
    // never reaches the modulo by n.
    const size_t count = std::min(n, std::max<size_t>(3, static_cast<size_t>(std::lround(fraction * static_cast<double>(n)))));
    u.badAt.assign(n, -1);
    std::vector<size_t> picked;
    while (picked.size() < count) {
        const size_t i = static_cast<size_t>(m.next() % n);
        // A pixel already taken is skipped before a kind is drawn for it, so no pixel is listed
        // twice.
        if (u.badAt[i] >= 0) continue;
        // The first three are one of each kind, the rest in their shares.
        BadPixelKind k;
        // Relies on the kinds being numbered 0, 1 and 2.
        if (picked.size() < 3) {
            k = static_cast<BadPixelKind>(picked.size());
        } else {
            const double v = m.uniform();
            // The shares are cumulative: v = 0.3 is dead, 0.55 is hot and 0.8 is flickering.
            k = v < us::kDeadShare ? BadPixelKind::Dead : v < us::kDeadShare + us::kHotShare ? BadPixelKind::Hot : BadPixelKind::Flickering;
        }
        u.badAt[i] = static_cast<int8_t>(k);
        picked.push_back(i);
    }
    // pixelGray finds a bad pixel by binary search, which needs this order.
    std::sort(picked.begin(), picked.end());
    for (size_t i : picked) {
        BadPixel b{static_cast<int>(i % static_cast<size_t>(u.width)), static_cast<int>(i / static_cast<size_t>(u.width)),
                   static_cast<BadPixelKind>(u.badAt[i]), 0.0, 0.0};
        // Drawn in pixel order, so that a pixel's numbers do not depend on
        // the order it was picked in.
        SplitMix pm{mix(u.cameraSeed, i, 0xBAD)};
        switch (b.kind) {
        case BadPixelKind::Dead: b.level = std::round(between(pm, us::kDeadLevelMin, us::kDeadLevelMax)); break;
        case BadPixelKind::Hot: b.level = std::round(between(pm, us::kHotLevelMin, us::kHotLevelMax)); break;
        case BadPixelKind::Flickering:
            // The jump stays unrounded because it is added to the pixel's own gray, which is
            // rounded when the frame is written.
            b.level = between(pm, us::kFlickerJumpMin, us::kFlickerJumpMax);
            b.dwellS = between(pm, us::kFlickerDwellMin, us::kFlickerDwellMax);
            break;
        }
        u.bad.push_back(b);
    }
}

} // namespace

const char *badPixelKindName(BadPixelKind k) {
    switch (k) {
    case BadPixelKind::Dead: return "dead";
    case BadPixelKind::Hot: return "hot";
    case BadPixelKind::Flickering: return "flickering";
    }
    return "dead";
}

double responseSlope(const CameraModel &cam, int range, double bbKelvin) {
    const Planck &p = cam.planck[range];
    // The slope is the derivative of lensGain * R / (exp(B / T) - F) with respect to T; constant
    // offsets drop out of it.
    const double e = std::exp(p.B / bbKelvin), d = e - p.F;
    return cam.lensGain * p.R * p.B * e / (bbKelvin * bbKelvin * d * d);
}

Unit calibratedUnit(const CameraModel &nominal, int width, int height) {
    Unit u;
    u.calibrated = true;
    // The serial takes the model name up to its first space, or the whole name if it has none.
    u.serial = nominal.model.substr(0, nominal.model.find(' ')) + " calibrated";
    u.nominal = nominal;
    u.truth = nominal;
    u.width = width;
    u.height = height;
    const size_t n = static_cast<size_t>(width) * height;
    // Gain 1 and offset 0 make pixelGray return its input gray, and with -1 everywhere the empty
    // bad list is never searched.
    u.gain.assign(n, 1.0f);
    u.offset.assign(n, 0.0f);
    u.badAt.assign(n, -1);
    return u;
}

Unit makeUnit(const CameraModel &nominal, uint64_t cameraSeed, int width, int height) {
    Unit u;
    u.cameraSeed = cameraSeed;
    u.calibrated = false;
    u.serial = nominal.model.substr(0, nominal.model.find(' ')) + " unit " + std::to_string(cameraSeed);
    u.nominal = nominal;
    u.truth = nominal;
    u.width = width;
    u.height = height;
    // Runs after truth is copied from nominal and before the noise is derived, since the slope
    // below is taken from the drawn coefficients.
    drawCoefficients(nominal, cameraSeed, u.truth);
    drawPixels(u);
    drawBadPixels(u);
    SplitMix m = streamOf(cameraSeed, kNoise);
    u.netdK = between(m, unitspread::kNetdMin, unitspread::kNetdMax);
    // Kelvin times gray per kelvin: 0.05 K at a slope of 20 gray per K would be 1 gray.
    // renderUnitFrame does not read this value; it adds the scene's noiseSigma.
    u.noiseGray = u.netdK * responseSlope(u.truth, 0, 30.0 + kZeroCelsius);
    return u;
}

double pixelReferenceGray(const Unit &u, int range) { return detectorGray(u.truth, range, u.truth.calibCavTemp + kZeroCelsius); }

bool flickerRaised(const Unit &u, const BadPixel &b, double t) {
    // A random telegraph signal: time in the pixel's own slots, each slot in
    // either state at random (a state held over several slots in a row is
    // what makes its duration random: two slots on average).
    const size_t i = static_cast<size_t>(b.y) * u.width + b.x;
    // Only for flickering pixels, as the other kinds have a dwellS of 0. With slots of 0.5 s, t =
    // 1.2 falls in slot 2. The cast goes through a signed integer because converting a negative
    // double straight to unsigned is undefined.
    const auto slot = static_cast<uint64_t>(static_cast<int64_t>(std::floor(t / b.dwellS)));
    // The top bit of the mixed word picks the state from seed, pixel and slot alone, so frames can
    // be rendered in any order.
    return (mix(u.cameraSeed ^ 0xF11C7E5ull, i, slot) >> 63) != 0;
}

double pixelGray(const Unit &u, int range, size_t i, double g, double t) {
    const double ref = pixelReferenceGray(u, range);
    // With ref 5000, gain 0.98 and offset 10, a gray of 6000 becomes 5000 + 980 + 10 = 5990.
    const double normal = ref + u.gain[i] * (g - ref) + u.offset[i];
    if (u.badAt[i] < 0) return normal;
    // The result is dereferenced without an end check, so every pixel marked in badAt must have
    // its entry in bad, and bad must stay in pixel order.
    const BadPixel &b = *std::lower_bound(u.bad.begin(), u.bad.end(), i, [&u](const BadPixel &p, size_t at) {
        return static_cast<size_t>(p.y) * u.width + p.x < at;
    });
    switch (b.kind) {
    case BadPixelKind::Dead:
    case BadPixelKind::Hot: return b.level;
    case BadPixelKind::Flickering: return normal + (flickerRaised(u, b, t) ? b.level : 0.0);
    }
    return normal;
}

Frame renderUnitFrame(const Unit &u, const Scene &s, int frame, const UnitFrameOptions &o) {
    const SceneParams &p = s.params;
    // The unit's per-pixel arrays are indexed by the scene's pixel numbers below, so the sizes
    // must agree.
    if (p.width != u.width || p.height != u.height) throw std::invalid_argument("the scene's frame size is not the unit's");
    const size_t n = static_cast<size_t>(p.width) * p.height;
    const double t = frameTime(p, frame);
    Frame f;
    // The two extra rows after the image hold the information rows.
    f.raw.assign(static_cast<size_t>(p.width) * (p.height + 2), 0);
    f.truth.assign(n, 0.0f);
    const std::vector<int8_t> owner = ownerAt(s, frame);
    // Slot 0 is for index -1 and slot i + 1 for object i, hence the + 1 at each access.
    std::vector<double> temp(s.objects.size() + 1), gray(s.objects.size() + 1);
    if (o.shutterClosed) {
        const InternalTemps it = internalTemps(u.truth, s, t);
        const double g = driftingGray(u.truth, p.range, it, it.cavity + kZeroCelsius);
        // Filling every slot alike lets the pixel loop run unchanged, so gain, offset, bad pixels
        // and noise still show with the shutter closed.
        std::fill(temp.begin(), temp.end(), it.cavity);
        std::fill(gray.begin(), gray.end(), g);
    } else {
        for (int i = -1; i < static_cast<int>(s.objects.size()); ++i) {
            temp[static_cast<size_t>(i + 1)] = objectTemp(s, i, frame);
            gray[static_cast<size_t>(i + 1)] = sceneGrayAt(u.truth, s, frame, temp[static_cast<size_t>(i + 1)]);
        }
    }
    // The noise of this frame of this scene of this unit: two normal
    // deviates per pair of uniforms.
    SplitMix rng{mix(p.seed, static_cast<uint64_t>(frame) + 1, u.cameraSeed ^ 0x5EED)};
    double spare = 0.0;
    bool haveSpare = false;
    auto gauss = [&] {
        if (haveSpare) {
            haveSpare = false;
            return spare;
        }
        // The Box-Muller transform: the cosine half is returned now and the sine half is kept for
        // the next call.
        const double r = std::sqrt(-2.0 * std::log(rng.uniform())), a = 6.283185307179586 * rng.uniform();
        spare = r * std::sin(a);
        haveSpare = true;
        return r * std::cos(a);
    };
    const double ref = pixelReferenceGray(u, p.range);
    for (size_t i = 0; i < n; ++i) {
        const size_t ob = static_cast<size_t>(owner[i] + 1);
        // The good-pixel formula repeats the one in pixelGray with ref computed once per frame;
        // change both together.
        double g = u.badAt[i] < 0 ? ref + u.gain[i] * (gray[ob] - ref) + u.offset[i] : pixelGray(u, p.range, i, gray[ob], t);
        if (p.noiseSigma > 0) g += p.noiseSigma * gauss();
        // Rounded first, then held to 0..16383, so noise on a hot pixel at the top cannot
        // overflow.
        f.raw[i] = static_cast<uint16_t>(std::clamp(std::lround(g), 0L, 16383L));
        f.truth[i] = static_cast<float>(temp[ob]);
    }
    Telemetry tm = telemetryAt(u.truth, s, frame);
    // The flags must be set before the rows are encoded.
    if (o.shutterClosed) tm.holdFlag1 = tm.holdFlag2 = 1;
    encodeInfoRows(u.truth, tm, p.width, f.raw.data() + n);
    return f;
}

} // namespace qzsim
