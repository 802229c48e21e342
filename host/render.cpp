// False-colour rendering of a temperature map with its annotations.
#include "qzrad/image.hpp"

#include "font.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace qzrad {

using detail::decodeUtf8;
using detail::kGlyphH;
using detail::textWidth;

// ---- Span ------------------------------------------------------------------

Span autoSpan(const float *map, size_t n, double lowPct, double highPct) {
    // Written as a negated condition so that a NaN percentile is refused as well.
    if (!(lowPct >= 0 && lowPct < highPct && highPct <= 100))
        throw std::invalid_argument("span percentiles must satisfy 0 <= low < high <= 100");
    std::vector<float> v;
    v.reserve(n);
    // NaN must be left out because it breaks the ordering that nth_element needs, and an infinity
    // would make the span useless for scaling.
    for (size_t i = 0; i < n; ++i)
        if (std::isfinite(map[i])) v.push_back(map[i]);
    if (v.empty()) throw std::invalid_argument("automatic span: the map has no valid temperature");
    // The p-th percentile lies between the order statistics at floor and
    // ceil of p/100 * (n - 1).
    auto percentile = [&v](double p) {
        // With 5 values and p = 10, pos is 0.4 and k is 0, so the result lies four tenths of the
        // way from the smallest value to the next.
        const double pos = p / 100.0 * static_cast<double>(v.size() - 1);
        const size_t k = static_cast<size_t>(std::floor(pos));
        // This puts the k-th smallest value at index k with nothing smaller after it, so the next
        // order statistic is the minimum of the tail and no full sort is needed. It reorders v,
        // which does not matter to the second call.
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
        const double a = v[k];
        // At the 100th percentile, or with a single value, there is no upper neighbour to
        // interpolate towards.
        if (k + 1 >= v.size()) return a;
        const double b = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(k) + 1, v.end());
        return a + (pos - static_cast<double>(k)) * (b - a);
    };
    Span s{percentile(lowPct), percentile(highPct)};
    // A flat map gives lo equal to hi, and paletteIndex divides by their difference. Widening
    // about the middle keeps the data centred in the palette.
    if (s.hi - s.lo < kMinAutoSpan) {
        const double mid = 0.5 * (s.lo + s.hi);
        s = Span{mid - 0.5 * kMinAutoSpan, mid + 0.5 * kMinAutoSpan};
    }
    return s;
}

Span fixedSpan(double lo, double hi) {
    // Equal limits are refused too, because the width of the span is a divisor later on.
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
        throw std::invalid_argument("span " + formatValue(lo, 2) + ".." + formatValue(hi, 2) +
                                    ": needs two finite temperatures, minimum below maximum");
    return Span{lo, hi};
}

int paletteIndex(double valueC, const Span &span) {
    // The result for NaN is not a usable index, so callers must test for NaN before they look up a
    // colour, as render does.
    if (std::isnan(valueC)) return -1;
    // The span is cut into 256 equal bins. For 20 to 36 each is 0.0625 wide, and 28 gives t = 128.
    const double t = (valueC - span.lo) / (span.hi - span.lo) * 256.0;
    if (!(t > 0)) return 0;
    // Clamping comes before the conversion to int because a far larger or infinite t does not fit
    // one. A value equal to span.hi gives t = 256 and lands here as well.
    if (t >= 255) return 255;
    return static_cast<int>(t);
}

// ---- Ticks -----------------------------------------------------------------

namespace {

int tickCount(double lo, double hi, double step) {
    // Counts the multiples of step from lo to hi, both included, and gives 0 when there are none.
    // The small slack keeps an end that is itself a multiple: 0.3 / 0.1 comes out just below 3 and
    // would otherwise be floored to 2.
    return static_cast<int>(std::floor(hi / step + 1e-9) - std::ceil(lo / step - 1e-9)) + 1;
}

} // namespace

Ticks colourBarTicks(double lo, double hi, int minTicks, int maxTicks) {
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) throw std::invalid_argument("tick range must be finite and increasing");
    // The upper limit is fixed first because std::clamp requires its bounds to be in order.
    maxTicks = std::max(maxTicks, 1);
    minTicks = std::clamp(minTicks, 1, maxTicks);
    // The exponents tried run from top - 5 to top, around the size of the range. A range of 16
    // gives top = 3, so the steps go from 0.01 to 5000.
    const int top = static_cast<int>(std::ceil(std::log10(hi - lo))) + 1;
    struct Candidate {
        double step;
        int decimals;
    };
    // Steps are listed in increasing order, so the first that fits is the finest and gives the
    // most ticks. The range 20 to 36 with 4 to 8 ticks refuses step 2, which gives 9, and takes 5,
    // which gives 20, 25, 30 and 35.
    auto candidates = [&](bool withQuarter) {
        std::vector<Candidate> c;
        for (int e = top - 5; e <= top; ++e) {
            const double p = std::pow(10.0, e);
            const int d = std::max(0, -e);
            c.push_back({1 * p, d});
            c.push_back({2 * p, d});
            // A quarter step needs one more decimal than its neighbours while it is below 10: 2.5
            // needs one and 0.25 needs two, but 25 needs none.
            if (withQuarter) c.push_back({2.5 * p, std::max(0, 1 - e)});
            c.push_back({5 * p, d});
        }
        return c;
    };
    const Candidate *chosen = nullptr;
    std::vector<Candidate> list;
    // Steps of 2.5 are tried only when the 1-2-5 series has no fit. chosen points into list, so
    // the loop must stop once it is set, before list is assigned again.
    for (bool quarter : {false, true}) {
        list = candidates(quarter);
        for (const Candidate &c : list) {
            const int n = tickCount(lo, hi, c.step);
            if (n >= minTicks && n <= maxTicks) {
                chosen = &c;
                break;
            }
        }
        if (chosen) break;
    }
    // When no step meets both limits the minimum is dropped, and the finest step that stays within
    // maxTicks is used.
    if (!chosen)
        for (const Candidate &c : list)
            if (tickCount(lo, hi, c.step) <= maxTicks) {
                chosen = &c;
                break;
            }
    if (!chosen) chosen = &list.back();
    Ticks t;
    t.step = chosen->step;
    t.decimals = chosen->decimals;
    // The same slack as in tickCount, so that the ticks made here match the number that was
    // counted.
    const double first = std::ceil(lo / t.step - 1e-9);
    const double last = std::floor(hi / t.step + 1e-9);
    for (double k = first; k <= last; k += 1) {
        // Multiplying for each tick avoids the rounding error that repeated addition of step would
        // build up.
        double v = k * t.step;
        if (v == 0) v = 0; // no negative zero
        t.values.push_back(v);
    }
    return t;
}

std::string formatValue(double v, int decimals) {
    char buf[64];
    // The decimals are clamped to 0..12, and snprintf cuts a very long number to the buffer
    // instead of writing past it.
    std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 12), v);
    std::string s = buf;
    // "-0.0" -> "0.0"
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

// ---- Markers ---------------------------------------------------------------

std::vector<Marker> extremeMarkers(const float *map, int width, int height) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Starting from NaN works with the negated comparisons below: any comparison with NaN is
    // false, so the first finite value sets both extremes.
    float lo = NAN, hi = NAN;
    for (size_t i = 0; i < n; ++i)
        if (std::isfinite(map[i])) {
            if (!(map[i] >= lo)) lo = map[i];
            if (!(map[i] <= hi)) hi = map[i];
        }
    if (std::isnan(lo)) return {};
    // The first pass averages the positions of all pixels within 0.05 of the extreme, and the
    // second picks the one nearest that average. The average itself will not do, since for a ring
    // or two separate spots it can fall on a pixel with another temperature. count is at least 1
    // because the extreme matches itself.
    auto centreOf = [&](float v, Marker::Kind kind, const char *label) {
        double sx = 0, sy = 0;
        size_t count = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (std::fabs(map[static_cast<size_t>(y) * width + x] - v) <= 0.05f) sx += x, sy += y, ++count;
        const double cx = sx / static_cast<double>(count), cy = sy / static_cast<double>(count);
        Marker m{kind, 0, 0, v, label};
        double best = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (std::fabs(map[static_cast<size_t>(y) * width + x] - v) <= 0.05f) {
                    const double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                    // The strict comparison keeps the first of equally near pixels in row order:
                    // with matches at x = 0 and x = 10 of one row, both are 5 away and x = 0 wins.
                    if (best < 0 || d < best) best = d, m.x = x, m.y = y;
                }
        // The exact extreme value is reported, wherever on the plateau the
        // cross sits.
        return m;
    };
    return {centreOf(lo, Marker::Kind::Min, "MIN"), centreOf(hi, Marker::Kind::Max, "MAX")};
}

// ---- Drawing ---------------------------------------------------------------

namespace {

constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kBackground{40, 40, 40};

// An image of packed RGB bytes, row by row from the top. All drawing after construction ends in
// set, so changing clip limits every shape and text drawn afterwards.
struct Canvas {
    int w, h;
    std::vector<uint8_t> px;
    // Must stay within the canvas, as set checks a pixel against this rectangle alone before it
    // indexes px.
    Rect clip;
    Canvas(int w_, int h_, Rgb bg) : w(w_), h(h_), px(static_cast<size_t>(w_) * static_cast<size_t>(h_) * 3), clip{0, 0, w_, h_} {
        for (size_t i = 0; i < px.size(); i += 3) px[i] = bg.r, px[i + 1] = bg.g, px[i + 2] = bg.b;
    }
    void set(int x, int y, Rgb c) {
        if (x < clip.x || y < clip.y || x >= clip.right() || y >= clip.bottom()) return;
        uint8_t *p = &px[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
    void fill(const Rect &r, Rgb c) {
        for (int y = r.y; y < r.bottom(); ++y)
            for (int x = r.x; x < r.right(); ++x) set(x, y, c);
    }
    // x and y give the top left corner of the first character cell. Each glyph row is a bit mask
    // with 0x10 as its leftmost column, and every set bit becomes a square of scale by scale
    // pixels. Text runs on in one line without wrapping.
    void text(int x, int y, const std::string &s, int scale, Rgb fg) {
        for (char32_t ch : decodeUtf8(s)) {
            const uint8_t *g = detail::glyph(ch);
            for (int r = 0; r < kGlyphH; ++r)
                for (int col = 0; col < detail::kGlyphW; ++col)
                    if (g[r] & (0x10 >> col)) fill(Rect{x + col * scale, y + r * scale, scale, scale}, fg);
            x += detail::kCellW * scale;
        }
    }
    // A square brush of the given width centred on (x, y).
    void dot(int x, int y, int width, Rgb c) {
        // The division truncates, so odd widths are centred and even ones reach one pixel further
        // right and down: 3 covers x - 1 to x + 1, and 2 covers x to x + 1.
        const int a = -(width - 1) / 2;
        fill(Rect{x + a, y + a, width, width}, c);
    }
    // Bresenham's stepping as in the region masks, with a square brush stamped at each step. The
    // end test comes after the stamp, so equal ends still draw one dot.
    void line(int x0, int y0, int x1, int y1, int width, Rgb c) {
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            dot(x0, y0, width, c);
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }
};

// Label box: a frame in the marker's colour around white text on black.
constexpr int kLabelPad = 2;
// Gives the size alone, at the origin; LabelPlacer supplies the position.
Rect labelSize(const std::string &text, int ts) {
    return Rect{0, 0, textWidth(text, ts) + 2 * kLabelPad, kGlyphH * ts + 2 * kLabelPad};
}
void drawLabel(Canvas &cv, const Rect &r, const std::string &text, int ts, Rgb frame) {
    // The whole box is filled with the frame colour first, and the black interior then leaves a
    // border one pixel wide.
    cv.fill(r, frame);
    cv.fill(Rect{r.x + 1, r.y + 1, r.w - 2, r.h - 2}, kBlack);
    cv.text(r.x + kLabelPad, r.y + kLabelPad, text, ts, kWhite);
}

int overlapArea(const Rect &a, const Rect &b) {
    const int w = std::min(a.right(), b.right()) - std::max(a.x, b.x);
    const int h = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
    // Both extents must be tested, since two negative ones would multiply to a positive area for
    // boxes that are apart.
    return w > 0 && h > 0 ? w * h : 0;
}

// Greedy label placement. Each label in turn tries positions around its
// anchor: the four diagonals, above, below, right and left, first close to
// the anchor and then in rings further out. The first position inside the
// allowed area that touches no placed label and no marker cross wins; when
// none is free, the position (moved inside the area) with the least overlap,
// counting overlap with labels far heavier than with crosses.
class LabelPlacer {
public:
    LabelPlacer(Rect area, std::vector<Rect> crosses) : area_(area), crosses_(std::move(crosses)) {}

    // (ax, ay) is the anchor and gap the distance kept from it in the first ring. The returned box
    // is remembered, so the order of calls sets the priority: earlier labels are not moved for
    // later ones.
    Rect place(int ax, int ay, int gap, Rect size) {
        const int w = size.w, h = size.h;
        Rect best{};
        long bestCost = LONG_MAX;
        for (int ring = 0; ring < 4; ++ring) {
            // Each ring lies one label height plus 2 pixels further out, so with a gap of 6 and a
            // height of 11 the distances are 6, 19, 32 and 45.
            const int d = gap + ring * (h + 2);
            const Rect cands[] = {
                {ax + d, ay - d - h, w, h},     {ax + d, ay + d, w, h},     {ax - d - w, ay - d - h, w, h},
                {ax - d - w, ay + d, w, h},     {ax - w / 2, ay - d - h, w, h}, {ax - w / 2, ay + d, w, h},
                {ax + d, ay - h / 2, w, h},     {ax - d - w, ay - h / 2, w, h},
            };
            for (Rect c : cands) {
                // This is judged before the box is moved, so a shifted candidate cannot win at
                // once and has to compete on cost.
                const bool inside = c.x >= area_.x && c.y >= area_.y && c.right() <= area_.right() && c.bottom() <= area_.bottom();
                // The inner max keeps the clamp bounds in order when the label is wider than the
                // area; it then starts at the left edge.
                c.x = std::clamp(c.x, area_.x, std::max(area_.x, area_.right() - w));
                c.y = std::clamp(c.y, area_.y, std::max(area_.y, area_.bottom() - h));
                // Leaving the area adds 1 and the ring at most 3, which is less than the 10 for
                // one pixel over a cross, so these terms only settle ties in overlap. Among equal
                // costs the earliest candidate is kept.
                const long cost = this->cost(c) + (inside ? 0 : 1) + ring;
                if (inside && this->cost(c) == 0) return keep(c);
                if (cost < bestCost) bestCost = cost, best = c;
            }
        }
        return keep(best);
    }

private:
    long cost(const Rect &c) const {
        long k = 0;
        for (const Rect &p : placed_) k += 1000L * overlapArea(c, p);
        for (const Rect &x : crosses_) k += 10L * overlapArea(c, x);
        return k;
    }
    Rect keep(Rect r) {
        placed_.push_back(r);
        return r;
    }
    Rect area_;
    std::vector<Rect> crosses_;
    std::vector<Rect> placed_;
};

std::string unitText(Unit u) {
    switch (u) {
    case Unit::Kelvin: return "K";
    // The literal is split because a hex escape takes in every hex digit that follows, and F is
    // one. The two bytes are the degree sign in UTF-8.
    case Unit::Fahrenheit: return "\xC2\xB0" "F";
    default: return "\xC2\xB0" "C";
    }
}

Rgb markerColour(Marker::Kind k) {
    switch (k) {
    case Marker::Kind::Max: return Rgb{255, 255, 255};
    case Marker::Kind::Min: return Rgb{0, 230, 255};
    default: return Rgb{60, 255, 60};
    }
}

// Splits at '\n' and wraps at spaces to fit maxWidth pixels.
std::vector<std::string> wrap(const std::string &text, int maxWidth, int ts) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The test includes the end of the text, so a final newline or an empty text yields an empty
    // last line, which is trimmed below. Blank lines in the middle are kept.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string para = text.substr(start, nl - start), line;
        size_t p = 0;
        while (p <= para.size()) {
            size_t sp = para.find(' ', p);
            if (sp == std::string::npos) sp = para.size();
            const std::string word = para.substr(p, sp - p);
            const std::string next = line.empty() ? word : line + " " + word;
            // An empty line accepts any word, so a word wider than maxWidth stays whole on a line
            // of its own and runs over the limit.
            if (!line.empty() && textWidth(next, ts) > maxWidth) {
                lines.push_back(line);
                line = word;
            } else {
                line = next;
            }
            p = sp + 1;
        }
        lines.push_back(line);
        start = nl + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

void checkOverlay(const Overlay &o, int width, int height) {
    size_t need = 0;
    const char *kind = "";
    switch (o.kind) {
    case Overlay::Kind::Box: need = 2, kind = "box"; break;
    case Overlay::Kind::Ellipse: need = 2, kind = "ellipse"; break;
    case Overlay::Kind::Line: need = 2, kind = "line"; break;
    case Overlay::Kind::Spot: need = 1, kind = "spot"; break;
    case Overlay::Kind::Polygon: need = 3, kind = "polygon"; break;
    }
    // A polygon takes its count as a minimum, while the other kinds need it exactly.
    const bool ok = o.kind == Overlay::Kind::Polygon ? o.points.size() >= need : o.points.size() == need;
    const std::string name = "overlay '" + o.label + "' (" + kind + ")";
    if (!ok) throw std::invalid_argument(name + ": needs " + (o.kind == Overlay::Kind::Polygon ? "at least " : "") + std::to_string(need) + " points");
    // Box and ellipse points are the first and last pixel, both included, so equal corners are
    // allowed and mean a single pixel.
    if ((o.kind == Overlay::Kind::Box || o.kind == Overlay::Kind::Ellipse) &&
        (o.points[1].first < o.points[0].first || o.points[1].second < o.points[0].second))
        throw std::invalid_argument(name + ": the second corner must be right of and below the first");
    // Points name pixels here, so an x equal to the width is refused for polygons too, unlike the
    // corner vertices of a polygon region.
    for (const auto &p : o.points)
        if (p.first < 0 || p.second < 0 || p.first >= width || p.second >= height)
            throw std::invalid_argument(name + ": point " + std::to_string(p.first) + "," + std::to_string(p.second) + " outside the map");
}

} // namespace

// All options are checked before anything is drawn. The layout is then settled, and the map,
// colour bar, outlines, crosses, labels and caption are painted in that order, each over what came
// before.
Rendered render(const float *mapC, int width, int height, const RenderOptions &o) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("map size must be positive");
    const Palette &pal = palette(o.palette);
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    // The automatic span throws for a map without a finite temperature, so such a map can be drawn
    // only with a fixed span.
    const Span span = o.span ? fixedSpan(o.span->lo, o.span->hi) : autoSpan(mapC, n, o.lowPct, o.highPct);
    for (const Isotherm &iso : o.isotherms)
        if (!(iso.loC < iso.hiC)) throw std::invalid_argument("isotherm " + formatValue(iso.loC, 2) + ":" + formatValue(iso.hiC, 2) + ": needs minimum below maximum");
    for (const Marker &m : o.markers)
        if (m.x < 0 || m.y < 0 || m.x >= width || m.y >= height)
            throw std::invalid_argument("marker '" + m.label + "' at " + std::to_string(m.x) + "," + std::to_string(m.y) + " outside the map");
    for (const Overlay &ov : o.overlays) checkOverlay(ov, width, height);

    RenderLayout L;
    // The automatic scale aims at a map about 512 pixels wide: a width of 160 gives 3, 100 is held
    // at 4, and 640 divides to 0 and is raised to 1.
    L.scale = o.scale > 0 ? o.scale : std::clamp(512 / width, 1, 4);
    const int mapW = width * L.scale, mapH = height * L.scale;
    L.textScale = o.textScale > 0 ? o.textScale : std::clamp(mapW / 256, 1, 3);
    const int ts = L.textScale;
    const int pad = 6 * ts, lineH = (kGlyphH + 3) * ts;
    L.span = span;
    L.map = Rect{pad, pad, mapW, mapH};

    // Colour bar ticks in the display unit, at most one per text line.
    const double loU = fromCelsius(span.lo, o.unit), hiU = fromCelsius(span.hi, o.unit);
    int tickLabelW = 0;
    const std::string unit = unitText(o.unit);
    const int barW = o.colourBar ? 12 * ts : 0;
    if (o.colourBar) {
        // The limit follows the map height so that tick labels do not crowd each other, but it
        // stays between 2 and 8. The minimum is lowered to match when fewer than 4 fit.
        const int maxTicks = std::clamp(mapH / (lineH + ts), 2, 8);
        L.ticks = colourBarTicks(loU, hiU, std::min(4, maxTicks), maxTicks);
        // The widest tick label sets the room to the right of the bar, which is why ticks are
        // chosen before the canvas width is known.
        for (double v : L.ticks.values) tickLabelW = std::max(tickLabelW, textWidth(formatValue(v, L.ticks.decimals) + unit, ts));
    }
    const int barX = L.map.right() + pad;
    const int canvasW = o.colourBar ? barX + barW + 4 * ts + tickLabelW + pad : L.map.right() + pad;
    // The caption wraps to the canvas width, so the width has to be final here, and the number of
    // lines then gives the height.
    const std::vector<std::string> captionLines = o.caption.empty() ? std::vector<std::string>{} : wrap(o.caption, canvasW - 2 * pad, ts);
    const int captionH = static_cast<int>(captionLines.size()) * lineH;
    const int canvasH = L.map.bottom() + pad + captionH + (captionH ? pad / 2 : 0);
    Canvas cv(canvasW, canvasH, kBackground);

    // The map, upscaled by pixel replication.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float v = mapC[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            Rgb c = o.noValue;
            // NaN keeps the noValue colour and must not reach paletteIndex, whose -1 would become
            // a huge index. Infinities pass and take an end colour of the palette.
            if (!std::isnan(v)) {
                c = pal[static_cast<size_t>(paletteIndex(v, span))];
                // The first isotherm that contains the value wins, so their order in the options
                // matters where they overlap.
                for (const Isotherm &iso : o.isotherms)
                    if (iso.contains(v)) {
                        c = iso.colour;
                        break;
                    }
            }
            cv.fill(Rect{L.map.x + x * L.scale, L.map.y + y * L.scale, L.scale, L.scale}, c);
        }

    // The colour bar, hottest at the top: row r shows the temperature at the
    // centre of its value interval, so the bar and the map share bins.
    if (o.colourBar) {
        L.bar = Rect{barX, L.map.y, barW, mapH};
        for (int r = 0; r < mapH; ++r) {
            // For a bar 256 rows high, the top row gives t = 255.5 and so index 255, and the
            // bottom row gives 0.5 and so index 0.
            const double v = span.hi - (r + 0.5) / mapH * (span.hi - span.lo);
            cv.fill(Rect{barX, L.map.y + r, barW, 1}, pal[static_cast<size_t>(paletteIndex(v, span))]);
        }
        for (double v : L.ticks.values) {
            // The bar is painted in Celsius and the ticks are placed in the display unit, which
            // agree because the unit conversions are linear. A tick at the low end computes to row
            // mapH and is pulled back to the last row.
            const int r = std::clamp(static_cast<int>(std::floor((hiU - v) / (hiU - loU) * mapH)), 0, mapH - 1);
            const int y = L.map.y + r;
            L.tickRows.push_back(y);
            cv.fill(Rect{barX + barW, y - (ts - 1) / 2, 3 * ts, ts}, kWhite);
            // Labels of ticks near the ends are shifted to stay on the canvas, so a label may not
            // be level with its mark.
            const int ty = std::clamp(y - (kGlyphH * ts) / 2, 0, canvasH - kGlyphH * ts);
            cv.text(barX + barW + 4 * ts, ty, formatValue(v, L.ticks.decimals) + unit, ts, kWhite);
        }
    }

    auto centre = [&](int x, int y) {
        return std::pair<int, int>{L.map.x + x * L.scale + L.scale / 2, L.map.y + y * L.scale + L.scale / 2};
    };

    // Region outlines, clipped to the map: a dark line under a light one so
    // they show on every palette.
    cv.clip = L.map;
    // The light line is 1 pixel wide at text scales 1 and 2, and 2 at scale 3. The dark one is 2
    // wider, which leaves a rim of one pixel on each side.
    const int lw = std::max(1, ts - 1);
    // The whole outline is drawn in black before any of it is drawn in white; going segment by
    // segment, the black of one would cover the white of its neighbour where they meet.
    auto stroke = [&](auto &&drawWith) {
        drawWith(lw + 2, kBlack);
        drawWith(lw, kWhite);
    };
    for (const Overlay &ov : o.overlays) {
        switch (ov.kind) {
        case Overlay::Kind::Box:
        case Overlay::Kind::Ellipse: {
            const int x0 = L.map.x + ov.points[0].first * L.scale, y0 = L.map.y + ov.points[0].second * L.scale;
            // The second corner is included, so the edge falls on the last canvas pixel of that
            // map pixel. At scale 4, columns 2 to 5 run from 8 to 23 counted from the map's left
            // edge.
            const int x1 = L.map.x + (ov.points[1].first + 1) * L.scale - 1, y1 = L.map.y + (ov.points[1].second + 1) * L.scale - 1;
            if (ov.kind == Overlay::Kind::Box) {
                stroke([&](int wd, Rgb c) {
                    cv.line(x0, y0, x1, y0, wd, c);
                    cv.line(x1, y0, x1, y1, wd, c);
                    cv.line(x1, y1, x0, y1, wd, c);
                    cv.line(x0, y1, x0, y0, wd, c);
                });
            } else {
                const double cx = 0.5 * (x0 + x1), cy = 0.5 * (y0 + y1), rx = 0.5 * (x1 - x0), ry = 0.5 * (y1 - y0);
                // Neighbouring points are at most 2 * pi / 8, about 0.79 pixels, apart even on a
                // circle squashed flat, so the dots join without gaps. The minimum of 16 covers
                // very small ellipses.
                const int steps = std::max(16, static_cast<int>(8 * (rx + ry)));
                stroke([&](int wd, Rgb c) {
                    for (int k = 0; k < steps; ++k) {
                        const double a = 2 * M_PI * k / steps;
                        cv.dot(static_cast<int>(std::lround(cx + rx * std::cos(a))), static_cast<int>(std::lround(cy + ry * std::sin(a))), wd, c);
                    }
                });
            }
            break;
        }
        case Overlay::Kind::Line:
        case Overlay::Kind::Polygon: {
            const bool closed = ov.kind == Overlay::Kind::Polygon;
            stroke([&](int wd, Rgb c) {
                // A closed shape has one more segment, and the modulo leads it from the last point
                // back to the first. Three polygon points give three segments, two line points
                // give one.
                for (size_t k = 0; k + 1 < ov.points.size() + (closed ? 1 : 0); ++k) {
                    const auto a = centre(ov.points[k].first, ov.points[k].second);
                    const auto b = centre(ov.points[(k + 1) % ov.points.size()].first, ov.points[(k + 1) % ov.points.size()].second);
                    cv.line(a.first, a.second, b.first, b.second, wd, c);
                }
            });
            break;
        }
        case Overlay::Kind::Spot: {
            const auto c0 = centre(ov.points[0].first, ov.points[0].second);
            const int r = 3 * ts;
            stroke([&](int wd, Rgb c) {
                cv.line(c0.first - r, c0.second, c0.first + r, c0.second, wd, c);
                cv.line(c0.first, c0.second - r, c0.first, c0.second + r, wd, c);
            });
            break;
        }
        }
    }

    // Marker crosses.
    const int arm = 4 * ts;
    std::vector<Rect> crosses;
    for (const Marker &m : o.markers) {
        const auto c = centre(m.x, m.y);
        // The box covers the arms and their black rim: with arm = 4 it is 11 pixels wide, from 5
        // left of the centre to 5 right of it. The placer keeps labels off these boxes.
        crosses.push_back(Rect{c.first - arm - 1, c.second - arm - 1, 2 * arm + 3, 2 * arm + 3});
        const Rgb col = markerColour(m.kind);
        cv.line(c.first - arm, c.second, c.first + arm, c.second, 3, kBlack);
        cv.line(c.first, c.second - arm, c.first, c.second + arm, 3, kBlack);
        cv.line(c.first - arm, c.second, c.first + arm, c.second, 1, col);
        cv.line(c.first, c.second - arm, c.first, c.second + arm, 1, col);
    }

    // Labels: markers first (they carry the readings), then region names;
    // anywhere left of the colour bar and above the caption.
    cv.clip = Rect{0, 0, canvasW, canvasH};
    // Stopping short of the bar keeps labels from covering it, while the margins around the map
    // remain available to them.
    const Rect area{0, 0, o.colourBar ? barX - ts : canvasW, L.map.bottom() + pad};
    LabelPlacer placer(area, crosses);
    for (const Marker &m : o.markers) {
        std::string text = m.label;
        // A marker without a finite value shows its label alone.
        if (std::isfinite(m.valueC)) text += (text.empty() ? "" : " ") + formatValue(fromCelsius(m.valueC, o.unit), 1) + unit;
        const auto c = centre(m.x, m.y);
        // The cross box reaches arm + 1 from the centre, so this gap starts the nearest label just
        // outside it.
        const Rect r = placer.place(c.first, c.second, arm + 2, labelSize(text, ts));
        drawLabel(cv, r, text, ts, markerColour(m.kind));
        L.markerLabels.push_back(r);
    }
    for (const Overlay &ov : o.overlays) {
        if (ov.label.empty()) {
            // The empty box keeps overlayLabels in step with o.overlays, so one index serves both.
            L.overlayLabels.push_back(Rect{});
            continue;
        }
        const auto &p = ov.points[0];
        // The anchor is the top left corner of the overlay's first pixel, not its centre.
        const int ax = L.map.x + p.first * L.scale, ay = L.map.y + p.second * L.scale;
        const Rect r = placer.place(ax, ay, 2, labelSize(ov.label, ts));
        drawLabel(cv, r, ov.label, ts, kWhite);
        L.overlayLabels.push_back(r);
    }

    if (!captionLines.empty()) {
        L.caption = Rect{pad, L.map.bottom() + pad, canvasW - 2 * pad, captionH};
        for (size_t i = 0; i < captionLines.size(); ++i)
            cv.text(pad, L.caption.y + static_cast<int>(i) * lineH, captionLines[i], ts, kWhite);
    }

    Rendered out;
    out.image.width = canvasW;
    out.image.height = canvasH;
    // The pixels are moved out, so the canvas must not be drawn on after this.
    out.image.rgb = std::move(cv.px);
    out.layout = std::move(L);
    return out;
}

} // namespace qzrad
