// Overlays for drawing, from the regions the host library measures.
#include "qzrad/region_overlay.hpp"

namespace qzrad {

namespace {

// Converts a measured region into the label, kind and points a drawing needs. overlayOf() maps the
// kind through a switch and then picks the points by shape.
Overlay::Kind overlayKind(RegionKind k) {
    switch (k) {
    case RegionKind::Spot: return Overlay::Kind::Spot;
    case RegionKind::Box: return Overlay::Kind::Box;
    case RegionKind::Ellipse: return Overlay::Kind::Ellipse;
    case RegionKind::Line: return Overlay::Kind::Line;
    case RegionKind::Polygon: return Overlay::Kind::Polygon;
    }
    return Overlay::Kind::Box;
}

} // namespace

Overlay overlayOf(const Region &r) {
    Overlay o;
    o.label = r.name;
    o.kind = overlayKind(r.kind);
    switch (r.kind) {
    case RegionKind::Spot: o.points = {{r.x, r.y}}; break;
    case RegionKind::Box:
    // Both corners are inclusive pixels, hence the -1: x 10 with width 40 spans 10 to 49.
    case RegionKind::Ellipse: o.points = {{r.x, r.y}, {r.x + r.w - 1, r.y + r.h - 1}}; break;
    case RegionKind::Line:
    case RegionKind::Polygon:
        for (const Point &p : r.points) o.points.emplace_back(p.x, p.y);
        break;
    }
    return o;
}

} // namespace qzrad
