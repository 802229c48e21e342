// Calibration blocks: the checks before the library sees them, the bounded
// file read, and the description read back from the library's copy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "qzrad/calibration.hpp"
#include "qzrad/error.hpp"
#include "qzrad/image.hpp"
#include "qzsim.h"

namespace fs = std::filesystem;

namespace {

// Returns a fresh vector on every call, so a test can alter its copy without touching another's.
std::vector<uint8_t> simBlock() { return qzsim::buildCalibration(qzsim::CameraModel{}); }

// Writes in the byte order of the host and does not check the offset: the caller must leave four
// bytes from at onward. Copying bytes also works at offsets that are not aligned.
void putU32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void putF32(std::vector<uint8_t> &b, size_t at, float v) { std::memcpy(&b[at], &v, 4); }

// The process id in the name keeps test runs side by side from overwriting each other's files. The
// stream is a temporary that closes at the end of its statement, so the data is written out before
// the path is returned. The caller removes the file.
std::string tempFile(const std::string &name, const std::vector<uint8_t> &data) {
    const fs::path p = fs::temp_directory_path() / ("qzrad-host-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return p.string();
}

} // namespace

TEST(Calibration, DescribesTheBlockAsLoaded) {
    const qzrad::Calibration c = qzrad::Calibration::fromBytes(simBlock());
    // A reference into c, valid as long as c lives.
    const qzrad::CalibrationInfo &i = c.info();
    EXPECT_EQ(i.form, qzrad::CalibForm::Current);
    EXPECT_EQ(i.bytes, 14336u);
    EXPECT_EQ(i.version, 1029u);
    EXPECT_EQ(i.detectorType, 32u);
    EXPECT_EQ(i.model, qzsim::CameraModel{}.model);
    ASSERT_EQ(i.ranges.size(), 2u);
    EXPECT_FLOAT_EQ(i.ranges[0].minC, -20.0f);
    EXPECT_FLOAT_EQ(i.ranges[1].maxC, 600.0f);
    EXPECT_EQ(i.lenses, std::vector<int>{0});
    EXPECT_TRUE(i.warnings.empty());
    // SHA-256 as hexadecimal text: 32 bytes at two digits each.
    EXPECT_EQ(c.sha256().size(), 64u);
    // The hash is of the block as loaded: the same block gives the same one,
    // a changed coefficient another.
    std::vector<uint8_t> other = simBlock();
    putF32(other, 1620, 464001.0f);
    EXPECT_EQ(qzrad::Calibration::fromBytes(simBlock()).sha256(), c.sha256());
    EXPECT_NE(qzrad::Calibration::fromBytes(other).sha256(), c.sha256());
}

TEST(Calibration, ImplausibleBlocksLoadWithWarnings) {
    std::vector<uint8_t> b = simBlock();
    putF32(b, 80, 200.0f);   // range 0 minimum above its maximum
    // Five entries of 68 bytes belong to range 0, so the first of range 1 starts at 1620 + 340 =
    // 1960.
    putF32(b, 1620 + 68 * 5, 0.0f);  // range 1 response R zero
    b[16] = 0x07;            // a bell in the model text
    // Held as a copy, because the Calibration it comes from is a temporary that is gone after this
    // statement.
    const qzrad::CalibrationInfo i = qzrad::Calibration::fromBytes(b).info();
    // Exactly three: each change gives one warning, and none sets off a second. The count is fatal
    // because the texts below mean little without it.
    ASSERT_EQ(i.warnings.size(), 3u);
    // The control character appears escaped, so printing the model cannot ring the bell.
    EXPECT_NE(i.model.find("\\x07"), std::string::npos);
    std::string all;
    // Joined into one text, so the checks do not depend on the order of the warnings.
    for (const std::string &w : i.warnings) all += w + "\n";
    EXPECT_NE(all.find("range 0 has its minimum at or above its maximum"), std::string::npos) << all;
    EXPECT_NE(all.find("range 1 has zero response coefficients"), std::string::npos) << all;
    EXPECT_NE(all.find("non-printable"), std::string::npos) << all;
}

TEST(Calibration, RefusalsBeforeAndByTheLibrary) {
    struct Case {
        const char *what;
        std::vector<uint8_t> block;
        const char *message;
    };
    std::vector<uint8_t> truncated = simBlock();
    // Cuts the data but leaves the size word inside it at 14336; the disagreement between the two
    // is what gives the block away.
    truncated.resize(9000);
    std::vector<Case> cases = {
        {"tiny", std::vector<uint8_t>(10), "truncated (10 bytes)"},
        {"too large", std::vector<uint8_t>(14337), "more than the 14336"},
        {"size word", truncated, "its size word says 14336"},
    };
    for (const Case &c : cases) {
        try {
            qzrad::Calibration::fromBytes(c.block);
            ADD_FAILURE() << c.what;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
    std::vector<uint8_t> future = simBlock();
    // The version is the first word of the block. With the size and the rest intact, the block
    // passes the checks made beforehand and the refusal comes from the library, as an Error
    // carrying its status and the call.
    putU32(future, 0, 1032);
    try {
        qzrad::Calibration::fromBytes(future);
        ADD_FAILURE() << "version 1032";
    } catch (const qzrad::Error &e) {
        EXPECT_EQ(e.status(), -303);
        EXPECT_EQ(e.call(), "QZ_SetConfig(6, calibration)");
    }
}

TEST(Calibration, FilesThatAreNotCalibrationBlocksAreRefusedAsSuch) {
    // Real files of other kinds, and blocks cut short: each is refused by
    // what tells it from a block, in words about the calibration.
    std::vector<uint8_t> noise(14336);
    // The seed must not be zero, since xorshift maps zero to itself and the bytes would then all
    // be zero.
    uint32_t x = 2463534242u;   // xorshift32: the same bytes every run
    for (uint8_t &b : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    qzrad::RgbImage picture{40, 30, std::vector<uint8_t>(40 * 30 * 3, 90)};
    const fs::path png = fs::temp_directory_path() / ("qzrad-host-" + std::to_string(::getpid()) + "-picture.png");
    // A PNG begins with the bytes 0x89 'P' 'N' 'G', which read as a little-endian word are
    // 0x474E5089, or 1196314761, the number expected in the message below.
    qzrad::writePng(png.string(), picture);
    const std::string textBlock = "version = 1029\nmodel = QZ-256\nranges = -20..150, 0..600\n";
    std::vector<uint8_t> cut = simBlock();
    cut.resize(9000);
    std::vector<uint8_t> legacyCut(13000, 0);
    putU32(legacyCut, 0, 1025);
    legacyCut[100] = 1;
    std::vector<uint8_t> altCut = simBlock();
    // The value 2 in this word marks the fixed-point form. It lies below the cut at 12000, so the
    // form can still be recognised in what remains.
    putU32(altCut, 11024, 2);
    altCut.resize(12000);
    std::vector<uint8_t> noRange = simBlock();
    // Clears the part that describes the temperature ranges and leaves the version and size in
    // place, so this block fails for its content and not for its form.
    for (size_t at = 80; at < 120; ++at) noRange[at] = 0;
    struct Case {
        const char *what;
        std::string file;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"zeros", tempFile("zeros.bin", std::vector<uint8_t>(14336)), "every one of its 14336 bytes is zero"},
        {"random bytes", tempFile("noise.bin", noise), "its version word reads"},
        {"a PNG", png.string(), "its version word reads 1196314761 (0x474E5089), not a calibration version"},
        {"a text file", tempFile("calib.txt", std::vector<uint8_t>(textBlock.begin(), textBlock.end())), "its version word reads"},
        {"a truncated block", tempFile("cut.bin", cut), "it is truncated: 9000 bytes, its size word says 14336"},
        {"a truncated legacy block", tempFile("legacy.bin", legacyCut), "a block of the legacy form has at least 13412"},
        {"a truncated fixed-point block", tempFile("alt.bin", altCut), "a block of the fixed-point form has 14336"},
        {"a block without ranges", tempFile("norange.bin", noRange), "it describes no temperature range"},
        {"a few bytes", tempFile("tiny.bin", std::vector<uint8_t>(10, 7)), "it is truncated (10 bytes)"},
    };
    for (const Case &c : cases) {
        try {
            qzrad::Calibration::fromFile(c.file);
            ADD_FAILURE() << c.what << " loaded";
        } catch (const qzrad::NotCalibrationError &e) {
            // The message is the path, a fixed phrase and the reason, and it is compared whole;
            // the table then checks that the reason is the right one for the file.
            EXPECT_EQ(std::string(e.what()), c.file + " is not a calibration block: " + e.reason()) << c.what;
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << c.what << ": " << e.what();
        }
        // The checks above are not fatal, so the file is removed whether or not its case passed.
        fs::remove(c.file);
    }
    // The same checks without a file.
    try {
        qzrad::Calibration::fromBytes(std::vector<uint8_t>(14336));
        ADD_FAILURE() << "zeros loaded";
    } catch (const qzrad::NotCalibrationError &e) {
        // Without a file there is no path to name, and "the data" takes its place.
        EXPECT_EQ(std::string(e.what()), "the data is not a calibration block: every one of its 14336 bytes is zero");
    }
    // A whole legacy block and a whole fixed-point block still load.
    std::vector<uint8_t> legacy(13412, 0);
    putU32(legacy, 0, 1025);
    putF32(legacy, 192, -20.0f);
    putF32(legacy, 204, 150.0f);
    EXPECT_EQ(qzrad::Calibration::fromBytes(legacy).info().form, qzrad::CalibForm::Legacy);
    std::vector<uint8_t> fixedPoint = simBlock();
    // The same word as in the cut block, now with the full 14336 bytes behind it.
    putU32(fixedPoint, 11024, 2);
    EXPECT_EQ(qzrad::Calibration::fromBytes(fixedPoint).info().form, qzrad::CalibForm::Alternative);
}

TEST(Calibration, FilesAreReadWithABound) {
    const std::string good = tempFile("good.bin", simBlock());
    EXPECT_EQ(qzrad::Calibration::fromFile(good).info().version, 1029u);
    // An endless device and a large file are refused without reading them.
    try {
        // The device has no end, so a reader that first took in the whole file would not return;
        // the refusal must come once the limit is passed.
        qzrad::Calibration::fromFile("/dev/zero");
        ADD_FAILURE() << "/dev/zero";
    } catch (const std::invalid_argument &e) {
        EXPECT_NE(std::string(e.what()).find("more than the 14336 bytes"), std::string::npos) << e.what();
    }
    const fs::path big = fs::temp_directory_path() / ("qzrad-host-big-" + std::to_string(::getpid()));
    { std::ofstream(big, std::ios::binary).put('x'); }
    // 2ull << 30 is 2147483648, one more than a signed 32-bit size can hold. The file takes up
    // almost no disk space where the file system supports holes.
    fs::resize_file(big, 2ull << 30);  // sparse 2 GB
    EXPECT_THROW(qzrad::Calibration::fromFile(big.string()), std::invalid_argument);
    fs::remove(big);
    // A file that cannot be read is a FileError, unlike the invalid_argument for one that was read
    // or measured and refused.
    EXPECT_THROW(qzrad::Calibration::fromFile("/nonexistent/calib.bin"), qzrad::FileError);
    // A directory exists and has a path, but it cannot be read as a file.
    EXPECT_THROW(qzrad::Calibration::fromFile(fs::temp_directory_path().string()), qzrad::FileError);
    fs::remove(good);
}

TEST(Errors, StatusesAreNamed) {
    EXPECT_EQ(qzrad::describeStatus(-19), "QZ_ERR_VALUE (-19): value out of range or no valid result");
    // Zero is success, so the call returns and its text is not used.
    EXPECT_NO_THROW(qzrad::check(0, "x"));
    try {
        qzrad::check(-21, "QZ_Process");
        // Reached if the negative status did not throw; without it the test would pass with
        // nothing checked.
        FAIL();
    } catch (const qzrad::Error &e) {
        EXPECT_EQ(e.status(), -21);
        EXPECT_EQ(e.call(), "QZ_Process");
        EXPECT_STREQ(e.name(), "QZ_ERR_NULL");
    }
}
