// The structured provenance every output carries: numbers stay numbers,
// nested lists and objects keep their order, and it reads back as written;
// a run's setup brings each region with its geometry and the object
// parameters it is measured with.
#include "qzrad/camera.hpp"
#include "qzrad/provenance.hpp"
#include "qzrad/session.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "sim_fixture.hpp"

namespace {

using qzrad::Provenance;
using qzrad::ProvenanceValue;

TEST(StructuredProvenance, JsonTextAndCommentsOfEveryKindOfValue) {
    const Provenance p{{"text", "QZ \"640\""},
                       {"count", 136720014},
                       {"emissivity", 0.95},
                       {"unknown", NAN},
                       {"none", ProvenanceValue()},
                       {"on", true},
                       {"list", ProvenanceValue::list({1, 2.5, "x"})},
                       {"regions", ProvenanceValue::list({ProvenanceValue::object({{"name", "face"}, {"x", 52}})})}};
    const std::string j = qzrad::provenanceJson(p);
    EXPECT_EQ(j, R"({"text":"QZ \"640\"","count":136720014,"emissivity":0.95,"unknown":null,"none":null,"on":true,)"
                 R"("list":[1,2.5,"x"],"regions":[{"name":"face","x":52}]})");
    // Read back, every value is what was written (NaN comes back as null).
    const Provenance back = qzrad::provenanceFromJson(j);
    ASSERT_EQ(back.size(), p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        SCOPED_TRACE(p[i].key);
        EXPECT_EQ(back[i].key, p[i].key);
        if (p[i].key != "unknown") {
            EXPECT_EQ(back[i].value, p[i].value);
        }
    }
    EXPECT_EQ(back[3].value.kind(), ProvenanceValue::Kind::Null);
    // Comments: text as it is, the rest as compact JSON, line breaks escaped.
    EXPECT_EQ(qzrad::provenanceComments({{"model", "QZ\n640"}, {"e", 0.95}, {"n", 3}, {"l", ProvenanceValue::list({1, 2})}}),
              "# model: QZ\\n640\n# e: 0.95\n# n: 3\n# l: [1,2]\n");
    // A double keeps every digit it needs to read back the same.
    EXPECT_EQ(ProvenanceValue(0.1 + 0.2).text(), "0.30000000000000004");
    EXPECT_THROW(qzrad::provenanceJson({{"a", 1}, {"a", 2}}), std::invalid_argument);
    EXPECT_THROW(qzrad::provenanceFromJson("[1]"), std::invalid_argument);
    EXPECT_THROW(qzrad::provenanceFromJson("{\"a\":"), std::invalid_argument);
}

TEST(StructuredProvenance, FindAndSetByKey) {
    Provenance p{{"a", 1}, {"b", "x"}};
    qzrad::setProvenance(p, "a", 2.5);
    qzrad::setProvenance(p, "c", false);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(*qzrad::findProvenance(p, "a"), ProvenanceValue(2.5));
    EXPECT_EQ(qzrad::findProvenance(p, "c")->kind(), ProvenanceValue::Kind::Boolean);
    EXPECT_EQ(qzrad::findProvenance(p, "d"), nullptr);
}

TEST(StructuredProvenance, TheCameraAndTheSetupOfARun) {
    const qzhosttest::SimCore sim;
    qzrad::Camera camera(sim.calibration, sim.width(), sim.height());
    camera.setObject({0.97, 21.0, 3.0});
    qzrad::SessionSetup setup;
    setup.regions = {qzrad::Region::box("face", 52, 60, 40, 44),
                     qzrad::Region::ellipse("mug", 146, 64, 36, 44).with({0.95, 23.0, 2.0}),
                     qzrad::Region::line("across", 0, 90, 255, 100)};
    setup.percentiles = {95, 99.5};
    setup.frameRate = 9;
    setup.isotherms = {qzrad::Isotherm{30.0, 40.0, {255, 0, 0}, "red"}};
    setup.rules = {qzrad::parseRule("face.mean > 30 for 3", "", qzrad::Unit::Celsius)};
    Provenance p = qzrad::provenanceOf(camera, qzrad::Unit::Kelvin, "qzrad test");
    qzrad::addSetupProvenance(p, setup, camera, qzrad::Unit::Kelvin);
    const nlohmann::json j = nlohmann::json::parse(qzrad::provenanceJson(p));
    EXPECT_EQ(j.at("calibration_sha256"), sim.calibration.sha256());
    EXPECT_EQ(j.at("width"), sim.width());
    EXPECT_EQ(j.at("emissivity"), 0.97);
    EXPECT_EQ(j.at("reflected_temperature_degC"), 21.0);
    EXPECT_EQ(j.at("distance_m"), 3.0);
    EXPECT_EQ(j.at("unit"), "K");
    EXPECT_EQ(j.at("frame_rate"), 9.0);
    EXPECT_EQ(j.at("percentiles"), nlohmann::json::array({95.0, 99.5}));
    const nlohmann::json &regions = j.at("regions");
    ASSERT_EQ(regions.size(), 3u);
    // A region without its own parameters is measured with the camera's.
    EXPECT_EQ(regions[0].at("geometry"), "box 52,60,40,44");
    EXPECT_EQ(regions[0].at("width"), 40);
    EXPECT_EQ(regions[0].at("own_object_parameters"), false);
    EXPECT_EQ(regions[0].at("emissivity"), 0.97);
    EXPECT_EQ(regions[0].at("distance_m"), 3.0);
    EXPECT_EQ(regions[1].at("own_object_parameters"), true);
    EXPECT_EQ(regions[1].at("emissivity"), 0.95);
    EXPECT_EQ(regions[1].at("reflected_temperature_degC"), 23.0);
    EXPECT_EQ(regions[1].at("distance_m"), 2.0);
    EXPECT_EQ(regions[2].at("points"), nlohmann::json::parse("[[0,90],[255,100]]"));
    // Isotherm limits in the run's unit.
    EXPECT_DOUBLE_EQ(j.at("isotherms")[0].at("low").get<double>(), 303.15);
    EXPECT_EQ(j.at("isotherms")[0].at("colour"), "red");
    EXPECT_EQ(j.at("rules")[0].at("text"), "face.mean > 30 for 3");
}

} // namespace
