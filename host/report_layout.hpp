// Inside the host library: the pieces a report document is laid out with.
// Blocks are measured first and handed to the flow as parts of known height;
// the flow breaks pages between parts, and once the page count is known the
// pages are drawn with their header and "page N of M" footer. Lengths are
// PDF points (1/72 inch), y downwards from the page's top edge.
#pragma once

#include "qzrad/palette.hpp"
#include "qzrad/report.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qzrad {
namespace report {

// A4 portrait with margins.
constexpr double kPageW = 595.276, kPageH = 841.890;
constexpr double kMarginX = 50, kMarginTop = 46, kMarginBottom = 50;
constexpr double kRunningHeaderH = 26; // pages after the first
constexpr double kContentW = kPageW - 2 * kMarginX;
constexpr double kBlockGap = 9;

constexpr Rgb kInk{25, 25, 25}, kGreyInk{95, 95, 95}, kRule{150, 150, 150};

void setColour(cairo_t *cr, Rgb c);

// Names from the user may hold any bytes: invalid UTF-8 becomes replacement
// characters (Cairo refuses it in the outline and the metadata).
std::string validUtf8(const std::string &text);

enum class Font { Body, Bold, Small, SmallBold, Italic, Caption, Heading, Title, Subtitle };

// Text set by Pango: the layout and its logical size.
struct Text {
    std::shared_ptr<PangoLayout> layout;
    double w = 0, h = 0;
};

struct TextStyle {
    Font font = Font::Body;
    double wrapWidth = 0;     // > 0: lines wrap at this width
    int maxLines = 0;         // > 0 (with wrapWidth): at most this many lines, the last one ellipsized
    bool alignRight = false;  // within wrapWidth
};

// Text for the layout context of cr; invalid UTF-8 shows as replacement
// characters.
Text setText(cairo_t *cr, const std::string &text, const TextStyle &style = {});
// Widths of many one-line texts in one font, with one layout.
class TextMeasure {
public:
    TextMeasure(cairo_t *cr, Font font);
    double width(const std::string &text);

private:
    Text t_;
};

// Draws text with its top-left corner at (x, y).
void showText(cairo_t *cr, const Text &t, double x, double y, Rgb colour = kInk);

// The laid-out lines of a wrapped text, each with its top and height
// relative to the text's top, for texts that may continue on the next page.
struct TextLine {
    double top = 0, h = 0;
};
std::vector<TextLine> linesOf(const Text &t);
// Draws only the lines from first to last (inclusive), shifted so that line
// first's top lands at y.
void showLines(cairo_t *cr, const Text &t, size_t first, size_t last, double x, double y, Rgb colour = kInk);

using Draw = std::function<void(cairo_t *cr, double top)>;

// The running flow of pages.
class Flow {
public:
    explicit Flow(cairo_t *measure) : cr(measure) { pages_.emplace_back(); }
    cairo_t *const cr; // for measuring text

    double contentTop() const { return kMarginTop + (pages_.size() > 1 ? kRunningHeaderH : 0); }
    double contentBottom() const { return kPageH - kMarginBottom; }
    double fullHeight() const { return contentBottom() - contentTop(); }
    // Below what is placed and what waits for the next part.
    double remaining() const { return contentBottom() - y_ - pendingH_; }
    bool atPageTop() const { return !used_; }

    // Puts a part of height h at the current position, first starting a
    // new page when it does not fit here (a part never splits).
    void place(double h, Draw draw);
    // Starts a new page unless the current one is still empty.
    void breakPage();
    // Vertical space; dropped at the top of a page.
    void gap(double h);
    // Ensures h points are left here (breaking the page otherwise), to keep
    // a caption with what follows.
    void keep(double h);
    // A part that goes on the page of the next part placed (a heading is
    // never alone at the foot of a page).
    void placeWithNext(double h, Draw draw);
    // Places what still waits for a next part.
    void finish();

    struct Part {
        double top;
        Draw draw;
    };
    const std::vector<std::vector<Part>> &pages() const { return pages_; }

private:
    void placeNow(double h, Draw draw);
    std::vector<std::vector<Part>> pages_;
    double y_ = kMarginTop;
    bool used_ = false;
    std::vector<std::pair<double, Draw>> pending_;
    double pendingH_ = 0;
};

// A caption line above a block (its title), kept with the block's first
// part of height firstH.
void placeCaption(Flow &flow, const std::string &caption, double firstH);

// The blocks that need more than a few lines of layout. They throw
// std::invalid_argument with `what` (naming the block) for malformed input.
void checkTable(const ReportTable &table, const std::string &what);
void layOutTable(Flow &flow, const ReportTable &table, const std::string &caption);
void checkPlot(const ReportPlot &plot, const std::string &what);
void layOutPlot(Flow &flow, const ReportPlot &plot, const std::string &caption);

} // namespace report
} // namespace qzrad
