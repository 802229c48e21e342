// The inspection report of a run as a document a reader understands without
// the console: what was measured and with what, the last frame's picture,
// the regions with their own object parameters and statistics, their
// differences and isotherm shares, the alarm events, each region's main value
// over the sequence, the uncertainties, and the provenance.
#include <cmath>
#include <cstdio>

#include "qzrad/outputs.hpp"
#include "qzrad/report.hpp"

namespace qzrad {

namespace {

// Temperatures in the report: two decimals, "n/a" when not known.
std::string fixed(double v, int decimals = 2) {
    // NaN and infinities become "n/a"; 36.456 becomes "36.46".
    if (!std::isfinite(v)) return "n/a";
    char b[48];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

// Takes a fraction, not a percentage: 0.1234 becomes "12.3 %".
std::string percent(double fraction) { return std::isfinite(fraction) ? fixed(100.0 * fraction, 1) + " %" : "n/a"; }

ReportBlock heading(std::string text) {
    ReportBlock b;
    b.kind = ReportBlock::Kind::Heading;
    b.title = std::move(text);
    return b;
}

ReportBlock paragraph(std::string text) {
    ReportBlock b;
    b.kind = ReportBlock::Kind::Paragraph;
    b.text = std::move(text);
    return b;
}

// The numeric flags run parallel to the columns. Callers whose column count depends on the run
// pass an empty list and fill it in afterwards.
ReportBlock table(std::string title, std::vector<std::string> columns, std::vector<bool> numeric) {
    ReportBlock b;
    b.kind = ReportBlock::Kind::Table;
    b.title = std::move(title);
    b.table.columns = std::move(columns);
    b.table.numeric = std::move(numeric);
    return b;
}

// Gathers during the run and writes at its end: frame() updates the plot series, the event list
// and copies of the latest results, and commit() turns them into the document. The caps on plot
// points and events keep memory from growing with the length of the run.
class Report : public Output {
public:
    Report(const std::string &path, const ReportOptions &o, const OutputContext &c) : o_(o), c_(c), file_(path) {
        // One series per region in the order of the setup; frame() and plot() match the two by
        // index.
        series_.resize(c.setup.regions.size());
    }

    void frame(const FrameOutput &f) override {
        const FrameResult &r = *f.result;
        // Frames without a known time are plotted by their number.
        const double x = std::isfinite(r.timeS) ? r.timeS : static_cast<double>(r.frame);
        // The plot keeps every stride_-th frame: a long run halves its points
        // (and doubles the stride) whenever they reach kPlotPoints.
        if (frames_ % stride_ == 0) {
            for (size_t i = 0; i < series_.size(); ++i) {
                series_[i].x.push_back(x);
                // A region without a result gets NAN instead of being skipped, so that the series
                // keep equal lengths. Values are converted to the report's unit here and need no
                // conversion in plot().
                series_[i].y.push_back(i < r.regions.regions.size() ? fromCelsius(r.regions.regions[i].valueC, c_.unit) : NAN);
            }
            // The series grow together, so the length of the first speaks for them all.
            if (!series_.empty() && series_[0].x.size() >= kPlotPoints) {
                for (ReportSeries &sr : series_) {
                    // Keeps the points with even index, in place; this works because the read
                    // position 2k is never behind the write position k. At stride 1, the 4096th
                    // point (index 4095) triggers it: 0, 2, ... 4094 remain as 2048 points. The
                    // stride becomes 2, and index 4096 is the next one taken, so the spacing stays
                    // even.
                    for (size_t k = 0; 2 * k < sr.x.size(); ++k) sr.x[k] = sr.x[2 * k], sr.y[k] = sr.y[2 * k];
                    // Rounds up, because an odd count keeps its last point as well: 5 points leave
                    // 3.
                    sr.x.resize((sr.x.size() + 1) / 2);
                    sr.y.resize(sr.x.size());
                }
                stride_ *= 2;
            }
        }
        for (const AlarmEvent &e : r.events) {
            // The first 500 events are kept, but all are counted, so alarms() can say how many the
            // table leaves out.
            if (events_.size() < kEventRows) events_.push_back(e);
            ++eventCount_;
        }
        // Which frame is the last is not known until commit(), so these copies are replaced on
        // every frame.
        lastMap_ = *f.mapC;
        lastWhole_ = r.whole;
        // Absent spots clear the list, so the report does not show readings of an earlier frame.
        lastSpots_ = f.spots ? *f.spots : std::vector<Reading>{};
        // A held frame leaves the region statistics alone, and their frame number is kept with
        // them. If frames 8 and 9 of 0..9 are held, the picture shows frame 9 while the statistics
        // table is titled frame 7.
        if (!r.held) {
            lastStats_ = r.regions;
            statsFrame_ = r.frame;
        }
        lastUncertainty_ = f.regions ? *f.regions : std::vector<RegionUncertainty>{};
        lastFrame_ = r.frame;
        lastRange_ = f.rangeIndex;
        // Counted last, since the stride test above uses it as an index from 0. It counts calls,
        // whereas lastFrame_ is the number the result carries.
        ++frames_;
    }

    void commit(const RunEnd &end) override {
        // The PDF is complete in memory before the first byte is written, so an error while
        // building it leaves before write() and commit() on the file.
        const std::vector<uint8_t> pdf = reportPdf(document(end));
        file_.write(pdf.data(), pdf.size());
        file_.commit();
    }

private:
    // The order in which blocks are added is the order of the report. Sections without data are
    // left out, so a run without frames still gives the measurement and provenance parts.
    ReportDocument document(const RunEnd &end) const {
        const Unit u = c_.unit;
        const std::string label = unitLabel(u);
        ReportDocument d;
        d.title = o_.title;
        // Null when the provenance has no such field; the subtitle then ends after the size, as in
        // "1 frame of 640 x 480 pixels".
        const ProvenanceValue *model = findProvenance(c_.provenance, "calibration_model");
        d.subtitle = std::to_string(end.frames) + " frame" + (end.frames == 1 ? "" : "s") + " of " + std::to_string(c_.width) +
                     " x " + std::to_string(c_.height) + " pixels" + (model ? ", calibration " + model->text() : std::string());
        // The metadata takes all provenance fields, while the printed section at the end leaves
        // out "regions".
        for (const ProvenanceField &f : c_.provenance) d.metadata.emplace_back(f.key, f.value.text());

        // What was measured, and how the run ended.
        ReportBlock inputs;
        inputs.kind = ReportBlock::Kind::KeyValues;
        inputs.title = "Measurement";
        // The caller's entries come first, the run's own facts after them.
        inputs.keyValues = o_.inputs;
        inputs.keyValues.emplace_back("frames measured", std::to_string(end.frames));
        inputs.keyValues.emplace_back("emissivity", fixed(c_.object.emissivity));
        inputs.keyValues.emplace_back("reflected temperature", fixed(fromCelsius(c_.object.reflectedC, u)) + " " + label);
        inputs.keyValues.emplace_back("distance", fixed(c_.object.distanceM) + " m");
        inputs.keyValues.emplace_back("unit", label);
        if (end.interrupted)
            inputs.keyValues.emplace_back("interrupted", "by " + end.stoppedBy + " after " + std::to_string(end.frames) + " frames");
        d.blocks.push_back(std::move(inputs));
        for (const std::string &w : c_.calibrationWarnings) d.blocks.push_back(paragraph("Calibration warning: " + w));

        // Empty if no frame came, in which case there is nothing to draw.
        if (!lastMap_.empty()) {
            ReportBlock pic;
            pic.kind = ReportBlock::Kind::Picture;
            pic.title = "Frame " + std::to_string(lastFrame_);
            pic.picture.mapC = lastMap_;
            pic.picture.width = c_.width;
            pic.picture.height = c_.height;
            // A copy, because this method is const and the unit, colour bar, markers and caption
            // are set for this picture alone.
            RenderOptions ro = o_.render;
            ro.unit = u;
            ro.colourBar = true;
            // Replaces markers given in the options. The spots are appended after the extremes and
            // are numbered from SP1 in list order, the same names the spots table uses.
            ro.markers = extremeMarkers(lastMap_.data(), c_.width, c_.height);
            for (size_t i = 0; i < lastSpots_.size(); ++i)
                ro.markers.push_back({Marker::Kind::Spot, lastSpots_[i].x, lastSpots_[i].y, lastSpots_[i].temperatureC,
                                      "SP" + std::to_string(i + 1)});
            ro.caption = pictureCaption(lastFrame_, c_, lastRange_);
            pic.picture.options = std::move(ro);
            d.blocks.push_back(std::move(pic));
        }
        // Without a frame lastWhole_ holds no measurement, so the table would show values that
        // were never taken.
        if (frames_ > 0) {
            ReportBlock t = table("Whole frame " + std::to_string(lastFrame_) + " (" + label + ")",
                                  {"min", "max", "mean", "pixels below range", "pixels above range"}, {true, true, true, true, true});
            t.table.rows.push_back({fixed(fromCelsius(lastWhole_.minC, u)), fixed(fromCelsius(lastWhole_.maxC, u)),
                                    fixed(fromCelsius(lastWhole_.meanC, u)), std::to_string(lastWhole_.belowRange),
                                    std::to_string(lastWhole_.aboveRange)});
            d.blocks.push_back(std::move(t));
        }
        if (!lastSpots_.empty()) {
            ReportBlock t = table("Spots (frame " + std::to_string(lastFrame_) + ")", {"spot", "x", "y", "temperature (" + label + ")", "status"},
                                  {false, true, true, true, false});
            for (size_t i = 0; i < lastSpots_.size(); ++i) {
                const Reading &p = lastSpots_[i];
                t.table.rows.push_back({"SP" + std::to_string(i + 1), std::to_string(p.x), std::to_string(p.y),
                                        fixed(fromCelsius(p.temperatureC, u)), rangeStatusText(p.status)});
            }
            d.blocks.push_back(std::move(t));
        }
        // Each of these four adds its own heading or block and returns early when it has nothing
        // to show.
        regions(d);
        alarms(d);
        plot(d);
        uncertainty(d);

        ReportBlock prov;
        prov.kind = ReportBlock::Kind::KeyValues;
        // The regions field is skipped in print, as the regions have tables of their own above.
        for (const ProvenanceField &f : c_.provenance)
            if (f.key != "regions") prov.keyValues.emplace_back(f.key, f.value.text());
        d.blocks.push_back(heading("Provenance"));
        d.blocks.push_back(std::move(prov));
        return d;
    }

    // The geometry table comes from the setup and appears even without a measured frame; the
    // statistics, differences and isotherm shares need results from a frame that was not held.
    void regions(ReportDocument &d) const {
        const std::vector<Region> &regions = c_.setup.regions;
        if (regions.empty()) return;
        const Unit u = c_.unit;
        const std::string label = unitLabel(u);
        d.blocks.push_back(heading("Regions"));
        ReportBlock geo = table("Regions and the object parameters each is measured with",
                                {"region", "kind", "geometry", "emissivity", "reflected (" + label + ")", "distance (m)"},
                                {false, false, false, true, true, true});
        for (const Region &r : regions) {
            // A region's own object parameters replace those of the run as a whole set, not field
            // by field. The row shows the ones in effect and marks the name with "(own)".
            const ObjectParams o = r.object ? *r.object : c_.object;
            geo.table.rows.push_back({r.name + (r.object ? " (own)" : ""), regionKindName(r.kind), r.describe(), fixed(o.emissivity),
                                      fixed(fromCelsius(o.reflectedC, u)), fixed(o.distanceM)});
        }
        d.blocks.push_back(std::move(geo));

        const std::vector<RegionStats> &st = lastStats_.regions;
        // Also the guard for st.front() below, which needs at least one entry.
        if (st.empty()) {
            d.blocks.push_back(paragraph("No frame with region statistics (every frame was held by the camera)."));
            return;
        }
        // The first region decides how many percentile columns there are. Rows with fewer are
        // filled up with "n/a" and extra values are dropped, so that the cells stay under their
        // headings.
        const size_t percentiles = st.front().percentiles.size();
        std::vector<std::string> cols = {"region", "value", "min", "max", "mean", "std", "median"};
        // Whole percentiles are formatted without decimals and others with one, as in p95 and
        // p97.5.
        for (const PercentileValue &p : st.front().percentiles) cols.push_back("p" + formatValue(p.p, p.p == std::floor(p.p) ? 0 : 1));
        cols.push_back("above range");
        ReportBlock stats = table("Statistics of frame " + std::to_string(statsFrame_) + " (" + label + ")", cols, {});
        // Sized after the columns are known; the first column holds names and is not numeric.
        stats.table.numeric.assign(cols.size(), true);
        stats.table.numeric[0] = false;
        for (const RegionStats &s : st) {
            // The order must follow cols. The standard deviation is converted as a difference,
            // without the offset of the scale: 1 degree Celsius of spread is 1.8 degF, not 33.8.
            std::vector<std::string> row = {s.name,
                                            fixed(fromCelsius(s.valueC, u)),
                                            fixed(fromCelsius(s.minC, u)),
                                            fixed(fromCelsius(s.maxC, u)),
                                            fixed(fromCelsius(s.meanC, u)),
                                            fixed(differenceFromCelsius(s.stdC, u)),
                                            fixed(fromCelsius(s.medianC, u))};
            for (size_t i = 0; i < percentiles; ++i)
                row.push_back(i < s.percentiles.size() ? fixed(fromCelsius(s.percentiles[i].valueC, u)) : "n/a");
            // A share of the region's pixels and thus a percentage, unlike the temperatures beside
            // it.
            row.push_back(percent(s.aboveRange));
            stats.table.rows.push_back(std::move(row));
        }
        d.blocks.push_back(std::move(stats));

        if (st.size() >= 2) {
            // Each pair of regions' main values (the first named minus the second).
            // A difference has no offset: kelvin, or degF's size.
            const std::string diffUnit = u == Unit::Fahrenheit ? label : "K";
            ReportBlock diff = table("Differences of the main values (" + diffUnit + ")", {"regions", "difference"}, {false, true});
            // Starting j after i gives each pair once and no region against itself: A, B and C
            // give A - B, A - C and B - C. The rows grow as n(n-1)/2, so 10 regions give 45.
            for (size_t i = 0; i < st.size(); ++i)
                for (size_t j = i + 1; j < st.size(); ++j)
                    diff.table.rows.push_back({st[i].name + " - " + st[j].name,
                                               fixed(differenceFromCelsius(st[i].valueC - st[j].valueC, u))});
            d.blocks.push_back(std::move(diff));
        }
        const std::vector<Isotherm> &iso = c_.setup.isotherms;
        if (!iso.empty()) {
            std::vector<std::string> icols = {"region"};
            // The limits are held in Celsius and converted for the heading. The order of the
            // columns is the order of the setup, by which the shares are matched below.
            for (const Isotherm &i : iso)
                icols.push_back(formatValue(fromCelsius(i.loC, u), 1) + ".." + formatValue(fromCelsius(i.hiC, u), 1) + " " + label + " (" +
                                i.colourName + ")");
            ReportBlock shares = table("Isotherm shares (of each region's pixels)", icols, {});
            shares.table.numeric.assign(icols.size(), true);
            shares.table.numeric[0] = false;
            for (const RegionStats &s : st) {
                std::vector<std::string> row = {s.name};
                // Shares are matched to isotherms by index; a region with fewer shares shows "n/a"
                // in the rest.
                for (size_t i = 0; i < iso.size(); ++i) row.push_back(i < s.isothermFractions.size() ? percent(s.isothermFractions[i]) : "n/a");
                shares.table.rows.push_back(std::move(row));
            }
            d.blocks.push_back(std::move(shares));
        }
    }

    // Without rules the section is left out. With rules but no events it says so, so that a quiet
    // run can be told from one without alarms.
    void alarms(ReportDocument &d) const {
        if (c_.setup.rules.empty()) return;
        const Unit u = c_.unit;
        d.blocks.push_back(heading("Alarms"));
        ReportBlock rules = table("Rules", {"rule", "text"}, {false, false});
        for (const AlarmRule &r : c_.setup.rules) rules.table.rows.push_back({r.name, r.text});
        d.blocks.push_back(std::move(rules));
        if (events_.empty()) {
            d.blocks.push_back(paragraph("No alarm event in the run."));
            return;
        }
        ReportBlock t = table("Alarm events", {"frame", "time (s)", "rule", "event", "value", "threshold"},
                              {true, true, false, false, true, true});
        // Added before the table is pushed at the end, so the reader meets the note on the
        // shortened list first.
        if (eventCount_ > events_.size())
            d.blocks.push_back(paragraph("The first " + std::to_string(events_.size()) + " of " + std::to_string(eventCount_) +
                                         " alarm events (the JSON summary and the events file hold every one)."));
        for (const AlarmEvent &e : events_) {
            // Differences and rates convert by scale alone, plain temperatures with the offset
            // too. In Fahrenheit, a threshold of 5 is 9 for a difference but 41 for a temperature.
            // The value and its threshold go through the same conversion and stay comparable.
            auto conv = [&](double c) { return e.difference || e.rate ? differenceFromCelsius(c, u) : fromCelsius(c, u); };
            t.table.rows.push_back({std::to_string(e.frame), fixed(e.timeS), e.rule, alarmEventKindName(e.kind), fixed(conv(e.value)),
                                    fixed(conv(e.threshold))});
        }
        d.blocks.push_back(std::move(t));
    }

    // Threshold marks are drawn for plain temperature rules; rates and differences have no place
    // on a temperature axis. A threshold is held in the unit of its rule and passes through
    // Celsius to the report's unit: 100 degF is marked at 37.78 in a Celsius report.
    void plot(ReportDocument &d) const {
        if (series_.empty() || frames_ == 0) return;
        const Unit u = c_.unit;
        ReportBlock p;
        p.kind = ReportBlock::Kind::Plot;
        // Once the series has been thinned, the title tells the reader the spacing; at stride 1
        // nothing is added.
        p.title = "Each region's main value over the sequence" +
                  (stride_ > 1 ? " (one point every " + std::to_string(stride_) + " frames)" : std::string());
        const bool timed = c_.setup.frameRate > 0;
        p.plot.xLabel = timed ? "time (s)" : "frame";
        p.plot.yLabel = "temperature (" + std::string(unitLabel(u)) + ")";
        // Requested for short runs of up to 50 frames; thinning has not begun at that length, so
        // each frame has its point.
        p.plot.points = frames_ <= 50;
        for (size_t i = 0; i < series_.size(); ++i) {
            // Copied because the method is const and the name is set here; the collected series
            // carry none.
            ReportSeries s = series_[i];
            s.name = c_.setup.regions[i].name;
            p.plot.series.push_back(std::move(s));
        }
        // The thresholds of the rules on one region's temperature.
        for (const AlarmRule &r : c_.setup.rules)
            if (r.rate == Rate::None && !r.quantity.isDifference())
                p.plot.marks.emplace_back(fromCelsius(toCelsius(r.threshold, r.unit), u), r.text);
        d.blocks.push_back(std::move(p));
    }

    // Shown when the run computes uncertainties and the last frame brought some. Regions and
    // budgets are matched by index, and the loop stops at the shorter of the two lists.
    void uncertainty(ReportDocument &d) const {
        if (!c_.uncertainty || lastUncertainty_.empty()) return;
        const Unit u = c_.unit;
        const std::string diff = u == Unit::Fahrenheit ? "degF" : "K";
        d.blocks.push_back(heading("Uncertainty"));
        ReportBlock t = table("Standard uncertainty (k = 1) of each region's mean, frame " + std::to_string(lastFrame_),
                              {"region", "mean (" + std::string(unitLabel(u)) + ")", "u(mean) (" + diff + ")", "leading contribution"},
                              {false, true, true, false});
        for (size_t i = 0; i < lastUncertainty_.size() && i < c_.setup.regions.size(); ++i) {
            // The standard uncertainty is a width, so it converts without offset: 0.5 K is 0.9
            // degF. The mean beside it is a temperature and takes the offset.
            const Budget &b = lastUncertainty_[i].mean;
            t.table.rows.push_back({c_.setup.regions[i].name, fixed(fromCelsius(b.temperatureC, u)),
                                    fixed(differenceFromCelsius(b.standardK, u)), b.leadingText()});
        }
        d.blocks.push_back(std::move(t));
    }

    const ReportOptions o_;
    const OutputContext c_;
    OutputFile file_;
    // A series is halved on reaching 4096 points, so a long run is plotted with 2048 to 4095 of
    // them. The event limit bounds both memory and the length of the table.
    static constexpr size_t kPlotPoints = 4096, kEventRows = 500;
    std::vector<ReportSeries> series_;
    uint64_t stride_ = 1, eventCount_ = 0;
    std::vector<AlarmEvent> events_;
    std::vector<float> lastMap_;
    std::vector<Reading> lastSpots_;
    FrameSummary lastWhole_;
    FrameStats lastStats_;
    std::vector<RegionUncertainty> lastUncertainty_;
    // statsFrame_ falls behind lastFrame_ while frames are held; titles must use the one that
    // belongs to their data.
    uint64_t lastFrame_ = 0, statsFrame_ = 0, frames_ = 0;
    int lastRange_ = 0;
};

} // namespace

std::unique_ptr<Output> openReport(const std::string &path, const ReportOptions &options, const OutputContext &context) {
    return std::make_unique<Report>(path, options, context);
}

} // namespace qzrad
