/*
 * Copies measured frames into a queue and later reshapes that queue into named columns for pandas.
 * Each recorded result becomes one self-contained row in Celsius, so the output unit is chosen
 * only when the table is built. Building walks the rows from oldest to newest and adds columns as
 * regions, percentiles and isotherm bands turn up, leaving NaN where a row has no value. The table
 * holds plain C++ vectors; making a DataFrame of it is a separate step that works on Python
 * objects.
 */
#include "session_history.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

namespace qzpy {

// With a limit of 0 nothing is copied at all. Otherwise the new row goes in first and at most one
// old row comes out, which is enough because a call adds only one: with limit 3 and frames 1, 2, 3
// kept, recording frame 4 leaves 2, 3, 4.
void SessionHistory::record(const qzrad::FrameResult &r) {
    if (limit_ && *limit_ == 0) return;
    Row row{r.frame, r.timeS, r.held, r.whole, {}};
    row.regions.reserve(r.regions.regions.size());
    for (const auto &s : r.regions.regions)
        row.regions.push_back(RegionRow{s.name, static_cast<double>(s.count), s.valueC, s.minC, s.maxC, s.meanC, s.stdC,
                                        s.medianC, s.percentiles, s.belowRange, s.aboveRange, s.isothermFractions});
    rows_.push_back(std::move(row));
    if (limit_ && rows_.size() > *limit_) rows_.pop_front();
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// %g drops trailing zeros, so 95.0 gives "p95" and 99.5 gives "p99.5".
std::string percentileName(double p) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "p%g", p);
    return buf;
}

// Columns in the order they first appear, each a vector of one value per row
// (NaN until the column's first value).
class Columns {
public:
    explicit Columns(size_t rows) : rows_(rows) {}
    // The index of the column `name` (added, all NaN, when it is new).
    size_t column(const std::string &name) {
        auto it = index_.find(name);
        if (it == index_.end()) {
            // The index is names_.size() before the name is appended, which is the position the
            // name and its values are about to get. The three containers must grow together.
            it = index_.emplace(name, names_.size()).first;
            names_.push_back(name);
            values_.emplace_back(rows_, kNaN);
        }
        return it->second;
    }
    // Neither index is checked: column must come from column(), and row must be below the count
    // given to the constructor.
    void set(size_t column, size_t row, double v) { values_[column][row] = v; }
    // Hands the columns over (names and values in the same order).
    void release(std::vector<std::string> &names, std::vector<std::vector<double>> &values) {
        names = std::move(names_);
        values = std::move(values_);
    }

private:
    size_t rows_;
    std::unordered_map<std::string, size_t> index_;
    std::vector<std::string> names_;
    std::vector<std::vector<double>> values_;
};

// The columns of one region, found once per region rather than once per
// frame and statistic.
struct RegionColumns {
    // Positions in Columns rather than pointers, since adding a column may move the value vectors.
    size_t count, value, min, max, mean, std, median, below, above;
    std::vector<std::pair<double, size_t>> percentiles;
    std::vector<size_t> isotherms;
};

py::array_t<double> arrayOf(const std::vector<double> &v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

} // namespace

py::object importPandas() {
    try {
        return py::module_::import("pandas");
    } catch (py::error_already_set &e) {
        // Only ImportError and its subclasses get the install hint; other failures while pandas
        // loads pass through. raise_from keeps the original error as the cause, and
        // error_already_set then picks up the new one.
        if (!e.matches(PyExc_ImportError)) throw;
        py::raise_from(e, PyExc_ImportError,
                       "Session.to_dataframe() needs pandas, which is not installed (Debian: apt install python3-pandas; "
                       "pip: pip install pandas)");
        throw py::error_already_set();
    }
}

HistoryTable SessionHistory::table(qzrad::Unit unit) const {
    const std::string t = std::string(" [") + qzrad::unitSymbol(unit) + "]";
    // A standard deviation is a difference, so it takes the scale factor without the zero offset:
    // 2 K is 3.6 degF, not 35.6.
    const std::string dt = unit == qzrad::Unit::Fahrenheit ? " [degF]" : " [K]";
    const auto temp = [unit](double c) { return qzrad::fromCelsius(c, unit); };
    const size_t n = rows_.size();

    HistoryTable out;
    out.frames.reserve(n);
    out.timesS.reserve(n);
    out.held.reserve(n);
    Columns cols(n);
    // Braced initialisers run left to right, which fixes these five as the first columns, in this
    // order.
    const size_t whole[5] = {cols.column("min" + t), cols.column("max" + t), cols.column("mean" + t),
                             cols.column("below_range [px]"), cols.column("above_range [px]")};
    std::unordered_map<std::string, RegionColumns> layout;
    // A percentile first seen in a later frame gets its column here, behind the columns that exist
    // by then.
    const auto percentileColumn = [&](RegionColumns &c, const std::string &prefix, double p) {
        for (const auto &pc : c.percentiles)
            if (pc.first == p) return pc.second;
        c.percentiles.emplace_back(p, cols.column(prefix + "." + percentileName(p) + t));
        return c.percentiles.back().second;
    };
    const auto isothermColumn = [&](RegionColumns &c, const std::string &prefix, size_t k) {
        // Fills up to band k, so asking for k = 2 on a new region adds isotherm0, isotherm1 and
        // isotherm2.
        while (c.isotherms.size() <= k)
            c.isotherms.push_back(cols.column(prefix + ".isotherm" + std::to_string(c.isotherms.size()) + " [fraction]"));
        return c.isotherms[k];
    };
    size_t i = 0;
    for (const Row &row : rows_) {
        out.frames.push_back(row.frame);
        out.timesS.push_back(row.timeS);
        out.held.push_back(row.held);
        cols.set(whole[0], i, temp(row.whole.minC));
        cols.set(whole[1], i, temp(row.whole.maxC));
        cols.set(whole[2], i, temp(row.whole.meanC));
        cols.set(whole[3], i, static_cast<double>(row.whole.belowRange));
        cols.set(whole[4], i, static_cast<double>(row.whole.aboveRange));
        for (const RegionRow &r : row.regions) {
            auto it = layout.find(r.name);
            if (it == layout.end()) {
                const std::string p = r.name + ".";
                // A new region: its columns in their order, the percentiles
                // and isotherm bands of its first frame among them.
                RegionColumns c{};
                c.count = cols.column(p + "count [px]");
                c.value = cols.column(p + "value" + t);
                c.min = cols.column(p + "min" + t);
                c.max = cols.column(p + "max" + t);
                c.mean = cols.column(p + "mean" + t);
                c.std = cols.column(p + "std" + dt);
                c.median = cols.column(p + "median" + t);
                for (const auto &pv : r.percentiles) percentileColumn(c, r.name, pv.p);
                c.below = cols.column(p + "below_range [fraction]");
                c.above = cols.column(p + "above_range [fraction]");
                if (!r.isotherms.empty()) isothermColumn(c, r.name, r.isotherms.size() - 1);
                it = layout.emplace(r.name, std::move(c)).first;
            }
            RegionColumns &c = it->second;
            cols.set(c.count, i, r.count);
            cols.set(c.value, i, temp(r.value));
            cols.set(c.min, i, temp(r.min));
            cols.set(c.max, i, temp(r.max));
            cols.set(c.mean, i, temp(r.mean));
            cols.set(c.std, i, qzrad::differenceFromCelsius(r.std, unit));
            cols.set(c.median, i, temp(r.median));
            for (const auto &pv : r.percentiles) cols.set(percentileColumn(c, r.name, pv.p), i, temp(pv.valueC));
            cols.set(c.below, i, r.below);
            cols.set(c.above, i, r.above);
            for (size_t k = 0; k < r.isotherms.size(); ++k) cols.set(isothermColumn(c, r.name, k), i, r.isotherms[k]);
        }
        ++i;
    }
    cols.release(out.names, out.values);
    return out;
}

py::object dataFrameOf(const py::object &pandas, const HistoryTable &t) {
    const auto n = static_cast<py::ssize_t>(t.frames.size());
    py::array_t<uint64_t> frames(n);
    py::array_t<bool> held(n);
    // std::vector<bool> has no plain bool array to copy from, so the elements go over one by one.
    for (py::ssize_t i = 0; i < n; ++i) {
        frames.mutable_data()[i] = t.frames[static_cast<size_t>(i)];
        held.mutable_data()[i] = t.held[static_cast<size_t>(i)];
    }
    py::dict data;
    data["time [s]"] = arrayOf(t.timesS);
    data["held"] = held;
    // Python dicts keep insertion order, so the table's order becomes the column order.
    for (size_t k = 0; k < t.names.size(); ++k) data[py::str(t.names[k])] = arrayOf(t.values[k]);
    py::object index = pandas.attr("Index")(frames, py::arg("name") = "frame");
    return pandas.attr("DataFrame")(data, py::arg("index") = index);
}

} // namespace qzpy
