// The run's outputs behind one interface, on frames made by hand: the CSV's
// plain column names and its rows (a held frame's region columns empty, as
// many as the header has), the JSON summary spooled frame by frame, the
// interrupted run's marks, and outputs discarded without a trace.
#include "qzrad/alarms.hpp"
#include "qzrad/outputs.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

std::string slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts commas and adds one, so "a,b," is three fields: an empty last column still counts.
// Quoting is not considered, which holds as long as no value in the rows contains a comma.
size_t fieldsOf(const std::string &line) { return static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1; }

// Gives each test a fresh directory and a hand-made context for 4 x 2 frames. result() and feed()
// build frames that agree with that context, so the expected texts and numbers in the tests follow
// from SetUp, and a change to c_ has to be carried into both helpers.
class Outputs : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qzrad-outputs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        c_.width = 4;
        c_.height = 2;
        c_.unit = qzrad::Unit::Celsius;
        c_.setup.regions = {qzrad::Region::box("face", 0, 0, 2, 2), qzrad::Region::spot("dot", 3, 1)};
        c_.setup.isotherms = {qzrad::Isotherm{30.0, 40.0, {255, 0, 0}, "red"}};
        // result() fills in these same two percentiles by hand; the lists have to stay in step, or
        // the rows and the header would describe different columns.
        c_.percentiles = {95, 99.5};
        c_.spots = {{1, 1}};
        c_.provenance = {{"calibration_sha256", std::string(64, 'c')}, {"emissivity", 0.95}, {"width", 4}};
        // One value per pixel, 4 x 2 = 8.
        map_.assign(8, 31.5f);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string path(const std::string &n) const { return dir_ + "/" + n; }
    // Names starting with a dot are skipped, which drops the "." and ".." entries, so an empty set
    // means no visible file in the directory.
    std::set<std::string> files() const {
        std::set<std::string> names;
        DIR *d = opendir(dir_.c_str());
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
        return names;
    }
    // Builds frame f with values that can be told apart by frame: frame 2 has time 1.0 and minimum
    // 22. The numbers are set by hand, not computed from map_.
    qzrad::FrameResult result(uint64_t f, bool held = false) const {
        qzrad::FrameResult r;
        r.frame = f;
        r.timeS = 0.5 * static_cast<double>(f);
        r.held = held;
        r.whole.minC = 20.0 + static_cast<double>(f);
        r.whole.maxC = 40.0;
        r.whole.meanC = 30.25;
        // A held frame keeps only its whole-frame numbers: returning here leaves regions and
        // events empty, even for frame 1.
        if (held) return r;
        for (const qzrad::Region &reg : c_.setup.regions) {
            qzrad::RegionStats s;
            s.name = reg.name;
            s.kind = reg.kind;
            s.count = 4;
            s.valueC = s.minC = s.maxC = s.meanC = s.medianC = 31.5;
            s.percentiles = {{95, 31.5}, {99.5, 31.5}};
            // One fraction for the one isotherm of the context; 31.5 lies within its 30 to 40,
            // hence 1.0.
            s.isothermFractions = {1.0};
            r.regions.regions.push_back(s);
        }
        // Only frame 1 carries an alarm, so a run of five frames has exactly one event to find.
        if (f == 1) {
            qzrad::AlarmEvent e;
            e.rule = e.text = "face.mean > 30";
            e.value = 31.5;
            e.threshold = 30;
            e.frame = f;
            r.events.push_back(e);
        }
        return r;
    }
    // The default held frame is the largest 64-bit value, which the loop never reaches, so by
    // default no frame is held.
    void feed(qzrad::Outputs &out, uint64_t frames, uint64_t heldFrame = ~0ull) {
        for (uint64_t f = 0; f < frames; ++f) {
            const qzrad::FrameResult r = result(f, f == heldFrame);
            std::vector<qzrad::Reading> spots(1);
            spots[0].x = spots[0].y = 1;
            spots[0].temperatureC = 31.5;
            qzrad::FrameOutput fo;
            // The output gets pointers to locals that end with this pass of the loop, so whatever
            // it needs later must be taken before frame() returns.
            fo.result = &r;
            fo.mapC = &map_;
            fo.spots = &spots;
            out.frame(fo);
        }
    }
    std::string dir_;
    qzrad::OutputContext c_;
    std::vector<float> map_;
};

TEST_F(Outputs, CsvColumnsArePlainNamesAndEveryRowAsWideAsTheHeader) {
    {
        qzrad::Outputs out;
        out.add(qzrad::openCsvOutput(path("m.csv"), c_));
        feed(out, 3, 1);
        out.commit({});
    }
    std::istringstream in(slurp(path("m.csv")));
    std::string line, header;
    std::vector<std::string> rows;
    while (std::getline(in, line)) {
        // Lines starting with # carry the provenance; the first line without one is the header and
        // the rest are rows.
        if (line.rfind("#", 0) == 0) continue;
        if (header.empty())
            header = line;
        else
            rows.push_back(line);
    }
    EXPECT_NE(header.find(",face_p95_degC,face_p99.5_degC,face_isotherm1_fraction,"), std::string::npos) << header;
    EXPECT_NE(header.find(",spot_1_1_degC,spot_1_1_status,"), std::string::npos) << header;
    ASSERT_EQ(rows.size(), 3u);
    // Row 1 is the held frame: its region fields are empty, but their commas must still be there.
    for (const std::string &r : rows) EXPECT_EQ(fieldsOf(r), fieldsOf(header)) << r;
    // Frame 0 gives time 0.5 x 0 and minimum 20 + 0, then 40 and 30.25 as set in result().
    EXPECT_EQ(rows[0].rfind("0,0.0000,20.0000,40.0000,30.2500,0,0,31.5000,in range,31.5000,", 0), 0u) << rows[0];
    EXPECT_NE(slurp(path("m.csv")).find("# emissivity: 0.95\n"), std::string::npos);
    EXPECT_EQ(slurp(path("m.csv")).find("interrupted"), std::string::npos);
}

TEST_F(Outputs, JsonSummaryHoldsEveryFrameAndSaysHowTheRunEnded) {
    // Both passes write to the same paths, so the second commit also has to replace the first
    // run's files.
    for (const bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted);
        {
            qzrad::Outputs out;
            out.add(qzrad::openJsonSummary(path("s.json"), c_));
            out.add(qzrad::openCsvOutput(path("s.csv"), c_));
            feed(out, 5);
            qzrad::RunEnd end;
            end.frames = 5;
            end.interrupted = interrupted;
            end.stoppedBy = interrupted ? "SIGTERM" : "end of frames.raw";
            out.commit(end);
        }
        const json s = json::parse(slurp(path("s.json")));
        EXPECT_EQ(s.at("frames"), 5);
        EXPECT_EQ(s.at("interrupted"), interrupted);
        EXPECT_EQ(s.at("stopped_by"), interrupted ? "SIGTERM" : "end of frames.raw");
        ASSERT_EQ(s.at("frame_stats").size(), 5u);
        for (size_t f = 0; f < 5; ++f) {
            const json &fs = s.at("frame_stats")[f];
            EXPECT_EQ(fs.at("frame"), f);
            EXPECT_EQ(fs.at("min"), 20.0 + static_cast<double>(f));
            EXPECT_EQ(fs.at("regions")[0].at("percentiles").at("p99.5"), 31.5);
            EXPECT_EQ(fs.at("spots")[0].at("temp"), 31.5);
        }
        // The same object as the frame-summary JSON of every output.
        const qzrad::FrameResult r = result(2);
        // The same reading feed() supplies. mapC stays unset here, so the match also shows that
        // the summary does not depend on the map.
        std::vector<qzrad::Reading> spots(1);
        spots[0].x = spots[0].y = 1;
        spots[0].temperatureC = 31.5;
        qzrad::FrameOutput fo;
        fo.result = &r;
        fo.spots = &spots;
        EXPECT_EQ(s.at("frame_stats")[2], json::parse(qzrad::frameSummaryJson(fo, c_)));
        EXPECT_EQ(json::parse(qzrad::frameSummaryJson(fo, c_, R"({"type":"stats"})")).at("type"), "stats");
        ASSERT_EQ(s.at("events").size(), 1u);
        EXPECT_EQ(s.at("events")[0].at("rule"), "face.mean > 30");
        EXPECT_EQ(s.at("provenance").at("emissivity"), 0.95);
        EXPECT_EQ(s.at("provenance").at("width"), 4);
        // The leading newline in the search makes the mark start a line of its own.
        const bool marked = slurp(path("s.csv")).find("\n# interrupted: SIGTERM after 5 frames\n") != std::string::npos;
        EXPECT_EQ(marked, interrupted);
    }
}

TEST_F(Outputs, OutputsNotCommittedLeaveNothingBehind) {
    {
        // There is no commit in this block; the outputs are destroyed at its end and must discard
        // what they were fed.
        qzrad::Outputs out;
        out.add(qzrad::openCsvOutput(path("a.csv"), c_));
        out.add(qzrad::openJsonSummary(path("a.json"), c_));
        out.add(qzrad::openEventLines(path("a.jsonl"), c_));
        out.add(qzrad::openFloatTiff(path("a.tif"), c_));
        feed(out, 2);
    }
    EXPECT_TRUE(files().empty());
    // A picture of a frame the run never reached is refused at the end.
    qzrad::PictureOptions po;
    po.pngPath = path("p.png");
    // Only frames 0 and 1 are fed below, so frame 7 never comes.
    po.frame = 7;
    qzrad::Outputs out;
    out.add(qzrad::openPictures(po, c_));
    feed(out, 2);
    qzrad::RunEnd end;
    end.frames = 2;
    EXPECT_THROW(out.commit(end), std::invalid_argument);
    // out still exists here, so the refused commit itself must leave no visible file, without
    // waiting for the destructor.
    EXPECT_TRUE(files().empty());
    // The dot in the folder name must not be taken for the start of an extension; the number is
    // padded to five digits.
    EXPECT_EQ(qzrad::numberedPath("dir.v/out.png", 12), "dir.v/out-00012.png");
    EXPECT_EQ(qzrad::numberedPath("dir.v/out", 3), "dir.v/out-00003");
}

TEST_F(Outputs, ALongRunsReportStaysBounded) {
    // 10000 frames with an alarm event each: the plot thins to every 4th
    // frame, the event table keeps the first 500 and says how many there were.
    c_.setup.rules = {qzrad::parseRule("face.mean > 30")};
    {
        qzrad::Outputs out;
        qzrad::ReportOptions ro;
        ro.title = "Long run";
        out.add(qzrad::openReport(path("r.pdf"), ro, c_));
        // Frame 1 is the one result() gives an event. The copies below get a new number in both
        // the frame and its event, which have to agree.
        const qzrad::FrameResult base = result(1);
        for (uint64_t f = 0; f < 10000; ++f) {
            qzrad::FrameResult r = base;
            r.frame = f;
            r.events[0].frame = f;
            qzrad::FrameOutput fo;
            fo.result = &r;
            fo.mapC = &map_;
            out.frame(fo);
        }
        qzrad::RunEnd end;
        end.frames = 10000;
        out.commit(end);
    }
    // Needs the pdftotext program; a nonzero exit stops the test here, before the text file is
    // read.
    ASSERT_EQ(std::system(("pdftotext '" + path("r.pdf") + "' '" + path("r.txt") + "'").c_str()), 0);
    const std::string text = slurp(path("r.txt"));
    EXPECT_NE(text.find("Long run"), std::string::npos);
    EXPECT_NE(text.find("one point every 4 frames"), std::string::npos);
    EXPECT_NE(text.find("The first 500 of 10000 alarm events"), std::string::npos);
}

} // namespace
