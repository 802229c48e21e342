// Text set by Pango for report pages, and the flow that breaks the pages.
#include "report_layout.hpp"

#include <algorithm>
#include <cmath>

namespace qzrad {
namespace report {

namespace {

const char *const kFontFamily = "DejaVu Sans";

PangoFontDescription *fontOf(Font f) {
    PangoFontDescription *d = pango_font_description_from_string(kFontFamily);
    double size = 9.5;
    PangoWeight weight = PANGO_WEIGHT_NORMAL;
    PangoStyle style = PANGO_STYLE_NORMAL;
    switch (f) {
    case Font::Body: break;
    case Font::Bold: weight = PANGO_WEIGHT_BOLD; break;
    case Font::Italic: style = PANGO_STYLE_ITALIC; break;
    case Font::Small: size = 8; break;
    case Font::SmallBold: size = 8, weight = PANGO_WEIGHT_BOLD; break;
    case Font::Caption: size = 10, weight = PANGO_WEIGHT_BOLD; break;
    case Font::Heading: size = 14, weight = PANGO_WEIGHT_BOLD; break;
    case Font::Title: size = 20, weight = PANGO_WEIGHT_BOLD; break;
    case Font::Subtitle: size = 11.5; break;
    }
    // Absolute sizes: one Pango unit of size is one point of the page.
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_font_description_set_weight(d, weight);
    pango_font_description_set_style(d, style);
    return d;
}

void setLayoutText(PangoLayout *l, const std::string &text) { pango_layout_set_text(l, validUtf8(text).c_str(), -1); }

} // namespace

std::string validUtf8(const std::string &text) {
    gchar *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

void setColour(cairo_t *cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

Text setText(cairo_t *cr, const std::string &text, const TextStyle &style) {
    Text t;
    t.layout.reset(pango_cairo_create_layout(cr), g_object_unref);
    PangoLayout *l = t.layout.get();
    PangoFontDescription *d = fontOf(style.font);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    if (style.wrapWidth > 0) {
        pango_layout_set_width(l, static_cast<int>(style.wrapWidth * PANGO_SCALE));
        pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
        if (style.maxLines > 0) {
            pango_layout_set_height(l, -style.maxLines);
            pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
        }
        if (style.alignRight) pango_layout_set_alignment(l, PANGO_ALIGN_RIGHT);
    }
    setLayoutText(l, text);
    PangoRectangle r;
    pango_layout_get_extents(l, nullptr, &r);
    t.w = static_cast<double>(r.x + r.width) / PANGO_SCALE;
    t.h = static_cast<double>(r.y + r.height) / PANGO_SCALE;
    return t;
}

TextMeasure::TextMeasure(cairo_t *cr, Font font) : t_(setText(cr, "", {font})) {}

double TextMeasure::width(const std::string &text) {
    setLayoutText(t_.layout.get(), text);
    PangoRectangle r;
    pango_layout_get_extents(t_.layout.get(), nullptr, &r);
    return static_cast<double>(r.x + r.width) / PANGO_SCALE;
}

void showText(cairo_t *cr, const Text &t, double x, double y, Rgb colour) {
    setColour(cr, colour);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, t.layout.get());
}

std::vector<TextLine> linesOf(const Text &t) {
    std::vector<TextLine> out;
    PangoLayoutIter *it = pango_layout_get_iter(t.layout.get());
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        out.push_back({static_cast<double>(logical.y) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE});
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return out;
}

void showLines(cairo_t *cr, const Text &t, size_t first, size_t last, double x, double y, Rgb colour) {
    setColour(cr, colour);
    PangoLayoutIter *it = pango_layout_get_iter(t.layout.get());
    double firstTop = 0;
    size_t i = 0;
    do {
        if (i > last) break;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        if (i == first) firstTop = static_cast<double>(logical.y) / PANGO_SCALE;
        if (i >= first) {
            const double base = static_cast<double>(pango_layout_iter_get_baseline(it)) / PANGO_SCALE;
            cairo_move_to(cr, x + static_cast<double>(logical.x) / PANGO_SCALE, y + base - firstTop);
            pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(it));
        }
        ++i;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
}

void Flow::place(double h, Draw draw) {
    if (used_ && h > remaining()) breakPage();
    for (auto &p : pending_) placeNow(p.first, std::move(p.second));
    pending_.clear();
    pendingH_ = 0;
    placeNow(h, std::move(draw));
}

void Flow::placeNow(double h, Draw draw) {
    pages_.back().push_back({y_, std::move(draw)});
    y_ += h;
    used_ = true;
}

void Flow::placeWithNext(double h, Draw draw) {
    pending_.emplace_back(h, std::move(draw));
    pendingH_ += h;
}

void Flow::finish() {
    for (auto &p : pending_) placeNow(p.first, std::move(p.second));
    pending_.clear();
    pendingH_ = 0;
}

void Flow::breakPage() {
    if (!used_) return;
    pages_.emplace_back();
    y_ = contentTop();
    used_ = false;
}

void Flow::gap(double h) {
    if (used_ && pending_.empty()) y_ = std::min(y_ + h, contentBottom());
}

void Flow::keep(double h) {
    if (used_ && h > remaining()) breakPage();
}

void placeCaption(Flow &flow, const std::string &caption, double firstH) {
    if (caption.empty()) return;
    Text t = setText(flow.cr, caption, {Font::Caption, kContentW});
    flow.keep(t.h + 3 + std::min(firstH, flow.fullHeight() - t.h - 3));
    flow.place(t.h + 3, [t](cairo_t *cr, double top) { showText(cr, t, kMarginX, top); });
}

} // namespace report
} // namespace qzrad
