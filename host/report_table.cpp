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

    // Natural widths; the cells' own are kept to see which of them wrap.
    TextMeasure headerFont(cr, Font::SmallBold), cellFont(cr, Font::Small);
    std::vector<double> natural(n, 0);
    std::vector<std::vector<double>> cellW(t.rows.size(), std::vector<double>(n));
    for (size_t c = 0; c < n; ++c) {
        natural[c] = headerFont.width(t.columns[c]);
        for (size_t r = 0; r < t.rows.size(); ++r) natural[c] = std::max(natural[c], cellW[r][c] = cellFont.width(t.rows[r][c]));
        natural[c] += 2 * kPadX + 0.5;
    }
    const std::vector<double> widths = columnWidths(natural, numeric);
    std::vector<double> xs(n + 1, kMarginX);
    for (size_t c = 0; c < n; ++c) xs[c + 1] = xs[c] + widths[c];
    const double tableW = xs[n] - kMarginX;

    // A cell as drawn: numbers on one line (ellipsized when the column is
    // too narrow), text wrapped.
    auto cellStyle = [numeric, widths](size_t c, Font font) {
        const int lines = numeric[c] && font == Font::Small ? 1 : font == Font::Small ? kCellLines : kHeaderLines;
        return TextStyle{font, std::max(widths[c] - 2 * kPadX, 1.0), lines, numeric[c]};
    };
    auto drawRow = [xs, n, cellStyle](cairo_t *c, const std::vector<std::string> &texts, Font font, double top, double h, const Rgb *fill) {
        if (fill) {
            setColour(c, *fill);
            cairo_rectangle(c, xs[0], top, xs[n] - xs[0], h);
            cairo_fill(c);
        }
        for (size_t k = 0; k < n; ++k) showText(c, setText(c, texts[k], cellStyle(k, font)), xs[k] + kPadX, top + kPadY);
    };
    // A row's height: a cell of printable ASCII that fits on one line is
    // one line high; the others (line breaks, other scripts whose fonts
    // may be taller) are laid out to know.
    const double lineH = setText(cr, "Ag", {Font::Small}).h;
    auto heightOf = [&](const std::vector<std::string> &texts, const std::vector<double> *w, Font font) {
        double h = 0;
        for (size_t c = 0; c < n; ++c) {
            const bool plain = std::all_of(texts[c].begin(), texts[c].end(), [](char ch) { return ch >= 0x20 && ch < 0x7f; });
            if (w && plain && (*w)[c] <= widths[c] - 2 * kPadX) h = std::max(h, lineH);
            else h = std::max(h, setText(cr, texts[c], cellStyle(c, font)).h);
        }
        return h + 2 * kPadY;
    };

    const double headerH = heightOf(t.columns, nullptr, Font::SmallBold);
    auto placeHeader = [&](double firstRowH) {
        flow.keep(headerH + firstRowH);
        flow.place(headerH, [&t, drawRow, headerH, tableW](cairo_t *c, double top) {
            drawRow(c, t.columns, Font::SmallBold, top, headerH, &kHeaderFill);
            setColour(c, kRule);
            cairo_set_line_width(c, 0.8);
            cairo_move_to(c, kMarginX, top + headerH);
            cairo_rel_line_to(c, tableW, 0);
            cairo_stroke(c);
        });
    };

    if (t.rows.empty()) {
        const Text none = setText(cr, "none", {Font::Italic});
        const double noneH = none.h + 2 * kPadY;
        placeCaption(flow, caption, headerH + noneH);
        placeHeader(noneH);
        flow.place(noneH, [none](cairo_t *c, double top) { showText(c, none, kMarginX + kPadX, top + kPadY, kGreyInk); });
        return;
    }
    std::vector<double> rowH(t.rows.size());
    for (size_t r = 0; r < t.rows.size(); ++r) rowH[r] = heightOf(t.rows[r], &cellW[r], Font::Small);
    placeCaption(flow, caption, headerH + rowH[0]);
    placeHeader(rowH[0]);
    for (size_t i = 0; i < t.rows.size(); ++i) {
        if (rowH[i] > flow.remaining() && !flow.atPageTop()) {
            // Continued on the next page, under the header again.
            flow.breakPage();
            if (!caption.empty()) {
                const Text more = setText(cr, caption + " (continued)", {Font::Caption, kContentW});
                flow.place(more.h + 3, [more](cairo_t *c, double top) { showText(c, more, kMarginX, top, kGreyInk); });
            }
            placeHeader(rowH[i]);
        }
        // Rows are set when their page is drawn: a long table does not
        // hold every cell's layout at once.
        flow.place(rowH[i], [&row = t.rows[i], drawRow, h = rowH[i], stripe = i % 2 == 1](cairo_t *c, double top) {
            drawRow(c, row, Font::Small, top, h, stripe ? &kStripeFill : nullptr);
        });
    }
}

} // namespace report
} // namespace qzrad
