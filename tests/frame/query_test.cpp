// QZ_GetConfig: size rules, the outputs not covered with the creation state,
// and that a query never changes the instance.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "support/instance.h"

namespace {

// These tests write known values straight into a live instance's state and then check what
// QZ_GetConfig gives back for them. The instance handle is viewed as a QZ_Param, whose pCalibParam
// leads to the calibration data, so no configuration call stands between the stored value and the
// query. Output buffers are filled with a marker first, which shows both what a query wrote and
// what it left alone. A table of sizes drives the acceptance checks, and a byte comparison of both
// instance blocks shows that queries only read.
QZ_Param *param(const qztest::Instance &inst) { return static_cast<QZ_Param *>(inst.handle()); }

struct QuerySize {
    int32_t key;
    std::vector<int32_t> refused;
    int32_t accepted;
};

// QZ_GET_PARAMS takes 2052 bytes: a 4-byte count and 256 records of 8 bytes. QZ_GET_CALIB lists no
// refused size above 14336 because larger buffers are accepted for it; the other keys want their
// size exactly.
const QuerySize kQuerySizes[] = {
    {QZ_GET_PARAM, {0, 7, 9, -8}, 8},
    {QZ_GET_PARAMS, {2048, 2051, 2053}, 2052},
    {QZ_GET_VERSION, {0, 3, 5, 8}, 4},
    {QZ_GET_CALIB, {14335, 0, -1, INT32_MIN}, 14336},
    {QZ_GET_CALIB_VER, {255, 257, 0}, 256},
    {QZ_GET_MODEL, {255, 257, 0}, 256},
    {QZ_GET_INTER_PARAM, {15, 0, -16}, 16},
};

TEST(QuerySize, EveryKey) {
    qztest::Instance inst;
    void *h = inst.handle();
    std::vector<uint8_t> out(16384, 0x5A);
    for (const QuerySize &q : kQuerySizes) {
        // The size is valid here, so the null output is the only reason left for a refusal.
        EXPECT_EQ(QZ_GetConfig(h, q.key, nullptr, q.accepted), QZ_ERR_NULL) << q.key;
        for (int32_t size : q.refused) {
            // Refilled each time because the accepted query of the previous key has written into
            // the same buffer.
            std::fill(out.begin(), out.end(), 0x5A);
            EXPECT_EQ(QZ_GetConfig(h, q.key, out.data(), size), QZ_ERR_SIZE) << "key " << q.key << " size " << size;
            for (uint8_t b : out) ASSERT_EQ(b, 0x5A) << "a refused query writes nothing, key " << q.key;
        }
        // A batch of one record asking for id 35.
        std::memset(out.data(), 0, 16);
        const int32_t one = 1, id = 35;
        if (q.key == QZ_GET_PARAMS) std::memcpy(out.data(), &one, 4);
        // In a batch the count takes bytes 0 to 3 and the first id bytes 4 to 7; a single record
        // starts with its id. Without the zeroing and these copies the query would read 0x5A
        // filler as a count or an id.
        std::memcpy(out.data() + (q.key == QZ_GET_PARAMS ? 4 : 0), &id, 4);
        EXPECT_EQ(QZ_GetConfig(h, q.key, out.data(), q.accepted), QZ_OK) << q.key;
    }
    // The key is not in the table and the size is 0 as well, yet the null status is the one
    // reported.
    EXPECT_EQ(QZ_GetConfig(nullptr, 99, nullptr, 0), QZ_ERR_NULL);
    uint32_t version = 0;
    EXPECT_EQ(QZ_GetConfig_OL(h, QZ_GET_VERSION, &version, 4), QZ_OK);
    EXPECT_EQ(version, 136720014u);
}

TEST(Query, NeverChangesTheInstance) {
    qztest::Instance inst;
    void *h = inst.handle();
    // The bytes themselves are copied before the first query, so the comparison at the end does
    // not depend on the instance.
    const std::vector<uint8_t> first(inst.first().data(), inst.first().data() + inst.first().size());
    const std::vector<uint8_t> second(inst.second().data(), inst.second().data() + inst.second().size());
    std::vector<uint8_t> out(20000, 0);
    QZ_ParamBatch batch{};
    batch.paramCount = 62;
    // Id 31 is replaced by 32, so the batch holds 32 twice and must still succeed as a whole.
    for (uint32_t i = 0; i < 62; ++i) batch.params[i].paramId = i + 1 == 31 ? 32 : i + 1;
    EXPECT_EQ(QZ_GetConfig(h, QZ_GET_PARAMS, &batch, sizeof batch), QZ_OK);
    for (int32_t key : {1, 3, 5, 6, 7, 8}) {
        // Each size must satisfy the rules in kQuerySizes; 20000 for key 5 passes only because
        // that key accepts more than its minimum.
        const int32_t size = key == 1 ? 8 : key == 3 ? 4 : key == 5 ? 20000 : key == 8 ? 16 : 256;
        std::memset(out.data(), 0, 8);
        // On a little-endian host the cleared bytes and this one form the id 19, which the single
        // parameter query reads as its input. Clearing first removes what the previous key left
        // there.
        out[0] = 19;
        EXPECT_EQ(QZ_GetConfig(h, key, out.data(), size), QZ_OK) << key;
    }
    EXPECT_TRUE(std::equal(first.begin(), first.end(), inst.first().data()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), inst.second().data()));
}

TEST(Query, CalibrationAreaAsHeld) {
    qztest::Instance inst;
    QZ_Param *p = param(inst);
    p->pCalibParam->gainLevelNum = 3.5f;
    p->pCalibParam->tempCodeScale = 0.01f;
    std::strcpy(p->pCalibParam->model, "QZT-640");
    // The buffer is 64 bytes longer than the area, so a write past 14336 would show in the marker
    // bytes.
    std::vector<uint8_t> out(14400, 0xEE);
    ASSERT_EQ(QZ_GetConfig(inst.handle(), QZ_GET_CALIB, out.data(), 14400), QZ_OK);
    EXPECT_EQ(std::memcmp(out.data(), p->pCalibParam, 14336), 0);
    for (std::size_t i = 14336; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "only 14336 bytes are written";
}

TEST(Query, InterParamFromTheCurrentState) {
    qztest::Instance inst;
    QZ_Param *p = param(inst);
    p->curBaseGray = 9000;
    p->outOptDiffGray = 120;
    p->hepGray = -45;
    p->rspnsRate1 = 0.95f;
    p->rspnsRate2 = -0.0012f;
    // Five integers are offered though 16 bytes would do; the ones make untouched elements
    // visible. out[3] lies within those 16 bytes and is still expected to read 1.
    int32_t out[5] = {1, 1, 1, 1, 1};
    ASSERT_EQ(QZ_GetConfig(inst.handle(), QZ_GET_INTER_PARAM, out, 20), QZ_OK);
    // 9000 - 120 - 45 = 8835: the difference is subtracted, the signed hepGray added.
    EXPECT_EQ(out[0], 9000 - 120 + -45);
    // The rates come back as integers scaled by 10000000. The float expression and the literal are
    // both checked, so a change in float rounding shows too.
    EXPECT_EQ(out[1], static_cast<int32_t>(0.95f * 10000000.0f));
    EXPECT_EQ(out[1], 9500000);
    EXPECT_EQ(out[2], static_cast<int32_t>(-0.0012f * 10000000.0f)) << "truncated toward zero";
    EXPECT_EQ(out[2], -12000);
    EXPECT_EQ(out[3], 1);
    EXPECT_EQ(out[4], 1);
}

TEST(ModelText, ShortLongAndEmpty) {
    qztest::Instance inst;
    QZ_CalibParam *cal = param(inst)->pCalibParam;
    char text[256];
    const std::string longest(63, 'L');
    // 63 letters and the terminator fill the 64 copied bytes exactly, so the longest text ends at
    // text[63].
    std::memcpy(cal->model, longest.c_str(), 64);
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(QZ_GetConfig(inst.handle(), QZ_GET_MODEL, text, 256), QZ_OK);
    EXPECT_EQ(std::string(text), longest);
    EXPECT_EQ(text[64], 'x') << "nothing after the terminator is written";
    // text is deliberately not refilled: the letters of the first query must still stand behind
    // the new terminator.
    std::memset(cal->model, 0, 64);
    ASSERT_EQ(QZ_GetConfig(inst.handle(), QZ_GET_MODEL, text, 256), QZ_OK);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'L') << "an empty model writes only the terminator";
}

TEST(VersionTextWrite, StopsAtTheTerminator) {
    qztest::Instance inst;
    QZ_CalibParam *cal = param(inst)->pCalibParam;
    const uint16_t num[4] = {3, 10, 200, 4};
    std::memcpy(cal->calibVerNum, num, sizeof num);
    cal->calibVerYear = 5;
    cal->calibVerMonth = 11;
    cal->calibVerDay = 30;
    char text[256];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(QZ_GetConfig(inst.handle(), QZ_GET_CALIB_VER, text, 256), QZ_OK);
    const std::string expected = "V3.10.200.4 build051130";
    EXPECT_EQ(std::string(text), expected);
    // The expected text has 23 characters, so its terminator is at index 23 and index 24 must keep
    // the marker.
    EXPECT_EQ(text[expected.size() + 1], 'x');
}

// The version text from its numbers: no number, the default text; the
// numbers in decimal; the year, month and day with two digits at least.
TEST(VersionText, FromTheNumbers) {
    struct Case {
        uint16_t num[4], year;
        uint8_t month, day;
        const char *text;
    };
    // The first case has a date, but with four zero numbers the default text wins; in the second a
    // single 1 is enough to avoid it. Two digits are a minimum, not a limit: year 100, month 10,
    // day 9 give 1001009. The last case is the longest text the field types allow.
    const Case cases[] = {
        {{0, 0, 0, 0}, 23, 4, 5, "V1.0.0.0 build191210"},
        {{0, 0, 0, 1}, 0, 0, 0, "V0.0.0.1 build000000"},
        {{1, 2, 3, 4}, 9, 1, 31, "V1.2.3.4 build090131"},
        {{10, 99, 100, 1000}, 100, 10, 9, "V10.99.100.1000 build1001009"},
        {{65535, 65535, 65535, 65535}, 65535, 255, 255, "V65535.65535.65535.65535 build65535255255"},
    };
    qztest::Instance inst;
    QZ_CalibParam *cal = param(inst)->pCalibParam;
    for (const Case &c : cases) {
        std::memcpy(cal->calibVerNum, c.num, sizeof c.num);
        cal->calibVerYear = c.year;
        cal->calibVerMonth = c.month;
        cal->calibVerDay = c.day;
        char text[256];
        // The marker fill leaves no zero byte behind, so the string comparison relies on the
        // terminator the query writes.
        std::memset(text, 'x', sizeof text);
        ASSERT_EQ(QZ_GetConfig(inst.handle(), QZ_GET_CALIB_VER, text, 256), QZ_OK);
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
