// QZ_SetConfig: the size rule of every key, the resets, and the keys the
// frame serves itself (9, 11, 12).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "support/calib_builder.h"
#include "support/instance.h"

namespace {

// Drives the configuration entry point against real instances and judges each call by its status
// and by what it leaves in memory. The handle is the address of the instance's QZ_Param record, so
// the tests cast it and read or write fields directly, going past the parameter interface.
// Refusals are checked by comparing the state before and after the call. The reset tests first
// move the record away from its defaults with disturb, then compare it with an expected record put
// together from a fresh instance or from a copy taken before the call.
QZ_Param *param(const qztest::Instance &inst) { return static_cast<QZ_Param *>(inst.handle()); }

// One row per key that carries data. An empty accepted list just skips the second loop, which is
// how the calibration key leaves its good size to a test of its own.
struct SizeRule {
    int32_t key;
    std::vector<int32_t> refused;   // -13
    std::vector<int32_t> accepted;  // passes the boundary
};

// For a 64 x 48 instance: a raw frame with its two rows is 50 x 64 words,
// the rows alone 64 x 4 bytes.
const SizeRule kSizeRules[] = {
    {QZ_CFG_SET_PARAM, {0, 7, 9, 16, -8}, {8}},
    {QZ_CFG_SET_PARAMS, {2048, 2051, 2053, 0}, {2052}},
    {QZ_CFG_CHECK_PARAM, {0, 7, 9}, {8}},
    {QZ_CFG_CALIB, {14337, INT32_MAX, -1, INT32_MIN}, {}},  // accepted sizes: CalibSizeAccepted
    {QZ_CFG_FRAME, {6399, 0, -1}, {6400, 8000}},
    {QZ_CFG_SSE_TARGET, {215, 217, 0}, {216}},
    {QZ_CFG_IVE_CALLBACK, {4, 7, 9, 16}, {8}},
    {QZ_CFG_FRAME_INFO, {255, 0, -256}, {256, 6400}},
    {QZ_CFG_INTER_PARAM, {15, 33, 0, -16}, {16, 32}},
    {QZ_CFG_LENS_PARAM, {31, 129, 0}, {32, 128}},
};

// Shows the order of the boundary checks: a null address is reported before a wrong size, and a
// wrong size before anything is read or written. INT32_MAX is far larger than the 16384 bytes of
// data, so the size refusal has to come before any copy.
TEST(ConfigSize, EveryKey) {
    qztest::Instance inst(64, 48);
    void *h = inst.handle();
    // Zeros are a valid value for every key here (parameter id 0 is refused
    // by the handler, after the boundary).
    std::vector<uint8_t> data(16384, 0);
    for (const SizeRule &r : kSizeRules) {
        // 8 is a valid size for some keys and a wrong one for others, yet the answer is the same
        // for each, so the address is judged first.
        EXPECT_EQ(QZ_SetConfig(h, r.key, nullptr, 8), QZ_ERR_NULL) << "key " << r.key;
        for (int32_t size : r.refused) {
            EXPECT_EQ(QZ_SetConfig(h, r.key, nullptr, size), QZ_ERR_NULL) << "null before size, key " << r.key;
            // Taken again for each refused size, because accepted sizes of earlier rows may
            // already have changed the record. The copy spans the whole first block, not just the
            // QZ_Param fields at its start.
            const std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(h),
                                              reinterpret_cast<uint8_t *>(h) + QZ_FIRST_BLOCK_SIZE);
            EXPECT_EQ(QZ_SetConfig(h, r.key, data.data(), size), QZ_ERR_SIZE) << "key " << r.key << " size " << size;
            EXPECT_TRUE(std::equal(before.begin(), before.end(), reinterpret_cast<uint8_t *>(h)))
                << "a size refusal changes nothing, key " << r.key;
        }
        for (int32_t size : r.accepted) {
            // Every accepted call starts from zeros, whatever the call before it left in the
            // shared buffer.
            std::fill(data.begin(), data.end(), 0);
            const int32_t s = QZ_SetConfig(h, r.key, data.data(), size);
            // Only the two boundary codes are ruled out. Another refusal from the handler still
            // counts as having passed the size rule.
            EXPECT_NE(s, QZ_ERR_SIZE) << "key " << r.key << " size " << size;
            EXPECT_NE(s, QZ_ERR_NULL) << "key " << r.key << " size " << size;
        }
    }
}

// The load itself may refuse a block whose own size word disagrees, so the
// boundary is shown with a whole, plausible block.
TEST(ConfigSize, CalibSizeAccepted) {
    qztest::Instance inst;
    std::vector<uint8_t> block = qztest::calibBytes(qztest::makeCalib());
    ASSERT_EQ(block.size(), 14336u);
    // The size passed here equals the block's own size word, 14336, so neither the boundary nor
    // the load has a size to object to.
    const int32_t s = inst.loadCalib(block.data(), 14336);
    // A build without the calibration load reports its own status, which skips the test instead of
    // failing it.
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the calibration load";
    EXPECT_EQ(s, QZ_OK);
}

// The limits must come from the current width and height, not from those at creation. At 64 x 64 a
// raw frame needs 66 * 64 * 2 = 8448 bytes and the rows 256, so 8703 and 511 bytes would both pass
// if the created size were still used.
TEST(ConfigSize, FrameRulesFollowTheCurrentSize) {
    qztest::Instance inst(64, 64);
    void *h = inst.handle();
    // Id 47 is the height and id 46 the width. The height shrinks first, so the area stays within
    // the 4096 pixels of creation: 64 x 32, then 128 x 32 = 4096. The other order would pass
    // through 128 x 64 = 8192.
    ASSERT_EQ(inst.set(47, 32), QZ_OK);
    ASSERT_EQ(inst.set(46, 128), QZ_OK);
    std::vector<uint8_t> data(34 * 128 * 2, 0);
    // 32 rows plus the two extra rows, 128 words each, make 34 * 128 * 2 = 8704 bytes, and one
    // byte less is refused.
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_FRAME, data.data(), 34 * 128 * 2 - 1), QZ_ERR_SIZE);
    EXPECT_NE(QZ_SetConfig(h, QZ_CFG_FRAME, data.data(), 34 * 128 * 2), QZ_ERR_SIZE);
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_FRAME_INFO, data.data(), 128 * 4 - 1), QZ_ERR_SIZE);
    EXPECT_NE(QZ_SetConfig(h, QZ_CFG_FRAME_INFO, data.data(), 128 * 4), QZ_ERR_SIZE);
}

TEST(Config, KeysOutsideTheTableAndResetsWithoutData) {
    qztest::Instance inst;
    void *h = inst.handle();
    // The handle is judged before the key, and the key before the data address: null data with an
    // unknown key gives the key error, while a null handle wins over both. 13 is the first value
    // past the last key, 12.
    for (int32_t key : {0, 13, -1, 100, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(QZ_SetConfig(h, key, nullptr, 0), QZ_ERR_KEY) << key;
        EXPECT_EQ(QZ_SetConfig(nullptr, key, nullptr, 0), QZ_ERR_NULL) << key;
    }
    // The resets take no data, so a null address and any size, even a negative one, are accepted.
    for (int32_t size : {0, -5, 12345}) {
        EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_RESET, nullptr, size), QZ_OK);
        EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_PARTIAL_RESET, nullptr, size), QZ_OK);
    }
    EXPECT_EQ(QZ_SetConfig_OL(h, 13, nullptr, 0), QZ_ERR_KEY);
}

// Parameter 22 is refBBflag. Checking and setting use the same 8-byte record, and a refused value
// must leave the last accepted one in place.
TEST(Config, SetAndCheckOneParameter) {
    qztest::Instance inst;
    void *h = inst.handle();
    QZ_ParamRec rec{22, 1};
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_CHECK_PARAM, &rec, 8), QZ_OK);
    EXPECT_EQ(param(inst)->refBBflag, 0) << "key 5 only checks";
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAM, &rec, 8), QZ_OK);
    EXPECT_EQ(param(inst)->refBBflag, 1);
    // 3 is out of range for this flag, so the 1 set above has to survive.
    rec.paramValue = 3;
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAM, &rec, 8), QZ_ERR_VALUE);
    EXPECT_EQ(param(inst)->refBBflag, 1);
}

// ---- Key 8: target block ----------------------------------------------------

// Without size-of-source compensation the block is only kept: nothing is
// labelled, the caller's block comes back as it went in, nothing is printed.
TEST(Config, TargetBlockIsKeptWhenCompensationIsOff) {
    qztest::Instance inst;
    void *h = inst.handle();
    QZ_Param *p = param(inst);
    ASSERT_EQ(inst.set(35, 0), QZ_OK);
    ASSERT_EQ(inst.set(58, 1), QZ_OK);
    // The calibration has a size-of-source object for lens 0, range 0, so
    // only the switch keeps the sizing from running.
    p->pCalibParam->atmRec[0][QZ_ATM_CALIB_OBJ_DIAMETER] = 10.0f;
    QZ_SSETargetInfo block;
    std::memset(&block, 0x3C, sizeof block);
    // The reference copy is made before the call, since the call gets a writable address and could
    // change the block itself.
    const QZ_SSETargetInfo sent = block;
    // A value put there by the test: if labelling ran, it would write over the map and the 9 in
    // the first pixel would be lost.
    std::memset(p->pOwnLabelMap, 9, p->createPixels);
    testing::internal::CaptureStdout();
    const int32_t s = QZ_SetConfig(h, QZ_CFG_SSE_TARGET, &block, sizeof block);
    // The capture ends before the first assertion or skip, so test messages do not land in the
    // captured text and no capture stays open when the test leaves early.
    const std::string printed = testing::internal::GetCapturedStdout();
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the target block step";
    EXPECT_EQ(s, QZ_OK);
    EXPECT_EQ(std::memcmp(&p->sseTarget, &sent, sizeof sent), 0) << "the block is kept in the instance";
    EXPECT_EQ(std::memcmp(&block, &sent, sizeof sent), 0) << "the caller's block is unchanged";
    EXPECT_EQ(printed, "");
    EXPECT_EQ(p->pOwnLabelMap[0], 9) << "no labelling ran";
}

// ---- Key 9: host labelling callback ---------------------------------------

int32_t fakeCallback(void *, void *, void *, void *) { return 0; }

// The address is stored as given, never called here, and null is accepted as well, which removes
// the callback.
TEST(Config, CallbackAddressIsStoredUnchecked) {
    qztest::Instance inst;
    void *h = inst.handle();
    QZ_CallbackSlot cb{};
    cb.fn = &fakeCallback;
    ASSERT_EQ(QZ_SetConfig(h, QZ_CFG_IVE_CALLBACK, &cb, 8), QZ_OK);
    EXPECT_EQ(param(inst)->pIveCallBack, &fakeCallback);
    // Setting null after a real address shows that the slot is overwritten, not just filled once.
    cb.fn = nullptr;
    ASSERT_EQ(QZ_SetConfig(h, QZ_CFG_IVE_CALLBACK, &cb, 8), QZ_OK);
    EXPECT_EQ(param(inst)->pIveCallBack, nullptr);
    // The 8 bytes need no particular alignment.
    alignas(8) uint8_t raw[16] = {};
    cb.fn = &fakeCallback;
    // The array is aligned to 8, so raw + 1 is certain to be misaligned. The handler therefore has
    // to copy the bytes rather than read through a typed pointer.
    std::memcpy(raw + 1, &cb, 8);
    ASSERT_EQ(QZ_SetConfig(h, QZ_CFG_IVE_CALLBACK, raw + 1, 8), QZ_OK);
    EXPECT_EQ(param(inst)->pIveCallBack, &fakeCallback);
    // A 32-bit host's address is the low word of the slot; the high word is
    // not read.
    if (sizeof(void *) == 4) {
        // Bytes 5 to 8 of raw are bytes 4 to 7 of the slot, its high word. Filling them with a
        // pattern shows that they do not affect the stored address.
        std::memset(raw + 5, 0xA5, 4);
        ASSERT_EQ(QZ_SetConfig(h, QZ_CFG_IVE_CALLBACK, raw + 1, 8), QZ_OK);
        EXPECT_EQ(param(inst)->pIveCallBack, &fakeCallback);
    }
}

// ---- Key 11: offline base-gray record ---------------------------------------

TEST(Config, InterParamCopiesSixteenBytes) {
    // Sizes from 16 to 32 are accepted, but just the first 16 bytes are kept.
    qztest::Instance inst;
    void *h = inst.handle();
    const auto *region = reinterpret_cast<const uint8_t *>(param(inst)->interParam);
    // The last four words are non-zero on purpose: if more than 16 bytes were copied, they would
    // show up in the region, which is expected to stay zero from byte 16 on.
    int32_t words[8] = {8000, 9950000, -1200, 7, 55, 66, 77, 88};
    ASSERT_EQ(QZ_SetConfig(h, QZ_CFG_INTER_PARAM, words, 32), QZ_OK);
    EXPECT_EQ(std::memcmp(region, words, 16), 0);
    for (int i = 16; i < 128; ++i) EXPECT_EQ(region[i], 0) << "byte " << i << " of the region";
    words[0] = -3;
    ASSERT_EQ(QZ_SetConfig(h, QZ_CFG_INTER_PARAM, words, 16), QZ_OK);
    // The first word of the record is BaseGray_inter, and a negative value is stored without a
    // range check. The refused 33-byte call below must leave it at -3.
    EXPECT_EQ(param(inst)->interParam->BaseGray_inter, -3);
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_INTER_PARAM, words, 33), QZ_ERR_SIZE);
    EXPECT_EQ(param(inst)->interParam->BaseGray_inter, -3);
}

// ---- Key 12: host lens table ------------------------------------------------

struct LensCase {
    // Becomes the suffix of the test name, so it must be unique in the table and made of letters,
    // digits or underscores, as GoogleTest requires.
    const char *name;
    QZ_LensParam table;
    int32_t status;
};

// The cases sit on both sides of each limit: gains run from 0 to 100000 and offsets from 0 to
// 16383, which is 2^14 - 1. The bad entry is placed at different positions, so a check of the
// first lens alone would not pass. 0xFFFFFFFF would be -1 if the offset were read as signed, and
// has to be refused too.
const LensCase kLensCases[] = {
    {"allAtTheTop", {{100000, 100000, 100000, 100000}, {16383, 16383, 16383, 16383}}, QZ_OK},
    {"allZero", {{0, 0, 0, 0}, {0, 0, 0, 0}}, QZ_OK},
    {"gainAboveOne", {{100000, 100000, 100001, 100000}, {1, 2, 3, 4}}, QZ_ERR_VALUE},
    {"negativeGain", {{-1, 50000, 50000, 50000}, {1, 2, 3, 4}}, QZ_ERR_VALUE},
    {"offsetAbove14Bits", {{50000, 50000, 50000, 50000}, {1, 2, 3, 16384}}, QZ_ERR_VALUE},
    {"hugeOffset", {{50000, 50000, 50000, 50000}, {0xFFFFFFFFu, 2, 3, 4}}, QZ_ERR_VALUE},
    {"hugeGain", {{INT32_MAX, 0, 0, 0}, {0, 0, 0, 0}}, QZ_ERR_VALUE},
};

class LensTable : public ::testing::TestWithParam<LensCase> {};

// A known table is loaded first, so that a refused table has something to leave behind. Either the
// whole new table is kept or the whole previous one, never a mix.
TEST_P(LensTable, CheckedThenKept) {
    const LensCase &c = GetParam();
    qztest::Instance inst;
    void *h = inst.handle();
    const QZ_LensParam previous{{12345, 23456, 34567, 45678}, {10, 20, 30, 40}};
    QZ_LensParam in = previous;
    ASSERT_EQ(QZ_SetConfig(h, QZ_CFG_LENS_PARAM, &in, 32), QZ_OK);
    // A 128-byte buffer: only the first 32 bytes are the table.
    uint8_t buf[128];
    // The filler after the table would show in bytes 32 to 127 of the region if the copy followed
    // the passed size of 128 instead of the table's 32 bytes.
    std::memset(buf, 0x77, sizeof buf);
    std::memcpy(buf, &c.table, 32);
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_LENS_PARAM, buf, 128), c.status);
    const QZ_LensParam &kept = c.status == QZ_OK ? c.table : previous;
    EXPECT_EQ(std::memcmp(param(inst)->pLensParam, &kept, 32), 0);
    const auto *region = reinterpret_cast<const uint8_t *>(param(inst)->pLensParam);
    for (int i = 32; i < 128; ++i) EXPECT_EQ(region[i], 0) << "byte " << i << " of the region";
}

INSTANTIATE_TEST_SUITE_P(Frame, LensTable, ::testing::ValuesIn(kLensCases),
                         [](const ::testing::TestParamInfo<LensCase> &i) { return std::string(i.param.name); });

// ---- Keys 3 and 4: reset and partial reset ---------------------------------

// Moves every field away from its default, through the parameters where one
// exists and directly otherwise.
void disturb(qztest::Instance &inst) {
    void *h = inst.handle();
    QZ_Param *p = param(inst);
    p->pCalibParam->tempCodeScale = 0.01f;
    p->pCalibParam->tempCodeOffset = -50.0f;
    // The size comes last, height before width. On an instance created as 64 x 48 the area goes to
    // 64 x 32 and then to 96 x 32 = 3072 pixels, exactly the created count, whereas width first
    // would pass through 96 x 48 = 4608.
    const QZ_ParamRec recs[] = {
        {1, 8000},   {2, 8010},   {3, 8020},   {4, 8030},  {14, 0},     {5, 12000},  {6, 45000},
        {7, 7000000}, {8, 500},   {9, 2000},   {11, 1},     {12, 3},     {13, 2},     {15, 48},
        {16, 8040} , {17, 1},     {18, 1},     {19, 800},   {20, 900},   {21, 30000}, {22, 2},
        {23, 5},     {24, 6},     {25, 35000}, {26, 900},   {27, 3000},  {28, 4000},  {29, 9},
        {30, 12},    {33, 1},     {34, 15000}, {36, 1},     {37, 1500},  {38, 2},     {39, 1},
        {40, 2500},  {41, -100},  {42, 30000}, {43, 500},   {44, 2000},  {45, 1},     {48, 1},
        {49, 1500},  {50, 20000}, {51, -500},  {52, 1},     {53, 1},     {54, 2},     {55, 1},
        {56, 1},     {57, 1},     {58, 1},     {60, 1},     {61, 1},     {62, 1},     {35, 5},
        {47, 32},    {46, 96},
    };
    // A failed ASSERT_EQ returns from this helper only, so the calling test still goes on after a
    // refused id.
    for (const QZ_ParamRec &r : recs) ASSERT_EQ(inst.set(r.paramId, r.paramValue), QZ_OK) << r.paramId;
    // The direct writes follow the parameters, so whatever a parameter handler recomputes cannot
    // overwrite them.
    p->autoSubRangeIndex = 1;
    p->maxCalibVersion = 1040;
    p->tableScale = 100;
    p->tableOffset = 9;
    p->hepGray = 11;
    p->zerosetGray = 12;
    p->outOptDiffGray = 13;
    p->calibBaseGray = 14;
    p->curBaseGray = 9000;
    p->tableBaseGray = 9100;
    p->minimumGray = 15;
    p->nGainLevel = 1;
    p->baseTemp = 26.0f;
    p->estAtmTemp = 27.0f;
    p->curRiseTemp = 3.0f;
    p->rspnsRate1 = 0.9f;
    p->rspnsRate2 = 0.1f;
    p->R = 1.0f;
    p->B = 2.0f;
    p->O = 3.0f;
    p->F = 4.0f;
    p->zeroSetCoeff = 0.5f;
    p->atm.atmTrsmit = 0.7f;
    p->atm.shortDistCoeff = 0.1f;
    p->atm.longDistCoeff0 = 0.2f;
    p->atm.longDistCoeff1 = 0.3f;
    p->frameInfo.auxWord8 = 8;
    p->frameInfo.auxWord9 = 9;
    p->frameInfo.auxWord11 = 11;
    p->frameInfo.auxWord12 = 12;
    p->segBkgGray = 99;
    p->pIveCallBack = &fakeCallback;
    // Two different fill bytes, so that a mix-up between the two target blocks would show.
    std::memset(&p->sseTarget, 0x11, sizeof p->sseTarget);
    std::memset(&p->sseCompCopy, 0x22, sizeof p->sseCompCopy);
    p->highTempRangeFlag = 1;
    p->lensDiffGray = 17;
    p->transmitLens = 0.8f;
    p->altCalibFlag = 1;
    p->livBodyK = 1.7f;
    // Differs from the 1028 of the placeholder block, so a reset that leaves the calibration area
    // alone is noticed.
    p->pCalibParam->version = 1031;
    p->pCalibParam->gainLevelNum = 2.0f;
    std::memset(p->pOwnLabelMap, 7, p->createPixels);
    // An instance may have no factor map; the check lets the same helper serve both kinds.
    if (p->fsMap != nullptr)
        for (uint32_t i = 0; i < p->createPixels; ++i) p->fsMap[i] = 0.25f;
    (void)h;
}

// A second instance of the same size supplies the default state. Fields that a reset keeps are
// then put in with the values disturb gave them, and anything not listed must match the fresh
// instance.
TEST(Reset, ReturnsToTheCreatedStateExceptTheKeptFields) {
    qztest::Instance inst(64, 64, 1);
    qztest::Instance fresh(64, 64, 1);
    disturb(inst);
    QZ_Param *p = param(inst);
    const QZ_Param *f = param(fresh);
    ASSERT_EQ(QZ_SetConfig(inst.handle(), QZ_CFG_RESET, nullptr, 0), QZ_OK);

    // Build what the record must be: the fresh instance's record with the
    // fields a reset keeps taken over.
    QZ_Param expected;
    std::memcpy(static_cast<void *>(&expected), f, sizeof expected);
    // A full reset keeps this index at 1, whereas the partial reset puts it back to 2.
    expected.autoSubRangeIndex = 1;
    expected.optTempMode = 1;
    expected.width = 96;
    expected.height = 32;
    expected.riseEstPeriod = 9;
    expected.outOptDiffGray = 13;
    expected.calibBaseGray = 14;
    expected.minimumGray = 15;
    expected.baseTemp = 26.0f;
    expected.estAtmTemp = 27.0f;
    // Written as a product because the comparison is bitwise: in single precision 1500 * 0.001f
    // rounds to about 1.5000001, not to 1.5.
    expected.cavOptTempDiff = 1500.0f * 0.001f;
    expected.R = 1.0f;
    expected.B = 2.0f;
    expected.O = 3.0f;
    expected.F = 4.0f;
    expected.frameInfo.auxWord8 = 8;
    expected.frameInfo.auxWord9 = 9;
    expected.frameInfo.auxWord11 = 11;
    expected.frameInfo.auxWord12 = 12;
    // Only the gray of the reference blackbody is kept. refBBflag, refBBTemp, refBBEmiss and
    // refBBDistance are not taken over here, so they must be back at the fresh values.
    expected.refBBGray = 4000;
    expected.segBkgGray = 99;
    expected.pIveCallBack = &fakeCallback;
    std::memset(&expected.sseTarget, 0x11, sizeof expected.sseTarget);
    std::memset(&expected.sseCompCopy, 0x22, sizeof expected.sseCompCopy);
    // The reference blackbody position is recomputed from the current size.
    expected.refBBPosX = 48;
    // Half of the kept height 32, as 48 is half of the kept width 96. The created 64 x 64 would
    // give 32 for both, so a position based on the old size would show.
    expected.refBBPosY = 16;
    // Addresses are the instance's own.
    expected.pCalibParam = p->pCalibParam;
    expected.pGray2TempTab = p->pGray2TempTab;
    expected.pFrameScratch = p->pFrameScratch;
    expected.grayHist = p->grayHist;
    expected.grayCumHist = p->grayCumHist;
    // Set from pOwnLabelMap rather than from p->pLabelMap, so the reset must leave the label map
    // pointing at the instance's own memory.
    expected.pLabelMap = p->pOwnLabelMap;
    expected.fsMap = p->fsMap;
    expected.labelEqTab = p->labelEqTab;
    expected.pLabHist = p->pLabHist;
    expected.pLabRect = p->pLabRect;
    expected.pLabSum = p->pLabSum;
    expected.interParam = p->interParam;
    expected.pLensParam = p->pLensParam;
    expected.pOwnLabelMap = p->pOwnLabelMap;

// Compares bytes, so the same macro serves numbers, arrays and nested structures. Going field by
// field lets a failure name the member, which one comparison of the whole record could not do.
#define QZ_EXPECT_FIELD(member) EXPECT_EQ(std::memcmp(&p->member, &expected.member, sizeof p->member), 0) << #member
    QZ_EXPECT_FIELD(autoSubRangeIndex); QZ_EXPECT_FIELD(lensType); QZ_EXPECT_FIELD(tableU16Flag);
    QZ_EXPECT_FIELD(logLevel); QZ_EXPECT_FIELD(optTempMode); QZ_EXPECT_FIELD(width); QZ_EXPECT_FIELD(height);
    QZ_EXPECT_FIELD(maxCalibVersion); QZ_EXPECT_FIELD(autoAtmTempFlag); QZ_EXPECT_FIELD(riseEstPeriod);
    QZ_EXPECT_FIELD(tableScale); QZ_EXPECT_FIELD(tableOffset); QZ_EXPECT_FIELD(refBBAvgLen);
    QZ_EXPECT_FIELD(detectorType); QZ_EXPECT_FIELD(hepGray); QZ_EXPECT_FIELD(zerosetGray);
    QZ_EXPECT_FIELD(outOptDiffGray); QZ_EXPECT_FIELD(calibBaseGray); QZ_EXPECT_FIELD(curBaseGray);
    QZ_EXPECT_FIELD(tableBaseGray); QZ_EXPECT_FIELD(minimumGray); QZ_EXPECT_FIELD(nGainLevel);
    QZ_EXPECT_FIELD(baseTemp); QZ_EXPECT_FIELD(estAtmTemp); QZ_EXPECT_FIELD(curRiseTemp);
    QZ_EXPECT_FIELD(tableEmiss); QZ_EXPECT_FIELD(tableRefTemp); QZ_EXPECT_FIELD(curOptTrnsmit);
    QZ_EXPECT_FIELD(curOptTemp); QZ_EXPECT_FIELD(cavOptTempDiff); QZ_EXPECT_FIELD(rspnsRate1);
    QZ_EXPECT_FIELD(rspnsRate2); QZ_EXPECT_FIELD(R); QZ_EXPECT_FIELD(B); QZ_EXPECT_FIELD(O); QZ_EXPECT_FIELD(F);
    QZ_EXPECT_FIELD(zeroSetCoeff); QZ_EXPECT_FIELD(atm); QZ_EXPECT_FIELD(frameInfo); QZ_EXPECT_FIELD(refBBflag);
    QZ_EXPECT_FIELD(refBBPosX); QZ_EXPECT_FIELD(refBBPosY); QZ_EXPECT_FIELD(refBBGray); QZ_EXPECT_FIELD(refBBTemp);
    QZ_EXPECT_FIELD(refBBEmiss); QZ_EXPECT_FIELD(refBBDistance); QZ_EXPECT_FIELD(pCalibParam);
    QZ_EXPECT_FIELD(pGray2TempTab); QZ_EXPECT_FIELD(pFrameScratch); QZ_EXPECT_FIELD(bodyTempTabIdx);
    QZ_EXPECT_FIELD(pDtCompFlag); QZ_EXPECT_FIELD(bkgCompFlag); QZ_EXPECT_FIELD(slop); QZ_EXPECT_FIELD(weight);
    QZ_EXPECT_FIELD(pDisCoeff); QZ_EXPECT_FIELD(baseDiffGray); QZ_EXPECT_FIELD(enableTemp);
    QZ_EXPECT_FIELD(segBkgGray); QZ_EXPECT_FIELD(grayHist); QZ_EXPECT_FIELD(grayCumHist);
    QZ_EXPECT_FIELD(tableBodyTempFlag); QZ_EXPECT_FIELD(bodyAmbientTemp); QZ_EXPECT_FIELD(TempCRCOffset);
    QZ_EXPECT_FIELD(bodyTempAdjust); QZ_EXPECT_FIELD(bodyOffsetFlag); QZ_EXPECT_FIELD(tableCompFlag);
    QZ_EXPECT_FIELD(bodyMapMode); QZ_EXPECT_FIELD(sseCompFlag); QZ_EXPECT_FIELD(iveCCLFlag);
    QZ_EXPECT_FIELD(fsMapFlag); QZ_EXPECT_FIELD(livBodyFlag); QZ_EXPECT_FIELD(pLabelMap); QZ_EXPECT_FIELD(fsMap);
    QZ_EXPECT_FIELD(labelEqTab); QZ_EXPECT_FIELD(pLabHist); QZ_EXPECT_FIELD(pLabRect); QZ_EXPECT_FIELD(pLabSum);
    QZ_EXPECT_FIELD(pIveCallBack); QZ_EXPECT_FIELD(sseTarget); QZ_EXPECT_FIELD(sseCompCopy);
    QZ_EXPECT_FIELD(fsMapMemFlag); QZ_EXPECT_FIELD(highTempRangeFlag); QZ_EXPECT_FIELD(intTempInputFlag);
    QZ_EXPECT_FIELD(lensDiffGray); QZ_EXPECT_FIELD(transmitLens); QZ_EXPECT_FIELD(interParam);
    QZ_EXPECT_FIELD(extAtmTempFlag); QZ_EXPECT_FIELD(altCalibFlag); QZ_EXPECT_FIELD(pLensParam);
    QZ_EXPECT_FIELD(pOwnLabelMap); QZ_EXPECT_FIELD(createPixels); QZ_EXPECT_FIELD(livBodyK);
#undef QZ_EXPECT_FIELD

    // The calibration area is the placeholder block again.
    EXPECT_EQ(std::memcmp(p->pCalibParam, f->pCalibParam, sizeof(QZ_CalibParam)), 0);
    EXPECT_EQ(p->pCalibParam->version, 1028u);
    // The label map is cleared and every factor is 1 again.
    for (uint32_t i = 0; i < p->createPixels; ++i) {
        // ASSERT stops at the first wrong pixel instead of reporting up to 4096 of them.
        ASSERT_EQ(p->pOwnLabelMap[i], 0) << i;
        ASSERT_EQ(p->fsMap[i], 1.0f) << i;
    }
}

// The expected record is a byte copy of the disturbed one with six fields changed, so comparing
// the whole record catches a change to any other field. outOptDiffGray goes to 0 here although the
// full reset keeps it.
TEST(Reset, PartialResetTouchesOnlyItsFields) {
    qztest::Instance inst(64, 48, 1);
    disturb(inst);
    QZ_Param *p = param(inst);
    // The calibration area lies outside the QZ_Param record, so the record comparison does not
    // cover it and it needs its own copy.
    const std::vector<uint8_t> calBefore(reinterpret_cast<uint8_t *>(p->pCalibParam),
                                         reinterpret_cast<uint8_t *>(p->pCalibParam) + sizeof(QZ_CalibParam));
    QZ_Param expected;
    std::memcpy(static_cast<void *>(&expected), p, sizeof expected);
    expected.autoSubRangeIndex = 2;
    expected.hepGray = 0;
    expected.zerosetGray = 0;
    expected.outOptDiffGray = 0;
    expected.zeroSetCoeff = 0.0f;
    expected.curRiseTemp = 0.0f;
    ASSERT_EQ(QZ_SetConfig(inst.handle(), QZ_CFG_PARTIAL_RESET, nullptr, 0), QZ_OK);
    EXPECT_EQ(std::memcmp(p, &expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(p->pCalibParam, calBefore.data(), calBefore.size()), 0);
    EXPECT_EQ(p->pOwnLabelMap[0], 7) << "the label map stays";
}

TEST(Reset, CreateAgainRebuildsFromNothing) {
    qztest::Instance inst(64, 48);
    disturb(inst);
    // Same memory, same table: a second creation gives the state of the first.
    QZ_CreateParam cp{64, 48, 0};
    QZ_MemTab tab[2] = {};
    // Fills in the table's sizes first; the base addresses are then set to the buffers the running
    // instance already uses, and only after that can the creation run on them.
    ASSERT_EQ(QZ_GetMemSize(&cp, tab), QZ_OK);
    tab[0].base = inst.first().data();
    tab[1].base = inst.second().data();
    void *h = nullptr;
    ASSERT_EQ(QZ_Create(&cp, tab, &h), QZ_OK);
    // The record is placed at the same address again, so the old handle and param(inst) now refer
    // to the newly created state.
    EXPECT_EQ(h, inst.handle());
    qztest::Instance fresh(64, 48);
    // Compares through the query interface instead of raw memory, because the two instances hold
    // different addresses. Both values start at 0 and are filled in by the query.
    for (uint32_t id = 1; id <= 62; ++id) {
        if (id == 31) continue;
        QZ_ParamRec a{id, 0}, b{id, 0};
        ASSERT_EQ(QZ_GetConfig(h, QZ_GET_PARAM, &a, 8), QZ_OK) << id;
        ASSERT_EQ(QZ_GetConfig(fresh.handle(), QZ_GET_PARAM, &b, 8), QZ_OK) << id;
        EXPECT_EQ(a.paramValue, b.paramValue) << "id " << id;
    }
    // disturb had set this to 1, a callback and index 1. A reset would keep all three, so the
    // values here can only come from a creation that starts from scratch.
    EXPECT_EQ(param(inst)->optTempMode, 0) << "a creation clears what a reset keeps";
    EXPECT_EQ(param(inst)->pIveCallBack, nullptr);
    EXPECT_EQ(param(inst)->autoSubRangeIndex, 2);
}

}  // namespace
