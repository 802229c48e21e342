// Regions, isotherms and rules as users write them: command-line texts and
// the --rois JSON file, good and bad.
#include "qzrad/region_text.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qzrad/error.hpp"

namespace {

using qzrad::ObjectParams;
using qzrad::Region;
using ::testing::HasSubstr;

// Other exception types pass through and fail the test, so the type is checked along with the
// text. The message must also stay on one line, even where the refused input itself contains line
// breaks, as the first bad JSON document does.
void expectRefused(const std::function<void()> &f, const std::string &fragment, const std::string &label) {
    try {
        f();
        ADD_FAILURE() << label << ": accepted";
    } catch (const std::invalid_argument &e) {
        EXPECT_THAT(e.what(), HasSubstr(fragment)) << label;
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << label;
    }
}

ObjectParams object(double e, double refl, double dist) {
    ObjectParams o;
    o.emissivity = e, o.reflectedC = refl, o.distanceM = dist;
    return o;
}

TEST(RegionSpec, GoodSpecs) {
    // These values differ from the ones given after @ in the cases, so a field that was wrongly
    // defaulted or wrongly overwritten shows up.
    const ObjectParams defaults = object(0.97, 23.0, 2.0);
    struct Case {
        const char *text;
        const char *geometry;
        // No value means that the text had no @ part: the region then carries no parameters of its
        // own, rather than a copy of the defaults.
        std::optional<ObjectParams> object;
    };
    // Parameters after @ may come in any order, and those left out are taken from defaults:
    // "@dist=0,refl=-10.5" keeps emissivity 0.97 and gives (0.97, -10.5, 0). Coordinates are read
    // as decimal, so 007 is 7 and not an octal number.
    const std::vector<Case> cases = {
        {"spot:s1:4,5", "spot 4,5", std::nullopt},
        {"spot3:hot_spot:0,0", "spot3 0,0", std::nullopt},
        {"box:box1:10,10,30,20", "box 10,10,30,20", std::nullopt},
        {"ellipse:_e:1,2,3,4@e=0.95,refl=20,dist=3", "ellipse 1,2,3,4", object(0.95, 20.0, 3.0)},
        {"line:L:0,0,10,5@e=.5", "line 0,0,10,5", object(0.5, 23.0, 2.0)},
        {"polygon:p:0,0,4,0,2,3@dist=0,refl=-10.5", "polygon 0,0,4,0,2,3", object(0.97, -10.5, 0.0)},
        {"box:b:007,8,1,1@e=1", "box 7,8,1,1", object(1.0, 23.0, 2.0)},
        {"box:b:-1,0,2,2", "box -1,0,2,2", std::nullopt},   // refused later, against the frame
    };
    for (const Case &c : cases) {
        const Region r = qzrad::parseRegion(c.text, defaults);
        EXPECT_EQ(r.describe(), c.geometry) << c.text;
        EXPECT_EQ(r.object, c.object) << c.text;
    }
    // A spot3 is not a kind of its own: it is a Spot with the mean3x3 flag set, so code that
    // switches on the kind has to look at the flag too.
    const Region s3 = qzrad::parseRegion("spot3:s:1,1");
    EXPECT_TRUE(s3.mean3x3);
    EXPECT_EQ(s3.kind, qzrad::RegionKind::Spot);
    // refl= in the caller's unit.
    EXPECT_NEAR(qzrad::parseRegion("spot:s:1,1@refl=68", {}, qzrad::Unit::Fahrenheit).object->reflectedC, 20.0, 1e-12);
}

TEST(RegionSpec, BadSpecsNameTheRegionAndTheFault) {
    // The faults run from the outer form inwards: kind, name, coordinates, then parameters. Number
    // parsing is stricter than strtol and strtod, which would take "+4", "nan", "inf" and
    // "0x1p-1"; 1e999 is refused because it overflows a double. A repeated parameter is an error
    // instead of the last one winning. A message quotes the whole text while the kind is in doubt,
    // and the region's name once coordinates or parameters are at fault.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"circle:c:1,2", "region \"circle:c:1,2\": unknown kind \"circle\""},
        {"box:b", "expected KIND:NAME:COORDINATES"},
        {"box:b:1,2:3", "expected KIND:NAME:COORDINATES"},
        {"box::1,2,3,4", "the region has no name"},
        {"box:1b:1,2,3,4", "the name \"1b\" is not a letter or _"},
        {"box:b-1:1,2,3,4", "the name \"b-1\""},
        {"box:b:1,2,3", "region \"b\": box takes X,Y,W,H, not 3 numbers"},
        {"spot:s:1,2,3", "spot takes X,Y"},
        {"line:l:1,2,3", "line takes X0,Y0,X1,Y1"},
        {"box:b:1,2,3,0x4", "region \"b\": coordinate \"0x4\" is not a whole number"},
        {"box:b:1,2,3,4.5", "coordinate \"4.5\" is not a whole number"},
        {"box:b:1,,3,4", "coordinate \"\" is not a whole number"},
        {"box:b:1,2,3,+4", "coordinate \"+4\""},
        {"polygon:p:0,0,1,1", "a polygon needs at least 3 vertices, not 2"},
        {"polygon:p:0,0,1,1,2", "a polygon takes pairs X,Y, not 5 numbers"},
        {"box:b:1,2,3,4@", "nothing after @"},
        {"box:b:1,2,3,4@e=1.5", "region \"b\": emissivity 1.5 lies outside 0.01..1"},
        {"box:b:1,2,3,4@e=0.001", "emissivity 0.001 lies outside"},
        {"box:b:1,2,3,4@e=nan", "e=\"nan\" is not a number"},
        {"box:b:1,2,3,4@e=inf", "is not a number"},
        {"box:b:1,2,3,4@e=0x1p-1", "is not a number"},
        {"box:b:1,2,3,4@e=", "e=\"\" is not a number"},
        {"box:b:1,2,3,4@e", "is not a number"},
        {"box:b:1,2,3,4@refl=1e999", "is not a number"},
        {"box:b:1,2,3,4@dist=-1", "distance -1 m is negative"},
        {"box:b:1,2,3,4@refl=-300", "below absolute zero"},
        {"box:b:1,2,3,4@emissivity=0.9", "unknown parameter \"emissivity\" after @ (e, refl, dist)"},
        {"box:b:1,2,3,4@e=0.9,e=0.8", "parameter e is given twice"},
    };
    for (const auto &[text, fragment] : cases) expectRefused([&] { qzrad::parseRegion(text); }, fragment, text);
}

TEST(IsothermSpec, GoodAndBad) {
    const qzrad::Isotherm a = qzrad::parseIsotherm("30:40");
    EXPECT_EQ(a.loC, 30.0);
    EXPECT_EQ(a.hiC, 40.0);
    // Without a third field the colour is pure green.
    EXPECT_EQ(a.colour, (qzrad::Rgb{0, 255, 0}));
    // The colour name is accepted with a capital letter. The minus sign belongs to the number, as
    // the colon is the separator.
    const qzrad::Isotherm b = qzrad::parseIsotherm("-10:0.5:Red");
    EXPECT_EQ(b.loC, -10.0);
    EXPECT_EQ(b.colour, (qzrad::Rgb{255, 0, 0}));
    // Two hex digits per channel: ff is 255, 80 is 128, 01 is 1.
    EXPECT_EQ(qzrad::parseIsotherm("1:2:#ff8001").colour, (qzrad::Rgb{255, 128, 1}));
    // The ends are given in the caller's unit and stored in Celsius: (86 - 32) x 5 / 9 = 30 and
    // (104 - 32) x 5 / 9 = 40. The tolerance allows for rounding in the conversion.
    const qzrad::Isotherm f = qzrad::parseIsotherm("86:104", qzrad::Unit::Fahrenheit);
    EXPECT_NEAR(f.loC, 30.0, 1e-12);
    EXPECT_NEAR(f.hiC, 40.0, 1e-12);
    // The low end belongs to the band and the high end does not, so the neighbours 30:40 and 40:50
    // share no temperature.
    EXPECT_TRUE(a.contains(30.0));
    EXPECT_FALSE(a.contains(40.0));

    // Equal ends are refused as well, since a band without its high end would then hold nothing.
    // The two bad hex colours differ in their fault: one is a digit short, the other has the right
    // length but ends in a letter that is no hex digit.
    const std::vector<std::pair<const char *, const char *>> bad = {
        {"40:30", "isotherm \"40:30\": the low end 40 must lie below the high end 30"},
        {"30:30", "must lie below"},
        {"30", "expected LO:HI or LO:HI:COLOUR"},
        {"1:2:3:4", "expected LO:HI"},
        {"a:40", "the low end \"a\" is not a number"},
        {"nan:40", "is not a number"},
        {"30:inf", "the high end \"inf\" is not a number"},
        {"30:40:purple", "colour \"purple\" is neither"},
        {"30:40:#12345", "colour \"#12345\""},
        {"30:40:#12345g", "colour \"#12345g\""},
    };
    for (const auto &[text, fragment] : bad) expectRefused([&] { qzrad::parseIsotherm(text); }, fragment, text);
}

// Regions, isotherms and rules each appear both as objects and as command-line texts, so the two
// forms are read from one array. Two tests use this document and both expect six regions; adding
// one here means changing both counts.
const char *kExample = R"({
  "unit": "degC",
  "regions": [
    {"name": "spot1", "kind": "spot", "x": 40, "y": 30, "mean3x3": true},
    {"name": "box1", "kind": "box", "x": 10, "y": 10, "width": 60, "height": 40,
     "emissivity": 0.95, "reflected": 22.0, "distance": 3.0},
    {"name": "lid", "kind": "ellipse", "x": 80, "y": 20, "width": 30, "height": 20},
    {"name": "pipe", "kind": "line", "points": [[0, 100], [200, 120]]},
    {"name": "panel", "kind": "polygon", "points": [[5, 5], [50, 8], [30, 40]]},
    "box:box2:100,100,20,20@e=0.9"
  ],
  "isotherms": [
    {"low": 40, "high": 60, "colour": "red"},
    "60:90:#FFA000"
  ],
  "rules": [
    {"name": "hot", "rule": "box1.max > 60", "for": 3, "clear": 5},
    {"rule": "lid.mean > 50", "for": 2},
    "spot1.rise > 2/s over 5s"
  ]
})";

TEST(MeasurementSetup, ReadsTheDocumentedExample) {
    // The defaults differ from the file's own values. box1 sets three parameters and takes none of
    // these; box2 sets just e=0.9 and must come out as (0.9, 20, 1).
    const qzrad::MeasurementSetup s = qzrad::parseMeasurementSetup(kExample, "rois.json", object(0.97, 20.0, 1.0));
    ASSERT_EQ(s.regions.size(), 6u);
    EXPECT_EQ(s.regions[0].describe(), "spot3 40,30");
    EXPECT_EQ(s.regions[1].describe(), "box 10,10,60,40");
    EXPECT_EQ(s.regions[1].object, object(0.95, 22.0, 3.0));
    EXPECT_EQ(s.regions[2].describe(), "ellipse 80,20,30,20");
    // The lid gives no parameters, so its object stays unset, as for a text without @.
    EXPECT_FALSE(s.regions[2].object.has_value());
    EXPECT_EQ(s.regions[3].describe(), "line 0,100,200,120");
    EXPECT_EQ(s.regions[4].describe(), "polygon 5,5,50,8,30,40");
    EXPECT_EQ(s.regions[5].object, object(0.9, 20.0, 1.0));
    ASSERT_EQ(s.isotherms.size(), 2u);
    EXPECT_EQ(s.isotherms[0].colour, (qzrad::Rgb{255, 0, 0}));
    EXPECT_EQ(s.isotherms[1].loC, 60.0);
    ASSERT_EQ(s.rules.size(), 3u);
    EXPECT_EQ(s.rules[0].name, "hot");
    // The member "for" becomes startFrames and "clear" becomes endFrames.
    EXPECT_EQ(s.rules[0].startFrames, 3);
    EXPECT_EQ(s.rules[0].endFrames, 5);
    // A rule without a name is named by its own text.
    EXPECT_EQ(s.rules[1].name, "lid.mean > 50");
    // The rule has no "clear", so endFrames takes over the 2 of "for".
    EXPECT_EQ(s.rules[1].endFrames, 2);
    // The rate and its window come out of the rule text itself: "rise" sets the rate and "over 5s"
    // the window in seconds.
    EXPECT_EQ(s.rules[2].rate, qzrad::Rate::Rise);
    EXPECT_EQ(s.rules[2].windowS, 5.0);
    // Parsing does not know the frame size; RegionSet gets it here, and the example has to fit 256
    // x 192. Its farthest point is the line's end at 200,120.
    EXPECT_NO_THROW(qzrad::RegionSet(s.regions, 256, 192));

    // Temperatures of the file in its own unit.
    const qzrad::MeasurementSetup k = qzrad::parseMeasurementSetup(
        R"({"unit":"K","regions":[{"name":"a","kind":"spot","x":1,"y":1,"reflected":300}],"isotherms":["303.15:313.15"],
            "rules":["a > 373.15"]})",
        "k.json", {}, qzrad::Unit::Fahrenheit);
    // The file's unit wins over the Fahrenheit passed by the caller. So 300 K becomes 300 - 273.15
    // = 26.85 degC and 303.15 K becomes 30 degC, while the rule records Kelvin as its unit.
    EXPECT_EQ(k.unit, qzrad::Unit::Kelvin);
    EXPECT_NEAR(k.regions[0].object->reflectedC, 26.85, 1e-9);
    EXPECT_NEAR(k.isotherms[0].loC, 30.0, 1e-9);
    EXPECT_EQ(k.rules[0].unit, qzrad::Unit::Kelvin);
}

TEST(MeasurementSetup, BadDocumentsGiveTheFileAndWhere) {
    // Syntax errors give line and column: in the first document 3:18 is the closing brace after
    // the trailing comma. Faults of content give the member and array index instead, counted from
    // 0, so a name used twice is reported at the second region, regions[1]. Values are not
    // converted to fit: "1" is no number, 2.5 is not rounded and 1 is not true. A member given
    // twice is refused, as is "for" given in both places, so that no value is silently dropped.
    // Errors from text entries keep their wording behind the file and index.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\n  \"regions\": [\n    {\"name\": \"a\",}\n  ]\n}", "rois.json:3:18: syntax error"},
        {"", "rois.json:1:1: "},
        {"[1]", "rois.json: the file must hold one JSON object"},
        {R"({"region": []})", "rois.json: unknown member \"region\" (unit, regions, isotherms, rules)"},
        {R"({"unit": "X"})", "rois.json: unit: unknown temperature unit"},
        {R"({"regions": {}})", "rois.json: regions: must be an array"},
        {R"({"regions": [7]})", "rois.json: regions[0]: a region is an object"},
        {R"({"regions": [{"kind": "box"}]})", "regions[0]: a region needs a \"name\" string"},
        {R"({"regions": [{"name": "2x", "kind": "box"}]})", "the name \"2x\" is not a letter"},
        {R"({"regions": [{"name": "b", "kind": "circle"}]})", "regions[0]: region \"b\": unknown kind \"circle\""},
        {R"({"regions": [{"name": "b", "kind": "box", "x": 1, "y": 1, "width": 2, "height": 2, "emisivity": 0.9}]})",
         "regions[0]: region \"b\": member \"emisivity\" does not belong to a box"},
        {R"({"regions": [{"name": "b", "kind": "box", "x": 1, "y": 1, "width": 2}]})", "region \"b\": a box needs \"height\""},
        {R"({"regions": [{"name": "b", "kind": "box", "x": 1, "y": 1, "width": 2.5, "height": 2}]})",
         "\"width\" must be a whole number"},
        {R"({"regions": [{"name": "b", "kind": "box", "x": "1", "y": 1, "width": 2, "height": 2}]})", "\"x\" must be a whole number"},
        {R"({"regions": [{"name": "s", "kind": "spot", "x": 1, "y": 1, "width": 2}]})", "member \"width\" does not belong to a spot"},
        {R"({"regions": [{"name": "s", "kind": "spot", "x": 1, "y": 1, "mean3x3": 1}]})", "\"mean3x3\" must be true or false"},
        {R"({"regions": [{"name": "l", "kind": "line", "points": [[1, 1]]}]})", "a line has two \"points\", not 1"},
        {R"({"regions": [{"name": "p", "kind": "polygon", "points": [[1, 1], [2]]}]})", "\"points\"[1] must be an [x, y] pair"},
        {R"({"regions": [{"name": "s", "kind": "spot", "x": 1, "y": 1, "emissivity": 2}]})",
         "regions[0]: region \"s\": emissivity 2 lies outside 0.01..1"},
        {R"({"regions": [{"name": "s", "kind": "spot", "x": 1, "y": 1, "distance": "far"}]})", "\"distance\" must be a number"},
        {R"({"regions": ["box:b:1,2,3"]})", "rois.json: regions[0]: region \"b\": box takes X,Y,W,H"},
        {R"({"regions": ["spot:a:1,1", "spot:a:2,2"]})", "regions[1]: region \"a\": the name is used twice"},
        {R"({"regions": [{"name": "a", "kind": "spot", "x": 1, "x": 2, "y": 1}]})", "the member \"x\" appears twice in one object"},
        {R"({"isotherms": [{"low": 5, "high": 5}]})", "isotherms[0]: \"low\" must lie below \"high\""},
        {R"({"isotherms": [{"low": 5, "high": 6, "color": "red"}]})", "unknown member \"color\" (low, high, colour)"},
        {R"({"isotherms": ["5:6:mauve"]})", "isotherms[0]: isotherm \"5:6:mauve\": colour \"mauve\""},
        {R"({"rules": ["a.max > 1"]})", "rois.json: rules: rule \"a.max > 1\": no region is named \"a\""},
        {R"({"regions": ["spot:a:1,1"], "rules": [{"rule": "a > 1 for 2", "for": 3}]})",
         "rules[0]: \"for\" is given both in the rule text and as a member"},
        {R"({"regions": ["spot:a:1,1"], "rules": [{"rule": "a > 1", "for": 0}]})", "\"for\" must be a whole number 1..1000000"},
        {R"({"regions": ["spot:a:1,1"], "rules": [{"name": "x", "rule": "a >> 1"}]})", "rules[0]: rule \"a >> 1\": expected a threshold"},
        {R"({"regions": ["spot:a:1,1"], "rules": [{"rule": "a > 1", "after": 3}]})", "unknown member \"after\""},
    };
    for (const auto &[text, fragment] : cases)
        expectRefused([&] { qzrad::parseMeasurementSetup(text, "rois.json"); }, fragment, text);
}

TEST(MeasurementSetup, LoadsAFileAndRefusesUnreadableOnes) {
    // The process id keeps parallel runs from sharing the file.
    const std::string path = testing::TempDir() + "qz_rois_" + std::to_string(getpid()) + ".json";
    {
        // The inner scope closes the stream, which puts the text on disk before it is loaded.
        std::ofstream out(path);
        out << kExample;
    }
    EXPECT_EQ(qzrad::loadMeasurementSetup(path).regions.size(), 6u);
    std::filesystem::remove(path);
    // The file was removed just above, so the same path now serves as the missing one.
    EXPECT_THAT([&] { qzrad::loadMeasurementSetup(path); },
                ::testing::ThrowsMessage<qzrad::FileError>(HasSubstr("cannot open " + path + ": No such file")));
    // /dev/zero never ends and reports no useful size, so the limit has to hold while reading; a
    // check of the file size beforehand would let the read run on.
    EXPECT_THAT([] { qzrad::loadMeasurementSetup("/dev/zero"); },
                ::testing::ThrowsMessage<qzrad::FileError>(HasSubstr("/dev/zero: larger than 16 MiB")));
    // On Linux a folder can be opened for reading and fails at the first read, so it needs an
    // error of its own.
    EXPECT_THAT([] { qzrad::loadMeasurementSetup("/"); }, ::testing::ThrowsMessage<qzrad::FileError>(HasSubstr("is a folder")));
}

} // namespace
