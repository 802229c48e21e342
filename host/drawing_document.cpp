// A picture as a file: PNG, SVG (text kept as text elements) or PDF.
#include "qzrad/image.hpp"

#include "drawing.hpp"

#include "qzrad/output_file.hpp"

#include <cairo-pdf.h>
#include <cairo-svg.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace qzrad {

namespace {

// Cairo calls this with successive pieces of the document; closure is the std::string in
// drawVector(). Appending by length keeps the zero bytes a PDF may contain.
cairo_status_t appendTo(void *closure, const unsigned char *data, unsigned int length) {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Each input character is looked at once, so an ampersand put in by an escape is not escaped
// again. The unsigned cast matters where char is signed: the bytes C2 B0 of a degree sign would
// otherwise count as negative, fall below 0x20 and be dropped.
std::string xmlEscaped(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters have no place in XML 1.0.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out += c;
        }
    }
    return out;
}

// Draws the picture on a vector surface made by makeSurface(stream, w, h);
// prepare(surface) sets what the format needs before drawing.
template <class Make, class Prepare>
std::string drawVector(const detail::Picture &P, Make makeSurface, Prepare prepare, std::vector<detail::TextItem> *svgText) {
    std::string bytes;
    // When Cairo cannot make the surface it returns an error object, not null, so the failure
    // shows in the status tests after drawing. The canvas size is taken as points for PDF and
    // pixels for SVG: a canvas 640 pixels wide gives a page 640 points wide.
    cairo_surface_t *s = makeSurface(appendTo, &bytes, P.canvasW, P.canvasH);
    prepare(s);
    cairo_t *cr = cairo_create(s);
    try {
        detail::draw(cr, P, svgText);
    } catch (...) {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        throw;
    }
    // Read before the context is destroyed. Finishing the surface writes the rest of the document
    // into bytes, so the surface status is taken only after that, and only if the context had no
    // error to report.
    cairo_status_t st = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(s);
    if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(s);
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error(std::string("cannot draw the picture: ") + cairo_status_to_string(st));
    return bytes;
}

std::string svgOf(const detail::Picture &P, const Provenance &text) {
    std::vector<detail::TextItem> items;
    std::string svg = drawVector(
        P, cairo_svg_surface_create_for_stream,
        [](cairo_surface_t *s) {
            cairo_svg_surface_restrict_to_version(s, CAIRO_SVG_VERSION_1_1);
            cairo_svg_surface_set_document_unit(s, CAIRO_SVG_UNIT_PX);
        },
        &items);
    // The text on top of the drawing, as text a reader can select and search.
    std::string tail;
    if (!text.empty()) {
        tail += "<desc>";
        for (const ProvenanceField &f : text) tail += xmlEscaped(f.key) + ": " + xmlEscaped(f.value.text()) + "\n";
        tail += "</desc>\n";
    }
    tail += "<g font-family=\"DejaVu Sans\">\n";
    for (const detail::TextItem &t : items) {
        char head[200];
        std::snprintf(head, sizeof head, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"%.1fpx\" fill=\"rgb(%d,%d,%d)\" xml:space=\"preserve\">", t.x,
                      t.baseline, t.px, t.colour.r, t.colour.g, t.colour.b);
        tail += head + xmlEscaped(t.text) + "</text>\n";
    }
    tail += "</g>\n";
    // The last closing tag is the root element's, so text put before it is painted over the rest.
    // The end of the opening tag is searched from the svg element on, which skips the bracket that
    // ends an XML declaration.
    const size_t end = svg.rfind("</svg>");
    const size_t open = svg.find("<svg");
    const size_t openEnd = open == std::string::npos ? open : svg.find('>', open);
    if (end == std::string::npos || openEnd == std::string::npos || openEnd > end)
        throw std::runtime_error("cannot draw the picture: Cairo wrote no SVG document");
    // The later position is filled first: inserting the style element first would shift the text
    // behind it and leave end pointing too early.
    svg.insert(end, tail);
    // Sensor pixels stay blocks in a viewer that scales the embedded map
    // (Cairo's SVG does not carry the pattern's nearest filter).
    svg.insert(openEnd + 1, "\n<style type=\"text/css\">image { image-rendering: optimizeSpeed; image-rendering: pixelated; }</style>");
    return svg;
}

std::string pdfOf(const detail::Picture &P, const Provenance &text) {
    return drawVector(
        P, cairo_pdf_surface_create_for_stream,
        [&](cairo_surface_t *s) {
            std::string keywords;
            for (const ProvenanceField &f : text) {
                const std::string value = f.value.text();
                // Either spelling sets the creator, and if both occur the later one stays. The
                // field goes into the keywords as well, joined like "Software=qzrad; Range=1".
                if (f.key == "Software" || f.key == "software") cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_CREATOR, value.c_str());
                keywords += (keywords.empty() ? "" : "; ") + f.key + "=" + value;
            }
            cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_TITLE, "qzrad thermal image");
            if (!keywords.empty()) cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_KEYWORDS, keywords.c_str());
        },
        nullptr);
}

} // namespace

// PNG goes through the pixel image of render(); the vector formats share layOut(), and a format
// other than Png or Svg ends as PDF. Picture refers to the map and the options by pointer, so both
// must live until drawing is done.
std::vector<uint8_t> drawDocument(DrawingFormat format, const float *mapC, int width, int height, const RenderOptions &options,
                                  const Provenance &text) {
    if (format == DrawingFormat::Png) return detail::encodePng(render(mapC, width, height, options).image, text, "PNG");
    const detail::Picture P = detail::layOut(mapC, width, height, options);
    const std::string bytes = format == DrawingFormat::Svg ? svgOf(P, text) : pdfOf(P, text);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The document is complete before OutputFile gets the path, so a drawing error is thrown before
// the target is involved.
void writeDrawing(const std::string &path, DrawingFormat format, const float *mapC, int width, int height, const RenderOptions &options,
                  const Provenance &text) {
    const std::vector<uint8_t> bytes = drawDocument(format, mapC, width, height, options, text);
    OutputFile out(path);
    out.write(bytes.data(), bytes.size());
    out.commit();
}

} // namespace qzrad
