// What the tool refuses before it measures: frames read with the right byte
// count but the wrong --width and --height, and files given as --calib that
// are not calibration blocks. Exit codes and messages word for word.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using qztooltest::RunResult;

class Refusals : public qztooltest::ToolRun {
protected:
    void SetUp() override {
        ToolRun::SetUp();
        ASSERT_EQ(tool("simulate --out '" + path("sim") + "' --frames 3").exitCode, 0);
    }
    std::string calib() const { return path("sim/calib.bin"); }
    std::string frames() const { return path("sim/frames.raw"); }
    void write(const std::string &name, const std::string &bytes) {
        std::ofstream(path(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(Refusals, WrongWidthAndHeightOfTheSameByteCountInEveryCommand) {
    // 256 x 192 frames: 49664 words each, which 128 x 386 (and the others)
    // split as well.
    struct Split {
        int w, h;
        const char *finding;
    };
    const std::vector<Split> splits = {
        {128, 386, "every internal temperature code is 0"},
        {512, 95, "sub-range index reads 2876, not 0..4"},
        {194, 254, "every internal temperature code is 0"},
    };
    for (const Split &s : splits) {
        const std::string size = " --width " + std::to_string(s.w) + " --height " + std::to_string(s.h);
        const std::string message = "qzrad: error: the first frame's information rows do not look like a camera's (" +
                                    std::string(s.finding) + ") with" + size + ": are --width and --height right?\n";
        const std::string source = " --calib '" + calib() + "' --frames '" + frames() + "'" + size;
        const RunResult m = tool("measure" + source + " --csv '" + path("m.csv") + "'");
        EXPECT_EQ(m.exitCode, 2) << m.err;
        EXPECT_EQ(m.err, message);
        EXPECT_FALSE(qztooltest::exists(path("m.csv"))) << "nothing measured, nothing written";

        // A file's first frame is checked when the stream opens: no
        // output is created.
        const RunResult w = tool("watch" + source + " --out '" + path("w.jsonl") + "'");
        EXPECT_EQ(w.exitCode, 2) << w.err;
        EXPECT_EQ(w.err, message);
        EXPECT_FALSE(qztooltest::exists(path("w.jsonl")));
        const RunResult r = tool("record" + source + " --out '" + path("r.nc") + "' --no-progress");
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err, message);
        EXPECT_FALSE(qztooltest::exists(path("r.nc"))) << "no empty recording";

        // Frames piped into standard input: the same question at the first
        // frame, after which the run ends with nothing measured.
        const RunResult p = tool("watch --calib '" + calib() + "' --frames -" + size, frames());
        EXPECT_EQ(p.exitCode, 2) << p.err;
        EXPECT_EQ(p.err.rfind(message, 0), 0u) << p.err;
        EXPECT_NE(p.err.find("qzrad watch: 0 frames,"), std::string::npos) << p.err;
        const RunResult pr = tool("record --calib '" + calib() + "' --frames -" + size + " --out '" + path("p.nc") + "' --no-progress", frames());
        EXPECT_EQ(pr.exitCode, 2) << pr.err;
        EXPECT_EQ(pr.err.rfind(message, 0), 0u) << pr.err;
        EXPECT_NE(pr.err.find("qzrad record: 0 frames"), std::string::npos) << pr.err;
    }
    // The right size measures, in every command.
    const std::string right = " --calib '" + calib() + "' --frames '" + frames() + "' --width 256 --height 192";
    EXPECT_EQ(tool("measure" + right).exitCode, 0);
    EXPECT_EQ(tool("watch" + right).exitCode, 0);
    const RunResult ok = tool("record" + right + " --out '" + path("ok.nc") + "' --no-progress");
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_NE(ok.err.find("qzrad record: 3 frames"), std::string::npos) << ok.err;
}

TEST_F(Refusals, FilesThatAreNotCalibrationBlocksInInfoAndMeasure) {
    std::string noise(14336, '\0');
    uint32_t x = 88172645u;
    for (char &c : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    write("zeros.bin", std::string(14336, '\0'));
    write("noise.bin", noise);
    write("notes.txt", "calibration of unit 7, see the lab book\n");
    write("cut.bin", qztooltest::slurp(calib()).substr(0, 5000));
    // A picture the tool itself wrote, small enough to be read whole.
    ASSERT_EQ(tool("simulate --out '" + path("small") + "' --frames 1 --width 32 --height 32").exitCode, 0);
    ASSERT_EQ(tool("measure --calib '" + path("small/calib.bin") + "' --frames '" + path("small/frames.raw") +
                   "' --width 32 --height 32 --png '" + path("p.png") + "'")
                  .exitCode,
              0);
    ASSERT_LT(qztooltest::slurp(path("p.png")).size(), 14336u);
    struct Case {
        std::string file;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"zeros.bin", "every one of its 14336 bytes is zero"},
        {"noise.bin", "its version word reads "},
        {"notes.txt", "its version word reads 1768710499 (0x696C6163), not a calibration version (1026..1031, below 1026 for the legacy form)"},
        {"cut.bin", "it is truncated: 5000 bytes, its size word says 14336"},
        {"p.png", "its version word reads 1196314761 (0x474E5089)"},
    };
    for (const Case &c : cases) {
        const std::string start = "qzrad: error: " + path(c.file) + " is not a calibration block: ";
        const RunResult i = tool("info '" + path(c.file) + "'");
        EXPECT_EQ(i.exitCode, 1) << c.file;
        EXPECT_EQ(i.err.rfind(start + c.reason, 0), 0u) << i.err;
        EXPECT_EQ(qztooltest::lineCount(i.err), 1) << i.err;
        EXPECT_EQ(i.out, "");
        // measure says so before anything about the frames, even when their
        // size does not fit.
        const RunResult m = tool("measure --calib '" + path(c.file) + "' --frames '" + frames() + "' --width 100 --height 100");
        EXPECT_EQ(m.exitCode, 1) << c.file;
        EXPECT_EQ(m.err.rfind(start + c.reason, 0), 0u) << m.err;
        EXPECT_EQ(qztooltest::lineCount(m.err), 1) << m.err;
    }
}

} // namespace
