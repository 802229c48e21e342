// Counts in the tool's messages agree with their nouns: "1 frame",
// "2 frames", "0 frames", from the runs that print them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qzrad/counted.hpp"
#include "tool_fixture.h"

namespace {

// An empty plural stands for the noun with an "s" added; "entry" has to pass its own. The singular
// belongs to exactly 1: 21 ends in 1 but still gives "21 alarm events", and -1 gives "-1 degrees".
TEST(Counted, NounAgreesWithTheCount) {
    struct Case {
        long long n;
        const char *noun, *plural, *text;
    };
    const std::vector<Case> cases = {
        {0, "frame", "", "0 frames"},          {1, "frame", "", "1 frame"},
        {2, "frame", "", "2 frames"},          {1, "alarm event", "", "1 alarm event"},
        {21, "alarm event", "", "21 alarm events"}, {1, "entry", "entries", "1 entry"},
        {3, "entry", "entries", "3 entries"},  {-1, "degree", "", "-1 degrees"},
    };
    for (const Case &c : cases) EXPECT_EQ(qzrad::counted(c.n, c.noun, c.plural), c.text);
    // Unsigned counts, with the plural left out, must compile and read the same as the long long
    // ones above.
    EXPECT_EQ(qzrad::counted(size_t{1}, "byte"), "1 byte");
    EXPECT_EQ(qzrad::counted(uint64_t{10}, "byte"), "10 bytes");
}

class Counts : public qztooltest::ToolRun {};

// The order matters: simulate writes the one-frame sequence that watch, record and measure read,
// and convert needs the r.nc that record leaves behind.
TEST_F(Counts, OneFrameAndSeveralInTheMessagesOfTheRuns) {
    const qztooltest::RunResult one = tool("simulate --out '" + path("one") + "' --frames 1 --width 32 --height 32");
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_NE(one.out.find("frames.raw (1 frame of 32x(32+2) words)"), std::string::npos) << one.out;
    const qztooltest::RunResult two = tool("simulate --out '" + path("two") + "' --frames 2 --width 32 --height 32");
    EXPECT_NE(two.out.find("frames.raw (2 frames of 32x(32+2) words)"), std::string::npos) << two.out;

    // The width and height repeat those given to simulate for this sequence.
    const std::string src = " --calib '" + path("one/calib.bin") + "' --frames '" + path("one/frames.raw") + "' --width 32 --height 32";
    const qztooltest::RunResult w = tool("watch" + src + " --out '" + path("w.jsonl") + "'");
    ASSERT_EQ(w.exitCode, 0) << w.err;
    EXPECT_NE(w.err.find("qzrad watch: 1 frame, 0 alarm events; stopped by end of"), std::string::npos) << w.err;
    const qztooltest::RunResult r = tool("record" + src + " --out '" + path("r.nc") + "' --no-progress");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("qzrad record: 1 frame to "), std::string::npos) << r.err;
    // Asking for frame 3 of a one-frame sequence makes measure fail on purpose, since the count is
    // in its error message. The newline in the expected text rules out "1 frames" there.
    const qztooltest::RunResult m = tool("measure" + src + " --png '" + path("p.png") + "' --frame 3");
    EXPECT_EQ(m.exitCode, 1);
    EXPECT_NE(m.err.find("the sequence has only 1 frame\n"), std::string::npos) << m.err;
    const qztooltest::RunResult c = tool("convert --recording '" + path("r.nc") + "' --out '" + path("c.raw") + "'");
    EXPECT_NE(c.err.find("qzrad convert: 1 frame from "), std::string::npos) << c.err;
    // Searches the whole of each text, so a wrong plural in some other message of these runs fails
    // too. The two-frame run is not in the list.
    for (const std::string &text : {one.out, w.err, r.err, m.err, c.err}) EXPECT_EQ(text.find("1 frames"), std::string::npos) << text;
}

} // namespace
