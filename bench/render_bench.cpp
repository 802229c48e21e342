// Drawing a 640 x 512 frame with eight regions, the extreme markers, a
// colour bar and a caption: the picture alone (render), the PNG file's
// bytes (render and encode; with the automatic span and with a fixed one,
// which skips the percentiles), and the SVG and PDF documents. Prints the
// median and the 90th percentile of each over the rounds.
//   qzrad_render_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "drawing_timing.h"
#include "qzrad/image.hpp"

namespace {


constexpr int W = 640, H = 512;

// A room at 21 degC with warm and hot objects and a little noise.
std::vector<float> scene() {
    std::vector<float> m(static_cast<size_t>(W) * H);
    unsigned seed = 12345;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            seed = seed * 1103515245u + 12345u;
            double v = 21.0 + 0.004 * y + ((seed >> 16) % 100) / 1000.0;
            const double d1 = std::hypot(x - 200, y - 180), d2 = std::hypot(x - 470, y - 330);
            if (d1 < 90) v += 14.0 * (1 - d1 / 90);
            if (d2 < 50) v += 55.0 * (1 - d2 / 50);
            if (x > 60 && x < 140 && y > 380 && y < 470) v = 6.0;
            m[static_cast<size_t>(y) * W + x] = static_cast<float>(v);
        }
    return m;
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    const std::vector<float> map = scene();
    using K = qzrad::Overlay::Kind;
    qzrad::RenderOptions o;
    o.overlays = {{K::Box, {{120, 100}, {280, 260}}, "person"},   {K::Ellipse, {{420, 280}, {520, 380}}, "kettle"},
                  {K::Box, {{60, 380}, {140, 470}}, "cold pack"},  {K::Line, {{0, 300}, {639, 320}}, "profile"},
                  {K::Polygon, {{300, 40}, {400, 60}, {360, 140}}, "window"}, {K::Spot, {{320, 256}}, "centre"},
                  {K::Ellipse, {{540, 40}, {620, 120}}, "lamp"},    {K::Box, {{10, 10}, {90, 60}}, "socket"}};
    o.markers = qzrad::extremeMarkers(map.data(), W, H);
    o.caption = "frame 41  e=0.95  refl 20.0 \xC2\xB0" "C  2.0 m  range 0 (-20..150 \xC2\xB0" "C)";
    const qzrad::Provenance prov{{"Software", "qzrad bench"}, {"calibration_sha256", std::string(64, 'a')}};
    size_t bytes = 0;
    const Figures img = time(rounds, [&] { bytes += qzrad::render(map.data(), W, H, o).image.rgb.size(); });
    const Figures png = time(rounds, [&] { bytes += qzrad::drawDocument(qzrad::DrawingFormat::Png, map.data(), W, H, o, prov).size(); });
    qzrad::RenderOptions fixed = o;
    fixed.span = qzrad::Span{5, 80};
    const Figures pngFixed = time(rounds, [&] { bytes += qzrad::drawDocument(qzrad::DrawingFormat::Png, map.data(), W, H, fixed, prov).size(); });
    const Figures svg = time(rounds / 4 + 1, [&] { bytes += qzrad::drawDocument(qzrad::DrawingFormat::Svg, map.data(), W, H, o, prov).size(); });
    const Figures pdf = time(rounds / 4 + 1, [&] { bytes += qzrad::drawDocument(qzrad::DrawingFormat::Pdf, map.data(), W, H, o, prov).size(); });
    const size_t pngSize = qzrad::drawDocument(qzrad::DrawingFormat::Png, map.data(), W, H, o, prov).size();
    std::printf("640x512, 8 regions, 2 markers, colour bar, caption (%d rounds)\n", rounds);
    std::printf("  picture (RGB)      median %6.2f ms  p90 %6.2f ms\n", img.median, img.p90);
    std::printf("  PNG bytes          median %6.2f ms  p90 %6.2f ms  (%zu kB)\n", png.median, png.p90, pngSize / 1000);
    std::printf("  PNG, fixed span    median %6.2f ms  p90 %6.2f ms\n", pngFixed.median, pngFixed.p90);
    std::printf("  SVG bytes          median %6.2f ms  p90 %6.2f ms\n", svg.median, svg.p90);
    std::printf("  PDF bytes          median %6.2f ms  p90 %6.2f ms\n", pdf.median, pdf.p90);
    return bytes == 0;
}
