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
#include "qzsim.h"

namespace fs = std::filesystem;

namespace {

// Each call builds a new block for the default camera model, so a test can damage its copy without
// touching the others.
std::vector<uint8_t> simBlock() { return qzsim::buildCalibration(qzsim::CameraModel{}); }

// The copy works at offsets that are not aligned for the type. Four bytes from the offset on must
// lie inside the block, as the vector is not grown.
void putU32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void putF32(std::vector<uint8_t> &b, size_t at, float v) { std::memcpy(&b[at], &v, 4); }

std::string tempFile(const std::string &name, const std::vector<uint8_t> &data) {
    // The process id keeps test programs running side by side from writing to the same file.
    // Within one process the name must be unique, and the caller removes the file.
    const fs::path p = fs::temp_directory_path() / ("qzrad-host-" + std::to_string(::getpid()) + "-" + name);
    // The stream is a temporary, closed and flushed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return p.string();
}

} // namespace

TEST(Calibration, DescribesTheBlockAsLoaded) {
    const qzrad::Calibration c = qzrad::Calibration::fromBytes(simBlock());
    const qzrad::CalibrationInfo &i = c.info();
    EXPECT_EQ(i.form, qzrad::CalibForm::Current);
    EXPECT_EQ(i.bytes, 14336u);
    EXPECT_EQ(i.version, 1029u);
    EXPECT_EQ(i.detectorType, 32u);
    EXPECT_EQ(i.model, qzsim::CameraModel{}.model);
    // This check must stop the test on failure, because the next lines index both ranges.
    ASSERT_EQ(i.ranges.size(), 2u);
    EXPECT_FLOAT_EQ(i.ranges[0].minC, -20.0f);
    EXPECT_FLOAT_EQ(i.ranges[1].maxC, 600.0f);
    EXPECT_EQ(i.lenses, std::vector<int>{0});
    EXPECT_TRUE(i.warnings.empty());
    // A SHA-256 has 32 bytes, written as 64 hexadecimal digits.
    EXPECT_EQ(c.sha256().size(), 64u);
    // The hash is of the block as loaded: the same block gives the same one,
    // a changed coefficient another.
    std::vector<uint8_t> other = simBlock();
    putF32(other, 1620, 464001.0f);
    // The two blocks are built separately, so equal hashes also show that the content does not
    // vary from one build to the next.
    EXPECT_EQ(qzrad::Calibration::fromBytes(simBlock()).sha256(), c.sha256());
    EXPECT_NE(qzrad::Calibration::fromBytes(other).sha256(), c.sha256());
}

// Three separate edits must give exactly three warnings and no exception: odd values are reported
// to the user, and the block still loads.
TEST(Calibration, ImplausibleBlocksLoadWithWarnings) {
    std::vector<uint8_t> b = simBlock();
    putF32(b, 80, 200.0f);   // range 0 minimum above its maximum
    putF32(b, 1620 + 68 * 5, 0.0f);  // range 1 response R zero
    b[16] = 0x07;            // a bell in the model text
    const qzrad::CalibrationInfo i = qzrad::Calibration::fromBytes(b).info();
    ASSERT_EQ(i.warnings.size(), 3u);
    // The control byte is shown as the four characters \x07, so printing the model text cannot
    // send it to a terminal.
    EXPECT_NE(i.model.find("\\x07"), std::string::npos);
    std::string all;
    // Joining the warnings leaves their order open and puts the full list into the message of a
    // failed check.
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
    // Only the length changes; the size word inside the block still says 14336, and this
    // disagreement is what gets refused.
    truncated.resize(9000);
    std::vector<Case> cases = {
        {"tiny", std::vector<uint8_t>(10), "truncated (10 bytes)"},
        {"too large", std::vector<uint8_t>(14337), "more than the 14336"},
        {"size word", truncated, "its size word says 14336"},
    };
    // These blocks fail on size alone and give std::invalid_argument. The version case below is a
    // refusal by the library and gives qzrad::Error with a status and a call.
    for (const Case &c : cases) {
        try {
            qzrad::Calibration::fromBytes(c.block);
            ADD_FAILURE() << c.what;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
    std::vector<uint8_t> future = simBlock();
    // The word at offset 0 is the version, 1029 in the unchanged block. The size stays right, so
    // the block passes the size checks and reaches the library.
    putU32(future, 0, 1032);
    try {
        qzrad::Calibration::fromBytes(future);
        ADD_FAILURE() << "version 1032";
    } catch (const qzrad::Error &e) {
        EXPECT_EQ(e.status(), -303);
        EXPECT_EQ(e.call(), "QZ_SetConfig(6, calibration)");
    }
}

TEST(Calibration, FilesAreReadWithABound) {
    const std::string good = tempFile("good.bin", simBlock());
    EXPECT_EQ(qzrad::Calibration::fromFile(good).info().version, 1029u);
    // An endless device and a large file are refused without reading them.
    try {
        // This device has no end, so a read up to the end of the file would never return; the
        // bound has to stop it.
        qzrad::Calibration::fromFile("/dev/zero");
        ADD_FAILURE() << "/dev/zero";
    } catch (const std::invalid_argument &e) {
        EXPECT_NE(std::string(e.what()).find("more than the 14336 bytes"), std::string::npos) << e.what();
    }
    const fs::path big = fs::temp_directory_path() / ("qzrad-host-big-" + std::to_string(::getpid()));
    { std::ofstream(big, std::ios::binary).put('x'); }
    // The file grows without data being written. The ull suffix matters, since 2 << 30 does not
    // fit a 32-bit int.
    fs::resize_file(big, 2ull << 30);  // sparse 2 GB
    EXPECT_THROW(qzrad::Calibration::fromFile(big.string()), std::invalid_argument);
    fs::remove(big);
    // A path that cannot be read as a file, missing or a directory, gives FileError, which keeps
    // it apart from a file with bad content.
    EXPECT_THROW(qzrad::Calibration::fromFile("/nonexistent/calib.bin"), qzrad::FileError);
    EXPECT_THROW(qzrad::Calibration::fromFile(fs::temp_directory_path().string()), qzrad::FileError);
    fs::remove(good);
}

TEST(Errors, StatusesAreNamed) {
    EXPECT_EQ(qzrad::describeStatus(-19), "QZ_ERR_VALUE (-19): value out of range or no valid result");
    // Status 0 is success and passes without an exception; the negative status below becomes an
    // Error that keeps the call it was given.
    EXPECT_NO_THROW(qzrad::check(0, "x"));
    try {
        qzrad::check(-21, "QZ_Process");
        FAIL();
    } catch (const qzrad::Error &e) {
        EXPECT_EQ(e.status(), -21);
        EXPECT_EQ(e.call(), "QZ_Process");
        EXPECT_STREQ(e.name(), "QZ_ERR_NULL");
    }
}
