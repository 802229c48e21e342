/*
 * Converts a measurement region into an overlay with the same name and matching kind. A spot
 * yields one point, boxes and ellipses two opposite corners, lines and polygons their points in
 * order.
 */
#include "region_overlay.h"

namespace qztool {

qzrad::Overlay overlayOf(const qzrad::Region &r) {
    qzrad::Overlay o;
    o.label = r.name;
    switch (r.kind) {
    case qzrad::RegionKind::Spot:
        o.kind = qzrad::Overlay::Kind::Spot;
        o.points = {{r.x, r.y}};
        break;
    case qzrad::RegionKind::Box:
    case qzrad::RegionKind::Ellipse:
        o.kind = r.kind == qzrad::RegionKind::Box ? qzrad::Overlay::Kind::Box : qzrad::Overlay::Kind::Ellipse;
        // Both corners are inside the region: x = 10 with w = 5 gives 10 and 14.
        o.points = {{r.x, r.y}, {r.x + r.w - 1, r.y + r.h - 1}};
        break;
    case qzrad::RegionKind::Line:
        o.kind = qzrad::Overlay::Kind::Line;
        for (const qzrad::Point &p : r.points) o.points.emplace_back(p.x, p.y);
        break;
    case qzrad::RegionKind::Polygon:
        o.kind = qzrad::Overlay::Kind::Polygon;
        for (const qzrad::Point &p : r.points) o.points.emplace_back(p.x, p.y);
        break;
    }
    return o;
}

} // namespace qztool
