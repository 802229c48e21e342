// Report documents as PDF, read back by poppler's tools (pdftotext, pdfinfo,
// pdftoppm): every text is found as text on the page it belongs to, a long
// table continues under its header repeated, a picture's pixels have the
// palette's colours, a plot's series are drawn in their colours with gaps
// where values are missing, and malformed blocks are refused by name.
#include "support/command_output.h"
#include "qzrad/error.hpp"
#include "qzrad/image.hpp"
#include "qzrad/report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qzrad::ReportBlock;
using qzrad::ReportDocument;
using Kind = qzrad::ReportBlock::Kind;

// Runs of white space as one space: a wrapped paragraph reads back with
// line breaks where the page has them.
std::string squeezed(const std::string &s) {
    std::string out;
    for (char c : s) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f';
        // Leading white space is dropped and a later run adds one space, so " a \n b" becomes "a
        // b". One trailing space can remain, which does no harm since the results are searched and
        // not compared whole.
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}

size_t occurrences(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    // The search resumes behind each match, so matches do not overlap. The needle must not be
    // empty: p would then never advance and the loop would not end.
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

// A word of pdftotext -bbox: its box in points and its text.
struct Word {
    // y grows down the page, so y0 is the top of the word and a lower row has the larger y0. x1 is
    // the right end, which the alignment checks compare.
    double x0, y0, x1, y1;
    std::string text;
};

// Gives each test a directory of its own: write() puts the PDF there, and the other helpers run a
// poppler tool on that file and hand back text, word boxes, a page count or pixels. TearDown
// removes the directory with all that was left in it.
class ReportPdf : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/qz-report-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A test that writes a second document passes another name, so that the first file stays
    // beside it.
    fs::path write(const ReportDocument &d, const std::string &name = "r.pdf") {
        const fs::path f = dir_ / name;
        qzrad::writeReportPdf(f.string(), d);
        return f;
    }
    // stderr is merged into the result, so a tool's complaints show in the failure message. A
    // failing tool does not stop the test here: a function that returns a value can use EXPECT but
    // not ASSERT, and the caller goes on with whatever was printed.
    std::string run(const std::string &cmd) {
        int st = -1;
        const std::string out = qztest::commandOutput(cmd + " 2>&1", &st);
        EXPECT_EQ(st, 0) << cmd << "\n" << out;
        return out;
    }
    std::string pageText(const fs::path &f, int page) {
        // The same number as first and last page limits the output to that page. -layout keeps
        // what stands side by side on one line, which lets a pattern match a key with its value or
        // a whole table row.
        return run("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + f.string() + "' -");
    }
    std::vector<Word> words(const fs::path &f, int page) {
        const std::string html = run("pdftotext -bbox -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + f.string() + "' -");
        // The text is taken as it stands in the markup, with entities such as &amp; left
        // undecoded, so look for words without such characters.
        const std::regex re("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
        std::vector<Word> out;
        for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
            out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
        return out;
    }
    int pages(const fs::path &f) {
        std::smatch m;
        const std::string info = run("pdfinfo '" + f.string() + "'");
        // Without a page count in the output the result is -1, which fails the caller's comparison
        // instead of throwing from stoi.
        return std::regex_search(info, m, std::regex("Pages:\\s+([0-9]+)")) ? std::stoi(m[1]) : -1;
    }
    qzrad::RgbImage raster(const fs::path &f, int page, int dpi) {
        const std::string base = (dir_ / ("page" + std::to_string(page))).string();
        // -singlefile makes pdftoppm write exactly base.png, without a page number appended, so
        // the name read back below is known. The base name depends on the page alone: a second
        // raster of the same page number replaces the first picture.
        run("pdftoppm -r " + std::to_string(dpi) + " -png -singlefile -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" +
            f.string() + "' '" + base + "'");
        return qzrad::readPng(base + ".png").image;
    }
    fs::path dir_;
};

ReportBlock heading(const std::string &t) {
    ReportBlock b;
    b.kind = Kind::Heading;
    b.title = t;
    return b;
}

ReportBlock tableBlock(const std::string &title, qzrad::ReportTable t) {
    ReportBlock b;
    b.kind = Kind::Table;
    b.title = title;
    b.table = std::move(t);
    return b;
}

bool near(qzrad::Rgb a, qzrad::Rgb b, int tol) {
    // The channels are compared one by one, so a colour may be off by tol in all three and still
    // match. The tests allow 3 for filled map pixels and 8 for thin plot lines.
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// A document with every kind of block: an inspection's findings over
// several pages.
ReportDocument inspection() {
    // The tests address these blocks by position: 0 heading, 1 paragraph, 2 key values, 3 picture,
    // 4 plot, 5 heading, 6 table. Inserting or moving a block means changing those indices and the
    // block numbers in the expected messages, which count from 1.
    ReportDocument d;
    d.title = "Inspection of substation 7";
    d.subtitle = "recording site7.nc, 100 frames";
    d.metadata = {{"calibration_sha256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}, {"model", "QZ640"}};
    d.blocks.push_back(heading("Summary"));
    ReportBlock para;
    para.kind = Kind::Paragraph;
    para.text = "The transformer bushing on phase B ran hotter than its neighbours over the whole sequence. "
                "The difference exceeded the alarm threshold in 37 frames; the events are listed below, "
                "with the uncertainty of every region and its leading contribution.\nA second line of its own.";
    d.blocks.push_back(para);
    ReportBlock kv;
    kv.kind = Kind::KeyValues;
    kv.title = "Provenance";
    kv.keyValues = {{"library version", "136720014"},
                    {"calibration SHA-256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
                    {"emissivity", "0.95"}};
    d.blocks.push_back(kv);

    ReportBlock pic;
    pic.kind = Kind::Picture;
    pic.title = "Frame 42";
    pic.picture.width = 64, pic.picture.height = 48;
    // Each row runs from 20.0 in column 0 to 51.5 in column 63, inside the span of 20 to 52 set
    // below.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) pic.picture.mapC.push_back(20.0f + 0.5f * x);
    pic.picture.options.span = qzrad::Span{20, 52};
    // The marker's value agrees with the map at column 10: 20 + 0.5 * 10 = 25.0. The text test
    // expects it as "SP1 25.0" with the unit.
    pic.picture.options.markers = {{qzrad::Marker::Kind::Spot, 10, 10, 25.0, "SP1"}};
    d.blocks.push_back(pic);

    ReportBlock plot;
    plot.kind = Kind::Plot;
    plot.title = "Maximum over the sequence";
    plot.plot.xLabel = "time (s)";
    // The literal is split before the C because a hex escape takes every hex digit that follows:
    // "\xB0C" would be read as one escape, not as the degree sign's last byte and a letter.
    plot.plot.yLabel = "temperature (\xC2\xB0" "C)";
    for (const char *name : {"bushing A", "bushing B"}) {
        qzrad::ReportSeries s;
        s.name = name;
        // Character 8 of the name is its letter, so A swings by 1 about 30 and B by 1 about 40.
        // Both stay below the mark at 45.
        for (int i = 0; i < 100; ++i) s.x.push_back(i * 0.1), s.y.push_back(30 + (name[8] - 'A') * 10 + std::sin(i * 0.2));
        plot.plot.series.push_back(s);
    }
    plot.plot.marks = {{45.0, "alarm 45 \xC2\xB0" "C"}};
    d.blocks.push_back(plot);

    qzrad::ReportTable events;
    events.columns = {"frame", "region", "event", "value (\xC2\xB0" "C)"};
    events.numeric = {true, false, false, true};
    // The value follows from the row number, so a test can work out the row it expects: row 7
    // reads 41.75 and row 150 reads 77.50.
    for (int i = 1; i <= 150; ++i)
        events.rows.push_back({std::to_string(i), "bushing B", "row " + std::to_string(i) + " raised", qzrad::formatValue(40 + i * 0.25, 2)});
    d.blocks.push_back(heading("Alarm events"));
    d.blocks.push_back(tableBlock("Events", events));
    return d;
}

TEST_F(ReportPdf, EveryTextReadsBackOnItsPageAndLongTablesRepeatTheirHeader) {
    const ReportDocument d = inspection();
    const fs::path f = write(d);
    const int n = pages(f);
    ASSERT_GE(n, 4); // 150 rows do not fit on two pages
    const std::string info = run("pdfinfo '" + f.string() + "'");
    EXPECT_TRUE(std::regex_search(info, std::regex("Title:\\s+Inspection of substation 7\n"))) << info;
    // The metadata pairs are expected joined as key=value with "; " between them, in the order the
    // document gives them.
    EXPECT_NE(info.find("calibration_sha256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08; model=QZ640"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;
    // The headings are the document's outline.
    std::ifstream in(f, std::ios::binary);
    // The extra parentheses around the first iterator keep this a variable; without them it would
    // declare a function.
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This searches the file's raw bytes, so it depends on outline entries being stored
    // uncompressed, with plain ASCII titles as literal strings in parentheses.
    EXPECT_NE(raw.find("/Title (Summary)"), std::string::npos);
    EXPECT_NE(raw.find("/Title (Alarm events)"), std::string::npos);

    // Both the page text and the wanted paragraph are squeezed, so neither the page's line breaks
    // nor the newline inside the paragraph matters to the search.
    const std::string all = squeezed(run("pdftotext '" + f.string() + "' -"));
    for (const std::string &want :
         {d.title, d.subtitle, std::string("Summary"), squeezed(d.blocks[1].text), std::string("Provenance"), std::string("calibration SHA-256"),
          std::string("emissivity"), std::string("Frame 42"), std::string("SP1 25.0 \xC2\xB0" "C"), std::string("50 \xC2\xB0" "C"),
          std::string("Maximum over the sequence"), std::string("time (s)"), std::string("temperature (\xC2\xB0" "C)"),
          std::string("bushing A"), std::string("alarm 45 \xC2\xB0" "C"), std::string("Alarm events")})
        EXPECT_NE(all.find(want), std::string::npos) << want;
    // Keys beside their values.
    const std::string first = pageText(f, 1);
    EXPECT_TRUE(std::regex_search(first, std::regex("library version\\s+136720014\n"))) << first;
    EXPECT_TRUE(std::regex_search(first, std::regex("emissivity\\s+0.95\n"))) << first;
    // The SHA-256 wraps at any character when it has to: all its characters
    // are there in order.
    std::string letters;
    // Squeezing has already turned line breaks into spaces, so dropping the spaces joins a hash
    // that was cut by a wrap.
    for (char c : all)
        if (c != ' ') letters += c;
    EXPECT_NE(letters.find("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"), std::string::npos);

    // Every page numbered; the table's pages each under the header; each
    // row whole on one page and in order.
    int nextRow = 1, tablePages = 0;
    for (int p = 1; p <= n; ++p) {
        const std::string text = pageText(f, p);
        EXPECT_EQ(occurrences(text, "page " + std::to_string(p) + " of " + std::to_string(n)), 1u) << "page " << p;
        if (p > 1) {
            EXPECT_NE(text.find("Inspection of substation 7"), std::string::npos) << "running header, page " << p;
        }
        // The word after the number keeps row 1 from being found in "row 10 raised". A page
        // without the next expected row is not counted as a table page, as with those before the
        // table begins.
        const size_t firstRow = text.find("row " + std::to_string(nextRow) + " raised");
        if (firstRow == std::string::npos) continue;
        ++tablePages;
        const size_t header = text.find("frame");
        ASSERT_NE(header, std::string::npos) << "page " << p;
        EXPECT_LT(header, firstRow) << "page " << p;
        EXPECT_NE(text.find("value (\xC2\xB0" "C)"), std::string::npos) << "page " << p;
        // The first page of the table bears the plain title; only the pages after it must say that
        // the table continues.
        if (tablePages > 1) {
            EXPECT_NE(text.find("Events (continued)"), std::string::npos) << "page " << p;
        }
        std::smatch m;
        while (nextRow <= 150) {
            // All four cells must follow one another with nothing but white space between them, so
            // a row split over two pages matches on neither. The word boundary keeps row 5 from
            // matching at the end of 15.
            const std::regex row("\\b" + std::to_string(nextRow) + "\\s+bushing B\\s+row " + std::to_string(nextRow) + " raised\\s+" +
                                 qzrad::formatValue(40 + nextRow * 0.25, 2));
            // The first row that is not on this page ends the loop with nextRow unchanged, and the
            // next page takes up the search there.
            if (!std::regex_search(text, m, row)) break;
            ++nextRow;
        }
    }
    EXPECT_EQ(nextRow, 151);
    EXPECT_GE(tablePages, 3);
}

TEST_F(ReportPdf, TableColumnsFitThePageNumbersAlignRightLongCellsWrap) {
    qzrad::ReportTable t;
    t.columns = {"region", "note", "mean (\xC2\xB0" "C)"};
    t.numeric = {false, false, true};
    std::string longNote;
    for (int i = 0; i < 120; ++i) longNote += "word" + std::to_string(i) + " ";
    t.rows = {{"R1", "short\nsecond line", "1.5"}, {"R2", longNote, "123.25"}, {"R3", "also short", "-7.00"}};
    ReportDocument d;
    d.blocks.push_back(tableBlock("Regions", t));
    const fs::path f = write(d);
    ASSERT_EQ(pages(f), 1);
    const std::vector<Word> ws = words(f, 1);
    double right = 0;
    std::vector<double> numberEnds;
    double r1 = 0, r2 = 0, r3 = 0, noteRight = 0;
    for (const Word &w : ws) {
        // This takes in all words of the page, not only the table's, so the margin check below
        // covers any other text as well.
        right = std::max(right, w.x1);
        // The three numbers differ in width, so their right ends can agree only if the column is
        // aligned to the right.
        if (w.text == "1.5" || w.text == "123.25" || w.text == "-7.00") numberEnds.push_back(w.x1);
        // rfind with position 0 tests for a prefix: it looks at the start of the word only.
        if (w.text.rfind("word", 0) == 0) noteRight = std::max(noteRight, w.x1);
        if (w.text == "R1") r1 = w.y0;
        if (w.text == "R2") r2 = w.y0;
        if (w.text == "R3") r3 = w.y0;
    }
    EXPECT_LE(right, 595.276 - 40); // inside the right margin
    // Exactly three ends also means that no number was broken into parts or printed twice; the
    // comparisons below index all three.
    ASSERT_EQ(numberEnds.size(), 3u);
    EXPECT_NEAR(numberEnds[0], numberEnds[1], 0.6);
    EXPECT_NEAR(numberEnds[0], numberEnds[2], 0.6);
    // The long note wraps within its column, at most six lines (about ten
    // in full), the last one ellipsized (the elided words stay in the
    // page's text); the rows below it are still there.
    EXPECT_LT(noteRight, *std::min_element(numberEnds.begin(), numberEnds.end()) - 30);
    EXPECT_GT(r2 - r1, 2 * 9.0); // a line break in a cell makes its row taller
    // The lower bound of 36 points shows that the note takes several lines. The upper bound of 77
    // leaves room for six but not for the full note.
    EXPECT_GT(r3 - r2, 4 * 9.0);
    EXPECT_LT(r3 - r2, 7 * 11.0);
    const std::string text = run("pdftotext '" + f.string() + "' -");
    EXPECT_NE(text.find("word119"), std::string::npos);
    EXPECT_NE(text.find("also short"), std::string::npos);

    // An empty table says so under its header.
    t.rows.clear();
    ReportDocument e;
    e.blocks.push_back(tableBlock("Alarm events", t));
    const std::string none = squeezed(run("pdftotext '" + write(e, "e.pdf").string() + "' -"));
    // Squeezing puts the header cells and the line under them in one string, so this checks the
    // order too: "none" comes right after the last column name.
    EXPECT_NE(none.find("region note mean (\xC2\xB0" "C) none"), std::string::npos) << none;
}

TEST_F(ReportPdf, PictureIsScaledToThePageWidthInThePalettesColoursWithoutSmoothing) {
    // Blocks of 4 x 4 pixels at two temperatures, a checkerboard.
    constexpr int W = 32, H = 24;
    ReportBlock pic;
    pic.kind = Kind::Picture;
    pic.picture.width = W, pic.picture.height = H;
    // Integer division numbers the blocks: (0,0) lies in blocks 0 + 0, even and so 10 degrees,
    // (4,0) in 1 + 0, odd and so 70, and (4,4) is 10 again.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) pic.picture.mapC.push_back(((x / 4 + y / 4) % 2) ? 70.0f : 10.0f);
    // With a fixed span the test can work out the two expected colours itself through
    // paletteIndex.
    pic.picture.options.span = qzrad::Span{0, 80};
    // A colour bar would show the same two colours beside the map and widen the box that is
    // measured below.
    pic.picture.options.colourBar = false;
    ReportDocument d;
    d.title = "Picture";
    d.blocks.push_back(pic);
    const fs::path f = write(d);
    // At 72 dpi a pixel is one point, so an A4 page is about 595 pixels wide.
    constexpr int dpi = 72;
    const qzrad::RgbImage page = raster(f, 1, dpi);
    ASSERT_NEAR(page.width, 595, 1);
    const qzrad::Span span{0, 80};
    const qzrad::Rgb cold = qzrad::palette("iron")[qzrad::paletteIndex(10, span)], hot = qzrad::palette("iron")[qzrad::paletteIndex(70, span)];
    // The box starts inside out. If no pixel matches, x1 stays at -1 and the assertion stops the
    // test before anything is computed from the box.
    int x0 = page.width, y0 = page.height, x1 = -1, y1 = -1;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (near(page.at(x, y), cold, 3) || near(page.at(x, y), hot, 3)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    ASSERT_GE(x1, 0) << "no pixel of the map's colours";
    const double bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    EXPECT_GT(bw, 0.75 * page.width); // scaled to the page's width
    EXPECT_NEAR(bw / bh, double(W) / H, 0.03);
    // Each map pixel's centre in its colour, and within the map hardly a
    // device pixel of a blend: the thermal pixels are not smoothed.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Half a map pixel is added to hit the middle of its area: in a map drawn 512 wide,
            // column 0 is sampled 8 device pixels from the left edge, away from blended borders.
            const int px = x0 + static_cast<int>((x + 0.5) * bw / W), py = y0 + static_cast<int>((y + 0.5) * bh / H);
            EXPECT_TRUE(near(page.at(px, py), ((x / 4 + y / 4) % 2) ? hot : cold, 3)) << x << "," << y;
        }
    long blends = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (!near(page.at(x, y), cold, 3) && !near(page.at(x, y), hot, 3)) ++blends;
    EXPECT_LT(blends, 0.03 * bw * bh) << blends << " blended pixels";

    // A tall, narrow map (a line scan) fits a page too.
    ReportBlock tall = pic;
    // At the page's full width this map would be 750 times as high as wide, so here the height has
    // to limit the scale.
    tall.picture.width = 4, tall.picture.height = 3000;
    tall.picture.mapC.assign(4 * 3000, 20.0f);
    d.title.clear();
    d.blocks = {tall};
    EXPECT_EQ(pages(write(d, "tall.pdf")), 1);
}

TEST_F(ReportPdf, PlotDrawsEachSeriesInItsColourWithGapsWhereValuesAreMissing) {
    ReportBlock plot;
    plot.kind = Kind::Plot;
    plot.plot.xLabel = "frame";
    plot.plot.yLabel = "temperature (\xC2\xB0" "C)";
    qzrad::ReportSeries a{"gappy", {}, {}}, b{"steady", {}, {}};
    for (int i = 0; i < 30; ++i) {
        // A missing value still gets its x and a NaN as y, since a series whose x and y differ in
        // length is refused.
        a.x.push_back(i), a.y.push_back(i >= 10 && i < 20 ? NAN : 10.0);
        b.x.push_back(i), b.y.push_back(20.0);
    }
    plot.plot.series = {a, b};
    plot.plot.marks = {{15.0, "limit"}};
    ReportDocument d;
    d.blocks.push_back(plot);
    const fs::path f = write(d);
    const std::string text = squeezed(run("pdftotext '" + f.string() + "' -"));
    for (const char *want : {"gappy", "steady", "limit", "frame", "temperature (\xC2\xB0" "C)", "10", "20"})
        EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;

    const qzrad::RgbImage page = raster(f, 1, 150);
    // The row where a colour is most often, and that row's runs of it.
    struct Line {
        // A row of -1 means that the colour was not found. A run holds its first and last column,
        // both included.
        int row = -1, count = 0;
        std::vector<std::pair<int, int>> runs;
    };
    // This works because the series are constant and so lie along pixel rows. The row with the
    // most matching pixels is the line itself, not the short sample of the same colour in the
    // legend. On a tie the upper row stays.
    auto lineOf = [&](qzrad::Rgb c) {
        Line best;
        for (int y = 0; y < page.height; ++y) {
            int count = 0;
            for (int x = 0; x < page.width; ++x) count += near(page.at(x, y), c, 8);
            if (count > best.count) best.count = count, best.row = y;
        }
        for (int x = 0; x < page.width; ++x)
            if (best.row >= 0 && near(page.at(x, best.row), c, 8)) {
                // A pixel extends the last run if it is its direct neighbour and otherwise opens a
                // new one: columns 3, 4, 5 and 9 give the runs 3..5 and 9..9.
                if (best.runs.empty() || best.runs.back().second != x - 1) best.runs.push_back({x, x});
                else best.runs.back().second = x;
            }
        return best;
    };
    const Line ga = lineOf({31, 119, 180}), st = lineOf({255, 127, 14}), mark = lineOf({120, 30, 30});
    ASSERT_EQ(ga.runs.size(), 2u) << "the NaN values leave one gap";
    ASSERT_EQ(st.runs.size(), 1u);
    // The stretches are compared as ratios, so the check does not depend on the plot's margins or
    // its exact width.
    const int left = ga.runs[0].second - ga.runs[0].first, gap = ga.runs[1].first - ga.runs[0].second,
              right = ga.runs[1].second - ga.runs[1].first;
    // x 0..9, gap 9..20, 20..29 of a line over 0..29.
    EXPECT_NEAR(double(gap) / left, 11.0 / 9.0, 0.15);
    EXPECT_NEAR(double(right) / left, 1.0, 0.1);
    EXPECT_NEAR(st.runs[0].first, ga.runs[0].first, 2);
    EXPECT_NEAR(st.runs[0].second, ga.runs[1].second, 2);
    EXPECT_GT(st.runs[0].second - st.runs[0].first, 500); // most of the page's width at 150 dpi
    EXPECT_LT(st.row, ga.row); // 20 above 10
    // The mark at 15, dashed, halfway between.
    EXPECT_GT(mark.runs.size(), 30u);
    EXPECT_NEAR(mark.row, 0.5 * (st.row + ga.row), 2);
    EXPECT_NEAR(mark.runs.front().first, st.runs[0].first, 2);

    // Three hundred named series: the legend stays a few lines, counting
    // the ones it has no room for, and the plot one page.
    plot.plot.series.clear();
    for (int i = 0; i < 300; ++i) plot.plot.series.push_back({"s" + std::to_string(i), {0, 1}, {double(i), double(i)}});
    d.blocks = {plot};
    const fs::path many = write(d, "many.pdf");
    ASSERT_EQ(pages(many), 1);
    int named = 0;
    // regex_match has to cover the whole word, so "series" in the closing note is not counted as a
    // name.
    for (const Word &w : words(many, 1)) named += std::regex_match(w.text, std::regex("s[0-9]+"));
    std::smatch m;
    // The text is kept in a variable because the match results point into it.
    const std::string manyText = run("pdftotext '" + many.string() + "' -");
    ASSERT_TRUE(std::regex_search(manyText, m, std::regex("and ([0-9]+) more series"))) << manyText;
    EXPECT_GT(named, 20);
    // Names shown and names counted as left out must add up to all the series, so none is dropped
    // silently or counted twice.
    EXPECT_EQ(named + std::stoi(m[1]), 300);
}

TEST_F(ReportPdf, DenseSeriesKeepTheirExtremes) {
    // 100 000 points about 5 degC with one spike to 50 and one dip to -40:
    // far more points than the page's width shows. They are drawn as the
    // page shows them (a small file), neither extreme lost on the way.
    ReportBlock plot;
    plot.kind = Kind::Plot;
    qzrad::ReportSeries s{"", {}, {}}; // no legend: its sample would share the colour
    // The spike and the dip both lie 45 from the level of 5, so on a linear axis they must be
    // drawn equally far above and below it.
    for (int i = 0; i < 100000; ++i) s.x.push_back(i), s.y.push_back(i == 54321 ? 50.0 : i == 77777 ? -40.0 : 5.0 + 0.5 * std::sin(i * 1.7));
    plot.plot.series = {s};
    ReportDocument d;
    d.blocks.push_back(plot);
    const fs::path f = write(d);
    // That is 1.5 bytes for each point given.
    EXPECT_LT(fs::file_size(f), 150000u);
    const qzrad::RgbImage page = raster(f, 1, 150);
    const qzrad::Rgb c{31, 119, 180};
    // top and bottom enclose all pixels of the series' colour. flat is the row with the most of
    // them, which stands for the level about 5, since the two spikes add only a few pixels to a
    // row.
    int top = page.height, bottom = -1, flat = -1, flatCount = 0;
    for (int y = 0; y < page.height; ++y) {
        int count = 0;
        for (int x = 0; x < page.width; ++x)
            if (near(page.at(x, y), c, 8)) ++count, top = std::min(top, y), bottom = std::max(bottom, y);
        if (count > flatCount) flatCount = count, flat = y;
    }
    ASSERT_GT(flatCount, 500);
    EXPECT_GT(flat - top, 100);
    EXPECT_NEAR(double(flat - top) / (bottom - flat), 1.0, 0.05);
}

TEST_F(ReportPdf, NamesOfAnyBytesAreWrittenWithReplacementCharacters) {
    // Region names and metadata come from users and files: bytes that are
    // not UTF-8 show as U+FFFD in the text, the outline and the metadata.
    ReportDocument d;
    d.title = "Site \xff\xfe north";
    // The first string ends after a lead byte that lacks its continuation; the second has a
    // continuation byte with no lead.
    d.metadata = {{"site\xc3", "v\x80"}};
    // Two bytes of a three-byte sequence are cut off by a space. The check below asks for a
    // replacement character right after "Head " and leaves open how many there are.
    d.blocks.push_back(heading("Head \xe2\x82 ing"));
    // The empty second member gives no numeric flags at all, which is accepted, unlike a list
    // longer than the columns.
    d.blocks.push_back(tableBlock("", {{"region"}, {}, {{"door \xc0"}}}));
    const fs::path f = write(d);
    const std::string rep = "\xEF\xBF\xBD";
    const std::string info = run("pdfinfo '" + f.string() + "'");
    EXPECT_NE(info.find("Site " + rep + rep + " north"), std::string::npos) << info;
    EXPECT_NE(info.find("site" + rep + "=v" + rep), std::string::npos) << info;
    const std::string text = run("pdftotext '" + f.string() + "' -");
    for (const std::string &want : {"Head " + rep, "door " + rep}) EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;
}

TEST_F(ReportPdf, MalformedBlocksAreRefusedByNameAndNothingIsWritten) {
    // spoil breaks one thing in an otherwise valid document, and message is a part that the
    // exception's text must contain.
    struct Case {
        const char *what;
        std::function<void(ReportDocument &)> spoil;
        const char *message;
    };
    // The messages count blocks and rows from 1, the code from 0: blocks[6] is block 7 and rows[3]
    // is row 4. Likewise 64 * 48 = 3072 map values less one give the 3071 in the text.
    const std::vector<Case> cases = {
        {"row short of a cell", [](ReportDocument &d) { d.blocks[6].table.rows[3].pop_back(); },
         "report block 7 (table 'Events'): row 4 has 3 cells for 4 columns"},
        {"numeric flags", [](ReportDocument &d) { d.blocks[6].table.numeric.push_back(true); }, "report block 7 (table 'Events'): 5 numeric flags"},
        {"no columns", [](ReportDocument &d) { d.blocks[6].table = {}; }, "report block 7 (table 'Events'): a table needs"},
        {"series of unequal length", [](ReportDocument &d) { d.blocks[4].plot.series[1].y.pop_back(); },
         "report block 5 (plot 'Maximum over the sequence'): series 'bushing B' has 100 x values and 99 y values"},
        {"plot without series", [](ReportDocument &d) { d.blocks[4].plot.series.clear(); }, "report block 5 (plot"},
        {"values no axis can span",
         [](ReportDocument &d) {
             // Both values are finite, but their distance of 2e308 is beyond the largest double,
             // so the range of the axis would overflow to infinity.
             d.blocks[4].plot.series[0].y[0] = 1e308;
             d.blocks[4].plot.series[0].y[1] = -1e308;
         },
         "report block 5 (plot 'Maximum over the sequence'): "},
        {"mark without value", [](ReportDocument &d) { d.blocks[4].plot.marks[0].first = NAN; }, "mark 'alarm 45"},
        {"map not matching its size", [](ReportDocument &d) { d.blocks[3].picture.mapC.pop_back(); },
         "report block 4 (picture 'Frame 42'): map of 3071 values for 64 x 48 pixels"},
        {"picture of no size", [](ReportDocument &d) { d.blocks[3].picture.width = 0; }, "report block 4 (picture 'Frame 42'): picture size 0 x 48"},
        {"unknown palette", [](ReportDocument &d) { d.blocks[3].picture.options.palette = "sepia"; }, "report block 4 (picture 'Frame 42'): "},
        {"heading without text", [](ReportDocument &d) { d.blocks[0].title.clear(); }, "report block 1 (heading): a heading needs"},
    };
    const fs::path f = dir_ / "kept.pdf";
    // The temporary stream is closed at the end of this statement, so the old content is on disk
    // before the first attempt to write.
    std::ofstream(f) << "old";
    for (const Case &c : cases) {
        // A new document for each case keeps one defect from hiding the next.
        ReportDocument d = inspection();
        c.spoil(d);
        try {
            qzrad::writeReportPdf(f.string(), d);
            // This records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
        std::ifstream in(f);
        std::string kept;
        std::getline(in, kept);
        EXPECT_EQ(kept, "old") << c.what;
    }
    // The one entry is kept.pdf itself, so this count holds only while nothing else has been
    // written to the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1); // no temporary file left
    // The document is valid here and only the directory is missing, so the error has to be the one
    // for files.
    EXPECT_THROW(qzrad::writeReportPdf((dir_ / "no" / "such.pdf").string(), inspection()), qzrad::FileError);
    // Without a file: the document's bytes.
    const std::vector<uint8_t> bytes = qzrad::reportPdf(inspection());
    // The size is asserted first so that the five bytes read next exist.
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "%PDF-");
}

} // namespace
