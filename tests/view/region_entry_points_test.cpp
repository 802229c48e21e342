// The same region, as text or in its JSON form, is accepted or refused alike
// wherever a user can hand one over: the command line (--roi), a --rois file,
// a region set the viewer's page posts and the host library itself. The
// cases (tests/view/region_cases.json) are shared with the Python tests.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qzrad/region_overlay.hpp"
#include "qzrad/region_text.hpp"
#include "qzrad/regions.hpp"
#include "setup_options.h"
#include "tool_error.h"
#include "view_regions.h"

#ifndef QZ_REGION_CASES
#error "QZ_REGION_CASES names the table of region cases"
#endif

namespace {

using nlohmann::json;

json loadCases() {
    std::ifstream in(QZ_REGION_CASES);
    return json::parse(in);
}

// What one entry point made of a region: its geometry and emissivity, or the
// message of its refusal.
struct Outcome {
    std::optional<qzrad::Region> region;
    std::string error;
};

Outcome attempt(const std::function<qzrad::Region()> &f) {
    Outcome o;
    try {
        o.region = f();
    } catch (const std::exception &e) {   // std::invalid_argument, or the tool's ToolError
        o.error = e.what();
    }
    return o;
}

class RegionEntryPoints : public ::testing::Test {
protected:
    void SetUp() override {
        const json table = loadCases();
        cases = table["cases"];
        width = table["frame"][0], height = table["frame"][1];
        file = testing::TempDir() + "qz_region_case_" + std::to_string(getpid()) + ".json";
    }
    void TearDown() override { std::filesystem::remove(file); }

    // Every entry point a region reaches the measurement through, with the
    // name it is known by.
    std::vector<std::pair<std::string, Outcome>> outcomes(const json &item) {
        std::vector<std::pair<std::string, Outcome>> out;
        out.emplace_back("host library", attempt([&] {
                             qzrad::Region r = qzrad::parseRegionJson(item.dump());
                             qzrad::validateRegion(r, width, height);
                             return r;
                         }));
        out.emplace_back("--rois file", attempt([&] {
                             std::ofstream(file) << json{{"regions", {item}}}.dump();
                             qztool::SetupOptions o;
                             o.roisFile = file;
                             return qztool::buildSetup(o, {}, width, height, 10.0).session.regions.at(0);
                         }));
        if (item.is_string())
            out.emplace_back("--roi", attempt([&] {
                                 qztool::SetupOptions o;
                                 o.rois = {item.get<std::string>()};
                                 return qztool::buildSetup(o, {}, width, height, 10.0).session.regions.at(0);
                             }));
        out.emplace_back("viewer", attempt([&] {
                             const json set = qzrad::view::parseRegions(json{{"regions", {item}}}.dump(), width, height);
                             return qzrad::parseRegionJson(set.at("regions").at(0).dump());
                         }));
        return out;
    }

    json cases;
    int width = 0, height = 0;
    std::string file;
};

TEST_F(RegionEntryPoints, AcceptAndRefuseTheSameRegions) {
    ASSERT_GT(cases.size(), 20u);
    for (const json &c : cases) {
        const json &item = c["region"];
        for (const auto &[entry, o] : outcomes(item)) {
            const std::string label = entry + ": " + item.dump();
            if (c.contains("refused")) {
                EXPECT_FALSE(o.region) << label << " accepted";
                EXPECT_THAT(o.error, ::testing::HasSubstr(c["refused"].get<std::string>())) << label;
                EXPECT_EQ(o.error.find('\n'), std::string::npos) << label;
            } else {
                ASSERT_TRUE(o.region) << label << ": " << o.error;
                EXPECT_EQ(o.region->describe(), c["geometry"].get<std::string>()) << label;
                if (c.contains("emissivity")) {
                    ASSERT_TRUE(o.region->object) << label;
                    EXPECT_EQ(o.region->object->emissivity, c["emissivity"].get<double>()) << label;
                } else {
                    EXPECT_FALSE(o.region->object) << label;
                }
            }
        }
    }
}

TEST_F(RegionEntryPoints, TheJsonFormReadsBackAsTheSameRegion) {
    qzrad::ObjectParams own;
    own.emissivity = 0.8, own.reflectedC = 35.5, own.distanceM = 2.5;
    for (const json &c : cases) {
        if (c.contains("refused")) continue;
        qzrad::Region r = qzrad::parseRegionJson(c["region"].dump());
        for (int withObject : {0, 1}) {
            if (withObject) r.object = own;
            const json written = json::parse(qzrad::regionJson(r));
            const qzrad::Region back = qzrad::parseRegionJson(written.dump());
            EXPECT_EQ(back.describe(), r.describe()) << written.dump();
            EXPECT_EQ(back.name, r.name);
            EXPECT_EQ(back.mean3x3, r.mean3x3);
            EXPECT_EQ(back.object, r.object) << written.dump();
        }
    }
    // The reflected temperature in the caller's unit.
    qzrad::Region spot = qzrad::Region::spot("s", 1, 1).with(own);
    EXPECT_DOUBLE_EQ(json::parse(qzrad::regionJson(spot, qzrad::Unit::Kelvin))["reflected"].get<double>(), 35.5 + 273.15);
}

TEST(RegionOverlay, EachKindDrawsWhereItMeasures) {
    struct Case {
        qzrad::Region region;
        qzrad::Overlay::Kind kind;
        std::vector<std::pair<int, int>> points;
    };
    const std::vector<Case> cases = {
        {qzrad::Region::spot("s", 4, 5), qzrad::Overlay::Kind::Spot, {{4, 5}}},
        {qzrad::Region::box("b", 10, 20, 30, 5), qzrad::Overlay::Kind::Box, {{10, 20}, {39, 24}}},
        {qzrad::Region::ellipse("e", 1, 2, 3, 4), qzrad::Overlay::Kind::Ellipse, {{1, 2}, {3, 5}}},
        {qzrad::Region::line("l", 0, 9, 7, 3), qzrad::Overlay::Kind::Line, {{0, 9}, {7, 3}}},
        {qzrad::Region::polygon("p", {{0, 0}, {4, 0}, {2, 3}}), qzrad::Overlay::Kind::Polygon, {{0, 0}, {4, 0}, {2, 3}}},
    };
    for (const Case &c : cases) {
        const qzrad::Overlay o = qzrad::overlayOf(c.region);
        EXPECT_EQ(o.kind, c.kind) << c.region.describe();
        EXPECT_EQ(o.points, c.points) << c.region.describe();
        EXPECT_EQ(o.label, c.region.name);
    }
}

} // namespace
