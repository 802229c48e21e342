// Frame sources: whole frames from files and streams, loops, pacing, and a
// clear error for every way a file or stream can be wrong.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "qzrad/error.hpp"
#include "qzrad/frame_source.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 32, kH = 32;
// Two rows more than kH: 32 x 34 = 1088 words, or 2176 bytes, the count that the error texts below
// quote.
constexpr size_t kWords = kW * (kH + 2);

// A word holds its frame index and its position: word 5 of frame 2 is 2005, so a single value
// tells a test which frame it was given. The position restarts after 1000 words, so word 1005 of
// that frame reads 2005 too. extraBytes adds a tail shorter than a frame. The process id in the
// name keeps parallel runs apart, and the caller removes the file.
std::string writeFrames(const std::string &name, int frames, size_t extraBytes = 0) {
    const fs::path p = fs::temp_directory_path() / ("qzrad-src-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream out(p, std::ios::binary);
    for (int f = 0; f < frames; ++f)
        for (size_t i = 0; i < kWords; ++i) {
            const uint16_t v = static_cast<uint16_t>(f * 1000 + i % 1000);
            out.write(reinterpret_cast<const char *>(&v), 2);
        }
    for (size_t i = 0; i < extraBytes; ++i) out.put('x');
    return p.string();
}

} // namespace

TEST(FrameSources, FileFramesInOrderAndLooped) {
    const std::string path = writeFrames("three.raw", 3);
    qzrad::RawFileSource once(path, kW, kH);
    EXPECT_EQ(once.size(), 3u);
    std::vector<uint16_t> f;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(once.next(f));
        ASSERT_EQ(f.size(), kWords);
        EXPECT_EQ(f[5], i * 1000 + 5);
    }
    EXPECT_FALSE(once.next(f));
    // Seven reads of three frames pass the end twice; the last one, i = 6, must give frame 0
    // again.
    qzrad::RawFileSource looped(path, kW, kH, true);
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(looped.next(f));
        EXPECT_EQ(f[0], (i % 3) * 1000);
    }
    fs::remove(path);
}

TEST(FrameSources, FilesThatAreNotWholeFramesAreRefused) {
    // The odd file holds 2 x 2176 + 3 = 4355 bytes. The empty one holds 0, which divides evenly by
    // the frame size and must still be refused.
    const std::string odd = writeFrames("odd.raw", 2, 3), empty = writeFrames("empty.raw", 0);
    for (const std::string &p : {odd, empty}) {
        try {
            qzrad::RawFileSource s(p, kW, kH);
            ADD_FAILURE() << p;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find("not a whole number of 32 x (32 + 2) x 2 = 2176-byte frames"), std::string::npos)
                << e.what();
        }
        fs::remove(p);
    }
    EXPECT_THROW(qzrad::RawFileSource("/nonexistent.raw", kW, kH), qzrad::FileError);
    EXPECT_THROW(qzrad::RawFileSource(fs::temp_directory_path().string(), kW, kH), qzrad::FileError);
    EXPECT_THROW(qzrad::RawFileSource("x", 16, 16), std::invalid_argument);
}

TEST(FrameSources, StreamsEndCleanlyOrSayWhereTheyBroke) {
    const std::string whole = writeFrames("whole.raw", 2), cut = writeFrames("cut.raw", 2, 100);
    std::vector<uint16_t> f;
    {
        std::FILE *in = std::fopen(whole.c_str(), "rb");
        qzrad::StreamSource s(kW, kH, in, "pipe");
        EXPECT_TRUE(s.next(f));
        EXPECT_TRUE(s.next(f));
        EXPECT_FALSE(s.next(f));
        // The test closes the handle while s still exists, so the source has to leave the FILE to
        // its caller; a close in its destructor would be a second one.
        std::fclose(in);
    }
    {
        std::FILE *in = std::fopen(cut.c_str(), "rb");
        qzrad::StreamSource s(kW, kH, in, "pipe");
        EXPECT_TRUE(s.next(f));
        EXPECT_TRUE(s.next(f));
        try {
            s.next(f);
            ADD_FAILURE() << "a partial frame must be an error";
        } catch (const std::runtime_error &e) {
            // Frames count from 0: after frames 0 and 1, the 100 spare bytes fall inside frame 2.
            EXPECT_STREQ(e.what(), "pipe ended inside frame 2 (100 of 2176 bytes; check the frame size)");
        }
        std::fclose(in);
    }
    fs::remove(whole);
    fs::remove(cut);
}

TEST(FrameSources, PacingHoldsTheFrameRate) {
    const std::string path = writeFrames("paced.raw", 1);
    // The file holds one frame, so it has to loop to serve six reads.
    qzrad::PacedSource paced(std::make_unique<qzrad::RawFileSource>(path, kW, kH, true), 50.0);
    std::vector<uint16_t> f;
    // The steady clock does not jump when the system time is set. Just a lower bound is checked
    // below, so a busy machine cannot fail the test.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(paced.next(f));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Six frames at 50 per second: the first at once, five periods after it.
    EXPECT_GE(s, 0.099);
    EXPECT_EQ(paced.frameRate(), 50.0);
    EXPECT_THROW(qzrad::PacedSource(std::make_unique<qzrad::RawFileSource>(path, kW, kH), 0.0), std::invalid_argument);
    fs::remove(path);
}
