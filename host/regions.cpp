// Region geometry: validation against a frame and the pixels each kind covers
// (the rules are stated in qzrad/regions.hpp).
#include "qzrad/regions.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <unordered_set>

#include "qzrad/counted.hpp"
#include "qzrad/region_text.hpp"

namespace qzrad {

const char *regionKindName(RegionKind k) {
    switch (k) {
    case RegionKind::Spot: return "spot";
    case RegionKind::Box: return "box";
    case RegionKind::Ellipse: return "ellipse";
    case RegionKind::Line: return "line";
    case RegionKind::Polygon: return "polygon";
    }
    return "?";
}

Region Region::spot(std::string name, int x, int y, bool mean3x3) {
    Region r;
    r.kind = RegionKind::Spot;
    r.name = std::move(name);
    r.x = x;
    r.y = y;
    r.mean3x3 = mean3x3;
    return r;
}

namespace {
Region rect(RegionKind kind, std::string name, int x, int y, int w, int h) {
    Region r;
    r.kind = kind;
    r.name = std::move(name);
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    return r;
}
} // namespace

Region Region::box(std::string name, int x, int y, int w, int h) { return rect(RegionKind::Box, std::move(name), x, y, w, h); }
Region Region::ellipse(std::string name, int x, int y, int w, int h) {
    return rect(RegionKind::Ellipse, std::move(name), x, y, w, h);
}

Region Region::line(std::string name, int x0, int y0, int x1, int y1) {
    Region r;
    r.kind = RegionKind::Line;
    r.name = std::move(name);
    r.points = {{x0, y0}, {x1, y1}};
    return r;
}

Region Region::polygon(std::string name, std::vector<Point> vertices) {
    Region r;
    r.kind = RegionKind::Polygon;
    r.name = std::move(name);
    r.points = std::move(vertices);
    return r;
}

// The name is left out because refuse() puts it in front. A box reads "box 4,5,10,8"; a spot
// averaged over 3x3 pixels reads "spot3 7,9".
std::string Region::describe() const {
    std::string s;
    auto num = [&s](int v) {
        if (!s.empty() && s.back() != ' ') s += ',';
        s += std::to_string(v);
    };
    switch (kind) {
    case RegionKind::Spot:
        s = mean3x3 ? "spot3 " : "spot ";
        num(x), num(y);
        break;
    case RegionKind::Box:
    case RegionKind::Ellipse:
        s = std::string(regionKindName(kind)) + " ";
        num(x), num(y), num(w), num(h);
        break;
    case RegionKind::Line:
    case RegionKind::Polygon:
        s = std::string(regionKindName(kind)) + " ";
        for (const Point &p : points) num(p.x), num(p.y);
        break;
    }
    return s;
}

// ASCII only, not starting with a digit: "_a1" passes, "1a" and the empty string fail. The ranges
// are spelled out so that the locale has no influence.
bool isValidRegionName(const std::string &name) {
    if (name.empty()) return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

namespace {

[[noreturn]] void refuse(const Region &r, const std::string &what) {
    throw std::invalid_argument("region \"" + r.name + "\": " + what);
}

std::string frameText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// Twice the signed area (shoelace), exact in 64 bits for any int vertices.
long long twiceArea(const std::vector<Point> &v) {
    long long a = 0;
    // The modulo adds the edge from the last vertex back to the first. Triangle (0,0), (4,0),
    // (0,3) sums to 0 + 12 + 0 = 12; the opposite winding gives -12, so the sign says nothing
    // about validity.
    for (size_t i = 0, n = v.size(); i < n; ++i) {
        const Point &p = v[i], &q = v[(i + 1) % n];
        a += static_cast<long long>(p.x) * q.y - static_cast<long long>(q.x) * p.y;
    }
    return a;
}

// Bresenham's line, both ends included, in order from the first end.
std::vector<Point> bresenham(Point a, Point b) {
    std::vector<Point> out;
    // dy is kept negative so that one error term serves every direction. From (0,0) to (3,1): dx =
    // 3, dy = -1, err = 2, giving (0,0), (1,0), (2,1), (3,1). One step may move x and y together.
    const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    int err = dx + dy;
    out.reserve(static_cast<size_t>(std::max(dx, -dy)) + 1);
    for (Point p = a;;) {
        out.push_back(p);
        if (p == b) break;
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, p.x += sx;
        if (e2 <= dx) err += dx, p.y += sy;
    }
    return out;
}

// Even-odd test of the pixel centre (i + 0.5, j + 0.5) against a polygon with
// vertices on pixel corners, in doubled integer coordinates so that it is
// exact. A centre's doubled y is odd and a vertex's even: no vertex ever lies
// on the scan row, so horizontal edges and vertex touches need no special
// case. An edge counts when it crosses the row strictly to the right of the
// centre, which puts a centre on an edge inside for left edges and outside
// for right edges.
bool polygonContainsCentre(const std::vector<Point> &v, int i, int j) {
    const long long px = 2LL * i + 1, py = 2LL * j + 1;
    bool inside = false;
    // b trails a by one vertex and starts at the last, so the closing edge is tested too. The list
    // must not be empty, or n - 1 would wrap around.
    for (size_t a = 0, n = v.size(), b = n - 1; a < n; b = a++) {
        const long long ya = 2LL * v[a].y, yb = 2LL * v[b].y;
        if ((ya > py) == (yb > py)) continue;
        const long long xa = 2LL * v[a].x, xb = 2LL * v[b].x;
        // Crossing x: xa + (py - ya)(xb - xa)/(yb - ya); compare px < it.
        const long long lhs = (px - xa) * (yb - ya), rhs = (py - ya) * (xb - xa);
        // Multiplying by yb - ya avoids a division but reverses the inequality when that factor is
        // negative, hence the two forms.
        if (yb > ya ? lhs < rhs : lhs > rhs) inside = !inside;
    }
    return inside;
}

// Ellipse inscribed in the box x..x+w by y..y+h (pixel corners): centre
// (x + w/2, y + h/2), semi-axes w/2 and h/2. With doubled offsets
// u = 2i + 1 - (2x + w) the test (u/w)^2 + (v/h)^2 <= 1 is exact in integers.
bool ellipseContainsCentre(const Region &r, int i, int j) {
    // In a 3 x 3 box the corner pixel has u = v = -2, and 36 + 36 = 72 <= 81 puts it inside. In a
    // 4 x 4 box u = v = -3 gives 288 > 256, so the corner is left out.
    const long long u = 2LL * i + 1 - (2LL * r.x + r.w), v = 2LL * j + 1 - (2LL * r.y + r.h);
    const long long w = r.w, h = r.h;
    return u * u * h * h + v * v * w * w <= w * w * h * h;
}

} // namespace

// Throws std::invalid_argument at the first rule broken. The RegionMask constructor depends on
// this for its indexing of points and for runs that stay inside the frame.
void validateRegion(const Region &r, int width, int height) {
    if (const std::string why = regionNameProblem(r.name); !why.empty()) throw std::invalid_argument(why);
    const std::string where = r.describe();
    auto inFrame = [&](int x, int y) { return x >= 0 && y >= 0 && x < width && y < height; };
    switch (r.kind) {
    case RegionKind::Spot:
        if (!inFrame(r.x, r.y)) refuse(r, where + " lies outside the " + frameText(width, height) + " frame");
        break;
    case RegionKind::Box:
    case RegionKind::Ellipse:
        if (r.w < 1 || r.h < 1) refuse(r, where + " has no area (width and height must be 1 or more)");
        // The sums are made in 64 bits because x + w could overflow an int. A sum equal to the
        // width is allowed: the last covered column is x + w - 1.
        if (r.x < 0 || r.y < 0 || static_cast<long long>(r.x) + r.w > width || static_cast<long long>(r.y) + r.h > height)
            refuse(r, where + " leaves the " + frameText(width, height) + " frame");
        break;
    case RegionKind::Line:
        if (r.points.size() != 2) refuse(r, "a line has two ends, not " + counted(r.points.size(), "point"));
        for (const Point &p : r.points)
            if (!inFrame(p.x, p.y)) refuse(r, where + " leaves the " + frameText(width, height) + " frame");
        if (r.points[0] == r.points[1])
            refuse(r, where + " has both ends on one pixel (use spot:" + r.name + ":" + std::to_string(r.points[0].x) + "," +
                          std::to_string(r.points[0].y) + ")");
        break;
    case RegionKind::Polygon: {
        if (r.points.size() < 3) refuse(r, "a polygon needs at least 3 vertices, not " + std::to_string(r.points.size()));
        for (const Point &p : r.points)
            if (p.x < 0 || p.y < 0 || p.x > width || p.y > height)
                refuse(r, where + " leaves the " + frameText(width, height) + " frame (vertices lie on pixel corners 0.." +
                              std::to_string(width) + ", 0.." + std::to_string(height) + ")");
        // Vertices on one straight line give zero, and so does a figure of eight whose halves
        // cancel. A sliver with some area passes here and is judged by RegionMask.
        if (twiceArea(r.points) == 0) refuse(r, where + " has zero area");
        break;
    }
    }
}

void validateRegions(const std::vector<Region> &regions, int width, int height) {
    std::unordered_set<std::string> names;
    for (const Region &r : regions) {
        validateRegion(r, width, height);
        if (!names.insert(r.name).second) throw std::invalid_argument("region \"" + r.name + "\": the name is used twice");
    }
}

// Turns the region into horizontal runs {y, x0, x1} with x1 excluded. Validation comes before the
// first run, so a bad region throws and no mask exists. The other methods work from the runs.
RegionMask::RegionMask(const Region &region, int width, int height) : region_(region), width_(width), height_(height) {
    validateRegion(region, width, height);
    const Region &r = region_;
    switch (r.kind) {
    case RegionKind::Spot:
        if (r.mean3x3) {
            // The 3x3 block is cut at the frame's edge: a spot at (0,0) gets columns 0 and 1 and
            // rows 0 and 1, so 4 pixels instead of 9.
            const int x0 = std::max(r.x - 1, 0), x1 = std::min(r.x + 2, width);
            for (int y = std::max(r.y - 1, 0); y < std::min(r.y + 2, height); ++y) runs_.push_back({y, x0, x1});
        } else {
            runs_.push_back({r.y, r.x, r.x + 1});
        }
        break;
    case RegionKind::Box:
        for (int y = r.y; y < r.y + r.h; ++y) runs_.push_back({y, r.x, r.x + r.w});
        break;
    case RegionKind::Ellipse:
        // Each row's inside pixels are contiguous (the ellipse is convex).
        for (int y = r.y; y < r.y + r.h; ++y) {
            int x0 = r.x;
            while (x0 < r.x + r.w && !ellipseContainsCentre(r, x0, y)) ++x0;
            int x1 = r.x + r.w;
            while (x1 > x0 && !ellipseContainsCentre(r, x1 - 1, y)) --x1;
            // A row can be empty: the first row of a 2 x 8 ellipse gives 1*64 + 49*4 = 260 > 256,
            // so no run is stored for it.
            if (x1 > x0) runs_.push_back({y, x0, x1});
        }
        break;
    case RegionKind::Line:
        // One run per pixel in walking order, so pixels() and indices() list a line from its first
        // end to its second.
        for (const Point &p : bresenham(r.points[0], r.points[1])) runs_.push_back({p.y, p.x, p.x + 1});
        break;
    case RegionKind::Polygon: {
        int minX = width, maxX = 0, minY = height, maxY = 0;
        for (const Point &p : r.points) {
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
        for (int y = minY; y < maxY; ++y) {
            int start = -1;
            // x goes one past the last pixel, where in is false, to close a run still open at the
            // right side. A concave polygon can yield several runs in one row.
            for (int x = minX; x <= maxX; ++x) {
                const bool in = x < maxX && polygonContainsCentre(r.points, x, y);
                if (in && start < 0) start = x;
                if (!in && start >= 0) runs_.push_back({y, start, x}), start = -1;
            }
        }
        // Triangle (0,0), (1,0), (0,1) has twice-area 1 and passes validation, yet the centre of
        // its one pixel lies on the slanted right edge and counts as outside.
        if (runs_.empty())
            throw std::invalid_argument("region \"" + r.name + "\": " + r.describe() + " covers no pixel centre");
        break;
    }
    }
    for (const PixelRun &run : runs_) count_ += static_cast<size_t>(run.x1 - run.x0);
}

std::vector<Point> RegionMask::pixels() const {
    std::vector<Point> out;
    out.reserve(count_);
    for (const PixelRun &run : runs_)
        for (int x = run.x0; x < run.x1; ++x) out.push_back({x, run.y});
    return out;
}

std::vector<uint32_t> RegionMask::indices() const {
    std::vector<uint32_t> out;
    out.reserve(count_);
    // Row-major and in the order of pixels(): with a width of 640, pixel (3,2) becomes 2 * 640 + 3
    // = 1283.
    for (const PixelRun &run : runs_)
        for (int x = run.x0; x < run.x1; ++x) out.push_back(static_cast<uint32_t>(run.y) * static_cast<uint32_t>(width_) + x);
    return out;
}

bool RegionMask::contains(int x, int y) const {
    // Scans the runs one by one, since those of a line need not be sorted by y. A point outside
    // the frame matches none.
    for (const PixelRun &run : runs_)
        if (run.y == y && x >= run.x0 && x < run.x1) return true;
    return false;
}

} // namespace qzrad
