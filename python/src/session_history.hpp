// The statistics a qzrad.Session keeps of the frames it measured, for
// Session.to_dataframe(): one row per frame, the whole frame's summary and
// each region's statistics (no line profiles), the newest `limit` frames.
// The history holds no Python object: the session records into it and reads
// it under its own lock, without the GIL.
#pragma once

#include "binding.hpp"

#include "qzrad/session.hpp"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace qzpy {

// The history as columns: one value per kept frame in each.
struct HistoryTable {
    std::vector<uint64_t> frames;
    std::vector<double> timesS;
    std::vector<bool> held;
    std::vector<std::string> names;            // in the order of `values`
    std::vector<std::vector<double>> values;   // NaN where a frame lacks the statistic
};

class SessionHistory {
public:
    // limit: the frames kept (the oldest go first); none: every frame.
    explicit SessionHistory(std::optional<size_t> limit = std::nullopt) : limit_(limit) {}

    void record(const qzrad::FrameResult &r);
    size_t size() const noexcept { return rows_.size(); }
    std::optional<size_t> limit() const noexcept { return limit_; }

    // Columns, temperatures in `unit`: the whole frame's "min [degC]",
    // "max [degC]", "mean [degC]", "below_range [px]", "above_range [px]",
    // then per region (in the order regions first appeared)
    // "NAME.count [px]", "NAME.value [degC]", "NAME.min [degC]",
    // "NAME.max [degC]", "NAME.mean [degC]", "NAME.std [K]",
    // "NAME.median [degC]", "NAME.pP [degC]" per percentile,
    // "NAME.below_range [fraction]", "NAME.above_range [fraction]" and
    // "NAME.isothermK [fraction]" per isotherm band.
    HistoryTable table(qzrad::Unit unit) const;

private:
    struct RegionRow {
        std::string name;
        double count, value, min, max, mean, std, median;
        std::vector<qzrad::PercentileValue> percentiles;
        double below, above;
        std::vector<double> isotherms;
    };
    struct Row {
        uint64_t frame;
        double timeS;
        bool held;
        qzrad::FrameSummary whole;
        std::vector<RegionRow> regions;
    };
    std::optional<size_t> limit_;
    std::deque<Row> rows_;
};

// pandas itself, or ImportError saying how to install it.
py::object importPandas();
// The table as a pandas.DataFrame indexed by "frame", "time [s]" and "held"
// first (with the GIL held).
py::object dataFrameOf(const py::object &pandas, const HistoryTable &t);

} // namespace qzpy
