/*
 * Checks the float TIFF writer and reader together: frames go through a FloatTiffWriter in an
 * inner scope, commit() publishes them, and readFloatTiff() returns the pages to compare with the
 * source maps. Each test runs in its own temporary folder, so listing that folder shows what a
 * writer left behind. The remaining tests cover abandoned and failing writes, refused arguments
 * and unreadable input.
 */
#include "qzrad/error.hpp"
#include "qzrad/image.hpp"
#include "qzrad/version.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using qzrad::FileError;
using qzrad::FloatTiffWriter;
using qzrad::PageQuantity;
using qzrad::TiffOptions;
using qzrad::Unit;

class TiffFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char templ[] = "/tmp/qz-tiff-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        // rmdir only removes an empty directory, so the files have to go first.
        for (const std::string &e : entries()) unlink((dir_ + "/" + e).c_str());
        rmdir(dir_.c_str());
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        if (DIR *d = opendir(dir_.c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    std::string path(const std::string &n) const { return dir_ + "/" + n; }
    std::string dir_;
};

// Unequal sides make a swap of width and height show up; a page has 37 * 23 = 851 pixels.
constexpr int W = 37, H = 23;

std::vector<float> frameMap(int frame) {
    std::vector<float> m(W * H);
    // The ramp restarts every 101 pixels, and the small last term keeps the repeats apart. Pixel
    // 102 of frame 1 gives -20 + 0.37 * 1 + 10 + 0.102 = -9.528.
    for (int i = 0; i < W * H; ++i) m[i] = -20.0f + 0.37f * static_cast<float>(i % 101) + 10.0f * static_cast<float>(frame) + 1e-3f * static_cast<float>(i);
    m[5] = NAN; // a pixel without a valid temperature
    return m;
}

TEST_F(TiffFolder, FramesWithUncertaintyPagesReadBackWithTheirTags) {
    struct Case {
        Unit unit;
        const char *symbol;
    } cases[] = {{Unit::Celsius, "degC"}, {Unit::Kelvin, "K"}, {Unit::Fahrenheit, "degF"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.symbol);
        const std::string file = path(std::string("seq-") + c.symbol + ".tiff");
        TiffOptions opt;
        opt.unit = c.unit;
        opt.version = "1.0.0";
        opt.provenance = {{"library_version", "136720014"}, {"calibration_sha256", std::string(64, 'a')}, {"emissivity", "0.95"}};
        std::vector<std::vector<float>> maps, unc;
        {
            FloatTiffWriter w(file, W, H, opt);
            for (int f = 0; f < 3; ++f) {
                maps.push_back(frameMap(f));
                // Each frame gets its own constant (0.25, 0.26, 0.27), so an uncertainty page
                // attached to the wrong frame is noticed.
                unc.push_back(std::vector<float>(W * H, 0.25f + 0.01f * static_cast<float>(f)));
                w.writeFrame(maps.back(), {{"uncertainty (k=1)", PageQuantity::TemperatureDifference, unc.back().data()}});
            }
            // Counts frames, not pages: the extra page of each frame appears only in the page
            // total of 6 below.
            EXPECT_EQ(w.frames(), 3);
            w.commit();
        }
        const std::vector<qzrad::FloatPage> pages = qzrad::readFloatTiff(file);
        // Fatal on mismatch, because the loop derives indices into maps and unc from the page
        // number.
        ASSERT_EQ(pages.size(), 6u);
        for (size_t i = 0; i < pages.size(); ++i) {
            const qzrad::FloatPage &p = pages[i];
            // Pages alternate between temperature and uncertainty, so page 3 is the uncertainty of
            // frame 1.
            const int frame = static_cast<int>(i / 2);
            const bool temperature = i % 2 == 0;
            EXPECT_EQ(p.width, W);
            EXPECT_EQ(p.height, H);
            EXPECT_EQ(p.name, temperature ? "temperature" : "uncertainty (k=1)");
            EXPECT_EQ(p.software, "qzrad 1.0.0");
            const auto d = nlohmann::json::parse(p.description);
            EXPECT_EQ(d["frame"], frame);
            // A difference has no offset: kelvin for degC and K, degF's size for degF.
            EXPECT_EQ(d["unit"], temperature || c.unit == Unit::Fahrenheit ? c.symbol : "K");
            EXPECT_EQ(d["quantity"], temperature ? "temperature" : "temperature difference");
            EXPECT_EQ(d["provenance"]["emissivity"], "0.95");
            EXPECT_EQ(d["provenance"]["calibration_sha256"], std::string(64, 'a'));
            EXPECT_EQ(d["provenance"]["library_version"], "136720014");
            const std::vector<float> &src = temperature ? maps[frame] : unc[frame];
            for (int k = 0; k < W * H; ++k) {
                const double expected = temperature ? qzrad::fromCelsius(src[k], c.unit) : qzrad::differenceFromCelsius(src[k], c.unit);
                // NaN compares unequal even to itself, so pixel 5 of the temperature pages needs
                // its own check.
                if (std::isnan(src[k]))
                    EXPECT_TRUE(std::isnan(p.values[k]));
                else if (c.unit == Unit::Celsius)
                    EXPECT_EQ(p.values[k], src[k]) << k; // degC pages are the map itself, bit for bit
                else
                    EXPECT_FLOAT_EQ(p.values[k], static_cast<float>(expected)) << k;
            }
        }
    }
}

// The writer is destroyed without commit(), and the folder must then hold neither the target nor a
// temporary file.
TEST_F(TiffFolder, NoCommitNoFile) {
    {
        FloatTiffWriter w(path("a.tiff"), W, H, {});
        w.writeFrame(frameMap(0));
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(TiffFolder, SoftwareTagDefaultsToTheHostLibraryVersion) {
    {
        FloatTiffWriter w(path("v.tiff"), W, H, {});
        w.writeFrame(frameMap(0));
        w.commit();
    }
    const auto pages = qzrad::readFloatTiff(path("v.tiff"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].software, std::string("qzrad ") + qzrad::hostVersion());
}

TEST_F(TiffFolder, FailedWritesAreFileErrorsAndLeaveNothing) {
    const std::vector<float> m = frameMap(0);
    auto writeSequence = [&](const std::string &file) {
        FloatTiffWriter w(file, W, H, {});
        // 20 frames of 851 four-byte floats are 68080 bytes of samples, far above the 8192-byte
        // limit set below.
        for (int f = 0; f < 20; ++f) w.writeFrame(m);
        w.commit();
    };
    for (const std::string &file : {std::string("/dev/full"), path("big.tiff")}) {
        SCOPED_TRACE(file);
        // By default SIGXFSZ ends the process; ignored, it lets the oversized write fail with an
        // error code that the writer can report.
        sighandler_t old = signal(SIGXFSZ, SIG_IGN);
        rlimit saved;
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Only the soft limit is lowered, since an unprivileged process may raise it again up to
        // the hard limit.
        small.rlim_cur = 8192;
        setrlimit(RLIMIT_FSIZE, &small);
        // Stays empty if nothing is thrown, which makes both searches below fail.
        std::string message;
        try {
            writeSequence(file);
        } catch (const FileError &e) {
            message = e.what();
        }
        // The limit covers the whole process, so it is lifted before the checks can print, and
        // before the signal's old handling returns.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, old);
        EXPECT_NE(message.find("cannot write TIFF " + file), std::string::npos) << message;
        // /dev/full rejects writes for lack of space whatever the limit; the regular file runs
        // into the limit itself.
        EXPECT_NE(message.find(file == "/dev/full" ? "No space left on device" : "File too large"), std::string::npos) << message;
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(TiffFolder, MisuseIsRefused) {
    FloatTiffWriter w(path("m.tiff"), W, H, {});
    EXPECT_THROW(w.writeFrame(std::vector<float>(W * H - 1)), std::invalid_argument);
    const std::vector<float> m = frameMap(0);
    EXPECT_THROW(w.writeFrame(m, {{"", PageQuantity::Plain, m.data()}}), std::invalid_argument);
    // Also shows that the two refused calls above did not count as frames.
    EXPECT_THROW(w.commit(), std::invalid_argument); // no frame: an empty TIFF is no output
}

TEST_F(TiffFolder, ReadingRefusesMissingDamagedAndNonFloatFiles) {
    EXPECT_THROW(qzrad::readFloatTiff(path("missing.tiff")), FileError);
    // The temporary stream closes at the end of the statement, so the content is on file before
    // the reader opens it.
    std::ofstream(path("junk.tiff")) << "II*\0 this is no TIFF";
    EXPECT_THROW(qzrad::readFloatTiff(path("junk.tiff")), FileError);
    // A well-formed image in another format: 2 * 2 pixels of 3 bytes make the 12 values.
    qzrad::writePng(path("img.png"), qzrad::RgbImage{2, 2, std::vector<uint8_t>(12, 0)});
    EXPECT_THROW(qzrad::readFloatTiff(path("img.png")), FileError);
}

} // namespace
