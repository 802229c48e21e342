// Reports as documents a reader understands without the console: a title,
// headings, paragraphs, key/value lists, tables, plots of series and
// false-colour pictures of maps, laid out on A4 pages and written as PDF
// (text stays text) through OutputFile.
//
// The document says what is on the page; the layout (page breaks, a table
// continued on the next page with its header repeated, plot axes and ticks)
// is the writer's.
#pragma once

#include "qzrad/export.hpp"
#include "qzrad/image.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qzrad {

// A table: column headers and rows of cell texts (each row as many cells as
// columns, at least one column). Numeric columns are right-aligned and kept
// on one line; text cells wrap (at most six lines, then ellipsized). A table
// without rows shows "none" under its header.
struct QZRAD_HOST_API ReportTable {
    std::vector<std::string> columns;
    std::vector<bool> numeric;                   // per column; empty = all text
    std::vector<std::vector<std::string>> rows;
};

// One line of a plot: y against x (same length; NaN values leave gaps).
struct QZRAD_HOST_API ReportSeries {
    std::string name;
    std::vector<double> x, y;
};

// A line plot with axes, ticks, axis labels and a legend (of the named
// series); horizontal marks (alarm thresholds, limits; finite values) drawn
// dashed with their label. At least one series; one without a finite point
// leaves the plot empty ("no data").
struct QZRAD_HOST_API ReportPlot {
    std::string xLabel, yLabel;                  // with units: "time (s)", "temperature (°C)"
    std::vector<ReportSeries> series;
    std::vector<std::pair<double, std::string>> marks;
    bool points = false;                         // markers at the data points as well as lines
};

// A false-colour picture of a map, drawn as render() draws it, scaled to the
// page's width (the sensor pixels stay blocks). With the automatic scale a
// map narrower than 512 pixels is first drawn about 512 pixels wide, so its
// text is not scaled up with it.
struct QZRAD_HOST_API ReportPicture {
    std::vector<float> mapC;                     // width * height, degC
    int width = 0, height = 0;
    RenderOptions options;
};

struct QZRAD_HOST_API ReportBlock {
    enum class Kind { Heading, Paragraph, KeyValues, Table, Plot, Picture };
    Kind kind = Kind::Paragraph;
    std::string title;                           // heading text (required), or a caption above the block
    std::string text;                            // paragraph text ('\n' breaks lines, long lines wrap)
    std::vector<std::pair<std::string, std::string>> keyValues;
    ReportTable table;
    ReportPlot plot;
    ReportPicture picture;
};

// A4 portrait: the title and subtitle at the top of the first page, both in
// a running header on the others, "page N of M" at the foot of each; the
// headings are also the PDF's outline.
struct QZRAD_HOST_API ReportDocument {
    std::string title, subtitle;
    std::vector<ReportBlock> blocks;
    // The PDF's own metadata: its title (the subtitle as its subject), and
    // these fields as keywords ("key=value; key=value").
    std::vector<std::pair<std::string, std::string>> metadata;
};

// The PDF's bytes; throws std::invalid_argument for a malformed block (a row
// with the wrong number of cells, series of unequal length, a picture whose
// map does not match its size), naming the block.
QZRAD_HOST_API std::vector<uint8_t> reportPdf(const ReportDocument &document);
// Written through OutputFile (nothing half-written; FileError on failure).
QZRAD_HOST_API void writeReportPdf(const std::string &path, const ReportDocument &document);

} // namespace qzrad
