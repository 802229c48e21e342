#include "qzrad/session.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace qzrad {

namespace {

bool hasRate(const std::vector<AlarmRule> &rules) {
    return std::any_of(rules.begin(), rules.end(), [](const AlarmRule &r) { return r.rate != Rate::None; });
}

} // namespace

FrameSummary summarise(const std::vector<float> &mapC, const uint16_t *gray, int width, int height, int32_t grayFirst,
                       int32_t grayLast) {
    FrameSummary s;
    const size_t n = static_cast<size_t>(width) * height;
    s.pixels = n;
    double sum = 0.0;
    size_t finite = 0, iMin = 0, iMax = 0;
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (size_t i = 0; i < n && i < mapC.size(); ++i) {
        const float v = mapC[i];
        if (!(v == v)) continue;
        ++finite;
        sum += v;
        if (v < lo) {
            lo = v;
            iMin = i;
        }
        if (v > hi) {
            hi = v;
            iMax = i;
        }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    s.minC = finite ? lo : nan;
    s.maxC = finite ? hi : nan;
    s.meanC = finite ? sum / static_cast<double>(finite) : nan;
    s.minAt = {static_cast<int>(iMin % width), static_cast<int>(iMin / width)};
    s.maxAt = {static_cast<int>(iMax % width), static_cast<int>(iMax / width)};
    if (gray)
        for (size_t i = 0; i < n; ++i) {
            s.belowRange += gray[i] < grayFirst;
            s.aboveRange += gray[i] > grayLast;
        }
    return s;
}

Session::Session(Camera &camera, SessionSetup setup) : camera_(&camera), setup_(std::move(setup)) {
    if (!(setup_.frameRate >= 0.0 && setup_.frameRate <= 10000.0)) throw std::invalid_argument("frame rate must be 0..10000 per second");
    if (setup_.eventWindow == 0) throw std::invalid_argument("the event window must keep at least one event");
    compile();
}

void Session::compile() {
    if (setup_.frameRate == 0.0 && hasRate(setup_.rules))
        for (const AlarmRule &r : setup_.rules)
            if (r.rate != Rate::None)
                throw std::invalid_argument("rule \"" + r.text + "\" measures a rate of change and needs a frame rate (--fps)");
    RegionSet set(setup_.regions, camera_->width(), camera_->height());
    AlarmEngine engine(setup_.rules, setup_.regions);
    StatsOptions options;
    options.percentiles = setup_.percentiles;
    for (double p : engine.percentilesNeeded())
        if (std::find(options.percentiles.begin(), options.percentiles.end(), p) == options.percentiles.end())
            options.percentiles.push_back(p);
    options.isotherms = setup_.isotherms;
    set_ = std::move(set);
    engine_ = std::move(engine);
    options_ = std::move(options);
}

const FrameResult &Session::push(const uint16_t *frame, size_t words) {
    camera_->push(frame, words);
    measure();
    return result_;
}

const FrameResult &Session::pushSwap(std::vector<uint16_t> &frame) {
    camera_->pushSwap(frame);
    measure();
    return result_;
}

void Session::measure() {
    Camera &cam = *camera_;
    const int w = cam.width(), h = cam.height();
    FrameResult r;
    r.frame = next_++;
    // Without a frame rate the frames have no time (NaN); the rules, which
    // only need frames in order then, count frames.
    const bool timed = setup_.frameRate > 0.0;
    r.timeS = timed ? static_cast<double>(r.frame) / setup_.frameRate : std::numeric_limits<double>::quiet_NaN();
    const double ruleTime = timed ? r.timeS : static_cast<double>(r.frame);
    r.held = cam.held();
    const uint16_t *gray = cam.lastFrame().data();
    const ObjectParams own = cam.object();
    const Camera::GrayRange ownRange = cam.inRangeGrays(own);
    r.whole = summarise(cam.temperatureMap(), gray, w, h, ownRange.first, ownRange.last);
    if (!r.held && !set_.empty()) {
        // One map and one in-range span per distinct set of object
        // parameters, shared by every region that has them.
        struct View {
            ObjectParams object;
            FrameView view;
        };
        std::vector<View> views;
        auto viewOf = [&](const ObjectParams &o) -> FrameView {
            for (const View &v : views)
                if (v.object == o) return v.view;
            const std::vector<float> &map = o == own ? cam.temperatureMap() : cam.temperatureMap(o);
            const Camera::GrayRange g = o == own ? ownRange : cam.inRangeGrays(o);
            views.push_back({o, FrameView{map.data(), gray, w, h, g.first, g.last}});
            return views.back().view;
        };
        r.regions = set_.measure(r.frame, ruleTime, [&](const Region &reg) { return viewOf(reg.object ? *reg.object : own); },
                                 options_);
        r.events = engine_.feed(r.regions);
        r.regions.timeS = r.timeS;
        for (AlarmEvent &e : r.events) e.timeS = r.timeS;
        for (const AlarmEvent &e : r.events) {
            if (pending_.size() == setup_.eventWindow) {
                pending_.pop_front();
                ++dropped_;
            }
            pending_.push_back(e);
        }
    } else {
        r.regions.frame = r.frame;
        r.regions.timeS = r.timeS;
    }
    result_ = std::move(r);
}

void Session::setRegions(std::vector<Region> regions) {
    SessionSetup next = setup_;
    next.regions = std::move(regions);
    std::swap(next, setup_);
    try {
        // A new region set starts the rules afresh (their history refers to
        // the old regions).
        compile();
    } catch (...) {
        std::swap(next, setup_);
        throw;
    }
}

void Session::setIsotherms(std::vector<Isotherm> isotherms) {
    for (const Isotherm &i : isotherms)
        if (!(i.loC < i.hiC)) throw std::invalid_argument("an isotherm needs its low end below its high end");
    setup_.isotherms = std::move(isotherms);
    options_.isotherms = setup_.isotherms;
}

std::vector<AlarmEvent> Session::takeEvents() {
    std::vector<AlarmEvent> out(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_.clear();
    return out;
}

std::vector<std::string> Session::activeAlarms() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < engine_.rules().size(); ++i)
        if (engine_.active(i)) out.push_back(engine_.rules()[i].name);
    return out;
}

} // namespace qzrad
