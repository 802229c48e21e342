// Differences between regions and alarm rules on region statistics.
//
// A quantity names a region's statistic, or the difference of two:
//   box1.max            spot2            box1.max - spot2.value      hot.p95
// Statistics: value (the main value: a spot's temperature, the 3 x 3 mean
// of a mean3x3 spot, the mean of any other region; a bare name means it),
// min, max, mean, median, std, and pN for the percentile N (0..100, e.g.
// p95 or p99.5; the engine asks for the percentiles its rules need).
//
// A rule compares a quantity, or its rate of change, with a threshold:
//   box1.max > 60
//   box1.max - spot2 >= 5 for 3
//   spot1.rise > 2/s over 5s
//   box1.max.fall >= 0.5/s over 10s for 2 clear 4
// Operators >, >=, <, <=. At exact equality `>` and `<` are not met, `>=`
// and `<=` are; the comparison is made in double, with the value converted
// to the rule's unit (degC, K or degF, given when the rule is parsed) and
// the threshold as written.
// Rates: `rise` is the increase per second of the statistic (default value)
// and `fall` its decrease per second, both measured over the window of the
// rule (`over Ts`, default 1 s): at frame k the base is the latest earlier
// frame at least the window before it (time difference >= window - 1 us),
// rate = (q_k - q_base) / (t_k - t_base). Until the frames span a window the
// rate is unknown and the condition is not met. Thresholds of rates are
// written N/s or N/min; a rate applies to one statistic, not a difference.
// Hysteresis: `for N` is the number of consecutive frames the condition must
// hold before the alarm starts (default 1) and, unless `clear M` gives
// another count, the number of consecutive frames it must fail before the
// alarm ends. The start event is reported at the N-th frame that meets the
// condition, the end event at the M-th frame that fails it, each with the
// value of that frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qzrad/export.hpp"
#include "qzrad/regions.hpp"
#include "qzrad/units.hpp"

namespace qzrad {

enum class Statistic { Value, Min, Max, Mean, Median, Std, Percentile };

struct QZRAD_HOST_API Operand {
    std::string region;
    Statistic statistic = Statistic::Value;
    double percentile = 0.0;   // Statistic::Percentile only
    // "max", "value", "p95".
    std::string statisticName() const;
    // "box1.max".
    std::string text() const;
    // A temperature difference rather than a temperature (std).
    bool isDifference() const { return statistic == Statistic::Std; }
};

// `a` or `a - b`.
struct QZRAD_HOST_API Quantity {
    Operand a;
    std::optional<Operand> b;
    std::string text() const;            // canonical: "box1.max - spot2.value"
    bool isDifference() const { return b.has_value() || a.isDifference(); }
};

// Parses a quantity ("box1.max - spot2"); throws std::invalid_argument with a
// one-line message naming the text.
QZRAD_HOST_API Quantity parseQuantity(const std::string &text);
// The quantity on a frame's statistics, degC (a difference for differences).
// Throws std::invalid_argument when a region or percentile is missing.
QZRAD_HOST_API double evaluate(const Quantity &q, const FrameStats &stats);

enum class Compare { Greater, GreaterEqual, Less, LessEqual };
// ">", ">=", "<", "<=".
QZRAD_HOST_API const char *compareText(Compare op);
enum class Rate { None, Rise, Fall };

struct QZRAD_HOST_API AlarmRule {
    std::string name;            // defaults to the text
    std::string text;            // as given
    Quantity quantity;
    Rate rate = Rate::None;
    double windowS = 1.0;        // rates only
    Compare op = Compare::Greater;
    double threshold = 0.0;      // in the rule unit (per second for rates)
    int startFrames = 1;         // consecutive frames before the alarm starts
    int endFrames = 1;           // consecutive frames before it ends
    Unit unit = Unit::Celsius;   // of the threshold
};

// Parses the rule syntax above, the threshold in `unit`; `name` empty names
// the rule by its text. Throws std::invalid_argument with one line:
// `rule "box1.max >> 60": expected a threshold, found "> 60"`.
QZRAD_HOST_API AlarmRule parseRule(const std::string &text, const std::string &name = {}, Unit unit = Unit::Celsius);

struct QZRAD_HOST_API AlarmEvent {
    enum class Kind { Start, End } kind = Kind::Start;
    std::string rule;            // name
    std::string text;            // rule text
    std::string region;          // the (first) region
    std::string statistic;       // "max", "max - spot2.value", "value.rise"
    double value = 0.0;          // degC, degC difference or degC/s
    double threshold = 0.0;      // the same
    bool difference = false;     // value and threshold are differences
    bool rate = false;           // ... per second
    uint64_t frame = 0;
    double timeS = 0.0;
};
// "start", "end".
QZRAD_HOST_API const char *alarmEventKindName(AlarmEvent::Kind k);

// Alarm rules compiled against a set of regions, fed once per frame.
class QZRAD_HOST_API AlarmEngine {
public:
    AlarmEngine() = default;
    // Throws std::invalid_argument naming the rule when a region it uses is
    // not among `regions`, or a count or window is not positive.
    AlarmEngine(std::vector<AlarmRule> rules, const std::vector<Region> &regions);
    const std::vector<AlarmRule> &rules() const noexcept { return rules_; }
    // The percentiles the rules read: add them to StatsOptions.
    std::vector<double> percentilesNeeded() const;
    // Events of this frame, in the order of the rules. Frame times must
    // increase (std::invalid_argument otherwise).
    std::vector<AlarmEvent> feed(const FrameStats &stats);
    // Whether rule i is in alarm now.
    bool active(size_t rule) const { return states_.at(rule).active; }

private:
    struct State {
        bool active = false;
        int run = 0;                                  // consecutive frames against the state
        std::deque<std::pair<double, double>> history;   // (time, value) for rates
    };
    std::vector<AlarmRule> rules_;
    std::vector<State> states_;
    bool started_ = false;
    double lastTime_ = 0.0;
};

// As JSON text: {"event":"start","rule":"hot","text":"box1.max > 60","region":"box1",
//  "statistic":"max","value":61.2,"threshold":60,"unit":"degC","frame":12,
//  "time_s":1.2}; value and threshold in `unit` (differences and rates
// without offset; the unit of a rate is written "degC/s").
QZRAD_HOST_API std::string toJson(const AlarmEvent &event, Unit unit);

} // namespace qzrad
