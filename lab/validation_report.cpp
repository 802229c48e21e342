// The validation report as a document: the verdicts and the limits they
// follow, the error against temperature, the warm-up, the residual
// non-uniformity and the bad pixels.
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <map>

#include "calibrate.hpp"
#include "validation.hpp"

namespace qzlab {

namespace {

// Turns one unit's calibration result into an ordered list of report blocks; the figures are read
// from the validation JSON and the calibration struct, not computed anew. A block is filled first
// and then copied into the document, so a change made after its push_back does not reach the
// report. The JSON is const, and there operator[] cannot add a missing key, so a section that may
// be absent is tested with contains() first. Table values that may be null go through fixed(),
// which prints 0.12345 with three decimals as 0.123 and a non-number as a dash; plotted ones
// become NaN.
std::string fixed(const nlohmann::ordered_json &v, int decimals) {
    if (!v.is_number()) return "-";
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, v.get<double>());
    return b;
}

qzrad::ReportBlock heading(const std::string &t) {
    qzrad::ReportBlock b;
    b.kind = qzrad::ReportBlock::Kind::Heading;
    b.title = t;
    return b;
}
qzrad::ReportBlock paragraph(const std::string &t) {
    qzrad::ReportBlock b;
    b.kind = qzrad::ReportBlock::Kind::Paragraph;
    b.text = t;
    return b;
}

} // namespace

// Requires a finished calibration: c.block is dereferenced without a test, and the pass,
// uniformity, bad_pixels, steps, standard and fit entries of the JSON are read unconditionally.
// Only the warm-up section and the residual picture are optional.
qzrad::ReportDocument validationReport(const UnitCalibration &c) {
    const nlohmann::ordered_json &v = c.validation;
    qzrad::ReportDocument d;
    d.title = "Calibration and validation of " + c.rig.serial;
    d.subtitle = c.rig.model + ", " + std::to_string(c.rig.width) + " x " + std::to_string(c.rig.height) + " pixels";
    d.metadata = {{"unit", c.rig.serial}, {"block_sha256", c.block->sha256()}, {"correction_sha256", c.nuc.correction.sha256()}};

    // Both verdicts are taken as the validation stored them. get<bool>() throws on any other JSON
    // type, so a null verdict stops the report instead of reading as a fail.
    const bool classPass = v["pass"]["accuracy_class"].get<bool>(), fever = v["pass"]["fever_screening"].get<bool>();
    qzrad::ReportBlock verdict;
    verdict.kind = qzrad::ReportBlock::Kind::KeyValues;
    verdict.title = "Verdict";
    // The limits in these labels are plain text, not read from the validation: a changed limit
    // there has to be changed here too. The pixel counts use get<size_t>() and so must be numbers,
    // while a null NETD or uniformity still prints, as "- mK".
    verdict.keyValues = {{"accuracy class (2 °C or 2 %)", classPass ? "pass" : "fail"},
                         {"fever screening (0.5 °C over 34..39 °C, with U at k = 2)", fever ? "pass" : "fail"},
                         {"NETD at 30 °C", fixed(v["uniformity"]["netd_mk"], 1) + " mK"},
                         {"worst uniformity after correction", fixed(v["uniformity"]["worst_after_mk"], 1) + " mK"},
                         {"worst uniformity before correction", fixed(v["uniformity"]["worst_before_mk"], 1) + " mK"},
                         {"bad pixels", std::to_string(v["bad_pixels"]["count"].get<size_t>()) + " (dead " +
                                            std::to_string(v["bad_pixels"]["dead"].get<size_t>()) + ", hot " +
                                            std::to_string(v["bad_pixels"]["hot"].get<size_t>()) + ", flickering " +
                                            std::to_string(v["bad_pixels"]["flickering"].get<size_t>()) + ")"},
                         {"fitted block", c.block->info().model}};
    d.blocks.push_back(verdict);
    d.blocks.push_back(paragraph(v["standard"].get<std::string>()));

    d.blocks.push_back(heading("Error against the blackbody (validation steps)"));
    qzrad::ReportBlock table;
    table.kind = qzrad::ReportBlock::Kind::Table;
    // The columns, the numeric flags and the cells of each row are parallel lists matched by
    // position, eight of each here. A new column needs an entry in all three places; the step name
    // is the one text column.
    table.table.columns = {"step", "blackbody (°C)", "chamber (°C)", "mean error (°C)", "worst pixel (°C)", "U, k = 2 (°C)",
                           "nominal block (°C)", "uniformity (mK)"};
    table.table.numeric = {false, true, true, true, true, true, true, true};
    // Per range, sorted by temperature: the fitted unit, and the unit as it
    // shipped (a scale of its own: degrees, not hundredths).
    std::map<int, std::vector<std::pair<double, std::pair<double, double>>>> byRange;
    for (const auto &s : v["steps"]) {
        table.table.rows.push_back({s["step"].get<std::string>(), fixed(s["blackbody_c"], 1), fixed(s["chamber_c"], 1),
                                    fixed(s["mean_error_c"], 3), fixed(s["worst_pixel_error_c"], 3),
                                    fixed(s["expanded_uncertainty_c"], 3), fixed(s["nominal_block_error_c"], 2),
                                    fixed(s["uniformity_mk"], 1)});
        // The table row is already stored at this point, so steps at other chamber temperatures
        // are listed in the table but stay out of both plots. Mixing them in would put several
        // errors at one blackbody temperature that differ because of the chamber.
        if (s["chamber_c"] != c.referenceChamberC) continue;
        // A null error becomes NaN instead of being dropped, so the point keeps its temperature
        // and the x and y lists stay equally long.
        auto val = [](const nlohmann::ordered_json &x) { return x.is_number() ? x.get<double>() : NAN; };
        // One entry holds the temperature, then the fitted and the nominal error as a pair, so
        // that a single sort moves both errors along with their temperature. The map key orders
        // the series by range number.
        byRange[s["range"].get<int>()].push_back({s["blackbody_c"].get<double>(), {val(s["mean_error_c"]), val(s["nominal_block_error_c"])}});
    }
    d.blocks.push_back(table);
    qzrad::ReportBlock plot, shipped;
    plot.kind = shipped.kind = qzrad::ReportBlock::Kind::Plot;
    plot.title = "Mean error of the central field, fitted block and correction (reference chamber)";
    shipped.title = "The same with the nominal block and no correction, as the unit shipped";
    plot.plot.xLabel = shipped.plot.xLabel = "blackbody temperature (°C)";
    plot.plot.yLabel = shipped.plot.yLabel = "measured - true (°C)";
    for (auto &[range, points] : byRange) {
        // Pairs compare by their first member, the blackbody temperature, so steps measured at 50,
        // 20 and 35 °C are drawn as 20, 35, 50 whatever order the validation ran them in.
        std::sort(points.begin(), points.end());
        // b is copied from a while both are still empty, which gives a range the same series name
        // in the two plots.
        qzrad::ReportSeries a{"range " + std::to_string(range), {}, {}}, b = a;
        for (const auto &[t, e] : points) {
            a.x.push_back(t);
            a.y.push_back(e.first);
            b.x.push_back(t);
            b.y.push_back(e.second);
        }
        plot.plot.series.push_back(a);
        shipped.plot.series.push_back(b);
    }
    // The half-degree marks go on the fitted plot alone. The plot of the unit as shipped has a
    // scale of degrees and gets no marks.
    plot.plot.marks = {{0.5, "+0.5 °C"}, {-0.5, "-0.5 °C"}};
    plot.plot.points = shipped.plot.points = true;
    d.blocks.push_back(plot);
    d.blocks.push_back(shipped);

    // The warm-up run is optional; without it the report goes straight on to the non-uniformity
    // section.
    if (v.contains("warmup")) {
        const auto &w = v["warmup"];
        d.blocks.push_back(heading("Warm-up"));
        // The sentence adds its own full stop after the note, so the note must be stored without
        // one.
        d.blocks.push_back(paragraph("Blackbody at " + fixed(w["blackbody_c"], 1) + " °C from power-on: worst error " +
                                     fixed(w["worst_error_c"], 3) + " °C, drift " + fixed(w["drift_c"], 3) + " °C, standard deviation " +
                                     fixed(w["stability_sd_c"], 3) + " °C; with the nominal block " +
                                     fixed(w["nominal_block_worst_error_c"], 2) + " °C. " + w["note"].get<std::string>() + "."));
        qzrad::ReportBlock wp;
        wp.kind = qzrad::ReportBlock::Kind::Plot;
        wp.plot.xLabel = "time since power-on (s)";
        wp.plot.yLabel = "measured - true (°C)";
        qzrad::ReportSeries a{"fitted block and correction", {}, {}}, b{"nominal block", {}, {}};
        // A row is an array of three: the time, the error with the fitted block, the error with
        // the nominal block. The time must be a number; a null error becomes NaN so that both
        // series keep one y for each x.
        for (const auto &row : w["series"]) {
            a.x.push_back(row[0].get<double>());
            a.y.push_back(row[1].is_number() ? row[1].get<double>() : NAN);
            b.x.push_back(row[0].get<double>());
            b.y.push_back(row[2].is_number() ? row[2].get<double>() : NAN);
        }
        wp.plot.series = {a, b};
        wp.plot.marks = {{0.2, "+0.2 °C"}, {-0.2, "-0.2 °C"}};
        d.blocks.push_back(wp);
    }

    d.blocks.push_back(heading("Residual non-uniformity and bad pixels"));
    // Without a residual map only this picture is left out. The heading above it stays, because
    // the bad-pixel picture follows in either case.
    if (!c.residualMapC.empty()) {
        qzrad::ReportBlock pic;
        pic.kind = qzrad::ReportBlock::Kind::Picture;
        pic.title = "Mean reading minus the blackbody after correction, " + c.residualStep + " (bad pixels grey)";
        pic.picture.mapC = c.residualMapC;
        pic.picture.width = c.rig.width;
        pic.picture.height = c.rig.height;
        d.blocks.push_back(pic);
    }
    qzrad::ReportBlock bad;
    bad.kind = qzrad::ReportBlock::Kind::Picture;
    bad.title = "Bad pixels: 0 good, 1 dead, 2 hot, 3 flickering";
    bad.picture.width = c.rig.width;
    bad.picture.height = c.rig.height;
    // The fault codes are widened to float because a picture holds a float map, the same type as
    // the temperature picture above.
    for (uint8_t f : c.nuc.correction.faults()) bad.picture.mapC.push_back(static_cast<float>(f));
    // Pins the scale to the four codes named in the title. A unit with only good and dead pixels,
    // codes 0 and 1, is then drawn on the same scale as one that also has flickering pixels, code
    // 3.
    bad.picture.options.span = qzrad::Span{0.0, 3.0};
    d.blocks.push_back(bad);

    d.blocks.push_back(heading("Fitted coefficients"));
    qzrad::ReportBlock pt;
    pt.kind = qzrad::ReportBlock::Kind::Table;
    pt.table.columns = {"range", "coefficient", "fitted", "standard uncertainty", "nominal"};
    pt.table.numeric = {false, false, true, true, true};
    // A null range marks a coefficient shared by the ranges and is printed as "all". The value and
    // the nominal must be numbers, since get<double>() throws on null; a null uncertainty is
    // allowed and prints as nan, not as the dash of fixed(). The %g formats count significant
    // digits, so 0.000123456789 becomes 0.000123457, where a fixed number of decimals would lose
    // small coefficients.
    for (const auto &p : v["fit"]["parameters"]) {
        char a[32], b[32], n[32];
        std::snprintf(a, sizeof a, "%.6g", p["value"].get<double>());
        std::snprintf(b, sizeof b, "%.3g", p["uncertainty"].is_number() ? p["uncertainty"].get<double>() : NAN);
        std::snprintf(n, sizeof n, "%.6g", p["nominal"].get<double>());
        pt.table.rows.push_back({p["range"].is_null() ? "all" : std::to_string(p["range"].get<int>()), p["name"].get<std::string>(), a, b, n});
    }
    d.blocks.push_back(pt);
    // This legend is fixed text that explains the coefficient names in the table above, which come
    // from the JSON. A coefficient renamed or added in the fit needs its explanation changed here
    // by hand.
    d.blocks.push_back(paragraph(
        "Rg and Og are the lens gain times R, and the lens gain times O plus the lens offset (only these reach the gray). "
        "k0, k4: self-emission with the cavity; a, b: rise over the HEP reference; z: zero set; c0, c1: responsivity above "
        "the calibration cavity temperature; q: a gray drift quadratic in the cavity's distance from calibration that the "
        "block cannot state, fitted so that it does not pass into k0 and k4, and not written to the block."));
    d.blocks.push_back(paragraph("Fit: " + std::to_string(v["fit"]["observations"].get<size_t>()) + " observed grays, RMS residual " +
                                 fixed(v["fit"]["rms_residual_gray"], 4) + " gray, reduced chi-square " +
                                 fixed(v["fit"]["reduced_chi2"], 3) + "."));
    return d;
}

} // namespace qzlab
