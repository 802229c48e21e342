// Drawing an inspection report as PDF: a 640 x 512 picture with eight
// regions and its colour bar, an eight-region statistics table, a plot of
// 100 frames for each of the eight regions, a 100-row events table and the
// provenance; and one plot of 100 000 points, which is thinned to what the
// page shows. Prints the median and the 90th percentile over the rounds and
// the size of the PDF.
//   qzrad_report_document_bench [rounds]
#include "drawing_timing.h"
#include "qzrad/image.hpp"
#include "qzrad/report.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Kind = qzrad::ReportBlock::Kind;

// The subtitle in inspection() and the lines printed by main() spell these sizes out as text, so a
// change here has to be made there too.
constexpr int W = 640, H = 512, kRegions = 8, kFrames = 100;

// Sets only what every block shares. The caller fills the member that goes with the kind (picture,
// table, plot or keyValues); a heading needs no more than its title.
qzrad::ReportBlock block(Kind kind, const std::string &title) {
    qzrad::ReportBlock b;
    b.kind = kind;
    b.title = title;
    return b;
}

// Everything comes from fixed formulas, so runs draw the same content. push_back copies a block,
// so each one must be complete before it is added.
qzrad::ReportDocument inspection() {
    qzrad::ReportDocument d;
    d.title = "Inspection report";
    d.subtitle = "bench recording, 100 frames, 640 x 512";
    d.metadata = {{"calibration_sha256", std::string(64, 'a')}, {"model", "QZ640"}};

    qzrad::ReportBlock pic = block(Kind::Picture, "Frame 41");
    pic.picture.width = W, pic.picture.height = H;
    pic.picture.mapC.resize(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Distances to the centres of two hot spots, which lie about 309 pixels apart, so
            // their radii of 90 and 50 never overlap.
            const double d1 = std::hypot(x - 200, y - 180), d2 = std::hypot(x - 470, y - 330);
            // A background rising slowly down the rows plus two cones. At (470, 330) this gives 21
            // + 1.32 + 55 = 77.32, the hottest pixel of the map.
            pic.picture.mapC[static_cast<size_t>(y) * W + x] =
                static_cast<float>(21.0 + 0.004 * y + (d1 < 90 ? 14.0 * (1 - d1 / 90) : 0) + (d2 < 50 ? 55.0 * (1 - d2 / 50) : 0));
        }
    using O = qzrad::Overlay::Kind;
    // Each box is 60 x 50 and steps 75 right and 40 down; the last spans (545, 320) to (605, 370),
    // still inside the picture.
    for (int r = 0; r < kRegions; ++r)
        pic.picture.options.overlays.push_back({O::Box, {{20 + 75 * r, 40 + 40 * r}, {80 + 75 * r, 90 + 40 * r}}, "R" + std::to_string(r + 1)});
    // Reads the map, so it has to come after the loop that fills it.
    pic.picture.options.markers = qzrad::extremeMarkers(pic.picture.mapC.data(), W, H);
    d.blocks.push_back(block(Kind::Heading, "Image"));
    d.blocks.push_back(pic);

    qzrad::ReportBlock stats = block(Kind::Table, "Regions");
    // The literals are split before the C because a hex escape takes in every hex digit that
    // follows, and C is one.
    stats.table.columns = {"region", "min (\xC2\xB0" "C)", "mean (\xC2\xB0" "C)", "max (\xC2\xB0" "C)", "emissivity", "reflected (\xC2\xB0" "C)",
                           "distance (m)", "above 40 \xC2\xB0" "C"};
    // One flag per column, in the order of the columns.
    stats.table.numeric = {false, true, true, true, true, true, true, true};
    for (int r = 0; r < kRegions; ++r)
        stats.table.rows.push_back({"R" + std::to_string(r + 1), qzrad::formatValue(20 + r, 2), qzrad::formatValue(25 + r, 2),
                                    qzrad::formatValue(30 + r, 2), "0.95", "20.0", "2.0", qzrad::formatValue(3.5 * r, 1) + " %"});
    d.blocks.push_back(block(Kind::Heading, "Regions"));
    d.blocks.push_back(stats);

    d.blocks.push_back(block(Kind::Heading, "Over the sequence"));
    for (int r = 0; r < kRegions; ++r) {
        qzrad::ReportBlock plot = block(Kind::Plot, "R" + std::to_string(r + 1) + ": maximum");
        plot.plot.xLabel = "time (s)";
        plot.plot.yLabel = "temperature (\xC2\xB0" "C)";
        qzrad::ReportSeries s{"R" + std::to_string(r + 1), {}, {}};
        // Both vectors grow together, so they stay the same length. At nine frames a second the
        // last point is at 99 / 9 = 11 s.
        for (int i = 0; i < kFrames; ++i) s.x.push_back(i / 9.0), s.y.push_back(30 + r + 3 * std::sin(i * 0.1 + r));
        plot.plot.series.push_back(s);
        // The curve swings 3 either side of 30 + r, so the value 32 + r lies within its range.
        plot.plot.marks = {{32.0 + r, "alarm"}};
        d.blocks.push_back(plot);
    }

    qzrad::ReportBlock events = block(Kind::Table, "Alarm events");
    events.table.columns = {"frame", "time (s)", "region", "rule", "event", "value (\xC2\xB0" "C)"};
    events.table.numeric = {true, true, false, false, false, true};
    // Row 99, for example, is at 11.000 s in R4, cleared, with the value 40.50.
    for (int i = 0; i < 100; ++i)
        events.table.rows.push_back({std::to_string(i), qzrad::formatValue(i / 9.0, 3), "R" + std::to_string(i % kRegions + 1), "max > 40",
                                     i % 2 ? "cleared" : "raised", qzrad::formatValue(40 + (i % 7) * 0.5, 2)});
    d.blocks.push_back(block(Kind::Heading, "Alarm events"));
    d.blocks.push_back(events);

    qzrad::ReportBlock prov = block(Kind::KeyValues, "Provenance");
    prov.keyValues = {{"library version", "136720014"}, {"calibration SHA-256", std::string(64, 'a')}, {"model", "QZ640"},
                      {"emissivity", "0.95"}, {"reflected temperature", "20.0 \xC2\xB0" "C"}, {"distance", "2.0 m"}};
    d.blocks.push_back(prov);
    return d;
}

} // namespace

int main(int argc, char **argv) {
    // Text that is not a number gives 0 from atoi and so ends up as 5 rounds.
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    // Both documents are built before the timing starts, so the figures cover reportPdf alone.
    const qzrad::ReportDocument report = inspection();
    qzrad::ReportDocument dense;
    qzrad::ReportBlock plot = block(Kind::Plot, "100 000 points");
    qzrad::ReportSeries s{"noise", {}, {}};
    // The fast term repeats in under four points, so the curve is jagged at full density.
    for (int i = 0; i < 100000; ++i) s.x.push_back(i), s.y.push_back(20 + std::sin(i * 0.001) + 0.3 * std::sin(i * 1.7));
    plot.plot.series.push_back(s);
    dense.blocks.push_back(plot);

    // bytes adds up the size from every call and decides the exit code, so the results are used;
    // the other two keep the last size for printing.
    size_t bytes = 0, reportSize = 0, denseSize = 0;
    const Figures full = time(rounds, [&] { bytes += reportSize = qzrad::reportPdf(report).size(); });
    const Figures many = time(rounds, [&] { bytes += denseSize = qzrad::reportPdf(dense).size(); });
    std::printf("inspection report: 640x512 picture, 8-region table, 8 plots of 100 points, 100 events (%d rounds)\n", rounds);
    std::printf("  PDF bytes          median %7.1f ms  p90 %7.1f ms  (%zu kB)\n", full.median, full.p90, reportSize / 1000);
    std::printf("one plot of 100 000 points\n");
    std::printf("  PDF bytes          median %7.1f ms  p90 %7.1f ms  (%zu kB)\n", many.median, many.p90, denseSize / 1000);
    // Exit code 1 if not a single byte of PDF came out, otherwise 0.
    return bytes == 0;
}
