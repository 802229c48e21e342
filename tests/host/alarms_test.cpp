// Differences and alarm rules: the rule syntax, and the engine fed with
// sequences of statistics (exact equality, hysteresis counts, rates over a
// window).
#include "qzrad/alarms.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using qzrad::AlarmEngine;
using qzrad::AlarmEvent;
using qzrad::FrameStats;
using qzrad::Region;
using qzrad::RegionStats;
using ::testing::HasSubstr;

// A region of one pixel, whose value, minimum, maximum, mean and median are the same number.
// Percentiles are not filled in; a test that needs them adds them itself.
RegionStats stats(const std::string &name, double value) {
    RegionStats s;
    s.name = name;
    s.count = 1;
    s.valueC = s.minC = s.maxC = s.meanC = s.medianC = value;
    return s;
}

// Frame k at k / fps seconds with box1.max = v, spot2.value = 20.
FrameStats frame(uint64_t k, double fps, double v) {
    // The other statistics of box1 sit one below its maximum, so a rule that read the wrong one
    // would show: v = 61 gives max 61 and mean 60.
    FrameStats fs;
    fs.frame = k;
    // At 4 frames/s the times are multiples of 0.25 and exact in binary; at 10 frames/s they are
    // rounded, which matters to rules that look over a window.
    fs.timeS = static_cast<double>(k) / fps;
    RegionStats b = stats("box1", v - 1.0);
    b.maxC = v;
    fs.regions = {b, stats("spot2", 20.0)};
    return fs;
}

// The names must match those frame() puts in its statistics, since rules find their regions by
// name.
const std::vector<Region> kRegions = {Region::box("box1", 0, 0, 4, 4), Region::spot("spot2", 1, 1)};

// Builds a new engine for the rule, so no count or window carries over from another case, and
// feeds the values as frames 0, 1, 2 and so on. The events come back as one string, such as "+2 -3
// +4", and a sequence without events gives an empty one.
std::string runRule(const std::string &rule, const std::vector<double> &values, double fps = 10.0) {
    AlarmEngine engine({qzrad::parseRule(rule)}, kRegions);
    std::string out;
    for (size_t k = 0; k < values.size(); ++k)
        for (const AlarmEvent &e : engine.feed(frame(k, fps, values[k])))
            out += (out.empty() ? "" : " ") + std::string(e.kind == AlarmEvent::Kind::Start ? "+" : "-") + std::to_string(e.frame);
    return out;
}

// In the case "for 3" the break at frame 2 restarts the count, so frames 3, 4 and 5 give the start
// at 5. The end works alike: 59 at frames 7 and 8 is broken by 61 at frame 9, and frames 10 to 12
// give the end at 12. With "for" but no "clear" the same count serves both ways; with "clear"
// alone one frame is enough to start.
TEST(AlarmEngine, SequencesGiveEventsAtTheStatedFrames) {
    struct Case {
        const char *rule;
        // The maximum of box1 in successive frames, from frame 0. For a rate the window counts
        // back from the current frame: at 4 frames/s, 1 s is four frames, so 22 at frame 7 is set
        // against 20 at frame 3, a rise of exactly 2/s. At frame 10 it is 23 against 21.5, or
        // 1.5/s, and the alarm ends.
        std::vector<double> values;
        const char *events;   // +k start at frame k, -k end at frame k
        // Turns a window into a number of frames: 0.5 s at 4 frames/s spans two. In the fall cases
        // frame 2 has dropped from 30 to 29 in that time, which is 2/s, and frame 5 stands at 28
        // as frame 3 did, so the rate is back to zero.
        double fps;
    };
    // The rise cases run at 4 frames/s so that frame times are exact.
    const std::vector<Case> cases = {
        {"box1.max > 60", {59, 60, 60.5, 60, 61}, "+2 -3 +4", 10},
        {"box1.max >= 60", {59, 60, 59.999, 60}, "+1 -2 +3", 10},
        {"box1.max < 10", {10, 9.999, 10, 11}, "+1 -2", 10},
        {"box1.max <= 10", {10, 10.001}, "+0 -1", 10},
        {"box1.max > -5", {-5, -4.5}, "+1", 10},
        {"box1.mean > 59", {59, 60.5}, "+1", 10},
        // Hysteresis: three frames to start and three to end; a break restarts the count.
        {"box1.max > 60 for 3", {61, 61, 59, 61, 61, 61, 61, 59, 59, 61, 59, 59, 59}, "+5 -12", 10},
        {"box1.max > 60 for 2 clear 3", {61, 61, 59, 59, 61, 59, 59, 59}, "+1 -7", 10},
        {"box1.max > 60 clear 2", {61, 59, 61, 59, 59}, "+0 -4", 10},
        // Difference with spot2 at 20: met strictly above 5.
        {"box1.max - spot2 > 5", {25, 25.5, 24}, "+1 -2", 10},
        // 2/s exactly after the window is filled: > is not met, >= is.
        {"box1.max.rise > 2/s over 1s", {20, 20, 20, 20, 20.5, 21, 21.5, 22, 22.5, 23}, "", 4},
        {"box1.max.rise >= 2/s over 1s", {20, 20, 20, 20, 20.5, 21, 21.5, 22, 22.5, 23, 23}, "+7 -10", 4},
        // No rate before the frames span the window, however steep the start.
        {"box1.max.rise > 0/s over 1s", {20, 30, 40, 50, 60, 70}, "+4", 4},
        {"box1.max.rise > 1/s over 2s", {20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, "+8", 4},
        {"box1.max.rise > 60/min over 1s", {20, 20, 20, 20, 21, 21.25}, "+5", 4},
        {"box1.max.fall > 1/s over 0.5s", {30, 30, 29, 28, 28, 28, 28}, "+2 -5", 4},
        {"box1.max.fall > 1/s over 0.5s for 2", {30, 30, 29, 28, 28, 28, 28}, "+3 -6", 4},
        // value.rise on a bare name: box1's value (max - 1 here).
        {"box1.rise > 1/s over 1s", {20, 20, 20, 20, 21.5}, "+4", 4},
    };
    for (const Case &c : cases) EXPECT_EQ(runRule(c.rule, c.values, c.fps), c.events) << c.rule;
}

TEST(AlarmEngine, EventsCarryTheRuleTheValueAndTheFrameTime) {
    AlarmEngine engine({qzrad::parseRule("box1.max - spot2 >= 5 for 2", "delta"), qzrad::parseRule("box1.max > 60")}, kRegions);
    // The difference is 30 - 20 = 10 and already meets its threshold, but "for 2" asks for a
    // second frame; 30 is below the other rule's 60.
    EXPECT_TRUE(engine.feed(frame(0, 10, 30)).empty());
    const std::vector<AlarmEvent> ev = engine.feed(frame(1, 10, 61));
    ASSERT_EQ(ev.size(), 2u);
    // In the order of the rules.
    EXPECT_EQ(ev[0].rule, "delta");
    // The text stays as the rule was written, while the statistic below spells out the value that
    // a bare spot2 stands for.
    EXPECT_EQ(ev[0].text, "box1.max - spot2 >= 5 for 2");
    EXPECT_EQ(ev[0].region, "box1");
    EXPECT_EQ(ev[0].statistic, "max - spot2.value");
    // 61 - 20, the measured difference itself and not its excess over the threshold.
    EXPECT_DOUBLE_EQ(ev[0].value, 41.0);
    EXPECT_DOUBLE_EQ(ev[0].threshold, 5.0);
    EXPECT_TRUE(ev[0].difference);
    EXPECT_EQ(ev[0].frame, 1u);
    EXPECT_DOUBLE_EQ(ev[0].timeS, 0.1);
    // A rule parsed without a name goes by its own text.
    EXPECT_EQ(ev[1].rule, "box1.max > 60");
    EXPECT_FALSE(ev[1].difference);
    // The index is the rule's place in the list given to the constructor.
    EXPECT_TRUE(engine.active(0));
    EXPECT_TRUE(engine.active(1));

    const nlohmann::json j = nlohmann::json::parse(qzrad::toJson(ev[0], qzrad::Unit::Fahrenheit));
    EXPECT_EQ(j["event"], "start");
    // Only the scale applies to a difference: 41 becomes 73.8. Adding the 32 of an absolute
    // temperature would make it 105.8.
    EXPECT_DOUBLE_EQ(j["value"].get<double>(), 41.0 * 1.8);   // a difference: no offset
    EXPECT_DOUBLE_EQ(j["threshold"].get<double>(), 9.0);
    EXPECT_EQ(j["unit"], "degF");
    EXPECT_EQ(j["frame"], 1);
    // An absolute temperature does take the offset: 61 degC is 334.15 K.
    EXPECT_DOUBLE_EQ(nlohmann::json::parse(qzrad::toJson(ev[1], qzrad::Unit::Kelvin))["value"].get<double>(), 61.0 + 273.15);
}

// The thresholds are converted once for comparison in degC: the level as (140 - 32) / 1.8 = 60,
// the rate as 1.8 / 1.8 = 1 with no offset. The tolerances below allow for rounding in these
// steps.
TEST(AlarmEngine, ThresholdsInTheRuleUnitCompareInThatUnit) {
    // 140 degF is 60 degC; 60.5 degC = 140.9 degF.
    AlarmEngine engine({qzrad::parseRule("box1.max > 140", {}, qzrad::Unit::Fahrenheit),
                        qzrad::parseRule("box1.max.rise > 1.8/s over 1s", {}, qzrad::Unit::Fahrenheit)},
                       kRegions);
    // 59.9 degC is 139.82 degF, just under the level, and a single frame does not yet span the
    // window of the rate rule.
    EXPECT_TRUE(engine.feed(frame(0, 1, 59.9)).empty());
    const std::vector<AlarmEvent> ev = engine.feed(frame(1, 1, 60.5));   // +0.6 degC/s = 1.08 degF/s
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_NEAR(ev[0].threshold, 60.0, 1e-12);   // events hold degC
    const std::vector<AlarmEvent> ev2 = engine.feed(frame(2, 1, 61.6));  // +1.1 degC/s = 1.98 degF/s
    // The level rule is still met at 61.6 degC but has already started, so it gives no second
    // event; this one is the rate.
    ASSERT_EQ(ev2.size(), 1u);
    EXPECT_TRUE(ev2[0].rate);
    EXPECT_NEAR(ev2[0].value, 1.1, 1e-9);
    EXPECT_NEAR(ev2[0].threshold, 1.0, 1e-12);
    EXPECT_EQ(nlohmann::json::parse(qzrad::toJson(ev2[0], qzrad::Unit::Fahrenheit))["unit"], "degF/s");
}

TEST(AlarmEngine, RefusesRulesOnMissingRegionsAndFramesOutOfOrder) {
    // The matcher calls the lambda itself to catch what it throws. The engine looks up region
    // names when it is built, so a misspelt one is refused before a frame is fed. The whole
    // message is compared here, and the next check covers the second region of a difference.
    EXPECT_THAT([] { AlarmEngine({qzrad::parseRule("boxx.max > 60", "hot")}, kRegions); },
                ::testing::ThrowsMessage<std::invalid_argument>(::testing::StrEq("rule \"hot\": no region is named \"boxx\"")));
    EXPECT_THAT([] { AlarmEngine({qzrad::parseRule("box1.max - spot3 > 1")}, kRegions); },
                ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr("no region is named \"spot3\"")));
    AlarmEngine engine({qzrad::parseRule("box1.max > 60")}, kRegions);
    engine.feed(frame(3, 10, 1));
    // The same frame number and time a second time: a frame has to come after the last one, or
    // windows and counts would lose their meaning.
    EXPECT_THAT([&] { engine.feed(frame(3, 10, 1)); }, ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr("does not follow")));
    FrameStats missing = frame(4, 10, 1);
    // The first region is box1, the one the rule reads. Frame 4 does follow frame 3, so the
    // refusal comes from the missing region and not from the order.
    missing.regions.erase(missing.regions.begin());
    EXPECT_THROW(engine.feed(missing), std::invalid_argument);
}

TEST(AlarmEngine, AsksForThePercentilesItsRulesRead) {
    AlarmEngine engine({qzrad::parseRule("box1.p95 > 40"), qzrad::parseRule("box1.p99.5 - box1.p95 > 3"),
                        qzrad::parseRule("box1.median < 0")},
                       kRegions);
    // Ascending and without repeats: 95 is read by two of the rules but listed once, and the
    // median is not counted as a percentile.
    EXPECT_EQ(engine.percentilesNeeded(), (std::vector<double>{95.0, 99.5}));
    FrameStats fs = frame(0, 10, 30);
    fs.regions[0].percentiles = {{95.0, 41.0}, {99.5, 45.0}};
    // Two of the three rules start: 41 is above 40 and 45 - 41 = 4 is above 3. The median is 29,
    // so the third is not met.
    EXPECT_EQ(engine.feed(fs).size(), 2u);
    fs.regions[0].percentiles.clear();
    // Time moves on so that the refusal is about the missing percentile and not about a frame out
    // of order.
    fs.timeS = 1;
    EXPECT_THAT([&] { engine.feed(fs); }, ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr("percentile 95 is not measured")));
}

TEST(Quantity, ParsesAndEvaluatesDifferences) {
    const FrameStats fs = frame(0, 10, 50);
    const qzrad::Quantity q = qzrad::parseQuantity("box1.max - spot2");
    EXPECT_EQ(q.text(), "box1.max - spot2.value");
    EXPECT_DOUBLE_EQ(qzrad::evaluate(q, fs), 30.0);
    EXPECT_DOUBLE_EQ(qzrad::evaluate(qzrad::parseQuantity("spot2"), fs), 20.0);
    // The minus needs no spaces around it. The mean of box1 is 50 - 1 = 49, less 20 gives 29.
    EXPECT_DOUBLE_EQ(qzrad::evaluate(qzrad::parseQuantity("box1.mean-spot2.min"), fs), 29.0);
    // A standard deviation is a spread, so it converts between units by scale alone, like the
    // difference of two temperatures.
    EXPECT_TRUE(qzrad::parseQuantity("box1.std").isDifference());
    EXPECT_FALSE(qzrad::parseQuantity("box1.max").isDifference());
    EXPECT_THROW(qzrad::parseQuantity("box1.max -"), std::invalid_argument);
    // A rate needs a history of frames, so it belongs to a rule and is refused in a quantity read
    // from a single one.
    EXPECT_THROW(qzrad::parseQuantity("box1.rise"), std::invalid_argument);
    // Parsing knows no list of regions; the unknown name comes out when the quantity is evaluated
    // against a frame.
    EXPECT_THROW(qzrad::evaluate(qzrad::parseQuantity("nope.max"), fs), std::invalid_argument);
}

TEST(RuleParse, ReadsEveryPartAndRefusesWithOneLineNamingTheRule) {
    const qzrad::AlarmRule r = qzrad::parseRule("box1.max.fall >= 0.5/s over 10s for 2 clear 4", "cooling");
    EXPECT_EQ(r.name, "cooling");
    EXPECT_EQ(r.quantity.a.region, "box1");
    EXPECT_EQ(r.quantity.a.statistic, qzrad::Statistic::Max);
    EXPECT_EQ(r.rate, qzrad::Rate::Fall);
    EXPECT_EQ(r.op, qzrad::Compare::GreaterEqual);
    EXPECT_EQ(r.threshold, 0.5);
    EXPECT_EQ(r.windowS, 10.0);
    EXPECT_EQ(r.startFrames, 2);
    EXPECT_EQ(r.endFrames, 4);
    const qzrad::AlarmRule m = qzrad::parseRule("spot1.rise > 30/min over 2min");
    EXPECT_EQ(m.quantity.a.statistic, qzrad::Statistic::Value);
    // Rates are kept per second and windows in seconds, whatever the rule was written in: 30/min
    // is 0.5/s and 2 min is 120 s.
    EXPECT_EQ(m.threshold, 0.5);
    EXPECT_EQ(m.windowS, 120.0);
    // The dot inside p99.5 belongs to the number and does not start another part, and the
    // comparison needs no spaces around it.
    EXPECT_EQ(qzrad::parseRule("a.p99.5<=1e2").quantity.a.percentile, 99.5);

    // Each entry pairs a rule with a part of the message it must give. The position matters as
    // well as the refusal: "0x10" is read as the threshold 0 followed by stray text, not as 16.
    const std::vector<std::pair<const char *, const char *>> bad = {
        {"box1.max >> 60", "rule \"box1.max >> 60\": expected a threshold, found \"> 60\""},
        {"box1.max 60", "expected a comparison (>, >=, <, <=) after \"box1.max\""},
        {"box1.maximum > 60", "unknown statistic \"maximum\" of region \"box1\""},
        {"box1.p101 > 60", "unknown statistic \"p101\""},
        {"1box.max > 60", "expected a region name"},
        {"box1.max > nan", "expected a threshold"},
        {"box1.max > inf", "expected a threshold"},
        {"box1.max > 0x10", "unexpected text, found \"x10\""},
        {"box1.max > 60 for 0", "must be 1..1000000, not 0"},
        {"box1.max > 60 for 2.5", "must be a whole number"},
        {"box1.max > 60 for 2 for 3", "\"for\" is given twice"},
        {"box1.max > 60 foo", "unexpected text, found \"foo\""},
        {"box1.max > 60/s", "a threshold per time needs a rate"},
        {"box1.rise > 2", "the threshold of a rate is written per time"},
        {"box1.rise > 2/h", "per s or per min, not per \"h\""},
        {"box1.rise > 2/s over 0s", "longer than 0 s"},
        {"box1.rise > 2/s over 5", "in s or min"},
        {"box1.max > 60 over 5s", "\"over\" sets the window of a rate"},
        {"box1.rise - spot2 > 1/s", "applies to one statistic, not to a difference"},
        {"box1.max - spot2.rise > 1/s", "applies to one statistic, not to a difference"},
        {"box1.max >", "expected a threshold at the end"},
    };
    for (const auto &[text, fragment] : bad) {
        try {
            qzrad::parseRule(text);
            // Reached when the bad rule parses. It is not fatal, so the remaining rules are still
            // tried.
            ADD_FAILURE() << text << " accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_THAT(e.what(), HasSubstr(fragment)) << text;
            // The message must quote the rule as written, since one line has to tell the user
            // which of several rules was refused.
            EXPECT_THAT(e.what(), HasSubstr(std::string("rule \"") + text + "\": "));
        }
    }
}

} // namespace
