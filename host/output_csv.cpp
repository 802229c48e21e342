// CSV of a run: the provenance as comment lines, one row per frame with the
// whole frame, the spots and every region.
#include <cmath>
#include <cstdio>

#include "qzrad/outputs.hpp"

namespace qzrad {

namespace {

// NaN and infinity give an empty field, so an unknown value reads as missing rather than as text
// in a numeric column.
std::string csvNumber(double v) {
    if (!std::isfinite(v)) return "";
    char b[32];
    std::snprintf(b, sizeof b, "%.4f", v);
    return b;
}

// A percentile in a column name as written: 95 -> "95", 99.5 -> "99.5".
std::string nameNumber(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// The constructor fixes the columns and frame() fills them by position alone. A column added,
// dropped or moved in one must change in the other, and in the count for held frames.
class CsvOutput : public Output {
public:
    CsvOutput(const std::string &path, const OutputContext &c) : c_(c), file_(path) {
        const std::string sym = unitSymbol(c.unit);
        file_.write(provenanceComments(c.provenance));
        std::string head = "frame,time_s,min_" + sym + ",max_" + sym + ",mean_" + sym + ",below_range_pixels,above_range_pixels";
        for (const Point &p : c.spots) {
            const std::string at = "spot_" + std::to_string(p.x) + "_" + std::to_string(p.y);
            head += "," + at + "_" + sym + "," + at + "_status";
        }
        // Per region: five statistics, the percentiles, the isotherm fractions numbered from 1,
        // the two out-of-range fractions and, with uncertainty on, two more.
        for (const Region &r : c.setup.regions) {
            for (const char *s : {"min", "max", "mean", "std", "median"}) head += "," + r.name + "_" + s + "_" + sym;
            for (double pc : c.percentiles) head += "," + r.name + "_p" + nameNumber(pc) + "_" + sym;
            for (size_t i = 0; i < c.setup.isotherms.size(); ++i) head += "," + r.name + "_isotherm" + std::to_string(i + 1) + "_fraction";
            head += "," + r.name + "_below_range_fraction," + r.name + "_above_range_fraction";
            if (c.uncertainty) head += "," + r.name + "_mean_uncertainty_K," + r.name + "_leading_contribution";
        }
        file_.write(head + "\n");
    }

    // f.result must be set. f.spots and f.regions may be null; the spots have to come in the order
    // of the context's spots, which named their columns.
    void frame(const FrameOutput &f) override {
        const FrameResult &r = *f.result;
        const Unit u = c_.unit;
        std::string line = std::to_string(r.frame) + "," + csvNumber(r.timeS) + "," + csvNumber(fromCelsius(r.whole.minC, u)) + "," +
                           csvNumber(fromCelsius(r.whole.maxC, u)) + "," + csvNumber(fromCelsius(r.whole.meanC, u)) + "," +
                           std::to_string(r.whole.belowRange) + "," + std::to_string(r.whole.aboveRange);
        if (f.spots)
            for (const Reading &p : *f.spots) line += "," + csvNumber(fromCelsius(p.temperatureC, u)) + "," + rangeStatusText(p.status);
        for (size_t i = 0; i < r.regions.regions.size(); ++i) {
            const RegionStats &s = r.regions.regions[i];
            for (double v : {s.minC, s.maxC, s.meanC}) line += "," + csvNumber(fromCelsius(v, u));
            // A standard deviation is a difference, so it must not get the scale's zero offset: a
            // spread of 2 degrees is 2 in kelvin, not 275.15.
            line += "," + csvNumber(differenceFromCelsius(s.stdC, u)) + "," + csvNumber(fromCelsius(s.medianC, u));
            for (const PercentileValue &pv : s.percentiles) line += "," + csvNumber(fromCelsius(pv.valueC, u));
            for (double fr : s.isothermFractions) line += "," + csvNumber(fr);
            line += "," + csvNumber(s.belowRange) + "," + csvNumber(s.aboveRange);
            // The uncertainty stays in kelvin whatever the run's unit, as its column name says.
            if (f.regions && i < f.regions->size()) line += "," + csvNumber((*f.regions)[i].mean.standardK) + "," + (*f.regions)[i].mean.leadingText();
        }
        // A held frame has no region statistics: its region columns stay empty.
        if (r.regions.regions.empty())
            for (size_t i = 0; i < c_.setup.regions.size(); ++i) {
                // The 7 is the five statistics plus the two range fractions. With one percentile,
                // two isotherms and uncertainty this gives 7 + 1 + 2 + 2 = 12 commas, one for each
                // region column in the header.
                const size_t columns = 7 + c_.percentiles.size() + c_.setup.isotherms.size() + (c_.uncertainty ? 2 : 0);
                line += std::string(columns, ',');
            }
        file_.write(line + "\n");
    }

    // An interrupted run is still committed with the rows it has; the closing comment line tells a
    // reader that the sequence was cut short.
    void commit(const RunEnd &end) override {
        if (end.interrupted)
            file_.write("# interrupted: " + end.stoppedBy + " after " + std::to_string(end.frames) + " frames\n");
        file_.commit();
    }

private:
    // A copy, so the rows do not depend on the caller keeping its context alive.
    const OutputContext c_;
    OutputFile file_;
};

} // namespace

// The file is opened and its header composed during construction, so a path that cannot be written
// throws here rather than at the first frame.
std::unique_ptr<Output> openCsvOutput(const std::string &path, const OutputContext &context) {
    return std::make_unique<CsvOutput>(path, context);
}

} // namespace qzrad
