// TEMPORARY: a plain PDF writer for report documents (text lines, tables as
// rows of text, plots as lines, pictures as images), until the report
// layout lands. Dropped at merge.
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "qzrad/output_file.hpp"
#include "qzrad/report.hpp"

namespace qzrad {

namespace {

// Page size and margin in points, the unit of a cairo PDF surface; the usable area is 515 wide and
// ends at y = 802.
constexpr double kW = 595, kH = 842, kMargin = 40;

// Cairo calls this with each piece of the PDF as it is produced; closure is the vector passed when
// the surface was created.
cairo_status_t append(void *closure, const unsigned char *data, unsigned int length) {
    auto *out = static_cast<std::vector<uint8_t> *>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// A cursor running down the page. It borrows the cairo context and does not destroy it; y is the
// top of the next free space.
struct Pen {
    cairo_t *cr;
    double y = kMargin;
    // Starts a new page unless h more points fit above the bottom margin. It only makes room: the
    // caller draws and then advances y itself.
    void need(double h) {
        if (y + h > kH - kMargin) {
            cairo_show_page(cr);
            y = kMargin;
        }
    }
    // The limit is counted in bytes, not measured: 100 at size 9, 56 at size 16.
    void line(const std::string &text, double size = 9) {
        // Long lines go on as further lines (at a space where there is one).
        const size_t width = static_cast<size_t>(900 / size);
        if (text.size() > width) {
            // A space in the first half of the limit is ignored, so both pieces make progress and
            // the recursion ends. A cut inside a UTF-8 character moves on past its continuation
            // bytes.
            size_t cut = text.rfind(' ', width);
            if (cut == std::string::npos || cut < width / 2) cut = width;
            while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
            line(text.substr(0, cut), size);
            line(text.substr(cut), size);
            return;
        }
        need(size + 4);
        cairo_set_font_size(cr, size);
        cairo_set_source_rgb(cr, 0, 0, 0);
        // Cairo places text by its baseline, so y + size puts the line below the cursor.
        cairo_move_to(cr, kMargin, y + size);
        cairo_show_text(cr, text.c_str());
        y += size + 4;
    }
};

} // namespace

// Checks every block before creating any cairo object, so a malformed document throws with nothing
// to release. The drawing code below relies on these checks when it indexes.
std::vector<uint8_t> reportPdf(const ReportDocument &doc) {
    for (const ReportBlock &b : doc.blocks) {
        if (b.kind == ReportBlock::Kind::Table)
            for (const auto &row : b.table.rows)
                if (row.size() != b.table.columns.size()) throw std::invalid_argument("table \"" + b.title + "\": a row with the wrong number of cells");
        if (b.kind == ReportBlock::Kind::Plot)
            for (const ReportSeries &s : b.plot.series)
                if (s.x.size() != s.y.size()) throw std::invalid_argument("plot \"" + b.title + "\": series of unequal length");
        if (b.kind == ReportBlock::Kind::Picture &&
            b.picture.mapC.size() != static_cast<size_t>(b.picture.width) * static_cast<size_t>(b.picture.height))
            throw std::invalid_argument("picture \"" + b.title + "\": map does not match its size");
    }
    // Must outlive the surface, which writes into it until it is finished.
    std::vector<uint8_t> out;
    cairo_surface_t *surface = cairo_pdf_surface_create_for_stream(append, &out, kW, kH);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, doc.title.c_str());
    std::string keywords;
    // Entries are joined as "a=1; b=2".
    for (const auto &[k, v] : doc.metadata) keywords += (keywords.empty() ? "" : "; ") + k + "=" + v;
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_KEYWORDS, keywords.c_str());
    cairo_t *cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    Pen pen{cr};
    pen.line(doc.title, 16);
    if (!doc.subtitle.empty()) pen.line(doc.subtitle, 10);
    for (const ReportBlock &b : doc.blocks) {
        // The gap may carry y past the bottom margin; the next need() then breaks the page.
        pen.y += 6;
        switch (b.kind) {
        case ReportBlock::Kind::Heading: pen.line(b.title, 13); break;
        case ReportBlock::Kind::Paragraph:
            if (!b.title.empty()) pen.line(b.title, 10);
            pen.line(b.text);
            break;
        case ReportBlock::Kind::KeyValues:
            if (!b.title.empty()) pen.line(b.title, 10);
            for (const auto &[k, v] : b.keyValues) pen.line(k + ": " + v);
            break;
        case ReportBlock::Kind::Table: {
            if (!b.title.empty()) pen.line(b.title, 10);
            std::string head;
            for (const std::string &c : b.table.columns) head += (head.empty() ? "" : " | ") + c;
            pen.line(head);
            for (const auto &row : b.table.rows) {
                std::string text;
                for (const std::string &c : row) text += (text.empty() ? "" : " | ") + c;
                pen.line(text);
            }
            break;
        }
        case ReportBlock::Kind::Plot: {
            if (!b.title.empty()) pen.line(b.title, 10);
            pen.line(b.plot.yLabel + " against " + b.plot.xLabel);
            const double h = 160, w = kW - 2 * kMargin;
            // Reserves the whole plot height first, so that all curves land on one page.
            pen.need(h);
            // Inverted infinite bounds let the first point with a finite y set all four. With no
            // such point they stay inverted and nothing is drawn.
            double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
            for (const ReportSeries &s : b.plot.series)
                for (size_t i = 0; i < s.x.size(); ++i)
                    if (std::isfinite(s.y[i])) {
                        x0 = std::min(x0, s.x[i]), x1 = std::max(x1, s.x[i]);
                        y0 = std::min(y0, s.y[i]), y1 = std::max(y1, s.y[i]);
                    }
            if (x1 > x0 && y1 >= y0) {
                // A flat curve gets a range of 2 to avoid dividing by zero: a constant 20 is
                // scaled over 19..21 and runs at mid-height.
                if (y1 == y0) y0 -= 1, y1 += 1;
                for (const ReportSeries &s : b.plot.series) {
                    // Drops the current point left by the text, so the first cairo_line_to starts
                    // the curve instead of joining it to the label.
                    cairo_new_path(cr);
                    // Points without a finite y are skipped, and the line runs straight between
                    // their neighbours. Cairo's y grows downwards, hence the subtraction from the
                    // bottom edge.
                    for (size_t i = 0; i < s.x.size(); ++i)
                        if (std::isfinite(s.y[i]))
                            cairo_line_to(cr, kMargin + (s.x[i] - x0) / (x1 - x0) * w, pen.y + h - (s.y[i] - y0) / (y1 - y0) * h);
                    cairo_set_source_rgb(cr, 0.1, 0.2, 0.8);
                    cairo_stroke(cr);
                }
            }
            // The space is used up even when no curve was drawn.
            pen.y += h + 4;
            for (const ReportSeries &s : b.plot.series) pen.line("series " + s.name);
            break;
        }
        case ReportBlock::Kind::Picture: {
            if (!b.title.empty()) pen.line(b.title, 10);
            const Rendered r = render(b.picture.mapC, b.picture.width, b.picture.height, b.picture.options);
            cairo_surface_t *img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, r.image.width, r.image.height);
            // Cairo requires a flush before its pixels are touched directly, and mark_dirty after.
            cairo_surface_flush(img);
            unsigned char *px = cairo_image_surface_get_data(img);
            // Rows are stride bytes apart, which cairo chooses, so the row offset is taken in
            // bytes before the cast to pixels.
            const int stride = cairo_image_surface_get_stride(img);
            for (int y = 0; y < r.image.height; ++y)
                for (int x = 0; x < r.image.width; ++x) {
                    const Rgb c = r.image.at(x, y);
                    auto *p = reinterpret_cast<uint32_t *>(px + y * stride) + x;
                    *p = (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
                }
            cairo_surface_mark_dirty(img);
            // Shrinks to fit, never enlarges; the 40 leaves room for a title. A 1030 x 400 image
            // gets min(515 / 1030, 722 / 400) = 0.5 and is drawn 515 x 200.
            const double scale = std::min(1.0, std::min((kW - 2 * kMargin) / r.image.width, (kH - 2 * kMargin - 40) / r.image.height));
            // Must come before the translation, since a page break changes pen.y.
            pen.need(r.image.height * scale);
            // Keeps the translation and scale from affecting later blocks.
            cairo_save(cr);
            cairo_translate(cr, kMargin, pen.y);
            cairo_scale(cr, scale, scale);
            cairo_set_source_surface(cr, img, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_surface_destroy(img);
            pen.y += r.image.height * scale + 4;
            break;
        }
        }
    }
    cairo_show_page(cr);
    cairo_destroy(cr);
    // Finishing writes out the rest of the PDF through append, so out is complete only after this.
    // The status is read before the surface is destroyed, and the throw waits until after.
    cairo_surface_finish(surface);
    const cairo_status_t st = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error(std::string("report PDF: ") + cairo_status_to_string(st));
    return out;
}

void writeReportPdf(const std::string &path, const ReportDocument &document) {
    // The PDF is built in memory first, so a document that fails to render throws before the
    // output file is opened.
    const std::vector<uint8_t> pdf = reportPdf(document);
    OutputFile out(path);
    out.write(pdf.data(), pdf.size());
    out.commit();
}

} // namespace qzrad
