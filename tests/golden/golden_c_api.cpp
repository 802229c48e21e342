// The golden values through the plain C interface: the calling sequence a
// camera integrator writes (memory, instance, calibration block, runtime
// parameter, frame, point conversions), checked bit for bit against
// golden.json. Only qzrad.h is used for the measurement; the JSON file is read
// with nlohmann-json and the fixture files hashed with OpenSSL.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#if QZ_GOLDEN_SHA256
#include <openssl/sha.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qzrad.h"

namespace {

std::string goldenPath(const std::string &name) { return std::string(QZ_GOLDEN_DIR) + "/" + name; }

// Throws when the file cannot be opened, so a missing fixture fails in SetUp instead of being
// compared as empty data. Binary mode keeps the bytes as they are on disk, which both the hash and
// the size check depend on.
std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

#if QZ_GOLDEN_SHA256
std::string sha256Hex(const std::vector<uint8_t> &data) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(data.data(), data.size(), md);
    std::string hex;
    // Room for two hex digits and the terminating zero that snprintf writes. The 02 in the format
    // keeps a leading zero: byte 0x0a gives "0a", so the 32 bytes of a digest give 64 characters.
    char b[3];
    for (unsigned char c : md) {
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    return hex;
}
#endif

uint32_t bitsOf(float v) {
    uint32_t u;
    // Copies the representation without converting the value: 1.0f gives 0x3f800000. Comparing
    // these words tells -0.0 from 0.0, which comparing floats would not.
    std::memcpy(&u, &v, sizeof u);
    return u;
}

const char *statusText(int32_t s) {
    switch (s) {
    case QZ_OK: return "in range";
    case QZ_ERR_ABOVE_RANGE: return "above range";
    case QZ_ERR_BELOW_RANGE: return "below range";
    // Any other code shares one word, so the text alone cannot tell two errors apart; the test
    // compares the number in library_status as well.
    default: return "error";
    }
}

// One instance on blocks of its own, freed at the end.
class Instance {
public:
    // The order is fixed: the size query fills tab, the blocks are allocated from those sizes, and
    // the create call gets their addresses. The checks are EXPECT because ASSERT returns from the
    // function, which a constructor does not allow; the test asserts on the handle afterwards.
    Instance(int32_t w, int32_t h) {
        QZ_CreateParam cp{w, h, 0};
        QZ_MemTab tab[2] = {};
        EXPECT_EQ(QZ_GetMemSize(&cp, tab), QZ_OK);
        for (int i = 0; i < 2; ++i) {
            // aligned_alloc wants a size that is a multiple of the alignment, so the size is
            // rounded up to the next 128: 200 becomes 327 / 128 * 128 = 256, while 256 stays 256.
            blocks_[i] = std::aligned_alloc(128, (tab[i].size + 127) / 128 * 128);
            std::memset(blocks_[i], 0, tab[i].size);
            tab[i].base = blocks_[i];
        }
        EXPECT_EQ(QZ_Create(&cp, tab, &handle_), QZ_OK);
    }
    // The instance was created on these blocks, so the handle must not be used once this has run.
    // A block that was not allocated is still null, which free accepts.
    ~Instance() {
        std::free(blocks_[0]);
        std::free(blocks_[1]);
    }
    void *handle() const { return handle_; }

private:
    void *blocks_[2] = {nullptr, nullptr};
    void *handle_ = nullptr;
};

class Golden : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream f(goldenPath("golden.json"));
        // A fatal failure in SetUp keeps the test body from running on an empty document. The JSON
        // has to be parsed first, because it names the two files read below.
        ASSERT_TRUE(f) << "cannot read " << goldenPath("golden.json");
        doc = nlohmann::json::parse(f);
        calib = readFile(goldenPath(doc["calibration"]["file"].get<std::string>()));
        frame = readFile(goldenPath(doc["frame"]["file"].get<std::string>()));
    }
    nlohmann::json doc;
    std::vector<uint8_t> calib, frame;
};

TEST_F(Golden, FixtureFilesAreTheOnesTheValuesWereMadeFrom) {
#if QZ_GOLDEN_SHA256
    EXPECT_EQ(sha256Hex(calib), doc["calibration"]["sha256"].get<std::string>());
    EXPECT_EQ(sha256Hex(frame), doc["frame"]["sha256"].get<std::string>());
#endif
    EXPECT_EQ(calib.size(), doc["calibration"]["bytes"].get<size_t>());
    const int w = doc["frame"]["width"], h = doc["frame"]["height"];
    // The file holds two rows more than the image height, at two bytes a pixel: a 4 x 3 image
    // would take 4 * 5 * 2 = 40 bytes.
    EXPECT_EQ(frame.size(), static_cast<size_t>(w) * (h + 2) * 2);
    // Keeps a shortened golden.json from passing unnoticed, since the loop over the cases would
    // succeed on an empty list.
    EXPECT_GE(doc["cases"].size(), 30u);
#if !QZ_GOLDEN_SHA256
    GTEST_SKIP() << "built without OpenSSL: the fixture files' SHA-256 is checked by the native build";
#endif
}

TEST_F(Golden, PointConversionsThroughTheCInterfaceAreBitExact) {
    const int32_t w = doc["frame"]["width"], h = doc["frame"]["height"];
    Instance inst(w, h);
    ASSERT_NE(inst.handle(), nullptr);
    uint32_t version = 0;
    ASSERT_EQ(QZ_GetConfig(inst.handle(), QZ_GET_VERSION, &version, sizeof version), QZ_OK);
    EXPECT_EQ(version, doc["library_version"].get<uint32_t>());

    // The block goes in at its own size, from a buffer of the largest one.
    std::vector<uint8_t> block(calib);
    block.resize(14336, 0);
    // The setup calls are fatal on failure: without the block, the parameter or the frame, the
    // cases below would fail one after another and hide the step that went wrong.
    ASSERT_EQ(QZ_SetConfig(inst.handle(), QZ_CFG_CALIB, block.data(), static_cast<int32_t>(calib.size())), QZ_OK);
    QZ_ParamRec airFromRows{14, 0};
    ASSERT_EQ(QZ_SetConfig(inst.handle(), QZ_CFG_SET_PARAM, &airFromRows, sizeof airFromRows), QZ_OK);
    // The frame file is little-endian; so is every host this builds on.
    std::vector<uint16_t> raw(frame.size() / 2);
    // Low byte first: the bytes 0x34 0x12 give 0x34 | 0x12 << 8 = 0x1234. The shift binds tighter
    // than the or.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(frame[2 * i] | frame[2 * i + 1] << 8);
    ASSERT_EQ(QZ_SetConfig(inst.handle(), QZ_CFG_FRAME, raw.data(), static_cast<int32_t>(raw.size() * 2)), QZ_OK);

    size_t checked = 0;
    for (const auto &c : doc["cases"]) {
        QZ_MeasPoint p;
        // Clears status and temp too, so a result the call did not write shows as zero and not as
        // stack contents.
        std::memset(&p, 0, sizeof p);
        p.gray = c["gray"].get<uint32_t>();
        p.emiss = static_cast<float>(c["emissivity"].get<double>());
        p.refTemp = static_cast<float>(c["reflected_c"].get<double>());
        p.distance = static_cast<float>(c["distance_m"].get<double>());
        // The call itself has to succeed even for a point out of range; that outcome is reported
        // in the point's own status.
        ASSERT_EQ(QZ_Process(inst.handle(), QZ_MODE_GRAY2TEMP, &p, 1), QZ_OK) << c.dump();
        EXPECT_EQ(p.status, c["library_status"].get<int32_t>()) << c.dump();
        EXPECT_STREQ(statusText(p.status), c["status"].get<std::string>().c_str()) << c.dump();
        // A case without a temperature is checked by its status alone.
        if (c.contains("temperature_bits")) {
            // The bits are written in hexadecimal: "42c80000" is the word of 100.0f.
            const uint32_t want = static_cast<uint32_t>(std::stoul(c["temperature_bits"].get<std::string>(), nullptr, 16));
            EXPECT_EQ(bitsOf(p.temp), want) << c.dump() << " gave " << p.temp;
            // The decimal form in the JSON must round to the same float, so the readable value and
            // the bits cannot drift apart.
            EXPECT_EQ(p.temp, static_cast<float>(c["temperature_c"].get<double>())) << c.dump();
        }
        ++checked;
    }
    EXPECT_EQ(checked, doc["cases"].size());
}

} // namespace
