/*
 * Turns one measured frame into a file to download: CSV text, a float TIFF or a rendered PNG. The
 * CSV is built in memory; the other two are written by the library into a temporary directory,
 * read back into the answer's body, and deleted when the call returns. All three carry the same
 * provenance fields, taken from the frame. A bad query becomes a 400 answer and a frame that
 * cannot be rendered a 422, while failures of the temporary files are thrown on to the caller.
 */
#include "view_downloads.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "qzrad/image.hpp"
#include "qzrad/output_file.hpp"
#include "qzrad/palette.hpp"
#include "view_codec.h"
#include "view_guard.h"

namespace qzrad::view {

namespace {

namespace fs = std::filesystem;

// A private directory for one download, removed with everything in it: the
// host library's writers write files (atomically, through a rename).
class ScratchDir {
public:
    // mkdtemp replaces the six X in place with a unique suffix, so the path is taken from tmpl
    // only after the call; downloads running at once get separate directories.
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "qzrad-view-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary directory");
        path_ = tmpl;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path file(const std::string &name) const { return path_ / name; }

private:
    fs::path path_;
};

// Binary mode keeps the bytes as written. The runtime_error passes both handlers of serveDownload,
// which catch only invalid_argument and types derived from it.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read back " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The run's provenance (the host library's, as every output has it) with the
// frame's own fields; `unit` is the download's.
Provenance provenance(const ViewFrame &f, Unit unit) {
    // Works on a copy, so the provenance the frame refers to stays unchanged.
    Provenance p = f.provenance ? *f.provenance : Provenance{{"software", "qzrad view"}};
    setProvenance(p, "frame", f.index);
    setProvenance(p, "time_s", f.timeS);
    setProvenance(p, "width", f.width);
    setProvenance(p, "height", f.height);
    setProvenance(p, "emissivity", f.emissivity);
    setProvenance(p, "reflected_temperature_degC", f.reflectedC);
    setProvenance(p, "distance_m", f.distanceM);
    setProvenance(p, "range_degC", ProvenanceValue::list({f.rangeMinC, f.rangeMaxC}));
    setProvenance(p, "unit", unitSymbol(unit));
    return p;
}

// Derives from invalid_argument, so its handler in serveDownload has to come first; otherwise a
// bad query would be answered with 422.
struct BadQuery : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// parseUnit's own exception is translated here so that a wrong unit counts as the request's
// mistake (400), not the frame's.
Unit queryUnit(const Query &query, Unit fallback) {
    if (!query.count("unit")) return fallback;
    try {
        return parseUnit(queryValue(query, "unit"));
    } catch (const std::invalid_argument &) {
        throw BadQuery("unit must be C, K or F");
    }
}

} // namespace

// serveDownload treats every name but csv and tiff as PNG, so a format added here needs its own
// branch there.
nlohmann::json downloadFormats() { return {"csv", "tiff", "png"}; }

Answer serveDownload(const Query &query, const ViewFrame &frame, const std::string &format) {
    Answer res;
    const std::string base = "qzrad-frame-" + std::to_string(frame.index);
    try {
        if (format == "csv") {
            // Exact floats in degC unless a unit is asked for.
            Unit unit = queryUnit(query, Unit::Celsius);
            std::string body = provenanceComments(provenance(frame, unit));
            if (unit == Unit::Celsius) {
                body += frameCsv(frame);
            } else {
                // Only the size and the converted temperatures are filled in; 25 degC becomes 77
                // with unit=F. The provenance above already came from the full frame.
                ViewFrame converted;
                converted.width = frame.width;
                converted.height = frame.height;
                converted.temperatureC.reserve(frame.temperatureC.size());
                for (float t : frame.temperatureC) converted.temperatureC.push_back(static_cast<float>(fromCelsius(t, unit)));
                body += frameCsv(converted);
            }
            res.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + base + ".csv\"");
            res.body = std::move(body);
            res.contentType = "text/csv; charset=utf-8";
            return res;
        }
        // Declared before the writer, so it is destroyed after it, also when an exception ends the
        // call.
        ScratchDir dir;
        if (format == "tiff") {
            TiffOptions opt;
            opt.version = "qzrad view";
            // The TIFF stays in degC; a unit in the query is not read for it.
            opt.provenance = provenance(frame, Unit::Celsius);
            fs::path p = dir.file(base + ".tiff");
            FloatTiffWriter w(p.string(), frame.width, frame.height, opt);
            std::vector<TiffPage> extras;
            if (!frame.uncertaintyC.empty())
                extras.push_back({"uncertainty", PageQuantity::TemperatureDifference, frame.uncertaintyC.data()});
            w.writeFrame(frame.temperatureC, extras);
            // Must come before slurp: the file is read back under its final name.
            w.commit();
            res.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + base + ".tiff\"");
            res.body = slurp(p);
            res.contentType = "image/tiff";
            return res;
        }
        // PNG: the palette and span the page shows.
        RenderOptions opt;
        if (query.count("palette")) {
            opt.palette = queryValue(query, "palette");
            const auto &names = paletteNames();
            if (std::find(names.begin(), names.end(), opt.palette) == names.end())
                throw BadQuery("unknown palette \"" + opt.palette + "\"");
        }
        // Either parameter alone leads into the check, and both must parse. The negated comparison
        // also refuses an empty span such as min=20, max=20. The limits are in degC whatever unit
        // is asked for.
        if (query.count("min") || query.count("max")) {
            auto lo = parseNumber(queryValue(query, "min")), hi = parseNumber(queryValue(query, "max"));
            if (!lo || !hi || !(*lo < *hi)) throw BadQuery("min and max must be finite numbers (degC) with min < max");
            opt.span = fixedSpan(*lo, *hi);
        }
        // Falls back to the frame's own unit, unlike the CSV, which falls back to degC.
        opt.unit = queryUnit(query, frame.unit);
        Rendered r = render(frame.temperatureC, frame.width, frame.height, opt);
        fs::path p = dir.file(base + ".png");
        writePng(p.string(), r.image, provenance(frame, opt.unit));
        res.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + base + ".png\"");
        res.body = slurp(p);
        res.contentType = "image/png";
    } catch (const BadQuery &e) {
        res.status = 400;
        res.body = std::string(e.what()) + "\n";
        res.contentType = "text/plain; charset=utf-8";
    } catch (const std::invalid_argument &e) {
        // The frame cannot be rendered (e.g. no finite pixel for an automatic span).
        res.status = 422;
        res.body = std::string("cannot render this frame: ") + e.what() + "\n";
        res.contentType = "text/plain; charset=utf-8";
    }
    return res;
}

} // namespace qzrad::view
