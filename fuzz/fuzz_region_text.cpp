// What users write for the measurement tools: regions, isotherms, colours,
// quantities and alarm rules on the command line, the JSON setup file, and
// the MQTT broker address and credentials file of the watch command. What
// parses is then used as a run uses it: regions compiled for a small frame
// and measured on synthetic maps (statistics, percentiles, isotherm shares,
// own object parameters), rules compiled into an alarm engine fed with the
// statistics of several frames (rates, windows, hysteresis), everything
// written as JSON.
//
// Input: a mode byte (low three bits: what the text is; bits 3..4 the unit;
// bit 5 a frame size of 0 x 0 for the view; bit 6 held pixels in the maps),
// then the text.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "host_common.h"
#include "mqtt_publisher.h"
#include "qzrad/alarms.hpp"
#include "qzrad/error.hpp"
#include "qzrad/region_text.hpp"
#include "qzrad/regions.hpp"

namespace {

constexpr int kWidth = 48, kHeight = 32;
// Frame times (s): rate windows up to a minute become known.
constexpr double kTimes[] = {0.0, 0.25, 1.0, 2.5, 6.0, 13.0, 75.0};

qzhostfuzz::ScratchFile &scratch() {
    static qzhostfuzz::ScratchFile f;
    return f;
}

uint32_t hashOf(const std::string &s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// Measures the regions on len(kTimes) frames and feeds the rules; every
// statistic and event is also written as JSON.
void run(std::vector<qzrad::Region> regions, std::vector<qzrad::AlarmRule> rules,
         std::vector<qzrad::Isotherm> isotherms, qzrad::Unit unit, uint32_t seed, bool withNaN) {
    qzrad::RegionSet set(regions, kWidth, kHeight);
    qzrad::AlarmEngine engine(std::move(rules), set.regions());
    qzrad::StatsOptions options;
    options.percentiles = engine.percentilesNeeded();
    options.percentiles.push_back(50.0);
    options.isotherms = std::move(isotherms);
    std::vector<uint16_t> gray(kWidth * kHeight);
    for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint16_t>((i * 2654435761u + seed) % 16384u);
    std::vector<std::vector<float>> maps;
    std::vector<qzrad::ObjectParams> objects = set.distinctObjects();
    maps.resize(objects.size() + 1);
    for (std::size_t f = 0; f < sizeof kTimes / sizeof kTimes[0]; ++f) {
        qzhostfuzz::syntheticMap(maps[0], kWidth, kHeight, seed, static_cast<int>(f), 0.97, withNaN);
        for (std::size_t o = 0; o < objects.size(); ++o)
            qzhostfuzz::syntheticMap(maps[o + 1], kWidth, kHeight, seed, static_cast<int>(f), objects[o].emissivity,
                                     withNaN);
        auto viewFor = [&](const qzrad::Region &r) {
            std::size_t m = 0;
            if (r.object)
                for (std::size_t o = 0; o < objects.size(); ++o)
                    if (objects[o] == *r.object) m = o + 1;
            return qzrad::FrameView{maps[m].data(), gray.data(), kWidth, kHeight, 1000, 15000};
        };
        qzrad::FrameStats stats = set.measure(f, kTimes[f], viewFor, options);
        if (stats.regions.size() != set.size()) std::abort();
        for (const auto &r : stats.regions) (void)toJson(r, unit);  // throws on text that is not UTF-8
        for (const auto &rule : engine.rules()) {
            try {
                qzrad::evaluate(rule.quantity, stats);
            } catch (const std::invalid_argument &) {
            }
        }
        for (const auto &e : engine.feed(stats)) (void)toJson(e, unit);
    }
}

// Regions named by a rule's operands, as spots at distinct places, so that
// a rule parsed on its own can run.
std::vector<qzrad::Region> regionsFor(const qzrad::Quantity &q) {
    std::vector<qzrad::Region> out;
    out.push_back(qzrad::Region::box(q.a.region, 3, 4, 10, 6));
    if (q.b && q.b->region != q.a.region) out.push_back(qzrad::Region::spot(q.b->region, 20, 9, true));
    return out;
}

void parseAndRun(uint8_t mode, const std::string &text) {
    const qzrad::Unit unit = static_cast<qzrad::Unit>(((mode >> 3) & 3) % 3);
    const bool withNaN = (mode & 64) != 0;
    const uint32_t seed = hashOf(text);
    qzrad::ObjectParams defaults;
    defaults.emissivity = 0.9;
    switch (mode & 7) {
    case 0: {
        qzrad::Region r = qzrad::parseRegion(text, defaults, unit);
        r.describe();
        run({r}, {}, {}, unit, seed, withNaN);
        break;
    }
    case 1: {
        qzrad::Isotherm iso = qzrad::parseIsotherm(text, unit);
        if (!(iso.loC < iso.hiC)) std::abort();   // refused otherwise
        run({qzrad::Region::ellipse("whole", 0, 0, kWidth, kHeight)}, {}, {iso}, unit, seed, withNaN);
        break;
    }
    case 2: {
        qzrad::AlarmRule rule = qzrad::parseRule(text, {}, unit);
        if (rule.startFrames < 1 || rule.endFrames < 1) std::abort();
        std::vector<qzrad::Region> regions = regionsFor(rule.quantity);
        // The canonical text parses to the same quantity.
        if (qzrad::parseQuantity(rule.quantity.text()).text() != rule.quantity.text()) std::abort();
        run(regions, {rule}, {}, unit, seed, withNaN);
        break;
    }
    case 3: {
        qzrad::Quantity q = qzrad::parseQuantity(text);
        if (qzrad::parseQuantity(q.text()).text() != q.text()) std::abort();
        run(regionsFor(q), {qzrad::parseRule(q.text() + " > 30", "q", unit)}, {}, unit, seed, withNaN);
        break;
    }
    case 4:
        qzrad::parseColour(text);
        break;
    case 5:
    case 6: {
        qzrad::MeasurementSetup s = qzrad::parseMeasurementSetup(text, "rois.json", defaults, unit);
        run(s.regions, s.rules, s.isotherms, s.unit, seed, withNaN);
        break;
    }
    default:
        if (mode & 8) {
            qzrad::live::parseBrokerAddress(text);
        } else {
            qzrad::live::readCredentialsFile(scratch().write(text.data(), text.size()));
        }
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzhostfuzz::Reader in(data, size);
    const uint8_t mode = in.get<uint8_t>();
    const std::string text = in.rest();
    try {
        parseAndRun(mode, text);
    } catch (const std::invalid_argument &) {   // every refusal of a region, isotherm or rule text
    } catch (const qzrad::FileError &) {
    } catch (const qzrad::live::MqttError &) {
    }
    return 0;
}
