// The picture as SVG and PDF, read back by readers that are not ours:
// xmllint for the SVG, poppler's pdftotext and pdftoppm for the PDF. The
// text stays text where the image has it, and the PDF's pixels show the
// image's map.
#include "support/command_output.h"
#include "qzrad/error.hpp"
#include "qzrad/image.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qzrad::DrawingFormat;
using qzrad::Marker;
using qzrad::Overlay;
using qzrad::Rect;
using qzrad::RenderOptions;

// The tests build one synthetic temperature map with markers, overlays and a caption, have it
// drawn in each format, and compare what outside tools read back with the layout and pixels of
// qzrad::render for the same map and options. That in-memory render is the reference throughout,
// so positions are checked against its layout and not against fixed coordinates. The fixture gives
// each test a fresh temporary directory and the shared input. The last test covers PNG output and
// the refusals, which must leave no file behind.
constexpr int W = 96, H = 72;

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Document : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/qz-document-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        // A hot square on a ramp from 10 to 50 degC.
        map_.resize(W * H);
        // The ramp divides by W - 1 so that the last column reaches exactly 50: x = 0 gives 10, x
        // = 95 gives 10 + 40 * 95 / 95 = 50. The square covers columns 60..79 and rows 10..29, so
        // the extremes are 10.0 and 70.0, the values the label checks expect.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) map_[y * W + x] = x >= 60 && x < 80 && y >= 10 && y < 30 ? 70.0f : 10.0f + 40.0f * x / (W - 1);
        // A fixed span wider than the data sets the ticks at 10, 20 .. 80; the tick checks count
        // on these eight values.
        o_.span = qzrad::Span{5, 80};
        o_.markers = qzrad::extremeMarkers(map_.data(), W, H);
        // Appended after the extremes, so that marker labels 0 and 1 remain MIN and MAX.
        o_.markers.push_back({Marker::Kind::Spot, 30, 40, map_[40 * W + 30], "SP1"});
        // Box corners are inclusive pixels, hence 79 and 29 for the square's last column and row.
        // The first name holds &, < and > to exercise XML escaping.
        o_.overlays = {{Overlay::Kind::Box, {{60, 10}, {79, 29}}, "heater & <pipe>"}, {Overlay::Kind::Line, {{0, 60}, {95, 60}}, "floor"}};
        // The literal is split before the C because a hex escape takes every hex digit that
        // follows, and C is one. The two bytes are the UTF-8 degree sign.
        o_.caption = "frame 3  e=0.95  refl 20.0 \xC2\xB0" "C";
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    std::vector<float> map_;
    RenderOptions o_;
    const qzrad::Provenance prov_{{"Software", "qzrad 1.2.3"}, {"calibration_sha256", "9f86d081884c7d659a2feaa0c55ad015"}};
};

// Each text of the SVG: its content and its baseline position.
struct SvgText {
    double x, y;
    std::string text;
};
std::vector<SvgText> svgTexts(const std::string &svg) {
    std::vector<SvgText> out;
    // Matches only text elements whose first attributes are x and then y and which have no child
    // elements. Entities are not decoded, so callers compare with the escaped form, such as &amp;.
    const std::regex re("<text x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"[^>]*>([^<]*)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3]});
    return out;
}

TEST_F(Document, SvgKeepsEveryTextAsTextWhereTheImageHasIt) {
    const fs::path file = dir_ / "p.svg";
    qzrad::writeDrawing(file.string(), DrawingFormat::Svg, map_.data(), W, H, o_, prov_);
    int st = -1;
    const std::string lint = qztest::commandOutput("xmllint --noout '" + file.string() + "' 2>&1", &st);
    ASSERT_EQ(st, 0) << lint;
    const std::string svg = slurp(file);
    const qzrad::Rendered r = qzrad::render(map_, W, H, o_);
    const qzrad::RenderLayout &L = r.layout;
    EXPECT_NE(svg.find("width=\"" + std::to_string(r.image.width) + "px\""), std::string::npos);
    EXPECT_EQ(svg.find("glyph"), std::string::npos); // no text drawn as outlines
    EXPECT_NE(svg.find("calibration_sha256: 9f86d081884c7d659a2feaa0c55ad015"), std::string::npos);
    std::map<std::string, SvgText> byText;
    // Keyed by content: if a text occurs twice, the later position wins.
    for (const SvgText &t : svgTexts(svg)) byText[t.text] = t;
    // Tick numbers at their labels' places, right of the bar.
    ASSERT_EQ(L.ticks.values.size(), 8u); // 10 .. 80 in steps of 10
    for (size_t i = 0; i < L.ticks.values.size(); ++i) {
        const std::string want = qzrad::formatValue(L.ticks.values[i], 0) + " \xC2\xB0" "C";
        ASSERT_TRUE(byText.count(want)) << want;
        const SvgText &t = byText[want];
        EXPECT_NEAR(t.x, L.tickLabels[i].x, 1.0) << want;
        EXPECT_GT(t.y, L.tickLabels[i].y) << want;
        EXPECT_LT(t.y, L.tickLabels[i].bottom()) << want;
        // With label height h, the baseline may lie from 0.05 h above the tick row to 0.65 h below
        // it; a baseline sits below the centre of its digits.
        EXPECT_NEAR(t.y, L.tickRows[i] + 0.3 * L.tickLabels[i].h, 0.35 * L.tickLabels[i].h) << want; // centred on the row
    }
    // Markers and regions with their values and names, escaped for XML.
    const std::vector<std::pair<std::string, Rect>> labels = {
        {"MIN 10.0 \xC2\xB0" "C", L.markerLabels[0]}, {"MAX 70.0 \xC2\xB0" "C", L.markerLabels[1]},
        {"heater &amp; &lt;pipe&gt;", L.overlayLabels[0]}, {"floor", L.overlayLabels[1]}};
    for (const auto &[text, box] : labels) {
        ASSERT_TRUE(byText.count(text)) << text;
        EXPECT_GE(byText[text].x, box.x) << text;
        EXPECT_LT(byText[text].x, box.x + 6) << text;
        EXPECT_GT(byText[text].y, box.y) << text;
        EXPECT_LT(byText[text].y, box.bottom()) << text;
    }
    EXPECT_TRUE(byText.count("frame 3  e=0.95  refl 20.0 \xC2\xB0" "C"));
    // The map is embedded as an image, not smoothed when scaled.
    EXPECT_NE(svg.find("<image"), std::string::npos);
    EXPECT_NE(svg.find("image-rendering: pixelated"), std::string::npos);
}

TEST_F(Document, PdfTextReadsBackAndItsPixelsShowTheMap) {
    const fs::path file = dir_ / "p.pdf";
    qzrad::writeDrawing(file.string(), DrawingFormat::Pdf, map_.data(), W, H, o_, prov_);
    int st = -1;
    const std::string text = qztest::commandOutput("pdftotext -layout '" + file.string() + "' - 2>&1", &st);
    ASSERT_EQ(st, 0) << text;
    // Unlike in the SVG, the pipe's name is expected unescaped, since pdftotext in this mode gives
    // plain text.
    for (const char *want : {"MAX 70.0 \xC2\xB0" "C", "MIN 10.0 \xC2\xB0" "C", "heater & <pipe>", "floor", "SP1", "80 \xC2\xB0" "C",
                             "10 \xC2\xB0" "C", "frame 3"})
        EXPECT_NE(text.find(want), std::string::npos) << want << " not in\n" << text;
    const std::string info = qztest::commandOutput("pdfinfo '" + file.string() + "' 2>&1");
    EXPECT_NE(info.find("calibration_sha256=9f86d081884c7d659a2feaa0c55ad015"), std::string::npos) << info;

    // Tick numbers where their values say: pdftotext's word boxes (points,
    // one per pixel of the image) against the tick rows.
    const qzrad::Rendered r = qzrad::render(map_, W, H, o_);
    const std::string html = qztest::commandOutput("pdftotext -bbox '" + file.string() + "' - 2>&1");
    // Captures the left edge, top, bottom and content of each word; the right edge is matched but
    // not kept.
    const std::regex word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    int found = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
        const double x = std::stod((*it)[1]), y0 = std::stod((*it)[2]), y1 = std::stod((*it)[3]);
        // Only words right of the colour bar can be tick numbers; this keeps text over the map and
        // bar out of the count.
        if (x < r.layout.bar.right()) continue;
        // A word ends at a space, so "80 °C" arrives as "80" and the number is compared without
        // its unit.
        for (size_t i = 0; i < r.layout.ticks.values.size(); ++i)
            if ((*it)[4] == qzrad::formatValue(r.layout.ticks.values[i], 0)) {
                EXPECT_NEAR(0.5 * (y0 + y1), r.layout.tickRows[i], 3.0) << (*it)[4];
                ++found;
            }
    }
    // Catches both a missing tick number and one found twice.
    EXPECT_EQ(found, static_cast<int>(r.layout.ticks.values.size())) << html;

    // Rendered at 72 dpi the page has the image's size, and the centre of
    // each map pixel's block has that pixel's palette colour.
    ASSERT_EQ(std::system(("pdftoppm -r 72 -png -singlefile '" + file.string() + "' '" + (dir_ / "page").string() + "'").c_str()), 0);
    const qzrad::PngFile page = qzrad::readPng((dir_ / "page.png").string());
    ASSERT_EQ(page.image.width, r.image.width);
    ASSERT_EQ(page.image.height, r.image.height);
    const qzrad::RenderLayout &L = r.layout;
    int checked = 0;
    for (int y = 2; y < H; y += 9)
        for (int x = 2; x < W; x += 9) {
            // Sampling mid-block keeps clear of the block's edges, where a PDF renderer may blend
            // neighbours.
            const qzrad::Rgb want = r.image.at(L.map.x + x * L.scale + L.scale / 2, L.map.y + y * L.scale + L.scale / 2);
            // The options name no palette, so this relies on "iron" being the default; with
            // another one most samples would be skipped and the final count would fail.
            const qzrad::Rgb pal = qzrad::palette("iron")[qzrad::paletteIndex(map_[y * W + x], L.span)];
            if (!(want == pal)) continue; // under a label or an outline
            const qzrad::Rgb got = page.image.at(L.map.x + x * L.scale + L.scale / 2, L.map.y + y * L.scale + L.scale / 2);
            EXPECT_NEAR(got.r, pal.r, 3) << x << "," << y;
            EXPECT_NEAR(got.g, pal.g, 3) << x << "," << y;
            EXPECT_NEAR(got.b, pal.b, 3) << x << "," << y;
            ++checked;
        }
    // The grid has 11 columns by 8 rows, 88 samples. The minimum keeps the test from passing when
    // nearly all of them were skipped.
    EXPECT_GT(checked, 50);
}

TEST_F(Document, PngDocumentIsTheRenderedImageAndFailuresLeaveNoFile) {
    const std::vector<uint8_t> png = qzrad::drawDocument(DrawingFormat::Png, map_.data(), W, H, o_, prov_);
    const fs::path file = dir_ / "p.png";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // readPng opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
    const qzrad::PngFile f = qzrad::readPng(file.string());
    EXPECT_EQ(f.image.rgb, qzrad::render(map_, W, H, o_).image.rgb);
    ASSERT_EQ(f.text.size(), 2u);
    RenderOptions bad = o_;
    // A box with one corner instead of two, which must be rejected as an argument error in every
    // format.
    bad.overlays.push_back({Overlay::Kind::Box, {{1, 1}}, "door"});
    for (DrawingFormat fmt : {DrawingFormat::Png, DrawingFormat::Svg, DrawingFormat::Pdf}) {
        EXPECT_THROW(qzrad::writeDrawing((dir_ / "bad").string(), fmt, map_.data(), W, H, bad), std::invalid_argument);
        EXPECT_FALSE(fs::exists(dir_ / "bad"));
    }
    // Beyond what Cairo draws: refused before anything is drawn, in every format.
    const std::vector<float> wide(40000, 20.0f);
    for (DrawingFormat fmt : {DrawingFormat::Png, DrawingFormat::Svg, DrawingFormat::Pdf}) {
        try {
            qzrad::writeDrawing((dir_ / "wide").string(), fmt, wide.data(), 40000, 1, RenderOptions{});
            // Reached only if nothing was thrown; ADD_FAILURE records the failure without
            // throwing, so the handler below does not see it.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(dir_ / "wide"));
    }
    // The parent directory does not exist, so valid input fails on the file itself and reports
    // FileError, not invalid_argument.
    EXPECT_THROW(qzrad::writeDrawing((dir_ / "no" / "such.svg").string(), DrawingFormat::Svg, map_.data(), W, H, o_), qzrad::FileError);
}

} // namespace
