// The GStreamer frame source on real pipelines: a file read through
// filesrc ! rawvideoparse gives the file's frames word for word, the
// factory's source texts, the refusals (missing element, syntax, caps of the
// wrong format or size, a stall), a pipeline that fails after some frames
// with and without rebuilding, and a stop while the source waits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qzrad/error.hpp"
#include "qzrad/gst_source.hpp"
#include "qzrad/source_factory.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kW = 64, kH = 48;
constexpr size_t kWords = static_cast<size_t>(kW) * (kH + 2);

// Frames whose every word says which frame and pixel it is.
std::string writeFrames(const std::string &name, int frames) {
    const fs::path p = fs::temp_directory_path() / ("qzrad-gst-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream out(p, std::ios::binary);
    for (int f = 0; f < frames; ++f)
        for (size_t i = 0; i < kWords; ++i) {
            const uint16_t v = static_cast<uint16_t>(f * 7919 + i * 13);
            out.write(reinterpret_cast<const char *>(&v), 2);
        }
    return p.string();
}

std::string parse(const std::string &path, const std::string &tail = "") {
    return "filesrc location=" + path + " ! rawvideoparse format=gray16-le width=" + std::to_string(kW) +
           " height=" + std::to_string(kH + 2) + " framerate=9/1" + tail;
}

qzrad::GstSourceOptions options(const std::string &pipeline) {
    qzrad::GstSourceOptions o;
    o.pipeline = pipeline;
    o.width = kW;
    o.height = kH;
    o.timeoutS = 10;
    return o;
}

} // namespace

TEST(GstSource, FramesOfAFileThroughAPipelineAreTheFilesFrames) {
    const std::string path = writeFrames("five.raw", 5);
    qzrad::RawFileSource file(path, kW, kH);
    qzrad::GstSource gst(options(parse(path)));
    EXPECT_DOUBLE_EQ(gst.frameRate(), 9.0);
    EXPECT_EQ(gst.name(), "gst:" + parse(path));
    EXPECT_EQ(gst.neededCaps(), "video/x-raw,format=GRAY16_LE,width=64,height=50");
    std::vector<uint16_t> a, b;
    int n = 0;
    while (file.next(a)) {
        ASSERT_TRUE(gst.next(b)) << "frame " << n;
        ASSERT_EQ(a, b) << "frame " << n;
        ++n;
    }
    EXPECT_EQ(n, 5);
    EXPECT_FALSE(gst.next(b));   // end of stream: a normal end
    EXPECT_FALSE(gst.next(b));
    fs::remove(path);
}

TEST(GstSource, FactoryTurnsTextsIntoSources) {
    const std::string path = writeFrames("two.raw", 2);
    qzrad::SourceParams p;
    p.width = kW;
    p.height = kH;
    std::vector<uint16_t> f;
    for (const std::string &text : {"gst:" + parse(path), "file:" + path, path}) {
        auto s = qzrad::openSource(text, p);
        int n = 0;
        while (s->next(f)) ++n;
        EXPECT_EQ(n, 2) << text;
    }
    EXPECT_NE(dynamic_cast<qzrad::GstSource *>(qzrad::openSource("gst:" + parse(path), p).get()), nullptr);
    EXPECT_THROW(qzrad::openSource("nosuchkind:" + path, p), qzrad::FileError);   // taken as a path
    EXPECT_THROW(qzrad::openSource("", p), std::invalid_argument);

    // A kind added in one place is opened like the others.
    qzrad::registerSourceKind("twice", [](const std::string &rest, const qzrad::SourceParams &q) {
        return std::make_unique<qzrad::RawFileSource>(rest, q.width, q.height, true);
    });
    auto looped = qzrad::openSource("twice:" + path, p);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(looped->next(f));
    const auto kinds = qzrad::sourceKinds();
    for (const char *k : {"file", "gst", "stdin", "twice"}) EXPECT_NE(std::find(kinds.begin(), kinds.end(), k), kinds.end()) << k;
    EXPECT_THROW(qzrad::registerSourceKind("a b", [](const std::string &, const qzrad::SourceParams &) {
                     return std::unique_ptr<qzrad::FrameSource>();
                 }),
                 std::invalid_argument);
    fs::remove(path);
}

TEST(GstSource, RefusesWhatCannotDeliverFrames) {
    const std::string path = writeFrames("one.raw", 1);
    struct Case {
        std::string pipeline;
        qzrad::GstError::Kind kind;
        std::vector<std::string> says;
    };
    const std::string size50 = "filesrc location=" + path + " ! rawvideoparse format=gray16-le width=64 height=48";
    const std::vector<Case> cases = {
        {"v4l2srcc device=/dev/video0", qzrad::GstError::Kind::MissingElement, {"no element \"v4l2srcc\""}},
        {"videotestsrc ! ! videoconvert", qzrad::GstError::Kind::Syntax, {"does not parse"}},
        {"", qzrad::GstError::Kind::Syntax, {"empty"}},
        // The wrong format: linking refuses it.
        {"videotestsrc num-buffers=2 ! video/x-raw,format=RGB", qzrad::GstError::Kind::Caps,
         {"caps do not match", "format=(string)RGB", "video/x-raw,format=GRAY16_LE,width=64,height=50", "64 x 48"}},
        // The right format in the wrong size: negotiation refuses it.
        {size50, qzrad::GstError::Kind::Caps, {"caps do not match", "height=(int)48", "height=50"}},
        // Nothing ever arrives.
        {"appsrc ! video/x-raw,format=GRAY16_LE,width=64,height=50", qzrad::GstError::Kind::Timeout, {"no frame", "0.3 s"}},
    };
    for (const Case &c : cases) {
        qzrad::GstSourceOptions o = options(c.pipeline);
        o.timeoutS = 0.3;
        o.reconnect = true;   // none of these is rebuilt when opening
        const auto t0 = std::chrono::steady_clock::now();
        try {
            qzrad::GstSource s(o);
            ADD_FAILURE() << "accepted: " << c.pipeline;
        } catch (const qzrad::GstError &e) {
            EXPECT_EQ(e.kind, c.kind) << c.pipeline << ": " << e.what();
            const std::string what = e.what();
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            for (const std::string &s : c.says) EXPECT_NE(what.find(s), std::string::npos) << what << " lacks " << s;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << c.pipeline;
    }
    qzrad::GstSourceOptions bad = options("videotestsrc");
    bad.width = 10;
    EXPECT_THROW(qzrad::GstSource{bad}, std::invalid_argument);
    fs::remove(path);
}

TEST(GstSource, FailureAfterFramesEndsOrIsRebuilt) {
    const std::string path = writeFrames("four.raw", 4);
    // identity fails on the third buffer: two frames, then the error.
    const std::string failing = parse(path, " ! identity error-after=3");
    {
        qzrad::GstSource s(options(failing));
        std::vector<uint16_t> f;
        EXPECT_TRUE(s.next(f));
        EXPECT_TRUE(s.next(f));
        try {
            s.next(f);
            ADD_FAILURE() << "no error after two frames";
        } catch (const qzrad::GstError &e) {
            EXPECT_EQ(e.kind, qzrad::GstError::Kind::Stream);
            EXPECT_NE(std::string(e.what()).find("identity"), std::string::npos) << e.what();
        }
    }
    {
        qzrad::GstSourceOptions o = options(failing);
        o.reconnect = true;
        o.reconnectDelay = 20ms;
        o.reconnectDelayMax = 40ms;
        std::vector<std::string> lines;
        o.log = [&lines](const std::string &l) { lines.push_back(l); };
        qzrad::GstSource s(o);
        std::unique_ptr<qzrad::RawFileSource> file;
        std::vector<uint16_t> f, expect;
        // Each build delivers the file's first two frames again.
        for (int i = 0; i < 7; ++i) {
            ASSERT_TRUE(s.next(f)) << i;
            if (i % 2 == 0) file = std::make_unique<qzrad::RawFileSource>(path, kW, kH);
            ASSERT_TRUE(file->next(expect));
            EXPECT_EQ(f, expect) << i;
        }
        EXPECT_EQ(s.rebuilds(), 3u);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find("rebuilding the pipeline in 0.02 s"), std::string::npos) << lines[0];
    }
    fs::remove(path);
}

TEST(GstSource, StopsWaitingWhenCancelled) {
    // A live source that says nothing: the wait ends with the stop, well
    // before the timeout, as a normal end.
    std::atomic<bool> stop{false};
    qzrad::GstSourceOptions o = options("appsrc ! video/x-raw,format=GRAY16_LE,width=64,height=50");
    o.timeoutS = 60;
    o.cancelled = [&stop] { return stop.load(); };
    std::thread t([&stop] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint16_t> f;
    try {
        qzrad::GstSource waiting(o);
        EXPECT_FALSE(waiting.next(f));
    } catch (const qzrad::GstError &e) {
        ADD_FAILURE() << e.what();
    }
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
}
