// TEMPORARY: a plain writer of report documents so that the calibration lab
// can write its validation PDF before the report writer lands. The lead
// removes this file when the report writer is merged.
#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "qzrad/output_file.hpp"
#include "qzrad/report.hpp"

namespace qzrad {

namespace {

// Writes a report in one pass: Page holds the current height on the page, and the drawing code
// asks need() for room, draws at y and moves y down. Nothing is measured ahead, so pages break as
// the content arrives. reportPdf() checks the blocks first, then draws them in order while cairo
// streams the bytes into a vector through this callback. It defines the same two public functions
// as host/report_pdf.cpp, so a program can link just one of them.
cairo_status_t collect(void *closure, const unsigned char *data, unsigned int length) {
    auto *out = static_cast<std::vector<uint8_t> *>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Borrows the context, which reportPdf() creates and destroys. y is the top of the next free
// space, measured downwards.
struct Page {
    cairo_t *cr;
    double y = 50;
    static constexpr double kW = 595, kH = 842, kMargin = 40;
    void need(double h) {
        // At y 790 a 9 point line needs 13 points; 803 is beyond 802, so it opens a new page.
        // Callers must read y after this call, since it may have changed.
        if (y + h > kH - kMargin) {
            cairo_show_page(cr);
            y = kMargin;
        }
    }
    void line(const std::string &t, double size = 9, bool bold = false) {
        need(size + 4);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, size);
        // cairo_show_text() draws from the baseline, so y is moved down by the font size to make
        // the text hang below it.
        cairo_move_to(cr, kMargin, y + size);
        cairo_show_text(cr, t.c_str());
        y += size + 4;
    }
    void wrapped(const std::string &t, double size = 9) {
        std::string cur;
        size_t i = 0;
        // Reaching t.size() is allowed: after a trailing space or newline the last word is empty,
        // and substr() accepts that position.
        while (i <= t.size()) {
            const size_t sp = t.find_first_of(" \n", i);
            const std::string word = t.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
            // The limit counts bytes without the joining space: 95 plus 5 still fits, 95 plus 6
            // starts a new line. Characters of several bytes therefore wrap earlier.
            if (cur.size() + word.size() > 100) {
                line(cur, size);
                cur.clear();
            }
            cur += (cur.empty() ? "" : " ") + word;
            // A newline ends the line even when it is empty, so "a\n\nb" keeps its blank line.
            if (sp != std::string::npos && t[sp] == '\n') {
                line(cur, size);
                cur.clear();
            }
            if (sp == std::string::npos) break;
            i = sp + 1;
        }
        if (!cur.empty()) line(cur, size);
    }
};

// Runs before the surface exists, so a bad block needs no cleanup. The later code depends on it:
// plot() indexes y by the length of x. The block number in the message counts from 0.
void check(const ReportBlock &b, size_t index) {
    const std::string name = "block " + std::to_string(index) + (b.title.empty() ? "" : " (" + b.title + ")");
    if (b.kind == ReportBlock::Kind::Table)
        for (const auto &row : b.table.rows)
            if (row.size() != b.table.columns.size()) throw std::invalid_argument(name + ": a row with the wrong number of cells");
    if (b.kind == ReportBlock::Kind::Plot)
        for (const auto &s : b.plot.series)
            if (s.x.size() != s.y.size()) throw std::invalid_argument(name + ": series of unequal length");
    if (b.kind == ReportBlock::Kind::Picture &&
        (b.picture.width <= 0 || b.picture.height <= 0 ||
         b.picture.mapC.size() != static_cast<size_t>(b.picture.width) * b.picture.height))
        throw std::invalid_argument(name + ": the picture's map does not match its size");
}

void plot(Page &p, const ReportPlot &pl) {
    const double w = 480, h = 200;
    // 200 points for the frame and 30 for text below it, requested together so that the frame is
    // not cut by a page end.
    p.need(h + 30);
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (const auto &s : pl.series)
        for (size_t i = 0; i < s.x.size(); ++i)
            if (std::isfinite(s.x[i]) && std::isfinite(s.y[i])) {
                x0 = std::min(x0, s.x[i]);
                x1 = std::max(x1, s.x[i]);
                y0 = std::min(y0, s.y[i]);
                y1 = std::max(y1, s.y[i]);
            }
    // Marks widen the y range, so their lines stay inside the frame.
    for (const auto &m : pl.marks) {
        y0 = std::min(y0, m.first);
        y1 = std::max(y1, m.first);
    }
    if (!(x1 > x0)) x1 = x0 + 1;
    // Equal values would divide by zero below; a constant 5 gets the range 5 to 6 and runs along
    // the bottom edge.
    if (!(y1 > y0)) y1 = y0 + 1;
    const double left = Page::kMargin + 40, top = p.y;
    cairo_t *cr = p.cr;
    cairo_set_line_width(cr, 0.5);
    cairo_rectangle(cr, left, top, w, h);
    cairo_stroke(cr);
    auto X = [&](double x) { return left + (x - x0) / (x1 - x0) * w; };
    // Page y grows downwards, so the value is subtracted from the bottom edge: with top 100 and a
    // range of 0 to 10, 2.5 lands at 250.
    auto Y = [&](double y) { return top + h - (y - y0) / (y1 - y0) * h; };
    const double dash[1] = {3.0};
    for (const auto &m : pl.marks) {
        cairo_set_dash(cr, dash, 1, 0);
        cairo_move_to(cr, left, Y(m.first));
        cairo_line_to(cr, left + w, Y(m.first));
        cairo_stroke(cr);
        // Back to solid lines, or the series would be dashed too.
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    const double colours[3][3] = {{0.8, 0.1, 0.1}, {0.1, 0.3, 0.8}, {0.1, 0.6, 0.2}};
    for (size_t k = 0; k < pl.series.size(); ++k) {
        const auto &s = pl.series[k];
        cairo_set_source_rgb(cr, colours[k % 3][0], colours[k % 3][1], colours[k % 3][2]);
        bool pen = false;
        for (size_t i = 0; i < s.x.size(); ++i) {
            // A missing value lifts the pen: 1, 2, NaN, 4, 5 gives two separate lines.
            if (!std::isfinite(s.y[i])) {
                pen = false;
                continue;
            }
            if (pen) cairo_line_to(cr, X(s.x[i]), Y(s.y[i]));
            else cairo_move_to(cr, X(s.x[i]), Y(s.y[i]));
            pen = true;
        }
        cairo_stroke(cr);
    }
    // The text below would otherwise take the colour of the last series.
    cairo_set_source_rgb(cr, 0, 0, 0);
    p.y += h + 4;
    char b[160];
    std::snprintf(b, sizeof b, "x: %s %.4g .. %.4g   y: %s %.4g .. %.4g", pl.xLabel.c_str(), x0, x1, pl.yLabel.c_str(), y0, y1);
    p.line(b, 8);
    for (size_t k = 0; k < pl.series.size(); ++k) p.line("line " + std::to_string(k + 1) + ": " + pl.series[k].name, 8);
}

void picture(Page &p, const ReportPicture &pic) {
    // The map is rendered to pixels first and then embedded as an image.
    const Rendered r = render(pic.mapC, pic.width, pic.height, pic.options);
    cairo_surface_t *img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, r.image.width, r.image.height);
    unsigned char *data = cairo_image_surface_get_data(img);
    // Rows may be padded, so they are addressed by the stride and not by width times 4.
    const int stride = cairo_image_surface_get_stride(img);
    for (int y = 0; y < r.image.height; ++y)
        for (int x = 0; x < r.image.width; ++x) {
            // RGB24 stores a pixel as a 32-bit word with red in bits 16 to 23: 255, 127, 14
            // becomes 0xFF7F0E.
            const Rgb c = r.image.at(x, y);
            uint32_t *px = reinterpret_cast<uint32_t *>(data + y * stride) + x;
            *px = (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
        }
    // The pixels were written behind cairo's back, so it has to be told before the surface is used
    // as a source.
    cairo_surface_mark_dirty(img);
    // Shrinks wide images but does not enlarge small ones: 640 x 512 is scaled by 0.75 to 480 x
    // 384.
    const double scale = std::min(1.0, 480.0 / r.image.width);
    const double h = r.image.height * scale;
    p.need(h + 10);
    cairo_save(p.cr);
    cairo_translate(p.cr, Page::kMargin, p.y);
    cairo_scale(p.cr, scale, scale);
    cairo_set_source_surface(p.cr, img, 0, 0);
    cairo_paint(p.cr);
    cairo_restore(p.cr);
    // Gives up this function's reference; cairo holds its own while the drawing still needs the
    // image.
    cairo_surface_destroy(img);
    p.y += h + 6;
}

} // namespace

std::vector<uint8_t> reportPdf(const ReportDocument &document) {
    for (size_t i = 0; i < document.blocks.size(); ++i) check(document.blocks[i], i);
    // Must outlive the surface, which writes into it up to the moment it is finished.
    std::vector<uint8_t> out;
    cairo_surface_t *s = cairo_pdf_surface_create_for_stream(collect, &out, Page::kW, Page::kH);
    cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_TITLE, document.title.c_str());
    std::string keywords;
    for (const auto &kv : document.metadata) keywords += (keywords.empty() ? "" : "; ") + kv.first + "=" + kv.second;
    cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_KEYWORDS, keywords.c_str());
    cairo_t *cr = cairo_create(s);
    Page p{cr};
    // The cairo handles are plain pointers, so an exception from a block, such as one from
    // render(), has to release them before it goes on.
    try {
        p.line(document.title, 16, true);
        if (!document.subtitle.empty()) p.line(document.subtitle, 10);
        p.y += 6;
        for (const ReportBlock &b : document.blocks) {
            if (b.kind == ReportBlock::Kind::Heading) {
                p.y += 6;
                p.line(b.title, 12, true);
                // Skips the 4 points added after other blocks, so the heading sits close to what
                // follows.
                continue;
            }
            if (!b.title.empty()) p.line(b.title, 9, true);
            switch (b.kind) {
            case ReportBlock::Kind::Paragraph: p.wrapped(b.text); break;
            case ReportBlock::Kind::KeyValues:
                for (const auto &kv : b.keyValues) p.line(kv.first + ": " + kv.second);
                break;
            case ReportBlock::Kind::Table: {
                std::string head;
                // Cells are joined as plain text, "a | b | ", without aligned columns.
                for (const auto &c : b.table.columns) head += c + " | ";
                p.line(head, 7, true);
                for (const auto &row : b.table.rows) {
                    std::string t;
                    for (const auto &c : row) t += c + " | ";
                    p.line(t, 7);
                }
                break;
            }
            case ReportBlock::Kind::Plot: plot(p, b.plot); break;
            case ReportBlock::Kind::Picture: picture(p, b.picture); break;
            default: break;
            }
            p.y += 4;
        }
    } catch (...) {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        throw;
    }
    cairo_destroy(cr);
    // Finishing writes the rest of the file into out, so the status is read after it and before
    // the surface is released.
    cairo_surface_finish(s);
    const cairo_status_t st = cairo_surface_status(s);
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error(std::string("cannot draw the report: ") + cairo_status_to_string(st));
    return out;
}

void writeReportPdf(const std::string &path, const ReportDocument &document) {
    // Rendering comes first, so a failure there happens before the output file object is created.
    const std::vector<uint8_t> pdf = reportPdf(document);
    OutputFile f(path);
    f.write(pdf.data(), pdf.size());
    f.commit();
}

} // namespace qzrad
