// Line plots on report pages: axes with round ticks, axis labels, a legend,
// each series in its own colour with gaps where values are missing, dashed
// horizontal marks with their labels. A series far denser than the page can
// show is thinned to the first, lowest, highest and last point of each half
// point of width, which draws the same line.
#include "report_layout.hpp"

#include "qzrad/image.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace qzrad {
namespace report {

namespace {

// Lays out a plot as a single part that cannot split across pages. layOutPlot() finds the data
// range, lets axisOf() round it to whole ticks, and measures the labels and legend, since Flow
// needs the height up front. A closure then maps values to page points, with runsOf() cutting each
// series into drawable runs. The closure keeps a reference to the ReportPlot, which must outlive
// the drawing of the pages. checkPlot() has to pass first, because the loops index y by the length
// of x.
constexpr double kPlotH = 190;   // the data area
constexpr double kLineW = 1.3;
constexpr int kLegendRows = 6;
const Rgb kGrid{225, 225, 225}, kMarkInk{120, 30, 30};

// Distinct colours for the series, in order; beyond them the colours repeat
// with dashed lines.
constexpr Rgb kSeriesColours[] = {{31, 119, 180}, {255, 127, 14}, {44, 160, 44},  {214, 39, 40},  {148, 103, 189},
                                  {140, 86, 75},  {227, 119, 194}, {127, 127, 127}, {188, 189, 34}, {23, 190, 207}};
constexpr size_t kColours = sizeof kSeriesColours / sizeof kSeriesColours[0];

// Used for the curve and its legend sample, so both look the same. Series 12 gets colour 12 % 10 =
// 2, dashed.
void seriesStyle(cairo_t *cr, size_t i) {
    setColour(cr, kSeriesColours[i % kColours]);
    cairo_set_line_width(cr, kLineW);
    if (i >= kColours) {
        const double dash[] = {5.0, 2.5};
        cairo_set_dash(cr, dash, 2, 0);
    } else {
        // The context keeps the dash pattern of the previous series, so it is cleared explicitly.
        cairo_set_dash(cr, nullptr, 0, 0);
    }
}

// lo and hi are themselves ticks, so the frame's edges fall on labelled values.
struct Axis {
    double lo = 0, hi = 1;
    Ticks ticks;
};

// The range of the values, widened when empty, padded (pad as a share of
// the range), and extended to whole tick steps.
Axis axisOf(double lo, double hi, double pad) {
    // Written as a negation so that NaN is caught as well as the inverted infinities that stand
    // for no data.
    if (!(lo <= hi)) lo = 0, hi = 1;
    // A flat range would make the scale divide by zero. A constant 200 becomes 190 to 210, and a
    // constant 0 becomes -0.5 to 0.5.
    if (hi - lo <= 1e-12 * std::max(std::fabs(lo), std::fabs(hi))) {
        const double d = std::max(std::fabs(lo) * 0.05, 0.5);
        lo -= d, hi += d;
    } else {
        const double d = pad * (hi - lo);
        lo -= d, hi += d;
    }
    Axis a;
    // Just the step and the decimals are used from here; the tick values are rebuilt below for the
    // extended range.
    a.ticks = colourBarTicks(lo, hi, 4, 7);
    const double step = a.ticks.step;
    // With lo -0.5, hi 10.5 and step 2, first is -1 and last is 6, so the axis runs from -2 to 12.
    // The 1e-9 keeps a rounding error at a whole multiple from adding an extra step.
    const double first = std::floor(lo / step + 1e-9), last = std::ceil(hi / step - 1e-9);
    a.lo = first * step;
    a.hi = last * step;
    a.ticks.values.clear();
    // Multiplying a whole k by the step avoids the error that repeated addition would build up;
    // the 0.5 makes sure the last tick is included.
    for (double k = first; k <= last + 0.5; k += 1) {
        double v = k * step;
        if (v == 0) v = 0; // no negative zero
        a.ticks.values.push_back(v);
    }
    return a;
}

struct Point {
    double x, y;
};

// The series as runs of finite points in page coordinates; thinned when it
// has far more points than the width can show.
std::vector<std::vector<Point>> runsOf(const ReportSeries &s, const std::function<Point(double, double)> &at, double widthPt) {
    const size_t n = s.x.size();
    // Buckets follow x from left to right, so a series whose x goes back is drawn in full.
    // Comparisons with NaN are false and do not count as going back.
    bool sorted = true;
    for (size_t i = 1; i < n && sorted; ++i)
        if (s.x[i] < s.x[i - 1]) sorted = false;
    // In an area 450 points wide, thinning starts above 1800 points.
    const bool thin = sorted && static_cast<double>(n) > 4 * widthPt;
    std::vector<std::vector<Point>> runs;
    std::vector<Point> run;
    // One bucket (half a point wide) of a thinned run.
    long bucket = 0;
    std::vector<Point> inBucket;
    auto flushBucket = [&] {
        if (inBucket.empty()) return;
        size_t lo = 0, hi = 0;
        for (size_t k = 1; k < inBucket.size(); ++k) {
            if (inBucket[k].y > inBucket[lo].y) lo = k; // page y grows downwards
            if (inBucket[k].y < inBucket[hi].y) hi = k;
        }
        // The four indices are in rising order, so the kept points stay in drawing order and
        // comparing with the previous index is enough to drop repeats. Page y values 7, 9, 3 give
        // 0, 1, 2, 2 and keep three points.
        const size_t keep[] = {0, std::min(lo, hi), std::max(lo, hi), inBucket.size() - 1};
        for (size_t k = 0; k < 4; ++k)
            if (k == 0 || keep[k] != keep[k - 1]) run.push_back(inBucket[keep[k]]);
        inBucket.clear();
    };
    auto endRun = [&] {
        // The open bucket still belongs to this run and has to be added before the run is stored.
        flushBucket();
        if (!run.empty()) runs.push_back(std::move(run));
        run.clear();
    };
    for (size_t i = 0; i < n; ++i) {
        // A missing x or y ends the run. Several in a row add nothing, as an empty run is not
        // stored.
        if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) {
            endRun();
            continue;
        }
        const Point p = at(s.x[i], s.y[i]);
        if (!thin) {
            run.push_back(p);
            continue;
        }
        // Half-point buckets: x 100.2 falls in 200 and x 100.6 in 201.
        const long b = static_cast<long>(std::floor(p.x * 2));
        if (!inBucket.empty() && b != bucket) flushBucket();
        bucket = b;
        inBucket.push_back(p);
    }
    endRun();
    return runs;
}

} // namespace

void checkPlot(const ReportPlot &p, const std::string &what) {
    if (p.series.empty()) throw std::invalid_argument(what + ": a plot needs at least one series");
    for (const ReportSeries &s : p.series)
        if (s.x.size() != s.y.size())
            throw std::invalid_argument(what + ": series '" + s.name + "' has " + std::to_string(s.x.size()) + " x values and " +
                                        std::to_string(s.y.size()) + " y values");
    // Marks widen the y axis, so an infinite one would spoil the whole scale. Values of a series
    // may be missing; they become gaps.
    for (const auto &m : p.marks)
        if (!std::isfinite(m.first)) throw std::invalid_argument(what + ": mark '" + m.second + "' has no finite value");
}

void layOutPlot(Flow &flow, const ReportPlot &p, const std::string &caption) {
    cairo_t *cr = flow.cr;
    double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
    for (const ReportSeries &s : p.series)
        for (size_t i = 0; i < s.x.size(); ++i)
            if (std::isfinite(s.x[i]) && std::isfinite(s.y[i])) {
                xlo = std::min(xlo, s.x[i]), xhi = std::max(xhi, s.x[i]);
                ylo = std::min(ylo, s.y[i]), yhi = std::max(yhi, s.y[i]);
            }
    // Tested on x, which marks do not touch, so a plot with marks but no data still says "no
    // data".
    const bool empty = !(xlo <= xhi);
    // Including the marks keeps their lines inside the frame even when the data lies far away.
    for (const auto &m : p.marks) ylo = std::min(ylo, m.first), yhi = std::max(yhi, m.first);
    const Axis X = axisOf(xlo, xhi, 0), Y = axisOf(ylo, yhi, 0.05);

    std::vector<Text> yTicks, xTicks;
    double yTickW = 0;
    for (double v : Y.ticks.values) {
        yTicks.push_back(setText(cr, formatValue(v, Y.ticks.decimals), {Font::Small}));
        yTickW = std::max(yTickW, yTicks.back().w);
    }
    for (double v : X.ticks.values) xTicks.push_back(setText(cr, formatValue(v, X.ticks.decimals), {Font::Small}));
    const Text yLabel = setText(cr, p.yLabel, {Font::Small, kContentW});
    const Text xLabel = setText(cr, p.xLabel, {Font::Small, kContentW});
    const double tickH = xTicks.empty() ? 0 : xTicks[0].h;

    // Frame of the data area within the block.
    const double left = kMarginX + yTickW + 6, right = kMarginX + kContentW - 6;
    // Offsets from the block's top; the closure adds the real position. A y label 11 points high
    // puts the area at 17 to 207.
    const double areaTop = (p.yLabel.empty() ? 0 : yLabel.h + 4) + 2;
    const double areaBottom = areaTop + kPlotH;
    double h = areaBottom + 3 + tickH + (p.xLabel.empty() ? 0 : 2 + xLabel.h);

    // The legend: entries flowed in rows below the axis label.
    struct Entry {
        Text name;
        // The index in p.series, not in the legend: unnamed series are skipped, and the colour
        // must still match the curve.
        size_t series;
        double x, y;
    };
    // At most kLegendRows rows; the series beyond are counted in a last line.
    std::vector<Entry> legend;
    Text more;
    double moreY = 0;
    {
        double x = kMarginX, y = h + 6, rowH = 0;
        int rows = 1;
        // Counts the named series that found no room; inside this block it hides the frame's left
        // edge of the same name.
        size_t left = 0;
        for (size_t i = 0; i < p.series.size(); ++i) {
            if (p.series[i].name.empty()) continue;
            if (rows > kLegendRows) {
                ++left;
                continue;
            }
            Text t = setText(cr, p.series[i].name, {Font::Small, kContentW - 24, 1});
            const double w = 24 + t.w + 14;
            // The first entry of a row stays there even if too wide: a full-width name needs 14
            // points more than the row has, and wrapping it would just leave an empty row.
            if (x > kMarginX && x + w > kMarginX + kContentW) {
                x = kMarginX, y += rowH + 3, rowH = 0;
                // y has already moved below the last permitted row, which is where the "and N more
                // series" line goes.
                if (++rows > kLegendRows) {
                    ++left;
                    continue;
                }
            }
            rowH = std::max(rowH, t.h);
            legend.push_back({t, i, x, y});
            x += w;
        }
        if (left > 0) {
            more = setText(cr, "and " + std::to_string(left) + " more series", {Font::Small});
            moreY = y;
            rowH = more.h;
        }
        if (!legend.empty()) h = y + rowH;
    }
    std::vector<Text> markLabels;
    for (const auto &m : p.marks) markLabels.push_back(setText(cr, m.second, {Font::Small, (right - left) * 0.6, 1}));
    const Text noData = setText(cr, "no data", {Font::Italic});

    placeCaption(flow, caption, h + 4);
    flow.place(h + 4, [=, &p](cairo_t *c, double top) {
        const double x0 = left, x1 = right, y0 = top + areaTop, y1 = top + areaBottom;
        // axisOf() gives ranges wider than zero, so this can divide. With an axis from 0 to 10
        // between 80 and 539, the value 5 lands at 309.5.
        auto px = [&](double x) { return x0 + (x - X.lo) / (X.hi - X.lo) * (x1 - x0); };
        auto py = [&](double y) { return y1 - (y - Y.lo) / (Y.hi - Y.lo) * (y1 - y0); };
        cairo_save(c);
        cairo_set_line_cap(c, CAIRO_LINE_CAP_BUTT);
        // Grid and ticks.
        cairo_set_line_width(c, 0.5);
        setColour(c, kGrid);
        for (double v : Y.ticks.values) cairo_move_to(c, x0, py(v)), cairo_line_to(c, x1, py(v));
        for (double v : X.ticks.values) cairo_move_to(c, px(v), y0), cairo_line_to(c, px(v), y1);
        cairo_stroke(c);
        setColour(c, kInk);
        cairo_set_line_width(c, 0.8);
        cairo_rectangle(c, x0, y0, x1 - x0, y1 - y0);
        for (double v : Y.ticks.values) cairo_move_to(c, x0 - 3, py(v)), cairo_line_to(c, x0, py(v));
        for (double v : X.ticks.values) cairo_move_to(c, px(v), y1), cairo_line_to(c, px(v), y1 + 3);
        cairo_stroke(c);
        for (size_t i = 0; i < yTicks.size(); ++i)
            showText(c, yTicks[i], x0 - 4 - yTicks[i].w, py(Y.ticks.values[i]) - yTicks[i].h / 2);
        for (size_t i = 0; i < xTicks.size(); ++i) {
            // Labels centred on the outermost ticks could stick out of the content width, so they
            // are pushed back inside.
            const double x = std::clamp(px(X.ticks.values[i]) - xTicks[i].w / 2, kMarginX, kMarginX + kContentW - xTicks[i].w);
            showText(c, xTicks[i], x, y1 + 3);
        }
        if (!p.yLabel.empty()) showText(c, yLabel, kMarginX, top);
        // The offset below the frame repeats the sum used for h above; change both together.
        if (!p.xLabel.empty()) showText(c, xLabel, (x0 + x1) / 2 - std::min(xLabel.w, kContentW) / 2, y1 + 3 + tickH + 2);

        // Marks, dashed, labelled at their right end.
        const double dash[] = {4.0, 3.0};
        for (size_t i = 0; i < p.marks.size(); ++i) {
            const double y = py(p.marks[i].first);
            setColour(c, kMarkInk);
            cairo_set_line_width(c, 0.9);
            cairo_set_dash(c, dash, 2, 0);
            cairo_move_to(c, x0, y);
            cairo_line_to(c, x1, y);
            cairo_stroke(c);
            cairo_set_dash(c, nullptr, 0, 0);
            const Text &t = markLabels[i];
            // Above the line where it fits, else below. With the frame's top at 100, a mark at 105
            // and a label 10 high, 94 is too high, so the label goes to 106.
            const double ty = y - t.h - 1 >= y0 ? y - t.h - 1 : y + 1;
            showText(c, t, x1 - 3 - t.w, ty, kMarkInk);
        }

        // The series, clipped to the data area; a point standing alone
        // between gaps is drawn as a dot.
        cairo_save(c);
        cairo_rectangle(c, x0, y0, x1 - x0, y1 - y0);
        cairo_clip(c);
        cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
        auto at = [&](double x, double y) { return Point{px(x), py(y)}; };
        for (size_t i = 0; i < p.series.size(); ++i) {
            const auto runs = runsOf(p.series[i], at, x1 - x0);
            seriesStyle(c, i);
            for (const auto &run : runs)
                if (run.size() > 1) {
                    cairo_move_to(c, run[0].x, run[0].y);
                    for (size_t k = 1; k < run.size(); ++k) cairo_line_to(c, run[k].x, run[k].y);
                }
            cairo_stroke(c);
            for (const auto &run : runs)
                for (const Point &q : run)
                    if (p.points || run.size() == 1) {
                        // Without a new sub-path cairo would join this dot to the previous one
                        // with a line.
                        cairo_new_sub_path(c);
                        cairo_arc(c, q.x, q.y, p.points ? 1.8 : kLineW, 0, 2 * M_PI);
                    }
            cairo_fill(c);
        }
        cairo_restore(c);
        if (empty) showText(c, noData, (x0 + x1 - noData.w) / 2, (y0 + y1 - noData.h) / 2, kGreyInk);

        for (const Entry &e : legend) {
            const double y = top + e.y + e.name.h / 2;
            seriesStyle(c, e.series);
            cairo_move_to(c, e.x, y);
            cairo_line_to(c, e.x + 18, y);
            cairo_stroke(c);
            if (p.points) {
                cairo_arc(c, e.x + 9, y, 1.8, 0, 2 * M_PI);
                cairo_fill(c);
            }
            showText(c, e.name, e.x + 24, top + e.y);
        }
        if (more.layout) showText(c, more, kMarginX, top + moreY, kGreyInk);
        cairo_restore(c);
    });
}

} // namespace report
} // namespace qzrad
