// `qzrad report` on the region example of the README, read back as a reader
// of the PDF would: its text (pdftotext) names every region with the values
// of the JSON written beside it, their own object parameters, the alarm
// events, the uncertainties with their leading contribution and the
// provenance with the calibration's SHA-256; its rendered pages (pdftoppm)
// show the image, the face in the isotherm's colour.
#include <gtest/gtest.h>

#include <png.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <dirent.h>

#include <nlohmann/json.hpp>

#include "tool_fixture.h"

using json = nlohmann::json;
using qztooltest::RunResult;
using qztooltest::slurp;

namespace {

std::string fixed2(double v) {
    char b[48];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// Pixels of exactly this colour (within 8 per channel) in a PNG.
size_t pixelsOf(const std::string &file, int r, int g, int b) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, file.c_str())) return 0;
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return 0;
    size_t n = 0;
    for (size_t i = 0; i + 2 < px.size(); i += 3)
        n += std::abs(px[i] - r) <= 8 && std::abs(px[i + 1] - g) <= 8 && std::abs(px[i + 2] - b) <= 8;
    return n;
}

class Report : public qztooltest::ToolRun {
protected:
    void SetUp() override {
        ToolRun::SetUp();
        ASSERT_EQ(tool("simulate --out '" + path("sim") + "' --frames 8 --fps 1").exitCode, 0);
    }
    // The README's region example.
    std::string example() const {
        return "--calib '" + path("sim/calib.bin") + "' --frames '" + path("sim/frames.raw") +
               "' --width 256 --height 192 --emissivity 1 --reflected 23 --distance 2 --fps 1"
               " --roi box:face:52,60,40,44 --roi 'ellipse:mug:146,64,36,44@e=0.95,refl=23,dist=2'"
               " --roi line:across:0,90,255,100 --roi polygon:corner:0,0,40,0,0,30"
               " --isotherm 30:40:red --alarm 'face.mean > 30 for 3' --alarm 'mug.max.fall > 0.02/s over 1s'"
               " --percentile 95 --no-progress";
    }
};

TEST_F(Report, TheRegionExampleReadsBackWithTheValuesOfItsJson) {
    const RunResult r = tool("report " + example() + " --uncertainty --u-emissivity 0.03 --out '" + path("r.pdf") + "' --json '" +
                             path("r.json") + "' --csv '" + path("r.csv") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(std::system(("pdftotext -layout '" + path("r.pdf") + "' '" + path("r.txt") + "'").c_str()), 0);
    const std::string text = slurp(path("r.txt"));
    const json s = json::parse(slurp(path("r.json")));
    EXPECT_EQ(s.at("command"), "report");
    EXPECT_EQ(s.at("interrupted"), false);

    // The whole frame and every region with the last frame's values as the
    // JSON has them.
    const json &last = s.at("frame_stats").back();
    for (const char *stat : {"min", "max", "mean"}) EXPECT_NE(text.find(fixed2(last.at(stat).get<double>())), std::string::npos) << stat;
    ASSERT_EQ(last.at("regions").size(), 4u);
    for (const json &reg : last.at("regions")) {
        const std::string name = reg.at("name");
        SCOPED_TRACE(name);
        EXPECT_NE(text.find(name), std::string::npos);
        for (const char *stat : {"value", "min", "max", "mean", "median"}) {
            const std::string v = fixed2(reg.at(stat).get<double>());
            EXPECT_NE(text.find(v), std::string::npos) << stat << " " << v;
        }
        EXPECT_NE(text.find(fixed2(reg.at("percentiles").at("p95").get<double>())), std::string::npos);
        // Its uncertainty and leading contribution.
        const json &u = reg.at("uncertainty").at("mean");
        EXPECT_NE(text.find(fixed2(u.at("standard_uncertainty").get<double>())), std::string::npos);
    }
    EXPECT_NE(text.find("emissivity"), std::string::npos);
    EXPECT_NE(text.find("0.95"), std::string::npos) << "the mug's own emissivity";
    // The face lies wholly in the isotherm band (35 degC in 30..40).
    const double faceShare = last.at("regions")[0].at("isotherms")[0].get<double>();
    EXPECT_EQ(faceShare, 1.0);
    EXPECT_NE(text.find("100.0 %"), std::string::npos);
    // The alarm events, the difference of two regions, the provenance.
    ASSERT_EQ(s.at("events").size(), 2u);
    for (const json &e : s.at("events")) EXPECT_NE(text.find(e.at("rule").get<std::string>()), std::string::npos);
    const double faceMinusMug = last.at("regions")[0].at("value").get<double>() - last.at("regions")[1].at("value").get<double>();
    EXPECT_NE(text.find(fixed2(faceMinusMug)), std::string::npos);
    const std::string sha = s.at("provenance").at("calibration_sha256");
    ASSERT_EQ(sha.size(), 64u);
    // A layout may break the long hash across lines: it is looked for in the
    // text without white space, and in the PDF's metadata.
    std::string compact;
    for (char ch : text)
        if (!std::isspace(static_cast<unsigned char>(ch))) compact += ch;
    EXPECT_NE(compact.find(sha), std::string::npos);
    ASSERT_EQ(std::system(("pdfinfo '" + path("r.pdf") + "' > '" + path("info.txt") + "'").c_str()), 0);
    EXPECT_NE(slurp(path("info.txt")).find(sha), std::string::npos);
    EXPECT_NE(text.find(s.at("provenance").at("calibration_model").get<std::string>()), std::string::npos);
    EXPECT_NE(text.find("calibration:"), std::string::npos) << "the leading contribution";
    // The CSV beside it has the same run.
    const std::string csv = slurp(path("r.csv"));
    EXPECT_NE(csv.find("# calibration_sha256: " + sha + "\n"), std::string::npos);
    EXPECT_NE(csv.find(",face_p95_degC,"), std::string::npos);
    EXPECT_NE(csv.find(",mug_mean_uncertainty_K,mug_leading_contribution,"), std::string::npos);

    // Rendered, the pages show the image: the face (about 40 x 44 sensor
    // pixels) drawn in the isotherm's red.
    ASSERT_EQ(std::system(("pdftoppm -r 100 -png '" + path("r.pdf") + "' '" + path("page") + "'").c_str()), 0);
    size_t red = 0;
    if (DIR *d = opendir(dir_.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.rfind("page", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".png") red += pixelsOf(path(n), 255, 0, 0);
        }
        closedir(d);
    }
    EXPECT_GT(red, 1000u) << "the isotherm's red is missing from the rendered pages";
}

TEST_F(Report, RefusalsInOneLineAndNothingWritten) {
    const struct {
        std::string args;
        const char *message;
    } cases[] = {
        {example(), "--out is required"},
        {example() + " --out '" + path("nofolder/r.pdf") + "'", "nofolder"},
        {example() + " --out '" + path("r.pdf") + "' --roi box:bad:250,0,40,40", "bad"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = tool("report " + c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(qztooltest::lineCount(r.err), 1) << r.err;
        EXPECT_FALSE(qztooltest::exists(path("r.pdf")));
    }
}

} // namespace
