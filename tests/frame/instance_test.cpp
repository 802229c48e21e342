// Creation: the memory sizes, the checks in their order, and the state a new
// instance starts in.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame/frame.h"
#include "support/instance.h"

namespace {

// One creation request with the expected answer of the size query. The refused rows carry 0 as
// secondSize, which the test does not compare for them.
struct SizeCase {
    // The rows place the lower bound at 32 for both sides (31 is refused, 32 accepted) and refuse
    // a width of 65536.
    int32_t width, height;
    // 0 or 1; 2 is refused. With 1 the second block also holds the factor map of four bytes a
    // pixel: 640 x 512 is 327680 pixels, so 1310720 bytes more.
    uint32_t fsMapMemFlag;
    int32_t status;
    // Worked out for 640 x 512 without the factor map: 1376384 fixed bytes, 327680 for the label
    // map and 5632 for the small tables give 1709696. For 22000 x 22000 with the factor map, the
    // two maps alone take 484000000 + 1936000000 bytes, and the need is refused.
    uint32_t secondSize;
};

class MemSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MemSize, SizesAndRefusals) {
    const SizeCase c = GetParam();
    QZ_CreateParam cp{c.width, c.height, c.fsMapMemFlag};
    QZ_MemTab tab[2];
    // A byte pattern instead of zeros, so that a field the call leaves alone can be told from one
    // it sets to 0, such as the second memAttr.
    std::memset(tab, 0x5A, sizeof tab);
    ASSERT_EQ(QZ_GetMemSize(&cp, tab), c.status);
    QZ_MemTab untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    // A refused create record is told apart from a need that is too large: the first leaves both
    // entries alone, the second has already filled most of them.
    if (c.status == QZ_ERR_CREATE_PARAM) {
        // A refused record writes nothing.
        EXPECT_EQ(std::memcmp(&tab[0], &untouched, sizeof untouched), 0);
        EXPECT_EQ(std::memcmp(&tab[1], &untouched, sizeof untouched), 0);
        return;
    }
    // The first entry and the fixed words of the second are written before
    // the need is known; a need too large leaves the second size as it was.
    EXPECT_EQ(tab[0].size, 15360u);
    EXPECT_EQ(tab[0].alignment, 128u);
    EXPECT_EQ(tab[0].memAttr, 1u);
    // With QZ_ERR_MEM_NEED only this field still holds the pattern, so a caller must look at the
    // status before using the table.
    EXPECT_EQ(tab[1].size, c.status == QZ_OK ? c.secondSize : untouched.size);
    EXPECT_EQ(tab[1].alignment, 128u);
    EXPECT_EQ(tab[1].memAttr, 0u);
    // base and reserved are the caller's
    for (const QZ_MemTab &e : tab) {
        EXPECT_EQ(e.base, untouched.base);
        EXPECT_EQ(e.reserved, untouched.reserved);
    }
}

// Fixed part: table 65536, frame scratch 1179776, two histograms 65536 each,
// small tables 5632; plus the label map (and the factor map) rounded to 128.
INSTANTIATE_TEST_SUITE_P(
    Frame, MemSize,
    ::testing::Values(SizeCase{640, 512, 0, QZ_OK, 1376384 + 327680 + 5632},
                      SizeCase{640, 512, 1, QZ_OK, 1376384 + 327680 + 1310720 + 5632},
                      SizeCase{384, 288, 0, QZ_OK, 1376384 + 110592 + 5632},
                      SizeCase{33, 33, 0, QZ_OK, 1376384 + 1152 + 5632},  // 1089 rounds up to 1152
                      SizeCase{32, 32, 1, QZ_OK, 1376384 + 1024 + 4096 + 5632},
                      SizeCase{31, 64, 0, QZ_ERR_CREATE_PARAM, 0}, SizeCase{64, 31, 0, QZ_ERR_CREATE_PARAM, 0},
                      SizeCase{64, 64, 2, QZ_ERR_CREATE_PARAM, 0},
                      SizeCase{65536, 32, 0, QZ_ERR_CREATE_PARAM, 0},
                      SizeCase{50000, 50000, 0, QZ_ERR_MEM_NEED, 0},
                      SizeCase{22000, 22000, 1, QZ_ERR_MEM_NEED, 0}));

TEST(MemSize, NullArguments) {
    QZ_CreateParam cp{64, 64, 0};
    QZ_MemTab tab[2];
    EXPECT_EQ(QZ_GetMemSize(nullptr, tab), QZ_ERR_NULL);
    EXPECT_EQ(QZ_GetMemSize(&cp, nullptr), QZ_ERR_NULL);
}

// A creation whose blocks are described by `mutate` applied to a valid table.
struct CreateCase {
    const char *name;
    // Runs after the table is complete and both bases are set, so a case states only what it
    // breaks. It is a plain function pointer, which the lambdas convert to because they capture
    // nothing.
    void (*mutate)(QZ_MemTab *tab, QZ_CreateParam *cp);
    int32_t status;
};

class Create : public ::testing::TestWithParam<CreateCase> {};

// The order of the checks is shown by cases that break two things at once: with alignment 64 and
// size 100 in the same entry the alignment is reported, and a wrong block wins over a width of 8.
// A check moved in QZ_Create shows up here as a different status.
TEST_P(Create, ChecksInOrderAndHandleUntouchedOnFailure) {
    QZ_CreateParam cp{64, 48, 0};
    QZ_MemTab tab[2] = {};
    ASSERT_EQ(QZ_GetMemSize(&cp, tab), QZ_OK);
    // The blocks have exactly the reported sizes, so a creation that needs more than the size
    // query said would run into the guards.
    qztest::GuardedBlock a(tab[0].size), b(tab[1].size);
    tab[0].base = a.data();
    tab[1].base = b.data();
    GetParam().mutate(tab, &cp);
    // An address that is never dereferenced, only compared: it differs from null and from the
    // block, so a handle cleared or set on a failed creation is noticed.
    void *handle = reinterpret_cast<void *>(uintptr_t{0x1234});
    ASSERT_EQ(QZ_Create(&cp, tab, &handle), GetParam().status);
    if (GetParam().status != QZ_OK)
        EXPECT_EQ(handle, reinterpret_cast<void *>(uintptr_t{0x1234}));
    else
        EXPECT_EQ(handle, a.data());
    // Checked for refused creations too, since a refusal may come after the first block has been
    // written.
    EXPECT_TRUE(a.guardsIntact());
    EXPECT_TRUE(b.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Frame, Create,
    ::testing::Values(
        CreateCase{"valid", [](QZ_MemTab *, QZ_CreateParam *) {}, QZ_OK},
        CreateCase{"alignmentBeforeSize", [](QZ_MemTab *t, QZ_CreateParam *) { t[0].alignment = 64; t[0].size = 100; },
                   QZ_ERR_MEM_ALIGNMENT},
        CreateCase{"sizeBeforeNullBase", [](QZ_MemTab *t, QZ_CreateParam *) { t[1].size += 1; t[1].base = nullptr; },
                   QZ_ERR_MEM_SIZE},
        CreateCase{"nullBase", [](QZ_MemTab *t, QZ_CreateParam *) { t[1].base = nullptr; }, QZ_ERR_MEM_NULL_BASE},
        CreateCase{"misalignedBase",
                   [](QZ_MemTab *t, QZ_CreateParam *) { t[0].base = static_cast<uint8_t *>(t[0].base) + 64; },
                   QZ_ERR_MEM_BASE_ALIGN},
        CreateCase{"blocksBeforeCreateRecord",
                   [](QZ_MemTab *t, QZ_CreateParam *cp) { cp->width = 8; t[1].alignment = 4; },
                   QZ_ERR_MEM_ALIGNMENT},
        CreateCase{"createRecord", [](QZ_MemTab *, QZ_CreateParam *cp) { cp->height = 8; }, QZ_ERR_CREATE_PARAM},
        CreateCase{"firstTooSmall", [](QZ_MemTab *t, QZ_CreateParam *) { t[0].size = 15360 - 128; },
                   QZ_ERR_MEM_TOO_SMALL},
        CreateCase{"secondTooSmall", [](QZ_MemTab *t, QZ_CreateParam *) { t[1].size -= 128; }, QZ_ERR_MEM_TOO_SMALL},
        CreateCase{"secondLargerIsFine", [](QZ_MemTab *t, QZ_CreateParam *cp) { cp->width = 32; (void)t; }, QZ_OK}),
    [](const ::testing::TestParamInfo<CreateCase> &i) { return std::string(i.param.name); });

// The table here is all zero, with null bases and sizes of 0. That the null handle pointer still
// gives QZ_ERR_NULL shows that the arguments are checked before the blocks.
TEST(Create, NullArguments) {
    QZ_CreateParam cp{64, 48, 0};
    QZ_MemTab tab[2] = {};
    void *handle = nullptr;
    EXPECT_EQ(QZ_Create(nullptr, tab, &handle), QZ_ERR_NULL);
    EXPECT_EQ(QZ_Create(&cp, nullptr, &handle), QZ_ERR_NULL);
    EXPECT_EQ(QZ_Create(&cp, tab, nullptr), QZ_ERR_NULL);
}

// A first block too small for the instance record is refused before
// anything is written to either block.
TEST(Create, FirstBlockBelowTheRecordWritesNothing) {
    QZ_CreateParam cp{64, 48, 0};
    QZ_MemTab tab[2] = {};
    ASSERT_EQ(QZ_GetMemSize(&cp, tab), QZ_OK);
    // Both blocks are filled with 0xCD, so a stray write, also one of zeros, changes a byte that
    // the loops below look at.
    qztest::GuardedBlock a(tab[0].size, 0xCD), b(tab[1].size, 0xCD);
    tab[0].base = a.data();
    tab[1].base = b.data();
    // 128 is still a multiple of the required alignment. An uneven size would stop at the earlier
    // QZ_ERR_MEM_SIZE check and not reach the one meant here.
    tab[0].size = 128;
    // Keeps the premise true: if the record ever shrank to 128 bytes or less, this test would no
    // longer cover a block below the record.
    ASSERT_LT(tab[0].size, sizeof(QZ_Param));
    void *handle = nullptr;
    EXPECT_EQ(QZ_Create(&cp, tab, &handle), QZ_ERR_MEM_TOO_SMALL);
    EXPECT_EQ(handle, nullptr);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a.data()[i], 0xCD) << i;
    for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b.data()[i], 0xCD) << i;
    EXPECT_TRUE(a.guardsIntact());
}

// Every field of a new instance, against the table of defaults (the reset is
// checked against a new instance elsewhere, so this also fixes the reset).
TEST(Create, EveryFieldStartsAtItsDefault) {
    // The size is chosen to show rounding: 71 is odd, so the halving of the height is visible, and
    // 7100 pixels are not a multiple of 128, so the label map has to be padded. The flag 1 adds
    // the factor map to the layout.
    qztest::Instance inst(100, 71, 1);
    // The handle is the address of the first block, where the instance record starts, so the test
    // can read the fields directly.
    const auto *p = static_cast<const QZ_Param *>(inst.handle());
    uint8_t *first = inst.first().data();
    uint8_t *second = inst.second().data();

    EXPECT_EQ(p->autoSubRangeIndex, 2);
    EXPECT_EQ(p->lensType, 0);
    EXPECT_EQ(p->tableU16Flag, 0);
    EXPECT_EQ(p->logLevel, 6);
    EXPECT_EQ(p->optTempMode, 0);
    EXPECT_EQ(p->width, 100);
    EXPECT_EQ(p->height, 71);
    EXPECT_EQ(p->maxCalibVersion, 1031u);
    EXPECT_EQ(p->autoAtmTempFlag, 1u);
    EXPECT_EQ(p->riseEstPeriod, 0u);
    EXPECT_EQ(p->tableScale, 1u);
    EXPECT_EQ(p->tableOffset, 0u);
    EXPECT_EQ(p->refBBAvgLen, 1u);
    EXPECT_EQ(p->detectorType, 32u);
    EXPECT_EQ(p->hepGray, 0);
    EXPECT_EQ(p->zerosetGray, 0);
    EXPECT_EQ(p->outOptDiffGray, 0);
    EXPECT_EQ(p->calibBaseGray, 0);
    EXPECT_EQ(p->curBaseGray, 8192);
    EXPECT_EQ(p->tableBaseGray, 8192);
    EXPECT_EQ(p->minimumGray, 0);
    EXPECT_EQ(p->nGainLevel, 0);
    EXPECT_EQ(p->baseTemp, 0.0f);
    EXPECT_EQ(p->estAtmTemp, 0.0f);
    EXPECT_EQ(p->curRiseTemp, 0.0f);
    EXPECT_EQ(p->tableEmiss, 0.97f);
    EXPECT_EQ(p->tableRefTemp, 20.0f);
    EXPECT_EQ(p->curOptTrnsmit, 1.0f);
    EXPECT_EQ(p->curOptTemp, 20.0f);
    EXPECT_EQ(p->cavOptTempDiff, 0.0f);
    EXPECT_EQ(p->rspnsRate1, 1.0f);
    EXPECT_EQ(p->rspnsRate2, 0.0f);
    EXPECT_EQ(p->R, 0.0f);
    EXPECT_EQ(p->B, 0.0f);
    EXPECT_EQ(p->O, 0.0f);
    EXPECT_EQ(p->F, 0.0f);
    EXPECT_EQ(p->zeroSetCoeff, 0.0f);
    const float atm[9] = {20.0f, 0.6f, 0.01f, 0.03f, 10000.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    // Copied out in the order of the defaults, so that a failure names the index of the wrong
    // word.
    const float atmHeld[9] = {p->atm.atmTemp,   p->atm.humidity,       p->atm.distance,
                              p->atm.altitude,  p->atm.visibility,     p->atm.atmTrsmit,
                              p->atm.shortDistCoeff, p->atm.longDistCoeff0, p->atm.longDistCoeff1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(atmHeld[i], atm[i]) << "atmosphere word " << i;
    const QZ_FrameInfo &fi = p->frameInfo;
    EXPECT_EQ(fi.subRangeIndex, 2);
    EXPECT_EQ(fi.rangeIndex, 0);
    EXPECT_EQ(fi.measHoldFlag1, 0);
    EXPECT_EQ(fi.measHoldFlag2, 0);
    EXPECT_EQ(fi.auxWord8, 0);
    EXPECT_EQ(fi.auxWord9, 0);
    EXPECT_EQ(fi.auxWord11, 0u);
    EXPECT_EQ(fi.auxWord12, 0u);
    // The five temperatures share one default, so a failure prints the value but not which field
    // held it.
    for (float t : {fi.curSensorTemp, fi.curHepRefTemp, fi.curCavTemp, fi.curAuxTemp, fi.curZeroSetTemp})
        EXPECT_EQ(t, 25.0f);
    EXPECT_EQ(p->refBBflag, 0);
    // The reference position starts in the middle of the frame: 100 / 2 = 50 and 71 / 2 = 35.
    EXPECT_EQ(p->refBBPosX, 50u);
    EXPECT_EQ(p->refBBPosY, 35u) << "the integer half of 71";
    EXPECT_EQ(p->refBBGray, 0);
    EXPECT_EQ(p->refBBTemp, 40.0f);
    EXPECT_EQ(p->refBBEmiss, 0.97f);
    EXPECT_EQ(p->refBBDistance, 2.0f);
    EXPECT_EQ(p->bodyTempTabIdx, 1);
    EXPECT_EQ(p->pDtCompFlag, 0);
    EXPECT_EQ(p->bkgCompFlag, 0);
    EXPECT_EQ(p->slop, 0.0f);
    EXPECT_EQ(p->weight, 0.0f);
    EXPECT_EQ(p->pDisCoeff, 1.0f);
    EXPECT_EQ(p->baseDiffGray, 844);
    EXPECT_EQ(p->enableTemp, 35.0f);
    EXPECT_EQ(p->segBkgGray, 0);
    EXPECT_EQ(p->tableBodyTempFlag, 0);
    EXPECT_EQ(p->bodyAmbientTemp, 25.0f);
    EXPECT_EQ(p->TempCRCOffset, 0.0f);
    EXPECT_EQ(p->bodyTempAdjust, 0.0f);
    EXPECT_EQ(p->bodyOffsetFlag, 0);
    EXPECT_EQ(p->tableCompFlag, 0);
    EXPECT_EQ(p->bodyMapMode, 1);
    EXPECT_EQ(p->sseCompFlag, 0);
    EXPECT_EQ(p->iveCCLFlag, 0);
    EXPECT_EQ(p->fsMapFlag, 0);
    EXPECT_EQ(p->livBodyFlag, 0);
    EXPECT_EQ(p->pIveCallBack, nullptr);
    // Compared as bytes with a zeroed record, so a member added later is covered without a new
    // line here.
    const QZ_SSETargetInfo zeroTarget{};
    EXPECT_EQ(std::memcmp(&p->sseTarget, &zeroTarget, sizeof zeroTarget), 0);
    const QZ_SSECompInput zeroCopy{};
    EXPECT_EQ(std::memcmp(&p->sseCompCopy, &zeroCopy, sizeof zeroCopy), 0);
    EXPECT_EQ(p->fsMapMemFlag, 1u);
    EXPECT_EQ(p->highTempRangeFlag, 0u);
    EXPECT_EQ(p->intTempInputFlag, 0);
    EXPECT_EQ(p->lensDiffGray, 0);
    EXPECT_EQ(p->transmitLens, 1.0f);
    EXPECT_EQ(p->extAtmTempFlag, 0);
    EXPECT_EQ(p->altCalibFlag, 0);

    // Addresses: the calibration area at byte 1024 of the first block, the
    // regions of the second block in their order (label map 7100 -> 7168
    // bytes, factor map 28400 -> 28416 bytes).
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(p->pCalibParam), first + 1024);
    // Byte offsets into the second block. The fixed part is 65536 + 1179776 + 65536 + 65536 =
    // 1376384, so the label map starts there, the factor map at 1383552 and the small tables at
    // 1411968.
    const uint64_t label = 1376384, fs = label + 7168, eq = fs + 28416;
    EXPECT_EQ(static_cast<const uint8_t *>(p->pGray2TempTab), second);
    EXPECT_EQ(p->pFrameScratch, second + 65536);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(p->grayHist), second + 65536 + 1179776);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(p->grayCumHist), second + 65536 + 1179776 + 65536);
    EXPECT_EQ(p->pLabelMap, second + label);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(p->fsMap), second + fs);
    EXPECT_EQ(p->labelEqTab, second + eq);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(p->pLabHist), second + eq + 256);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(p->pLabRect), second + eq + 256 + 1024);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(p->interParam), second + eq + 256 + 1024 + 2048);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(p->pLensParam), second + eq + 256 + 1024 + 2048 + 128);
    // The last region starts 3584 bytes into the small tables, which leaves it 2048 of their 5632
    // bytes.
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(p->pLabSum), second + eq + 256 + 1024 + 2048 + 128 + 128);
    // Ties the layout to the size query: 1411968 + 5632 = 1417600. A region added to only one of
    // the two breaks this equality.
    EXPECT_EQ(eq + 5632, inst.second().size()) << "the block ends with the last region";
}

// The second block is refused before anything is written into it.
TEST(Create, SecondBlockTooSmallIsNotWritten) {
    QZ_CreateParam cp{64, 48, 1};
    QZ_MemTab tab[2] = {};
    ASSERT_EQ(QZ_GetMemSize(&cp, tab), QZ_OK);
    qztest::GuardedBlock a(tab[0].size, 0xCD), b(tab[1].size, 0xCD);
    tab[0].base = a.data();
    tab[1].base = b.data();
    // One alignment step less, so that the size still passes the multiple check and fails only
    // against the need.
    tab[1].size -= 128;
    void *handle = nullptr;
    ASSERT_EQ(QZ_Create(&cp, tab, &handle), QZ_ERR_MEM_TOO_SMALL);
    EXPECT_EQ(handle, nullptr);
    for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b.data()[i], 0xCD) << i;
    // The first block holds the cleared record with the creation values;
    // nothing after the record is touched.
    const auto *p = reinterpret_cast<const QZ_Param *>(a.data());
    // Unlike a first block that is too small, this failure comes after the record was cleared and
    // the creation values stored, because the need of the second block depends on them. The first
    // block is therefore not unchanged after a refusal.
    EXPECT_EQ(p->width, 64);
    EXPECT_EQ(p->height, 48);
    EXPECT_EQ(p->fsMapMemFlag, 1u);
    EXPECT_EQ(p->logLevel, 0) << "no defaults before the layout succeeded";
    // The range starts right after the record and so includes the calibration area at byte 1024,
    // which is filled only once both blocks are accepted.
    for (std::size_t i = sizeof(QZ_Param); i < a.size(); ++i) ASSERT_EQ(a.data()[i], 0xCD) << i;
    EXPECT_TRUE(a.guardsIntact());
    EXPECT_TRUE(b.guardsIntact());
}

TEST(Create, NewInstanceStateAndQueries) {
    qztest::Instance inst(64, 48);
    void *h = inst.handle();
    uint32_t version = 0;
    EXPECT_EQ(QZ_GetConfig(h, QZ_GET_VERSION, &version, 4), QZ_OK);
    EXPECT_EQ(version, 136720014u);
    // The size must match exactly: 8 is refused although the 4 bytes of the version would fit.
    EXPECT_EQ(QZ_GetConfig(h, QZ_GET_VERSION, &version, 8), QZ_ERR_SIZE);

    // The calibration query returns everything from byte 1024 of the first block to its end: 1024
    // + 14336 = 15360.
    std::vector<uint8_t> cal(14336);
    EXPECT_EQ(QZ_GetConfig(h, QZ_GET_CALIB, cal.data(), 14335), QZ_ERR_SIZE);
    ASSERT_EQ(QZ_GetConfig(h, QZ_GET_CALIB, cal.data(), 14336), QZ_OK);
    uint32_t word;
    // Copied out, since the buffer is made of bytes and the value is a 32-bit word.
    std::memcpy(&word, cal.data(), 4);
    EXPECT_EQ(word, 1028u);

    // 7 is none of the expected values. The query takes a size of 16 but fills three words, so the
    // fourth must keep its 7.
    int32_t inter[4] = {7, 7, 7, 7};
    ASSERT_EQ(QZ_GetConfig(h, QZ_GET_INTER_PARAM, inter, 16), QZ_OK);
    EXPECT_EQ(inter[0], 8192);
    EXPECT_EQ(inter[1], 10000000);
    EXPECT_EQ(inter[2], 0);
    EXPECT_EQ(inter[3], 7) << "only 12 bytes are written";

    char text[256];
    // A new instance has no calibration version of its own, so this is the fixed text that the
    // version cases below expect for four zero numbers.
    ASSERT_EQ(QZ_GetConfig(h, QZ_GET_CALIB_VER, text, 256), QZ_OK);
    EXPECT_STREQ(text, "V1.0.0.0 build191210");
}

TEST(Config, BoundaryChecksInOrder) {
    qztest::Instance inst;
    void *h = inst.handle();
    QZ_ParamRec rec{35, 2};
    // Key 99 is unknown as well, so this fixes that the null handle is reported first.
    EXPECT_EQ(QZ_SetConfig(nullptr, 99, &rec, 8), QZ_ERR_NULL);
    EXPECT_EQ(QZ_SetConfig(h, 0, &rec, 8), QZ_ERR_KEY);
    EXPECT_EQ(QZ_SetConfig(h, 13, &rec, 8), QZ_ERR_KEY);
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAM, nullptr, 8), QZ_ERR_NULL);
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAM, &rec, 7), QZ_ERR_SIZE);
    // The two resets take no data, so the null pointer that other keys refuse is accepted with
    // size 0.
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_RESET, nullptr, 0), QZ_OK);
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_PARTIAL_RESET, nullptr, 0), QZ_OK);
    EXPECT_EQ(QZ_GetConfig(nullptr, QZ_GET_VERSION, &rec, 4), QZ_ERR_NULL);
    // Key 4 is not a query, yet the null buffer is what gets reported.
    EXPECT_EQ(QZ_GetConfig(h, 4, nullptr, 4), QZ_ERR_NULL);
    // Some of these sizes are right for other queries, and the status is the same for all of them:
    // the key is checked before the size.
    for (int32_t key : {0, 4, 9})
        for (int32_t size : {0, 4, 8, 256}) EXPECT_EQ(QZ_GetConfig(h, key, &rec, size), QZ_ERR_KEY) << key;
}

// Calibration version fields and the text they must give. Four zero numbers select the fixed text
// and the date is ignored; one number above 0 is enough to print the stored date.
struct VersionTextCase {
    uint16_t num[4];
    uint16_t year;
    uint8_t month, day;
    const char *text;
};

class VersionText : public ::testing::TestWithParam<VersionTextCase> {};

// Month and day are padded to two digits but not cut, and the year is printed as it is: 19, 3, 7
// gives 190307, while 65535, 255, 255 gives 65535255255. That largest case is 41 characters long,
// well inside the 256 bytes of the query.
TEST_P(VersionText, Formats) {
    qztest::Instance inst;
    auto *p = static_cast<QZ_Param *>(inst.handle());
    const VersionTextCase c = GetParam();
    // Written straight into the instance's calibration area. The query builds its text from there
    // on each call, so nothing has to be reloaded.
    std::memcpy(p->pCalibParam->calibVerNum, c.num, sizeof c.num);
    p->pCalibParam->calibVerYear = c.year;
    p->pCalibParam->calibVerMonth = c.month;
    p->pCalibParam->calibVerDay = c.day;
    char text[256];
    // Filled with a letter so that a missing terminator makes the comparison fail, which a zeroed
    // buffer would hide.
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(QZ_GetConfig(inst.handle(), QZ_GET_CALIB_VER, text, 256), QZ_OK);
    EXPECT_STREQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Frame, VersionText,
                         ::testing::Values(VersionTextCase{{0, 0, 0, 0}, 2021, 12, 1, "V1.0.0.0 build191210"},
                                           VersionTextCase{{1, 0, 0, 0}, 2021, 12, 1, "V1.0.0.0 build20211201"},
                                           VersionTextCase{{2, 1, 0, 15}, 19, 3, 7, "V2.1.0.15 build190307"},
                                           VersionTextCase{{65535, 65535, 65535, 65535}, 65535, 255, 255,
                                                           "V65535.65535.65535.65535 build65535255255"}));

// The model field may use all its 64 bytes without a terminator. The query must stop at the
// field's end and terminate the text itself.
TEST(ModelText, CopyIsBoundedToTheField) {
    qztest::Instance inst;
    auto *p = static_cast<QZ_Param *>(inst.handle());
    char text[256];
    std::strcpy(p->pCalibParam->model, "QZT-384");
    ASSERT_EQ(QZ_GetConfig(inst.handle(), QZ_GET_MODEL, text, 256), QZ_OK);
    EXPECT_STREQ(text, "QZT-384");
    std::memset(p->pCalibParam->model, 'M', 64);  // no terminator in the field
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(QZ_GetConfig(inst.handle(), QZ_GET_MODEL, text, 256), QZ_OK);
    // A length above 64 would mean that the copy ran into the bytes after the field, or that the
    // text was left open and continues with the filler.
    EXPECT_EQ(std::strlen(text), 64u);
}

}  // namespace
