// Report documents as PDF: A4 pages with the title on the first page, a
// running header on the others and "page N of M" at the foot of each;
// headings (also the PDF's outline), wrapped paragraphs and key/value lists
// that continue on the next page line by line, tables, plots and pictures.
#include "qzrad/report.hpp"

#include "drawing.hpp"
#include "report_layout.hpp"

#include "qzrad/output_file.hpp"
#include "qzrad/version.hpp"

#include <cairo-pdf.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace qzrad {

namespace {

using namespace report;

// Builds the PDF in two steps: reportPdf checks the blocks, then the place functions measure each
// one and hand Flow closures that draw it later. When the last block is placed the page count is
// fixed, and the closures run page by page between header and footer. They run long after the
// place functions have returned, so they hold their texts by value, while the document and the
// page counter they refer to must live until drawing ends. Cairo streams its output into
// PdfSurface::bytes, which is complete once the surface is finished.
const char *kindName(ReportBlock::Kind k) {
    switch (k) {
    case ReportBlock::Kind::Heading: return "heading";
    case ReportBlock::Kind::Paragraph: return "paragraph";
    case ReportBlock::Kind::KeyValues: return "key/value list";
    case ReportBlock::Kind::Table: return "table";
    case ReportBlock::Kind::Plot: return "plot";
    case ReportBlock::Kind::Picture: return "picture";
    }
    // Reached for a value outside the enum: nameOf() runs before check() rejects such a block, so
    // it still needs a word here.
    return "block";
}

// "report block 3 (table 'Regions')", for messages about a block.
std::string nameOf(const ReportBlock &b, size_t index) {
    std::string s = "report block " + std::to_string(index + 1) + " (" + kindName(b.kind);
    if (!b.title.empty()) s += " '" + b.title + "'";
    return s + ")";
}

// Runs on the whole document before anything is laid out, so the layout code can rely on matching
// sizes and positive picture dimensions.
void check(const ReportBlock &b, const std::string &what) {
    switch (b.kind) {
    case ReportBlock::Kind::Heading:
        if (b.title.empty()) throw std::invalid_argument(what + ": a heading needs a title");
        break;
    case ReportBlock::Kind::Paragraph:
    case ReportBlock::Kind::KeyValues: break;
    case ReportBlock::Kind::Table: checkTable(b.table, what); break;
    case ReportBlock::Kind::Plot: checkPlot(b.plot, what); break;
    case ReportBlock::Kind::Picture: {
        const ReportPicture &p = b.picture;
        if (p.width <= 0 || p.height <= 0)
            throw std::invalid_argument(what + ": picture size " + std::to_string(p.width) + " x " + std::to_string(p.height) + " is not positive");
        // The sizes are known to be positive here, so the casts cannot wrap, and multiplying as
        // size_t avoids int overflow for large maps.
        if (p.mapC.size() != static_cast<size_t>(p.width) * static_cast<size_t>(p.height))
            throw std::invalid_argument(what + ": map of " + std::to_string(p.mapC.size()) + " values for " + std::to_string(p.width) + " x " +
                                        std::to_string(p.height) + " pixels");
        break;
    }
    default: throw std::invalid_argument(what + ": unknown kind of block");
    }
}

// Lines of a wrapped text placed in as many parts as the pages need; the
// first part also shows `lead` (a key) at the left, which it is at least as
// tall as.
void placeLines(Flow &flow, const Text &text, double x, const Text *lead = nullptr) {
    const std::vector<TextLine> lines = linesOf(text);
    size_t i = 0;
    while (i < lines.size()) {
        const double top = lines[i].top;
        const double minH = std::max(lines[i].h, i == 0 && lead ? lead->h : 0.0);
        // On an empty page a break would gain nothing, so a line taller than the page is placed
        // anyway. As i moves past j on each round, the loop ends.
        if (minH > flow.remaining() && !flow.atPageTop()) flow.breakPage();
        size_t j = i;
        while (j + 1 < lines.size() && lines[j + 1].top + lines[j + 1].h - top <= flow.remaining()) ++j;
        double h = lines[j].top + lines[j].h - top;
        const bool first = i == 0;
        if (first && lead) h = std::max(h, lead->h);
        // Captured by value because the caller's key is gone when this runs. Later parts get an
        // empty Text, whose null layout keeps the key from being drawn again.
        flow.place(h, [text, i, j, x, key = lead && first ? *lead : Text{}](cairo_t *cr, double y) {
            if (key.layout) showText(cr, key, kMarginX, y);
            showLines(cr, text, i, j, x, y);
        });
        i = j + 1;
    }
}

void placeTitle(Flow &flow, const ReportDocument &d) {
    if (d.title.empty() && d.subtitle.empty()) return;
    const Text title = setText(flow.cr, d.title, {Font::Title, kContentW});
    const Text sub = setText(flow.cr, d.subtitle, {Font::Subtitle, kContentW});
    // A missing text takes no height, and the closure tests that height to skip it. A 24 point
    // title without subtitle gives titleH 28, a part of 36 and the rule 32 points down.
    const double titleH = d.title.empty() ? 0 : title.h + 4, subH = d.subtitle.empty() ? 0 : sub.h + 2;
    flow.place(titleH + subH + 8, [title, sub, titleH, subH](cairo_t *cr, double y) {
        if (titleH > 0) showText(cr, title, kMarginX, y);
        if (subH > 0) showText(cr, sub, kMarginX, y + titleH, kGreyInk);
        setColour(cr, kRule);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, kMarginX, y + titleH + subH + 4);
        cairo_rel_line_to(cr, kContentW, 0);
        cairo_stroke(cr);
    });
    flow.gap(kBlockGap);
}

// The page number is read through the pointer when the heading is drawn, not when it is placed,
// because the heading may still move to the next page with the part that follows it.
void placeHeading(Flow &flow, const std::string &title, const int *page) {
    const Text t = setText(flow.cr, title, {Font::Heading, kContentW});
    flow.gap(6);
    flow.placeWithNext(t.h + 4, [t, title, page](cairo_t *cr, double y) {
        showText(cr, t, kMarginX, y);
        const std::string dest = "page=" + std::to_string(*page) + " pos=[" + std::to_string(kMarginX) + " " + std::to_string(y) + "]";
        cairo_pdf_surface_add_outline(cairo_get_target(cr), CAIRO_PDF_OUTLINE_ROOT, validUtf8(title).c_str(), dest.c_str(),
                                      CAIRO_PDF_OUTLINE_FLAG_OPEN);
    });
}

void placeKeyValues(Flow &flow, const std::vector<std::pair<std::string, std::string>> &kv) {
    double keyW = 0;
    for (const auto &p : kv) keyW = std::max(keyW, setText(flow.cr, p.first, {Font::Bold}).w);
    // Long keys wrap in a column of at most 38% of the width, about 188 points. If the widest key
    // is 80, values start at 142 and have about 403 points.
    keyW = std::min(keyW, 0.38 * kContentW);
    const double valueX = kMarginX + keyW + 12;
    for (const auto &p : kv) {
        const Text key = setText(flow.cr, p.first, {Font::Bold, keyW});
        const Text value = setText(flow.cr, p.second, {Font::Body, kMarginX + kContentW - valueX});
        placeLines(flow, value, valueX, &key);
        flow.gap(1.5);
    }
}

// The picture of a map as render() draws it, scaled to the width of the
// page (the thermal pixels stay blocks). A small map with the automatic
// scale is drawn larger first, so its text is not blown up with it.
void placePicture(Flow &flow, const ReportBlock &b) {
    const ReportPicture &pic = b.picture;
    // The closure below holds the options without reading them: layOut() was given a reference to
    // this object, so it stays alive as long as the picture does.
    auto options = std::make_shared<RenderOptions>(pic.options);
    // A 160 x 120 map gets min(4, 17) = 4. One of 100 x 1500 gets min(6, 1) = 1, and above 2048
    // rows the quotient is 0, which max() lifts to 1.
    if (options->scale <= 0 && pic.width < 512)
        options->scale = std::max(1, std::min((512 + pic.width - 1) / pic.width, 2048 / pic.height)); // a tall map stays drawable
    auto picture = std::make_shared<detail::Picture>();
    *picture = detail::layOut(pic.mapC.data(), pic.width, pic.height, *options);
    const double captionH = b.title.empty() ? 0 : setText(flow.cr, b.title, {Font::Caption, kContentW}).h + 3;
    // Room for the running header is taken off even if the picture lands on the first page, since
    // the page is not known yet. A 1000 x 800 canvas is limited by its width: s is about 0.495 and
    // h about 396.
    const double maxH = kPageH - kMarginTop - kRunningHeaderH - kMarginBottom - captionH;
    const double s = std::min(kContentW / picture->canvasW, maxH / picture->canvasH);
    const double w = picture->canvasW * s, h = picture->canvasH * s;
    placeCaption(flow, b.title, h);
    flow.place(h, [picture, options, s, w](cairo_t *cr, double y) {
        cairo_save(cr);
        cairo_translate(cr, kMarginX + (kContentW - w) / 2, y);
        cairo_scale(cr, s, s);
        detail::draw(cr, *picture);
        cairo_restore(cr);
    });
}

void drawRunningHeader(cairo_t *cr, const ReportDocument &d) {
    // The title takes 55% of the width and the subtitle the last 43%, so 2% stays free between
    // them. One ellipsized line each keeps the header within the height Flow leaves free on later
    // pages.
    const Text title = setText(cr, d.title, {Font::SmallBold, kContentW * 0.55, 1});
    const Text sub = setText(cr, d.subtitle, {Font::Small, kContentW * 0.43, 1, true});
    if (!d.title.empty()) showText(cr, title, kMarginX, kMarginTop);
    if (!d.subtitle.empty()) showText(cr, sub, kMarginX + kContentW * 0.57, kMarginTop, kGreyInk);
    setColour(cr, kRule);
    cairo_set_line_width(cr, 0.6);
    const double y = kMarginTop + std::max(title.h, sub.h) + 3;
    cairo_move_to(cr, kMarginX, y);
    cairo_rel_line_to(cr, kContentW, 0);
    cairo_stroke(cr);
}

void drawFooter(cairo_t *cr, int page, int pages) {
    const Text t = setText(cr, "page " + std::to_string(page) + " of " + std::to_string(pages), {Font::Small});
    // 20 points below the content area, inside the bottom margin, so parts that fit their page do
    // not reach it.
    showText(cr, t, (kPageW - t.w) / 2, kPageH - kMarginBottom + 20, kGreyInk);
}

// The closure must be the std::string given to the surface. The bytes are copied because cairo's
// buffer is valid just during the call.
cairo_status_t appendTo(void *closure, const unsigned char *data, unsigned int length) {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The member order matters: bytes must exist before the surface that writes to it, and s before
// cr. The destructor releases the context and surface while bytes is still alive, as destroying a
// surface can write more output. Copying is deleted because the stream keeps the address of bytes.
struct PdfSurface {
    std::string bytes;
    cairo_surface_t *s;
    cairo_t *cr;
    PdfSurface() : s(cairo_pdf_surface_create_for_stream(appendTo, &bytes, kPageW, kPageH)), cr(cairo_create(s)) {}
    ~PdfSurface() {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
    PdfSurface(const PdfSurface &) = delete;
    PdfSurface &operator=(const PdfSurface &) = delete;
};

void setMetadata(cairo_surface_t *s, const ReportDocument &d) {
    std::string keywords;
    // Two entries become "k1=v1; k2=v2".
    for (const auto &[k, v] : d.metadata) keywords += (keywords.empty() ? "" : "; ") + k + "=" + v;
    const std::string creator = std::string("qzrad ") + hostVersion();
    cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_CREATOR, creator.c_str());
    if (!d.title.empty()) cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_TITLE, validUtf8(d.title).c_str());
    if (!d.subtitle.empty()) cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_SUBJECT, validUtf8(d.subtitle).c_str());
    if (!keywords.empty()) cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_KEYWORDS, validUtf8(keywords).c_str());
}

} // namespace

std::vector<uint8_t> reportPdf(const ReportDocument &document) {
    for (size_t i = 0; i < document.blocks.size(); ++i) check(document.blocks[i], nameOf(document.blocks[i], i));

    PdfSurface pdf;
    setMetadata(pdf.s, document);
    // Text is measured with the PDF's own context: unhinted metrics.
    Flow flow(pdf.cr);
    int page = 1; // the page being drawn, for the outline's links
    placeTitle(flow, document);
    for (size_t i = 0; i < document.blocks.size(); ++i) {
        const ReportBlock &b = document.blocks[i];
        // What only the layout finds (a picture's options) is named too.
        try {
            switch (b.kind) {
            case ReportBlock::Kind::Heading: placeHeading(flow, b.title, &page); break;
            case ReportBlock::Kind::Paragraph: {
                if (!b.title.empty()) placeCaption(flow, b.title, 24);
                if (!b.text.empty()) placeLines(flow, setText(flow.cr, b.text, {Font::Body, kContentW}), kMarginX);
                break;
            }
            case ReportBlock::Kind::KeyValues:
                placeCaption(flow, b.title, 14);
                placeKeyValues(flow, b.keyValues);
                break;
            case ReportBlock::Kind::Table: layOutTable(flow, b.table, b.title); break;
            case ReportBlock::Kind::Plot: layOutPlot(flow, b.plot, b.title); break;
            case ReportBlock::Kind::Picture: placePicture(flow, b); break;
            }
        } catch (const std::invalid_argument &e) {
            throw std::invalid_argument(nameOf(b, i) + ": " + e.what());
        }
        // A heading gets no gap after it, so it stays close to the block it introduces.
        if (b.kind != ReportBlock::Kind::Heading) flow.gap(kBlockGap);
    }

    // A heading at the very end still waits for a next part and would be missing from pages()
    // without this.
    flow.finish();
    const int pages = static_cast<int>(flow.pages().size());
    for (const auto &parts : flow.pages()) {
        // Matches Flow::contentTop(), which reserves the header's height on pages after the first.
        if (page > 1) drawRunningHeader(pdf.cr, document);
        for (const Flow::Part &part : parts) {
            // Colour, line width, dashes or a clip set by one part must not leak into the next.
            cairo_save(pdf.cr);
            part.draw(pdf.cr, part.top);
            cairo_restore(pdf.cr);
        }
        drawFooter(pdf.cr, page, pages);
        cairo_show_page(pdf.cr);
        ++page;
    }
    // The context's error is read first. Finishing writes the rest of the file and may fail
    // itself, so the surface is asked afterwards, and the bytes are copied out last.
    cairo_status_t st = cairo_status(pdf.cr);
    cairo_surface_finish(pdf.s);
    if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(pdf.s);
    if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error(std::string("cannot draw the report: ") + cairo_status_to_string(st));
    return std::vector<uint8_t>(pdf.bytes.begin(), pdf.bytes.end());
}

void writeReportPdf(const std::string &path, const ReportDocument &document) {
    // The whole PDF is made before the output file object exists, so a report that cannot be drawn
    // fails before the path is used.
    const std::vector<uint8_t> bytes = reportPdf(document);
    OutputFile out(path);
    out.write(bytes.data(), bytes.size());
    out.commit();
}

} // namespace qzrad
