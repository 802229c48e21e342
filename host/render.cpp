// False-colour pictures of a temperature map with their annotations, laid
// out once and drawn with Cairo, their text set by Pango.
#include "qzrad/image.hpp"

#include "drawing.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qzrad {


// ---- Span ------------------------------------------------------------------

namespace {

// Finite floats as unsigned keys in the same order (-0 just below +0).
inline uint32_t orderKey(float v) {
    // IEEE floats order like integers when positive and in reverse when negative. Setting the top
    // bit lifts positives above negatives; inverting the bits turns the negatives round: -2
    // becomes 0x3FFFFFFF, -1 becomes 0x407FFFFF and 1 becomes 0xBF800000. memcpy reads the bits
    // without breaking the aliasing rules.
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u & 0x80000000u) ? ~u : u | 0x80000000u;
}

// The order statistics of the finite values of map at the given ranks
// (each below their count), found without sorting: a count of the
// values per bin of their key's upper 16 bits places each rank in a bin,
// and only the values of those few bins are gathered and partially sorted.
// The same values as std::nth_element on all of them, in two passes over
// the map.
// binCounts() gives the count per bin.
std::vector<uint32_t> binCounts(const float *map, size_t n) {
    // One bin for each value of the key's upper 16 bits. Infinities and NaN are skipped here and
    // in orderStatistics(); both must skip the same values or the ranks would shift.
    std::vector<uint32_t> count(65536, 0);
    for (size_t i = 0; i < n; ++i)
        if (std::isfinite(map[i])) ++count[orderKey(map[i]) >> 16];
    return count;
}

// count must come from binCounts() on the same map and n, since ranks are placed by these counts
// and not by looking at the values. Ranks may repeat and come in any order; the result follows the
// order in which they were given.
std::vector<float> orderStatistics(const float *map, size_t n, const std::vector<uint32_t> &count, const std::vector<size_t> &ranks) {
    struct Wanted {
        uint32_t bin;
        size_t before; // values in the bins below
        std::vector<float> values;
    };
    // The ranks in ascending order, each placed in its bin.
    std::vector<size_t> order(ranks.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ranks[a] < ranks[b]; });
    std::vector<Wanted> bins;
    std::vector<size_t> binOf(ranks.size());
    size_t below = 0, r = 0;
    for (uint32_t bin = 0; bin < 65536 && r < order.size(); ++bin) {
        // A bin holds the ranks from below to below + count - 1. With counts 3 and 5, rank 4 falls
        // in the second bin, with before = 3. Ranks sharing a bin share one Wanted entry, so its
        // values are gathered once.
        while (r < order.size() && ranks[order[r]] < below + count[bin]) {
            if (bins.empty() || bins.back().bin != bin) bins.push_back({bin, below, {}});
            binOf[order[r++]] = bins.size() - 1;
        }
        below += count[bin];
    }
    for (Wanted &w : bins) w.values.reserve(count[w.bin]);
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(map[i])) continue;
        const uint32_t bin = orderKey(map[i]) >> 16;
        for (Wanted &w : bins)
            if (w.bin == bin) w.values.push_back(map[i]);
    }
    std::vector<float> out(ranks.size());
    for (size_t i = 0; i < ranks.size(); ++i) {
        std::vector<float> &v = bins[binOf[i]].values;
        // The rank within the bin: rank 4 with 3 values before it is element 1. nth_element merely
        // reorders the vector, so a second rank in the same bin can search it again.
        const auto k = static_cast<std::ptrdiff_t>(ranks[i] - bins[binOf[i]].before);
        std::nth_element(v.begin(), v.begin() + k, v.end());
        out[i] = v[static_cast<size_t>(k)];
    }
    return out;
}

} // namespace

Span autoSpan(const float *map, size_t n, double lowPct, double highPct) {
    // Written as a negated condition so that a NaN percentile, for which comparisons are false, is
    // refused too.
    if (!(lowPct >= 0 && lowPct < highPct && highPct <= 100))
        throw std::invalid_argument("span percentiles must satisfy 0 <= low < high <= 100");
    const std::vector<uint32_t> count = binCounts(map, n);
    size_t finite = 0;
    for (uint32_t c : count) finite += c;
    if (finite == 0) throw std::invalid_argument("automatic span: the map has no valid temperature");
    // The p-th percentile lies between the order statistics at floor and
    // ceil of p/100 * (n - 1), interpolated linearly.
    const double posLo = lowPct / 100.0 * static_cast<double>(finite - 1), posHi = highPct / 100.0 * static_cast<double>(finite - 1);
    const size_t kLo = static_cast<size_t>(std::floor(posLo)), kHi = static_cast<size_t>(std::floor(posHi));
    // Two neighbouring ranks per percentile. With 5 finite values, 10 % lies at position 0.4:
    // ranks 0 and 1, blended as a + 0.4 * (b - a). The min() keeps the upper neighbour in range at
    // 100 % or when there is a single value.
    std::vector<size_t> ranks = {kLo, std::min(kLo + 1, finite - 1), kHi, std::min(kHi + 1, finite - 1)};
    const std::vector<float> stat = orderStatistics(map, n, count, ranks);
    auto between = [](double pos, size_t k, double a, double b) { return a + (pos - static_cast<double>(k)) * (b - a); };
    Span s{between(posLo, kLo, stat[0], stat[1]), between(posHi, kHi, stat[2], stat[3])};
    // A nearly uniform map would stretch noise over the whole palette, and a uniform one would
    // give a zero width that paletteIndex() divides by. The span is widened evenly about its
    // middle.
    if (s.hi - s.lo < kMinAutoSpan) {
        const double mid = 0.5 * (s.lo + s.hi);
        s = Span{mid - 0.5 * kMinAutoSpan, mid + 0.5 * kMinAutoSpan};
    }
    return s;
}

// A span given by the caller is taken as it is, without the widening of autoSpan(). The checks
// ensure a positive width for the divisions in paletteIndex() and layOut().
Span fixedSpan(double lo, double hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
        throw std::invalid_argument("span " + formatValue(lo, 2) + ".." + formatValue(hi, 2) +
                                    ": needs two finite temperatures, minimum below maximum");
    return Span{lo, hi};
}

// Splits the span into 256 equal bins: for 20..40, a value of 30 gives t = 128. Values beyond the
// ends, infinities included, take the end colours; the maximum itself gives t = 256 and is held at
// 255. NaN returns -1, which must not be used as an index.
int paletteIndex(double valueC, const Span &span) {
    if (std::isnan(valueC)) return -1;
    const double t = (valueC - span.lo) / (span.hi - span.lo) * 256.0;
    if (!(t > 0)) return 0;
    if (t >= 255) return 255;
    return static_cast<int>(t);
}

// ---- Ticks -----------------------------------------------------------------

namespace {

// Counts the multiples of step in lo..hi. The 1e-9 tolerance keeps an end that misses its multiple
// by rounding: 0.3 / 0.1 comes out just below 3 and would lose the tick at 0.3. The result is 0
// when no multiple fits, as for 1.2..1.8 with step 1.
int tickCount(double lo, double hi, double step) {
    return static_cast<int>(std::floor(hi / step + 1e-9) - std::ceil(lo / step - 1e-9)) + 1;
}

} // namespace

// Takes the smallest step whose tick count lies within the limits. For 20..40 with 4 to 8 ticks,
// step 1 gives 21 ticks, step 2 gives 11 and step 5 gives 5, so the ticks are 20, 25, 30, 35 and
// 40.
Ticks colourBarTicks(double lo, double hi, int minTicks, int maxTicks) {
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) throw std::invalid_argument("tick range must be finite and increasing");
    // maxTicks is raised first, because std::clamp needs its lower bound not to exceed the upper
    // one.
    maxTicks = std::max(maxTicks, 1);
    minTicks = std::clamp(minTicks, 1, maxTicks);
    const int top = static_cast<int>(std::ceil(std::log10(hi - lo))) + 1;
    struct Candidate {
        double step;
        int decimals;
    };
    auto candidates = [&](bool withQuarter) {
        std::vector<Candidate> c;
        for (int e = top - 5; e <= top; ++e) {
            const double p = std::pow(10.0, e);
            const int d = std::max(0, -e);
            c.push_back({1 * p, d});
            c.push_back({2 * p, d});
            // 2.5 needs one decimal more than its neighbours: 1 for 2.5, 2 for 0.25, but still
            // none for 25. Its place between 2 and 5 keeps the steps ascending.
            if (withQuarter) c.push_back({2.5 * p, std::max(0, 1 - e)});
            c.push_back({5 * p, d});
        }
        return c;
    };
    const Candidate *chosen = nullptr;
    std::vector<Candidate> list;
    // Steps of 2.5 are tried only when 1, 2 and 5 fail. chosen points into list, so list must not
    // be refilled once a step is found; the break below sees to that.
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
    // No step meets both limits: minTicks is given up and the finest step that stays within
    // maxTicks is taken.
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
    // Same tolerance as tickCount(), so the number of ticks made is the number that was tested.
    // Multiplying k by the step keeps rounding errors from adding up along the bar.
    const double first = std::ceil(lo / t.step - 1e-9);
    const double last = std::floor(hi / t.step + 1e-9);
    for (double k = first; k <= last; k += 1) {
        double v = k * t.step;
        if (v == 0) v = 0; // no negative zero
        t.values.push_back(v);
    }
    return t;
}

std::string formatValue(double v, int decimals) {
    char buf[64];
    // Also used for error messages, where the value may be infinite or NaN. Rounding can leave a
    // bare minus sign: -0.04 with one decimal prints as "-0.0", which is turned into "0.0" below.
    std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 12), v);
    std::string s = buf;
    // "-0.0" -> "0.0"
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

// ---- Markers ---------------------------------------------------------------

std::vector<Marker> extremeMarkers(const float *map, int width, int height) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    // NAN marks that no value has been seen. The negated comparisons are true against NaN, so the
    // first finite value sets both extremes without a special case.
    float lo = NAN, hi = NAN;
    for (size_t i = 0; i < n; ++i)
        if (std::isfinite(map[i])) {
            if (!(map[i] >= lo)) lo = map[i];
            if (!(map[i] <= hi)) hi = map[i];
        }
    if (std::isnan(lo)) return {};
    auto centreOf = [&](float v, Marker::Kind kind, const char *label) {
        double sx = 0, sy = 0;
        size_t count = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (std::fabs(map[static_cast<size_t>(y) * width + x] - v) <= 0.05f) sx += x, sy += y, ++count;
        // Centroid of the pixels within 0.05 of the extreme. count is at least 1 because the
        // extreme pixel matches itself. The centroid may fall between separate patches, so the
        // marker goes to the matching pixel nearest to it.
        const double cx = sx / static_cast<double>(count), cy = sy / static_cast<double>(count);
        Marker m{kind, 0, 0, v, label};
        double best = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (std::fabs(map[static_cast<size_t>(y) * width + x] - v) <= 0.05f) {
                    const double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                    // The strict comparison keeps the first pixel in row order on a tie: two equal
                    // peaks at x = 0 and x = 10 in one row give x = 0.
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
const char *const kFontFamily = "DejaVu Sans";

// Pango's context for this thread: the default font map of PangoCairo is
// one per thread, so pictures are drawn in several threads at once. Metrics
// are unhinted, so text measures the same on the image and on the vector
// surfaces.
struct ThreadText {
    PangoContext *context;
    ThreadText() : context(pango_font_map_create_context(pango_cairo_font_map_get_default())) {
        cairo_font_options_t *fo = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(context, fo);
        cairo_font_options_destroy(fo);
    }
    ~ThreadText() { g_object_unref(context); }
    ThreadText(const ThreadText &) = delete;
    ThreadText &operator=(const ThreadText &) = delete;
};

// Built at a thread's first use and released when the thread ends. The context belongs to
// ThreadText, so callers must not unref it.
PangoContext *textContext() {
    thread_local ThreadText t;
    return t.context;
}

// A Pango layout of the text at a pixel size (wrapped at wrapWidth pixels
// when that is positive). Names from the user may hold any bytes: invalid
// UTF-8 is shown with replacement characters.
struct Layout {
    PangoLayout *p;
    // px is an absolute size in pixels, not points, so the screen resolution does not alter it.
    // Wrapping prefers word boundaries and breaks inside a word that is too long for the line.
    // layOut() and draw() must build a text with the same arguments, or the drawn text will not
    // match its measured box.
    Layout(const std::string &text, double px, int wrapWidth = 0) : p(pango_layout_new(textContext())) {
        PangoFontDescription *d = pango_font_description_from_string(kFontFamily);
        pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
        pango_layout_set_font_description(p, d);
        pango_font_description_free(d);
        if (wrapWidth > 0) {
            pango_layout_set_width(p, wrapWidth * PANGO_SCALE);
            pango_layout_set_wrap(p, PANGO_WRAP_WORD_CHAR);
        }
        gchar *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        pango_layout_set_text(p, valid, -1);
        g_free(valid);
    }
    ~Layout() { g_object_unref(p); }
    Layout(const Layout &) = delete;
    Layout &operator=(const Layout &) = delete;
    // Logical size, whole pixels.
    int width() const {
        PangoRectangle r;
        pango_layout_get_extents(p, nullptr, &r);
        // Pango units are 1/PANGO_SCALE of a pixel. Rounding up keeps a box from being narrower
        // than its text.
        return static_cast<int>(std::ceil(static_cast<double>(r.x + r.width) / PANGO_SCALE));
    }
    int height() const {
        PangoRectangle r;
        pango_layout_get_extents(p, nullptr, &r);
        return static_cast<int>(std::ceil(static_cast<double>(r.y + r.height) / PANGO_SCALE));
    }
};

void setColour(cairo_t *cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// Text with its top-left corner at (x, y): drawn, or for SVG handed over a
// line at a time.
void showText(cairo_t *cr, const Layout &l, double x, double y, double px, Rgb colour, std::vector<detail::TextItem> *svgText) {
    // In this mode nothing is drawn on cr. Pango gives a top-left origin, while the items carry
    // the baseline, so the iterator supplies it for each line. start_index and length count bytes,
    // which suits cutting the UTF-8 string; trailing blanks left by wrapping are trimmed and empty
    // lines dropped.
    if (svgText) {
        const char *all = pango_layout_get_text(l.p);
        PangoLayoutIter *it = pango_layout_get_iter(l.p);
        do {
            PangoLayoutLine *line = pango_layout_iter_get_line_readonly(it);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            const double base = static_cast<double>(pango_layout_iter_get_baseline(it)) / PANGO_SCALE;
            std::string t(all + line->start_index, static_cast<size_t>(line->length));
            while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
            if (!t.empty()) svgText->push_back({x + static_cast<double>(logical.x) / PANGO_SCALE, y + base, px, t, colour});
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        return;
    }
    setColour(cr, colour);
    // The thread's Pango context serves different surfaces, so the layout is brought up to date
    // with this cairo context before it is shown.
    pango_cairo_update_layout(cr, l.p);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, l.p);
}

void fillRect(cairo_t *cr, const Rect &r, Rgb c) {
    setColour(cr, c);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
}

int overlapArea(const Rect &a, const Rect &b) {
    const int w = std::min(a.right(), b.right()) - std::max(a.x, b.x);
    const int h = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// Distance from a point to the nearest point of a rectangle.
double distanceTo(const Rect &r, double x, double y) {
    const double dx = std::max({static_cast<double>(r.x) - x, 0.0, x - r.right()});
    const double dy = std::max({static_cast<double>(r.y) - y, 0.0, y - r.bottom()});
    return std::hypot(dx, dy);
}

// Greedy label placement. Each label in turn tries positions around its
// anchor: the four diagonals, above, below, right and left, first close to
// the anchor and then in rings further out, up to the whole picture. The
// first position inside the allowed area that touches no placed label and no
// marker cross wins; when none is free, the position (moved inside the area)
// with the least overlap, counting overlap with labels far heavier than with
// crosses. A label that does not sit next to its anchor gets a leader line.
class LabelPlacer {
public:
    LabelPlacer(Rect area, std::vector<Rect> crosses) : area_(area), crosses_(std::move(crosses)) {}

    // Only size's width and height are used. Rings lie h + 2 apart, one label height plus a small
    // gap: with gap 9 and h = 20 the distances are 9, 31, 53 and so on. The result is recorded, so
    // the order of calls decides which label gets the better place.
    Rect place(int ax, int ay, int gap, Rect size) {
        const int w = size.w, h = size.h;
        Rect best{};
        long bestCost = LONG_MAX;
        const int rings = std::max(4, std::max(area_.w, area_.h) / (h + 2) + 1);
        for (int ring = 0; ring < rings; ++ring) {
            const int d = gap + ring * (h + 2);
            const Rect cands[] = {
                {ax + d, ay - d - h, w, h},     {ax + d, ay + d, w, h},     {ax - d - w, ay - d - h, w, h},
                {ax - d - w, ay + d, w, h},     {ax - w / 2, ay - d - h, w, h}, {ax - w / 2, ay + d, w, h},
                {ax + d, ay - h / 2, w, h},     {ax - d - w, ay - h / 2, w, h},
            };
            for (Rect c : cands) {
                const bool inside = c.x >= area_.x && c.y >= area_.y && c.right() <= area_.right() && c.bottom() <= area_.bottom();
                c.x = std::clamp(c.x, area_.x, std::max(area_.x, area_.right() - w));
                // The inner max() covers a label larger than the area, where the upper bound would
                // fall below the lower one; such a label is pinned to the top or left edge.
                c.y = std::clamp(c.y, area_.y, std::max(area_.y, area_.bottom() - h));
                const long overlap = cost(c);
                if (inside && overlap == 0) return keep(c);
                // Being outside and being far away weigh little and mostly settle ties. One square
                // pixel over a label costs 1000, over a cross 10, while a free place that had to
                // be moved inside from ring 3 costs 1 + 3 = 4.
                const long total = overlap + (inside ? 0 : 1) + ring;
                if (total < bestCost) bestCost = total, best = c;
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
    // UTF-8 bytes of the degree sign. The literal is split because F and C are hex digits and
    // would be read as part of the \xB0 escape.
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

// Overlay points are pixel positions, so width - 1 is the largest x allowed. The number of points
// is checked before points[1] is read. Equal corners are accepted and give a box of one pixel.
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
    const bool ok = o.kind == Overlay::Kind::Polygon ? o.points.size() >= need : o.points.size() == need;
    const std::string name = "overlay '" + o.label + "' (" + kind + ")";
    if (!ok) throw std::invalid_argument(name + ": needs " + (o.kind == Overlay::Kind::Polygon ? "at least " : "") + std::to_string(need) + " points");
    if ((o.kind == Overlay::Kind::Box || o.kind == Overlay::Kind::Ellipse) &&
        (o.points[1].first < o.points[0].first || o.points[1].second < o.points[0].second))
        throw std::invalid_argument(name + ": the second corner must be right of and below the first");
    for (const auto &p : o.points)
        if (p.first < 0 || p.second < 0 || p.first >= width || p.second >= height)
            throw std::invalid_argument(name + ": point " + std::to_string(p.first) + "," + std::to_string(p.second) + " outside the map");
}

// Label boxes: a one-pixel frame in the marker's colour around text on black.
constexpr int kLabelPad = 3;

// Sizes that follow from the text scale.
struct Metrics {
    double fontPx;
    int pad, tickLen, tickWidth, tickGap, barW, arm, lineW;
    explicit Metrics(int ts)
        : fontPx(8 + 4 * ts), pad(4 + 3 * ts), tickLen(3 + 2 * ts), tickWidth(ts >= 3 ? 2 : 1), tickGap(2 + 3 * ts),
          barW(12 * ts), arm(3 + 2 * ts), lineW(ts >= 3 ? 3 : 1) {}
};

// Owns the surface from construction on and destroys it when an exception leaves the scope too.
// Copies are deleted because two owners would release it twice.
struct Surface {
    cairo_surface_t *s;
    explicit Surface(cairo_surface_t *s_) : s(s_) {}
    ~Surface() { cairo_surface_destroy(s); }
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;
};
struct Context {
    cairo_t *cr;
    explicit Context(cairo_surface_t *s) : cr(cairo_create(s)) {}
    ~Context() { cairo_destroy(cr); }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
};

// The pixel form of CAIRO_FORMAT_RGB24: a native-endian 32-bit word with red in bits 16 to 23, so
// {0, 230, 255} becomes 0x0000E6FF. render() unpacks it with the same shifts.
uint32_t xrgb(Rgb c) { return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | uint32_t{c.b}; }

// Paints an image surface of w x h pixels into dst, each pixel a block of
// sx x sy, never smoothed: the thermal pixels keep their colours.
void paintBlocks(cairo_t *cr, cairo_surface_t *img, const Rect &dst, double sx, double sy) {
    cairo_save(cr);
    // The clip is set in canvas pixels, before the scale changes the units. The filter belongs to
    // the current source pattern and must therefore follow cairo_set_source_surface(). The restore
    // removes clip and scale together.
    cairo_rectangle(cr, dst.x, dst.y, dst.w, dst.h);
    cairo_clip(cr);
    cairo_translate(cr, dst.x, dst.y);
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

} // namespace

namespace detail {

// Checks the input and fixes every position before anything is drawn. The Picture keeps pointers
// to mapC and o, so both must outlive it. The per-marker and per-overlay vectors run parallel to
// the options' lists, as draw() indexes them together.
Picture layOut(const float *mapC, int width, int height, const RenderOptions &o) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("map size must be positive");
    (void)palette(o.palette); // an unknown name throws, naming the known ones
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    const Span span = o.span ? fixedSpan(o.span->lo, o.span->hi) : autoSpan(mapC, n, o.lowPct, o.highPct);
    for (const Isotherm &iso : o.isotherms)
        if (!(iso.loC < iso.hiC)) throw std::invalid_argument("isotherm " + formatValue(iso.loC, 2) + ":" + formatValue(iso.hiC, 2) + ": needs minimum below maximum");
    for (const Marker &m : o.markers)
        if (m.x < 0 || m.y < 0 || m.x >= width || m.y >= height)
            throw std::invalid_argument("marker '" + m.label + "' at " + std::to_string(m.x) + "," + std::to_string(m.y) + " outside the map");
    for (const Overlay &ov : o.overlays) checkOverlay(ov, width, height);

    Picture P;
    P.mapC = mapC;
    P.width = width;
    P.height = height;
    P.options = &o;
    RenderLayout &L = P.layout;
    // Small sensors are drawn at least twice their size.
    L.scale = o.scale > 0 ? o.scale : width >= 512 ? 1 : std::clamp(512 / width, 2, 4);
    const int mapW = width * L.scale, mapH = height * L.scale;
    L.textScale = o.textScale > 0 ? o.textScale : std::clamp(mapW / 256, 1, 3);
    const Metrics M(L.textScale);
    P.fontPx = M.fontPx;
    P.unit = unitText(o.unit);
    L.span = span;
    L.map = Rect{M.pad, M.pad, mapW, mapH};

    // Colour bar ticks in the display unit, at most one per line and a half.
    const double loU = fromCelsius(span.lo, o.unit), hiU = fromCelsius(span.hi, o.unit);
    const int barX = L.map.right() + M.pad;
    int labelsRight = barX;
    if (o.colourBar) {
        const int lineH = Layout("0", M.fontPx).height();
        // With a map 480 high and lines of 19, 480 / 28 = 17 is held at 8. At least 2 are allowed
        // even on a very low map.
        const int maxTicks = std::clamp(mapH / (lineH + lineH / 2), 2, 8);
        L.ticks = colourBarTicks(loU, hiU, std::min(4, maxTicks), maxTicks);
        L.bar = Rect{barX, L.map.y, M.barW, mapH};
        const int textX = L.bar.right() + M.tickLen + M.tickGap;
        for (double v : L.ticks.values) {
            // Row of the value, counted from the hot end: for 20..40 on 480 rows, 25 lies at 15 /
            // 20 * 480 = 360. The minimum itself would land on row 480, one past the bar, hence
            // the clamp.
            const int r = std::clamp(static_cast<int>(std::floor((hiU - v) / (hiU - loU) * mapH)), 0, mapH - 1);
            L.tickRows.push_back(L.map.y + r);
            P.tickTexts.push_back(formatValue(v, L.ticks.decimals) + " " + P.unit);
            const Layout t(P.tickTexts.back(), M.fontPx);
            L.tickLabels.push_back(Rect{textX, L.map.y + r - t.height() / 2, t.width(), t.height()});
            labelsRight = std::max(labelsRight, L.tickLabels.back().right());
        }
    }
    P.canvasW = (o.colourBar ? std::max(labelsRight, L.bar.right()) : L.map.right()) + M.pad;
    // Tick labels at the bar's ends stay inside the picture.
    const int top = 2, bottomLimit = L.map.bottom() + M.pad - 2;
    for (Rect &r : L.tickLabels) r.y = std::clamp(r.y, top, std::max(top, bottomLimit - r.h));

    // The caption is wrapped to the canvas, so the width must be settled first; the wrapped height
    // then decides the canvas height.
    P.captionWidth = P.canvasW - 2 * M.pad;
    int captionH = 0;
    if (!o.caption.empty()) {
        captionH = Layout(o.caption, M.fontPx, P.captionWidth).height();
        L.caption = Rect{M.pad, L.map.bottom() + M.pad, P.captionWidth, captionH};
    }
    P.canvasH = L.map.bottom() + M.pad + (captionH ? captionH + M.pad : 0);
    // Even sizes: video encoders (the RTSP stream) take nothing else.
    P.canvasW += P.canvasW % 2;
    P.canvasH += P.canvasH % 2;
    // Cairo's image surfaces end at 32767 pixels a side.
    if (P.canvasW > 32767 || P.canvasH > 32767)
        throw std::invalid_argument("picture of " + std::to_string(P.canvasW) + " x " + std::to_string(P.canvasH) +
                                    " pixels is too large to draw (at most 32767 a side): choose a smaller scale");

    // Labels: markers first (they carry the readings), then region names;
    // anywhere left of the colour bar and above the caption.
    auto centre = [&](int x, int y) {
        return std::pair<int, int>{L.map.x + x * L.scale + L.scale / 2, L.map.y + y * L.scale + L.scale / 2};
    };
    std::vector<Rect> crosses;
    for (const Marker &m : o.markers) {
        const auto c = centre(m.x, m.y);
        // A square of 2 * arm + 1 pixels plus one pixel all round for the dark outline.
        crosses.push_back(Rect{c.first - M.arm - 1, c.second - M.arm - 1, 2 * M.arm + 3, 2 * M.arm + 3});
    }
    // Labels may use the margin around the map. Its lower limit is where the caption starts.
    const Rect area{0, 0, o.colourBar ? barX - 2 : P.canvasW, L.map.bottom() + M.pad};
    LabelPlacer placer(area, crosses);
    auto labelBox = [&](const std::string &text) {
        const Layout t(text, M.fontPx);
        return Rect{0, 0, t.width() + 2 * kLabelPad, t.height() + 2 * kLabelPad};
    };
    for (const Marker &m : o.markers) {
        std::string text = m.label;
        // A marker without a finite value shows its label alone; one without a label shows the
        // reading with no leading space.
        if (std::isfinite(m.valueC)) text += (text.empty() ? "" : " ") + formatValue(fromCelsius(m.valueC, o.unit), 1) + " " + P.unit;
        P.markerTexts.push_back(text);
        const auto c = centre(m.x, m.y);
        const int gap = M.arm + 2;
        const Rect r = placer.place(c.first, c.second, gap, labelBox(text));
        L.markerLabels.push_back(r);
        // The diagonal places of the first ring lie gap * 1.41 away and must not get a leader. At
        // text scale 2 the gap is 9: the distance is 12.7 and the limit 15.5, while the next ring
        // is beyond it.
        L.markerLeaders.push_back(distanceTo(r, c.first, c.second) > gap * 1.5 + 2);
    }
    for (const Overlay &ov : o.overlays) {
        // An unnamed overlay still gets placeholder entries, so index i means the same overlay in
        // each list.
        if (ov.label.empty()) {
            L.overlayLabels.push_back(Rect{});
            L.overlayLeaders.push_back(false);
            continue;
        }
        const auto &p = ov.points[0];
        const int ax = L.map.x + p.first * L.scale, ay = L.map.y + p.second * L.scale;
        const Rect r = placer.place(ax, ay, 2, labelBox(ov.label));
        L.overlayLabels.push_back(r);
        L.overlayLeaders.push_back(distanceTo(r, ax, ay) > 2 * 1.5 + 2 + M.fontPx);
    }
    return P;
}

// Later steps paint over earlier ones: background, map, bar, outlines, crosses, leaders, then
// label boxes, which hide the leader ends beneath them. With svgText set, the text is collected
// there and the shapes still go to cr. The layout is taken as it stands and nothing is placed
// anew.
void draw(cairo_t *cr, const Picture &P, std::vector<TextItem> *svgText) {
    const RenderOptions &o = *P.options;
    const RenderLayout &L = P.layout;
    const Metrics M(L.textScale);
    const Palette &pal = palette(o.palette);
    const Span span = L.span;

    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    fillRect(cr, Rect{0, 0, P.canvasW, P.canvasH}, kBackground);

    // The map: one image pixel per sensor pixel, scaled without smoothing.
    {
        Surface img(cairo_image_surface_create(CAIRO_FORMAT_RGB24, P.width, P.height));
        // Cairo asks for a flush before its pixels are written directly and for mark_dirty
        // afterwards. Rows are stride bytes apart, which may be more than 4 * width.
        cairo_surface_flush(img.s);
        unsigned char *data = cairo_image_surface_get_data(img.s);
        const int stride = cairo_image_surface_get_stride(img.s);
        if (!data) throw std::runtime_error("cannot draw the picture: out of memory");
        for (int y = 0; y < P.height; ++y) {
            auto *row = reinterpret_cast<uint32_t *>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
            const float *src = P.mapC + static_cast<size_t>(y) * static_cast<size_t>(P.width);
            for (int x = 0; x < P.width; ++x) {
                const float v = src[x];
                Rgb c = o.noValue;
                // NaN must be sorted out first, since paletteIndex() returns -1 for it and the
                // cast would make that a huge index. Where isotherms overlap, the first in the
                // list wins.
                if (!std::isnan(v)) {
                    c = pal[static_cast<size_t>(paletteIndex(v, span))];
                    for (const Isotherm &iso : o.isotherms)
                        if (iso.contains(v)) {
                            c = iso.colour;
                            break;
                        }
                }
                row[x] = xrgb(c);
            }
        }
        cairo_surface_mark_dirty(img.s);
        paintBlocks(cr, img.s, L.map, L.scale, L.scale);
    }

    // The colour bar, hottest at the top: row r shows the temperature at the
    // centre of its value interval, so the bar and the map share bins.
    if (o.colourBar) {
        const int h = L.bar.h;
        Surface img(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, h));
        cairo_surface_flush(img.s);
        unsigned char *data = cairo_image_surface_get_data(img.s);
        const int stride = cairo_image_surface_get_stride(img.s);
        if (!data) throw std::runtime_error("cannot draw the picture: out of memory");
        for (int r = 0; r < h; ++r) {
            // The half row puts v inside the span for the first and the last row as well.
            const double v = span.hi - (r + 0.5) / h * (span.hi - span.lo);
            *reinterpret_cast<uint32_t *>(data + static_cast<size_t>(r) * static_cast<size_t>(stride)) = xrgb(pal[static_cast<size_t>(paletteIndex(v, span))]);
        }
        cairo_surface_mark_dirty(img.s);
        paintBlocks(cr, img.s, L.bar, L.bar.w, 1);
        // Tick marks beside the bar, then a clear gap before the number, so
        // a mark never reads as a minus sign.
        for (size_t i = 0; i < L.ticks.values.size(); ++i) {
            const int y = L.tickRows[i];
            fillRect(cr, Rect{L.bar.right(), y - (M.tickWidth - 1) / 2, M.tickLen, M.tickWidth}, kWhite);
            const Rect &t = L.tickLabels[i];
            showText(cr, Layout(P.tickTexts[i], M.fontPx), t.x, t.y, M.fontPx, kWhite, svgText);
        }
    }

    auto centre = [&](int x, int y) {
        // The half pixel puts a line one pixel wide on a pixel column instead of spreading it over
        // two.
        return std::pair<double, double>{L.map.x + x * L.scale + L.scale / 2 + 0.5, L.map.y + y * L.scale + L.scale / 2 + 0.5};
    };

    // Region outlines, clipped to the map: a dark line under a light one so
    // they show on every palette. Lines run through pixel centres.
    cairo_save(cr);
    // The clip lasts until the matching restore, so outlines stop at the map's edge while the
    // crosses drawn later may reach into the margin.
    cairo_rectangle(cr, L.map.x, L.map.y, L.map.w, L.map.h);
    cairo_clip(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    auto stroke = [&](auto &&path) {
        // The path is stroked twice: preserve keeps it for the light line, and the second stroke
        // clears it for the next overlay. The dark line is 2 wider and shows one pixel on either
        // side.
        path();
        cairo_set_line_width(cr, M.lineW + 2);
        setColour(cr, kBlack);
        cairo_stroke_preserve(cr);
        cairo_set_line_width(cr, M.lineW);
        setColour(cr, kWhite);
        cairo_stroke(cr);
    };
    for (const Overlay &ov : o.overlays) {
        switch (ov.kind) {
        case Overlay::Kind::Box:
        case Overlay::Kind::Ellipse: {
            // The second corner is included in the region, hence the + 1. At scale 2, columns 3 to
            // 5 run from 6.5 to 11.5, so the outline lies on the outermost canvas pixels 6 and 11.
            const double x0 = L.map.x + ov.points[0].first * L.scale + 0.5, y0 = L.map.y + ov.points[0].second * L.scale + 0.5;
            const double x1 = L.map.x + (ov.points[1].first + 1) * L.scale - 0.5, y1 = L.map.y + (ov.points[1].second + 1) * L.scale - 0.5;
            if (ov.kind == Overlay::Kind::Box) {
                stroke([&] { cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0); });
            } else {
                // A single pixel at scale 1 has zero width, and scaling by zero would put the
                // cairo context into an error state.
                const double rx = std::max(0.5 * (x1 - x0), 0.5), ry = std::max(0.5 * (y1 - y0), 0.5);
                stroke([&] {
                    // Scaling applies to the unit circle alone: the path survives the restore, and
                    // the stroke keeps an even line width. The new sub-path prevents a line from a
                    // previous point to the start of the arc.
                    cairo_save(cr);
                    cairo_translate(cr, 0.5 * (x0 + x1), 0.5 * (y0 + y1));
                    cairo_scale(cr, rx, ry);
                    cairo_new_sub_path(cr);
                    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                    cairo_restore(cr);
                });
            }
            break;
        }
        case Overlay::Kind::Line:
        case Overlay::Kind::Polygon:
            stroke([&] {
                for (size_t k = 0; k < ov.points.size(); ++k) {
                    const auto p = centre(ov.points[k].first, ov.points[k].second);
                    if (k == 0) cairo_move_to(cr, p.first, p.second);
                    else cairo_line_to(cr, p.first, p.second);
                }
                if (ov.kind == Overlay::Kind::Polygon) cairo_close_path(cr);
            });
            break;
        case Overlay::Kind::Spot: {
            const auto c = centre(ov.points[0].first, ov.points[0].second);
            const double r = 3 * L.textScale;
            stroke([&] {
                cairo_move_to(cr, c.first - r, c.second);
                cairo_line_to(cr, c.first + r, c.second);
                cairo_move_to(cr, c.first, c.second - r);
                cairo_line_to(cr, c.first, c.second + r);
            });
            break;
        }
        }
    }
    cairo_restore(cr);

    // Marker crosses.
    for (const Marker &m : o.markers) {
        const auto c = centre(m.x, m.y);
        cairo_move_to(cr, c.first - M.arm, c.second);
        cairo_line_to(cr, c.first + M.arm, c.second);
        cairo_move_to(cr, c.first, c.second - M.arm);
        cairo_line_to(cr, c.first, c.second + M.arm);
        cairo_set_line_width(cr, 3);
        setColour(cr, kBlack);
        cairo_stroke_preserve(cr);
        cairo_set_line_width(cr, 1);
        setColour(cr, markerColour(m.kind));
        cairo_stroke(cr);
    }

    // A leader from the anchor (just outside a cross) to the nearest point
    // of a label that could not sit next to it.
    auto leader = [&](double ax, double ay, double skip, const Rect &r, Rgb colour) {
        // Clamping the anchor into the rectangle gives its nearest point.
        const double nx = std::clamp(ax, static_cast<double>(r.x), static_cast<double>(r.right())),
                     ny = std::clamp(ay, static_cast<double>(r.y), static_cast<double>(r.bottom()));
        const double d = std::hypot(nx - ax, ny - ay);
        // Covers d = 0 as well, when the anchor lies in the label, so the divisions below have a
        // positive d.
        if (d <= skip) return;
        // Starts skip pixels along the way: with skip 8 and d = 40, one fifth of it.
        cairo_move_to(cr, ax + (nx - ax) * skip / d, ay + (ny - ay) * skip / d);
        cairo_line_to(cr, nx, ny);
        cairo_set_line_width(cr, 3);
        setColour(cr, kBlack);
        cairo_stroke_preserve(cr);
        cairo_set_line_width(cr, 1);
        setColour(cr, colour);
        cairo_stroke(cr);
    };
    for (size_t i = 0; i < o.markers.size(); ++i)
        if (L.markerLeaders[i]) {
            const auto c = centre(o.markers[i].x, o.markers[i].y);
            leader(c.first, c.second, M.arm + 1, L.markerLabels[i], markerColour(o.markers[i].kind));
        }
    for (size_t i = 0; i < o.overlays.size(); ++i)
        if (L.overlayLeaders[i]) {
            const auto &p = o.overlays[i].points[0];
            // An overlay's anchor has no cross to keep clear of, so the leader starts right at it.
            leader(L.map.x + p.first * L.scale + 0.5, L.map.y + p.second * L.scale + 0.5, 0, L.overlayLabels[i], kWhite);
        }

    auto label = [&](const Rect &r, const std::string &text, Rgb frame) {
        fillRect(cr, r, frame);
        // Inset by one pixel, which leaves the first fill visible as the frame.
        fillRect(cr, Rect{r.x + 1, r.y + 1, r.w - 2, r.h - 2}, kBlack);
        showText(cr, Layout(text, M.fontPx), r.x + kLabelPad, r.y + kLabelPad, M.fontPx, kWhite, svgText);
    };
    for (size_t i = 0; i < o.markers.size(); ++i) label(L.markerLabels[i], P.markerTexts[i], markerColour(o.markers[i].kind));
    for (size_t i = 0; i < o.overlays.size(); ++i)
        if (!o.overlays[i].label.empty()) label(L.overlayLabels[i], o.overlays[i].label, kWhite);

    // Laid out with the wrap width used for measuring, so the lines break where the reserved
    // height expects them.
    if (L.caption.h > 0) showText(cr, Layout(o.caption, M.fontPx, P.captionWidth), L.caption.x, L.caption.y, M.fontPx, kWhite, svgText);
}

} // namespace detail

// Layout and drawing run within this call, so mapC and o need to stay valid only until it returns.
// No text list is passed, so the text is painted into the pixels.
Rendered render(const float *mapC, int width, int height, const RenderOptions &o) {
    const detail::Picture P = detail::layOut(mapC, width, height, o);
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, P.canvasW, P.canvasH));
    if (cairo_surface_status(s.s) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot draw the picture: out of memory");
    {
        // The inner scope destroys the context before the pixels are read.
        Context c(s.s);
        detail::draw(c.cr, P);
        // A cairo context keeps its first error and ignores later drawing, so one check at the end
        // covers the calls made on it.
        if (cairo_status(c.cr) != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error(std::string("cannot draw the picture: ") + cairo_status_to_string(cairo_status(c.cr)));
    }
    cairo_surface_flush(s.s);
    Rendered out;
    out.image.width = P.canvasW;
    out.image.height = P.canvasH;
    out.image.rgb.resize(static_cast<size_t>(P.canvasW) * static_cast<size_t>(P.canvasH) * 3);
    const unsigned char *data = cairo_image_surface_get_data(s.s);
    const int stride = cairo_image_surface_get_stride(s.s);
    uint8_t *dst = out.image.rgb.data();
    for (int y = 0; y < P.canvasH; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
        for (int x = 0; x < P.canvasW; ++x) {
            // The unused top byte is dropped, and the rows are packed without stride padding,
            // three bytes a pixel.
            const uint32_t p = row[x];
            *dst++ = static_cast<uint8_t>(p >> 16);
            *dst++ = static_cast<uint8_t>(p >> 8);
            *dst++ = static_cast<uint8_t>(p);
        }
    }
    out.layout = P.layout;
    return out;
}

} // namespace qzrad
