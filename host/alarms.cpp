// Quantities (a region statistic or the difference of two), their parser,
// and the alarm engine: comparisons, rates over a window, hysteresis.
#include "qzrad/alarms.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

namespace qzrad {

namespace {

// %g keeps six significant digits and drops trailing zeros, so 99.5 prints as "99.5" and 60.0 as
// "60". The result is for names and messages, and never feeds back into a comparison.
std::string numText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// A small recursive-descent reader of quantities and rules. Messages name
// the whole text as the user wrote it: `rule "box1.max >> 60": ...`.
class Reader {
public:
    // Keeps a reference to the text and the bare pointer `what`, so both must outlive the reader.
    Reader(const std::string &text, const char *what) : s_(text), what_(what) {}

    // Throws instead of returning, so the parsing methods can call it in the middle of an
    // expression chain and need no error path of their own.
    [[noreturn]] void fail(const std::string &msg) const {
        throw std::invalid_argument(std::string(what_) + " \"" + s_ + "\": " + msg);
    }
    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    }
    bool atEnd() {
        ws();
        return i_ >= s_.size();
    }
    // Matches a plain prefix, with no check of what follows it: ">" also matches the start of
    // ">=". A caller that knows both must try the longer one first. On a mismatch only the blanks
    // before the token are consumed.
    bool accept(const char *tok) {
        ws();
        const size_t n = std::strlen(tok);
        if (s_.compare(i_, n, tok) != 0) return false;
        i_ += n;
        return true;
    }
    // A digit does not start a name here, although ident() itself would take one. Callers that
    // need a real name ask this first.
    bool peekIdentStart() {
        ws();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    }
    // Returns an empty string, without failing, when no letter, digit or underscore comes next;
    // callers turn that into their own message.
    std::string ident() {
        ws();
        const size_t b = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
        return s_.substr(b, i_ - b);
    }
    // A finite decimal number: digits with an optional fraction and exponent
    // (no sign, no hexadecimal, nan or inf).
    bool peekNumber() {
        ws();
        return i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.');
    }
    double number(const char *what) {
        ws();
        const size_t b = i_;
        // Advances over a run of digits and tells whether there was at least one.
        auto digits = [&] {
            const size_t d = i_;
            while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
            return i_ > d;
        };
        bool any = digits();
        // digits() stands first in the `||` so that it runs even when whole digits were already
        // found; the other way round "1.5" would stop after the point. "5." and ".5" both pass, a
        // lone "." does not.
        if (i_ < s_.size() && s_[i_] == '.') ++i_, any = digits() || any;
        if (!any) fail(std::string("expected ") + what + rest());
        // The exponent is taken only when a digit follows the letter and its optional sign.
        // Otherwise i_ stays at the "e" and the caller meets it as the next text.
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            size_t j = i_ + 1;
            if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
            if (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) {
                i_ = j;
                digits();
            }
        }
        const double v = std::strtod(s_.substr(b, i_ - b).c_str(), nullptr);
        // A well-formed number can still overflow: 1e999 becomes infinity in strtod and is refused
        // here.
        if (!std::isfinite(v)) fail(std::string(what) + " " + s_.substr(b, i_ - b) + " is out of range");
        return v;
    }
    long whole(const char *what, long lo, long hi) {
        ws();
        const size_t b = i_;
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        // Looks at the character behind the digits as well, so that "3.5" or "3s" is refused as a
        // whole instead of being read as 3 with a puzzling remainder.
        if (i_ == b || (i_ < s_.size() && (s_[i_] == '.' || std::isalpha(static_cast<unsigned char>(s_[i_])))))
            fail(std::string(what) + " must be a whole number " + std::to_string(lo) + ".." + std::to_string(hi) + rest(b));
        const std::string t = s_.substr(b, i_ - b);
        // The length test comes first because nine digits fit even a 32-bit long; std::stol would
        // throw its own out_of_range on a longer run, without the rule's text. Leading zeros count
        // towards the nine.
        if (t.size() > 9 || std::stol(t) < lo || std::stol(t) > hi)
            fail(std::string(what) + " must be " + std::to_string(lo) + ".." + std::to_string(hi) + ", not " + t);
        return std::stol(t);
    }
    // ", found \"...\"" or " at the end".
    std::string rest(size_t at = std::string::npos) const {
        // Without an argument the message quotes from the current position; whole() passes its
        // start so that the digits it already consumed are quoted too.
        const size_t p = at == std::string::npos ? i_ : at;
        return p >= s_.size() ? " at the end" : ", found \"" + s_.substr(p) + "\"";
    }

    // Reads NAME, NAME.STAT, NAME.rise or NAME.STAT.rise (or fall). With a bare name or NAME.rise
    // the operand keeps its default statistic. `rate` is written only when a rate is found; a null
    // `rate` means none is allowed, and then "rise" fails as an unknown statistic.
    Operand operand(Rate *rate) {
        Operand o;
        if (!peekIdentStart()) fail("expected a region name" + rest());
        o.region = ident();
        if (accept(".")) {
            const std::string word = readStatistic();
            if (rate && (word == "rise" || word == "fall")) {
                *rate = word == "rise" ? Rate::Rise : Rate::Fall;
                return o;
            }
            setStatistic(o, word);
            if (rate && accept(".")) {
                const std::string r = ident();
                if (r != "rise" && r != "fall") fail("expected rise or fall after " + o.text() + ".");
                *rate = r == "rise" ? Rate::Rise : Rate::Fall;
            }
        }
        return o;
    }

    // Reads one operand or the difference of two. A third, as in "a - b - c", is left unread for
    // the caller to refuse. Since "-" is no part of a name, "a-b" is also a difference.
    Quantity quantity(Rate *rate) {
        Quantity q;
        q.a = operand(rate);
        if (accept("-")) {
            if (rate && *rate != Rate::None) fail("a rate of change applies to one statistic, not to a difference");
            // A rate on the second operand is caught in a variable of its own; written to *rate it
            // would pass as a rate of the whole quantity.
            Rate second = Rate::None;
            q.b = operand(rate ? &second : nullptr);
            if (second != Rate::None) fail("a rate of change applies to one statistic, not to a difference");
        }
        return q;
    }

private:
    // A statistic word; pN may carry a fraction (p99.5).
    std::string readStatistic() {
        ws();
        std::string w = ident();
        // The point belongs to the percentile only if a digit follows. In "p99.5.rise" the word
        // becomes "p99.5" and ".rise" stays for operand(); in "p99.rise" the word is just "p99".
        if (w.size() > 1 && w[0] == 'p' && std::isdigit(static_cast<unsigned char>(w[1])) && i_ + 1 < s_.size() && s_[i_] == '.' &&
            std::isdigit(static_cast<unsigned char>(s_[i_ + 1]))) {
            w += s_[i_++];
            while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) w += s_[i_++];
        }
        return w;
    }
    void setStatistic(Operand &o, const std::string &w) {
        static const struct {
            const char *name;
            Statistic s;
        } names[] = {{"value", Statistic::Value}, {"min", Statistic::Min},       {"max", Statistic::Max},
                     {"mean", Statistic::Mean},   {"median", Statistic::Median}, {"std", Statistic::Std}};
        for (const auto &n : names)
            if (w == n.name) {
                o.statistic = n.s;
                return;
            }
        // Checks the characters before strtod sees them, because strtod would also accept forms
        // such as "1e2". A value above 100 falls through to the failure below.
        if (w.size() > 1 && w[0] == 'p' && std::strspn(w.c_str() + 1, "0123456789.") == w.size() - 1 &&
            std::count(w.begin(), w.end(), '.') <= 1 && w.back() != '.') {
            const double p = std::strtod(w.c_str() + 1, nullptr);
            if (p <= 100.0) {
                o.statistic = Statistic::Percentile;
                o.percentile = p;
                return;
            }
        }
        fail("unknown statistic \"" + w + "\" of region \"" + o.region +
             "\" (value, min, max, mean, median, std, pN with N 0..100, rise, fall)");
    }

    const std::string &s_;
    const char *what_;
    size_t i_ = 0;
};

// Turns a missing region into an exception that names the frame. The reference points into `fs`
// and lives no longer than it.
const RegionStats &statsOf(const FrameStats &fs, const std::string &region) {
    const RegionStats *r = fs.find(region);
    if (!r) throw std::invalid_argument("region \"" + region + "\" is not measured on frame " + std::to_string(fs.frame));
    return *r;
}

double valueOf(const Operand &o, const FrameStats &fs) {
    const RegionStats &r = statsOf(fs, o.region);
    switch (o.statistic) {
    case Statistic::Value: return r.valueC;
    case Statistic::Min: return r.minC;
    case Statistic::Max: return r.maxC;
    case Statistic::Mean: return r.meanC;
    case Statistic::Median: return r.medianC;
    case Statistic::Std: return r.stdC;
    // Percentiles are matched by exact equality, so the frame must have been measured with the
    // very values that percentilesNeeded() returns.
    case Statistic::Percentile:
        for (const PercentileValue &p : r.percentiles)
            if (p.p == o.percentile) return p.valueC;
        throw std::invalid_argument("region \"" + o.region + "\": percentile " + numText(o.percentile) + " is not measured");
    }
    return 0.0;
}

// A NaN on either side makes each of these comparisons false, so a statistic that is NaN counts as
// not meeting the rule.
bool compare(double v, Compare op, double t) {
    switch (op) {
    case Compare::Greater: return v > t;
    case Compare::GreaterEqual: return v >= t;
    case Compare::Less: return v < t;
    case Compare::LessEqual: return v <= t;
    }
    return false;
}

// A window may be met a rounding error early: frame times computed as
// index / rate are not exact.
constexpr double kWindowSlackS = 1e-6;

} // namespace

std::string Operand::statisticName() const {
    switch (statistic) {
    case Statistic::Value: return "value";
    case Statistic::Min: return "min";
    case Statistic::Max: return "max";
    case Statistic::Mean: return "mean";
    case Statistic::Median: return "median";
    case Statistic::Std: return "std";
    case Statistic::Percentile: return "p" + numText(percentile);
    }
    return "?";
}

std::string Operand::text() const { return region + "." + statisticName(); }

std::string Quantity::text() const { return b ? a.text() + " - " + b->text() : a.text(); }

// Passes no rate, so rise and fall are refused. A single statistic is accepted as well as a
// difference, and text left over after it is an error.
Quantity parseQuantity(const std::string &text) {
    Reader r(text, "difference");
    Quantity q = r.quantity(nullptr);
    if (!r.atEnd()) r.fail("unexpected text" + r.rest());
    return q;
}

// The result is in degC. Throws std::invalid_argument when a region or percentile it needs is
// absent from the frame.
double evaluate(const Quantity &q, const FrameStats &stats) {
    const double a = valueOf(q.a, stats);
    return q.b ? a - valueOf(*q.b, stats) : a;
}

const char *compareText(Compare op) {
    switch (op) {
    case Compare::Greater: return ">";
    case Compare::GreaterEqual: return ">=";
    case Compare::Less: return "<";
    case Compare::LessEqual: return "<=";
    }
    return "?";
}

// Order of the text: quantity, comparison, threshold, "/s" or "/min" for a rate, then for, clear
// and over in any order. "box1.max.rise > 6/min over 30s for 3" gives a threshold of 0.1 per
// second, a window of 30 s, and 3 frames both to start and to end. The threshold stays in `unit`;
// feed() converts the measured value instead.
AlarmRule parseRule(const std::string &text, const std::string &name, Unit unit) {
    Reader r(text, "rule");
    AlarmRule rule;
    rule.text = text;
    rule.name = name.empty() ? text : name;
    rule.unit = unit;
    rule.quantity = r.quantity(&rule.rate);
    // The two-character comparisons come first, since accept(">") would take the ">" of ">=" and
    // leave "=" in front of the threshold.
    if (r.accept(">=")) rule.op = Compare::GreaterEqual;
    else if (r.accept("<=")) rule.op = Compare::LessEqual;
    else if (r.accept(">")) rule.op = Compare::Greater;
    else if (r.accept("<")) rule.op = Compare::Less;
    else r.fail("expected a comparison (>, >=, <, <=) after \"" + rule.quantity.text() + "\"" + r.rest());
    // number() takes no sign, so the minus is read here.
    const bool negative = r.accept("-");
    rule.threshold = r.number("a threshold");
    if (negative) rule.threshold = -rule.threshold;
    if (r.accept("/")) {
        const std::string per = r.ident();
        if (rule.rate == Rate::None) r.fail("a threshold per time needs a rate (NAME.rise or NAME.fall)");
        // Rates are kept per second, as feed() computes them.
        if (per == "min") rule.threshold /= 60.0;
        else if (per != "s") r.fail("a rate is per s or per min, not per \"" + per + "\"");
    } else if (rule.rate != Rate::None) {
        r.fail("the threshold of a rate is written per time, e.g. 2/s");
    }
    bool haveFor = false, haveClear = false, haveOver = false;
    while (!r.atEnd()) {
        // Text that starts with no letter or underscore gives an empty word, which ends in the
        // last branch and is quoted there by rest().
        const std::string word = r.peekIdentStart() ? r.ident() : std::string();
        auto once = [&](bool &seen) {
            if (seen) r.fail("\"" + word + "\" is given twice");
            seen = true;
        };
        if (word == "for") {
            once(haveFor);
            rule.startFrames = static_cast<int>(r.whole("the frame count after \"for\"", 1, 1000000));
            // "for" sets the end count too, unless "clear" came earlier: "for 5 clear 2" and
            // "clear 2 for 5" both give 5 to start and 2 to end.
            if (!haveClear) rule.endFrames = rule.startFrames;
        } else if (word == "clear") {
            once(haveClear);
            rule.endFrames = static_cast<int>(r.whole("the frame count after \"clear\"", 1, 1000000));
        } else if (word == "over") {
            once(haveOver);
            if (rule.rate == Rate::None) r.fail("\"over\" sets the window of a rate (NAME.rise or NAME.fall)");
            rule.windowS = r.number("a window");
            const std::string u = r.ident();
            if (u == "min") rule.windowS *= 60.0;
            else if (u != "s") r.fail("the window is written in s or min, e.g. over 5s");
            if (!(rule.windowS > 0.0)) r.fail("the window must be longer than 0 s");
        } else {
            r.fail("unexpected text" + (word.empty() ? r.rest() : ", found \"" + word + "\"") + " (for N, clear N, over Ts)");
        }
    }
    return rule;
}

const char *alarmEventKindName(AlarmEvent::Kind k) { return k == AlarmEvent::Kind::Start ? "start" : "end"; }

// states_ takes its size from rules_, because the parameter has been moved from by then; this
// needs rules_ to be declared before states_. The checks repeat some of parseRule()'s, as a rule
// can also be filled in by hand.
AlarmEngine::AlarmEngine(std::vector<AlarmRule> rules, const std::vector<Region> &regions)
    : rules_(std::move(rules)), states_(rules_.size()) {
    std::unordered_set<std::string> names;
    for (const Region &r : regions) names.insert(r.name);
    for (const AlarmRule &rule : rules_) {
        auto refuse = [&](const std::string &msg) { throw std::invalid_argument("rule \"" + rule.name + "\": " + msg); };
        // The second pointer is null for a rule with one operand and is skipped.
        for (const Operand *o : {&rule.quantity.a, rule.quantity.b ? &*rule.quantity.b : nullptr})
            if (o && !names.count(o->region)) refuse("no region is named \"" + o->region + "\"");
        if (rule.startFrames < 1 || rule.endFrames < 1) refuse("frame counts must be 1 or more");
        // The finite test also stops a window that overflowed when minutes were turned into
        // seconds.
        if (rule.rate != Rate::None && (!(rule.windowS > 0.0) || !std::isfinite(rule.windowS))) refuse("the window must be longer than 0 s");
        if (rule.rate != Rate::None && rule.quantity.b) refuse("a rate of change applies to one statistic, not to a difference");
        if (!std::isfinite(rule.threshold)) refuse("the threshold must be a finite number");
    }
}

// Each percentile appears once, in the order the rules first name it; the list is empty when no
// rule uses one.
std::vector<double> AlarmEngine::percentilesNeeded() const {
    std::vector<double> ps;
    for (const AlarmRule &rule : rules_)
        for (const Operand *o : {&rule.quantity.a, rule.quantity.b ? &*rule.quantity.b : nullptr})
            if (o && o->statistic == Statistic::Percentile && std::find(ps.begin(), ps.end(), o->percentile) == ps.end())
                ps.push_back(o->percentile);
    return ps;
}

std::vector<AlarmEvent> AlarmEngine::feed(const FrameStats &stats) {
    // Times must strictly increase, which also keeps the divisor of a rate above zero. The negated
    // form refuses a NaN time too. The first frame has nothing to follow and is not checked.
    if (started_ && !(stats.timeS > lastTime_))
        throw std::invalid_argument("frame " + std::to_string(stats.frame) + " at " + numText(stats.timeS) +
                                    " s does not follow the previous frame at " + numText(lastTime_) + " s");
    started_ = true;
    lastTime_ = stats.timeS;
    std::vector<AlarmEvent> events;
    for (size_t i = 0; i < rules_.size(); ++i) {
        const AlarmRule &rule = rules_[i];
        State &st = states_[i];
        double v = evaluate(rule.quantity, stats);   // degC
        bool known = true;
        if (rule.rate != Rate::None) {
            auto &h = st.history;
            h.emplace_back(stats.timeS, v);
            // With frames 1 s apart and a 2 s window, the frame at 3 s drops the entry at 0 s,
            // because the one at 1 s is already old enough, and keeps 1 s as the front. The size
            // test in the loop leaves the front and the current frame as separate entries.
            const double reach = rule.windowS - kWindowSlackS;
            // Keep the latest frame at least a window old as the front.
            while (h.size() >= 3 && stats.timeS - h[1].first >= reach) h.pop_front();
            known = h.size() >= 2 && stats.timeS - h.front().first >= reach;
            // Divides by the time really spanned, not by windowS, so a gap between frames does not
            // inflate the rate.
            v = known ? (v - h.front().second) / (stats.timeS - h.front().first) : std::nan("");
            // A fall is counted as positive: from 50 to 40 degC in 5 s gives 2 per second, to be
            // compared with a positive threshold.
            if (rule.rate == Rate::Fall) v = -v;
        }
        // Differences and rates convert by scale alone, temperatures by scale and offset; mixing
        // the two would shift the value against its threshold.
        const bool difference = rule.rate != Rate::None || rule.quantity.isDifference();
        const double inUnit = difference ? differenceFromCelsius(v, rule.unit) : fromCelsius(v, rule.unit);
        // Until the history spans the window the rate is unknown and the rule counts as not met,
        // so no alarm starts on a partial window.
        const bool met = known && compare(inUnit, rule.op, rule.threshold);
        // Count consecutive frames against the current state.
        st.run = met != st.active ? st.run + 1 : 0;
        // st.run holds the frames in a row that contradict the current state, and one agreeing
        // frame sets it back to 0. With startFrames 3, the sequence met, met, not, met, met, met
        // starts the alarm on the sixth frame.
        if (st.run < (st.active ? rule.endFrames : rule.startFrames)) continue;
        st.active = !st.active;
        // The new state starts its own count; a leftover run would shorten the next change.
        st.run = 0;
        AlarmEvent e;
        e.kind = st.active ? AlarmEvent::Kind::Start : AlarmEvent::Kind::End;
        e.rule = rule.name;
        e.text = rule.text;
        // The region is that of the first operand; for a difference the second one goes into the
        // statistic text, as in "max - box2.max".
        e.region = rule.quantity.a.region;
        e.statistic = rule.quantity.a.statisticName();
        if (rule.quantity.b) e.statistic += " - " + rule.quantity.b->text();
        if (rule.rate != Rate::None) e.statistic += rule.rate == Rate::Rise ? ".rise" : ".fall";
        e.value = v;
        // Brought to degC like e.value, so the two can be compared whatever the rule's unit. In a
        // unit with 1.8 steps per degC, a difference threshold of 18 becomes 10.
        e.threshold = difference ? rule.threshold / differenceFromCelsius(1.0, rule.unit) : toCelsius(rule.threshold, rule.unit);
        e.difference = difference;
        e.rate = rule.rate != Rate::None;
        // The frame that completed the count, not the first one that met or left the condition.
        e.frame = stats.frame;
        e.timeS = stats.timeS;
        events.push_back(std::move(e));
    }
    return events;
}

} // namespace qzrad
