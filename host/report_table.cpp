// Tables on report pages: column widths from their content, numeric columns
// right-aligned, cells that do not fit wrapped (at most a few lines, then
// ellipsized), rows never split, and a table that runs over a page continued
// on the next one under its header row again.
#include "report_layout.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace qzrad {
namespace report {

namespace {

constexpr double kPadX = 4, kPadY = 2.5;
constexpr int kCellLines = 6, kHeaderLines = 3;
constexpr double kMinColumn = 38;
const Rgb kHeaderFill{222, 226, 232}, kStripeFill{244, 245, 247};

// Widths of the columns: their natural (one-line) widths when they fit the
// page; otherwise the numeric columns keep theirs as far as possible and
// the text columns share what is left in proportion to their content.
std::vector<double> columnWidths(const std::vector<double> &natural, const std::vector<bool> &numeric) {
    const double total = std::accumulate(natural.begin(), natural.end(), 0.0);
    if (total <= kContentW) return natural;
    const size_t n = natural.size();
    std::vector<double> w(n);
    double numericW = 0, textW = 0;
    for (size_t i = 0; i < n; ++i) (numeric[i] ? numericW : textW) += natural[i];
    if (textW > 0 && numericW + kMinColumn * std::count(numeric.begin(), numeric.end(), false) <= kContentW) {
        // Text columns: a fair share each, at least kMinColumn (or their
        // natural width when that is less), the rest by content.
        const double left = kContentW - numericW;
        for (size_t i = 0; i < n; ++i) w[i] = numeric[i] ? natural[i] : std::min(natural[i], kMinColumn);
        double spare = left;
        for (size_t i = 0; i < n; ++i)
            if (!numeric[i]) spare -= w[i];
        double want = 0;
        for (size_t i = 0; i < n; ++i)
            if (!numeric[i]) want += natural[i] - w[i];
        for (size_t i = 0; i < n; ++i)
            if (!numeric[i] && want > 0) w[i] += spare * (natural[i] - w[i]) / want;
        return w;
    }
    // Even the numbers do not fit: every column in proportion, at least a
    // little (cells are then ellipsized).
    for (size_t i = 0; i < n; ++i) w[i] = std::max(natural[i] * kContentW / total, std::min(natural[i], 20.0));
    const double sum = std::accumulate(w.begin(), w.end(), 0.0);
    for (double &x : w) x *= kContentW / sum;
    return w;
}

struct Row {
    std::vector<Text> cells;
    double h = 0;
};

} // namespace

void checkTable(const ReportTable &t, const std::string &what) {
    if (t.columns.empty()) throw std::invalid_argument(what + ": a table needs at least one column");
    if (!t.numeric.empty() && t.numeric.size() != t.columns.size())
        throw std::invalid_argument(what + ": " + std::to_string(t.numeric.size()) + " numeric flags for " + std::to_string(t.columns.size()) +
                                    " columns");
    for (size_t r = 0; r < t.rows.size(); ++r)
        if (t.rows[r].size() != t.columns.size())
            throw std::invalid_argument(what + ": row " + std::to_string(r + 1) + " has " + std::to_string(t.rows[r].size()) + " cells for " +
                                        std::to_string(t.columns.size()) + " columns");
}

void layOutTable(Flow &flow, const ReportTable &t, const std::string &caption) {
    cairo_t *cr = flow.cr;
    const size_t n = t.columns.size();
    std::vector<bool> numeric = t.numeric;
    numeric.resize(n, false);

    std::vector<double> natural(n, 0);
    for (size_t c = 0; c < n; ++c) {
        natural[c] = setText(cr, t.columns[c], {Font::SmallBold}).w;
        for (const auto &row : t.rows) natural[c] = std::max(natural[c], setText(cr, row[c], {Font::Small}).w);
        natural[c] += 2 * kPadX + 0.5;
    }
    const std::vector<double> widths = columnWidths(natural, numeric);
    std::vector<double> xs(n + 1, kMarginX);
    for (size_t c = 0; c < n; ++c) xs[c + 1] = xs[c] + widths[c];
    const double tableW = xs[n] - kMarginX;

    auto rowOf = [&](const std::vector<std::string> &texts, Font font, int maxLines) {
        Row r;
        for (size_t c = 0; c < n; ++c) {
            // Numbers stay on one line (ellipsized when the column is too
            // narrow); text wraps.
            const int lines = numeric[c] && font == Font::Small ? 1 : maxLines;
            r.cells.push_back(setText(cr, texts[c], {font, std::max(widths[c] - 2 * kPadX, 1.0), lines, numeric[c]}));
            r.h = std::max(r.h, r.cells.back().h);
        }
        r.h += 2 * kPadY;
        return r;
    };
    auto drawRow = [xs, n](cairo_t *c, const Row &r, double top, Rgb fill, bool fillIt) {
        if (fillIt) {
            setColour(c, fill);
            cairo_rectangle(c, xs[0], top, xs[n] - xs[0], r.h);
            cairo_fill(c);
        }
        for (size_t k = 0; k < n; ++k) showText(c, r.cells[k], xs[k] + kPadX, top + kPadY);
    };

    const Row header = rowOf(t.columns, Font::SmallBold, kHeaderLines);
    auto placeHeader = [&](double firstRowH) {
        flow.keep(header.h + firstRowH);
        flow.place(header.h, [header, drawRow, tableW](cairo_t *c, double top) {
            drawRow(c, header, top, kHeaderFill, true);
            setColour(c, kRule);
            cairo_set_line_width(c, 0.8);
            cairo_move_to(c, kMarginX, top + header.h);
            cairo_rel_line_to(c, tableW, 0);
            cairo_stroke(c);
        });
    };

    std::vector<Row> rows;
    rows.reserve(t.rows.size());
    for (const auto &r : t.rows) rows.push_back(rowOf(r, Font::Small, kCellLines));
    if (rows.empty()) {
        Row none;
        none.cells.push_back(setText(cr, "none", {Font::Italic}));
        none.h = none.cells[0].h + 2 * kPadY;
        placeCaption(flow, caption, header.h + none.h);
        placeHeader(none.h);
        flow.place(none.h, [none](cairo_t *c, double top) { showText(c, none.cells[0], kMarginX + kPadX, top + kPadY, kGreyInk); });
        return;
    }
    placeCaption(flow, caption, header.h + rows[0].h);
    placeHeader(rows[0].h);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].h > flow.remaining() && !flow.atPageTop()) {
            // Continued on the next page, under the header again.
            flow.breakPage();
            if (!caption.empty()) {
                const Text more = setText(cr, caption + " (continued)", {Font::Caption, kContentW});
                flow.place(more.h + 3, [more](cairo_t *c, double top) { showText(c, more, kMarginX, top, kGreyInk); });
            }
            placeHeader(rows[i].h);
        }
        flow.place(rows[i].h, [row = std::move(rows[i]), drawRow, stripe = i % 2 == 1](cairo_t *c, double top) {
            drawRow(c, row, top, kStripeFill, stripe);
        });
    }
}

} // namespace report
} // namespace qzrad
