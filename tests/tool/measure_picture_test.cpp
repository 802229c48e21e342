// qzrad measure's pictures: --png, --svg and --pdf draw the same frame with
// the same annotations; the SVG and PDF keep their text as text (read back
// with xmllint and pdftotext), and asking for a picture option without a
// picture file is refused.
#include <gtest/gtest.h>

#include "tool_fixture.h"

using qztooltest::exists;
using qztooltest::RunResult;
using qztooltest::slurp;

namespace {

// Both tests run measure on a four-frame simulated recording and inspect the picture files it
// leaves. base() holds the shared command with one box and one point, ending in a space so that
// each test can append its picture options. The labels looked for later, desk and SP1, come from
// that box and point.
class MeasurePicture : public qztooltest::ToolRun {
protected:
    void SetUp() override {
        ToolRun::SetUp();
        ASSERT_EQ(tool("simulate --out '" + path("sim") + "' --frames 4").exitCode, 0);
    }
    std::string base() const {
        return "measure --calib '" + path("sim/calib.bin") + "' --frames '" + path("sim/frames.raw") +
               "' --width 256 --height 192 --roi box:desk:20,20,60,40 --point 100,100 ";
    }
};

TEST_F(MeasurePicture, PngSvgAndPdfOfTheSameFrameWithTheirText) {
    const RunResult r = tool(base() + "--frame 2 --png '" + path("m.png") + "' --svg '" + path("m.svg") + "' --pdf '" + path("m.pdf") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(exists(path("m.png")));
    const RunResult lint = shell("xmllint --noout '" + path("m.svg") + "'");
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    const std::string svg = slurp(path("m.svg"));
    // The leading ">" ties a label to the start of an element's content, so it must be real text
    // and not drawn outlines. The degree sign is split from "C" because C is a hex digit and would
    // otherwise be read as part of the \xB0 escape.
    for (const char *want : {">desk</text>", ">SP1 ", ">frame 2 ", "\xC2\xB0" "C</text>", "calibration_sha256: "})
        EXPECT_NE(svg.find(want), std::string::npos) << want;
    const RunResult text = shell("pdftotext '" + path("m.pdf") + "' -");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    for (const char *want : {"desk", "SP1", "MAX", "MIN", "frame 2", "\xC2\xB0" "C"})
        EXPECT_NE(text.out.find(want), std::string::npos) << want << " not in\n" << text.out;
}

TEST_F(MeasurePicture, EveryNthFrameInEachFormatAndMisuseRefused) {
    // Of the frames 0 to 3, every second one is 0 and 2. The five-digit frame number goes before
    // the extension, and the bare name e.svg is not written.
    RunResult r = tool(base() + "--png-every 2 --svg '" + path("e.svg") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(exists(path("e-00000.svg")));
    EXPECT_TRUE(exists(path("e-00002.svg")));
    EXPECT_FALSE(exists(path("e-00001.svg")));
    EXPECT_FALSE(exists(path("e.svg")));
    r = tool(base() + "--frame 1");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("--frame needs --png, --svg or --pdf FILE"), std::string::npos) << r.err;
    r = tool(base() + "--pdf '" + path("no/such/dir/m.pdf") + "'");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("--pdf"), std::string::npos) << r.err;
}

} // namespace
