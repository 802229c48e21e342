// The records' byte layout on this host: every field at the offset the
// records are specified with, in C and in C++, on 32- and 64-bit hosts alike
// (the cross builds run the same tests for aarch64 and 32-bit ARM). An address
// field is an 8-byte slot; a 32-bit host's address sits in its low bytes and
// the library must not read the high ones, which the second group checks by
// filling them with garbage.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "frame/layout_fields.h"
#include "support/calib_builder.h"
#include "support/frame_builder.h"
#include "support/instance.h"

namespace {

#define QZ_CXX_FIELD(r, f, off, n, addr) {#r, #f, off, n, addr, offsetof(r, f), sizeof(r::f)},
#define QZ_CXX_RECORD(r, n) {#r, nullptr, 0, n, 0, 0, sizeof(r)},
const QzLayoutEntry kCxx[] = {QZ_LAYOUT_FIELDS(QZ_CXX_FIELD) QZ_LAYOUT_RECORDS(QZ_CXX_RECORD)};

std::string nameOf(const QzLayoutEntry &e) { return std::string(e.record) + (e.field ? std::string(".") + e.field : ""); }

void expectSpecified(const QzLayoutEntry &e, const char *language) {
    const std::string what = nameOf(e) + " in " + language;
    if (e.field == nullptr) {
        EXPECT_EQ(e.bytes, e.specBytes) << what;
        return;
    }
    EXPECT_EQ(e.offset, e.specOffset) << what;
    if (e.isAddress) {
        EXPECT_EQ(e.bytes, sizeof(void *)) << what << ": the host's own address";
        EXPECT_LE(e.bytes, e.specBytes) << what << ": fits its slot";
    } else {
        EXPECT_EQ(e.bytes, e.specBytes) << what;
    }
}

TEST(Layout, EveryFieldAtItsOffsetInCAndCxx) {
    const QzLayoutEntry *c = nullptr;
    const unsigned n = qz_layout_c(&c);
    ASSERT_EQ(n, sizeof kCxx / sizeof kCxx[0]);
    for (unsigned i = 0; i < n; ++i) {
        expectSpecified(kCxx[i], "C++");
        expectSpecified(c[i], "C");
        EXPECT_EQ(c[i].offset, kCxx[i].offset) << nameOf(kCxx[i]);
        EXPECT_EQ(c[i].bytes, kCxx[i].bytes) << nameOf(kCxx[i]);
    }
}

// Consecutive fields of a record leave no hole but the high bytes of an
// address slot: what a host fills is what another host reads.
TEST(Layout, FieldsTileEachRecord) {
    const std::size_t n = sizeof kCxx / sizeof kCxx[0];
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const QzLayoutEntry &a = kCxx[i], &b = kCxx[i + 1];
        if (a.field == nullptr || b.field == nullptr || std::strcmp(a.record, b.record) != 0) continue;
        if (b.specOffset == a.specOffset) continue;  // the two views of the callback slot
        EXPECT_EQ(a.specOffset + a.specBytes, b.specOffset) << nameOf(a) << " -> " << nameOf(b);
    }
}

// ---- The high bytes of an address slot are not read -------------------------

constexpr int kW = 64, kH = 48, kN = kW * kH;

// A record whose every byte starts as `fill` (0 or garbage) before the host
// sets its fields.
template <class R>
R filled(uint8_t fill) {
    R r;
    std::memset(&r, fill, sizeof r);
    return r;
}

// Every frame service that takes an address inside its block gives the same
// result whether the slots' high bytes are zero or garbage.
TEST(AddressSlots, HighBytesAreNotRead) {
    struct Results {
        std::vector<float> table = std::vector<float>(16384), map = std::vector<float>(kN);
        uint8_t point[60] = {};
        uint32_t regionFlag = 7;
        float bkg = 0;
        uint32_t tableScale = 0;
    };
    auto run = [](uint8_t fill, Results &r) {
        qztest::Instance inst{kW, kH};
        QZ_CalibParam cal = qztest::makeCalib();
        qztest::setCodec(cal);
        const std::vector<uint8_t> bytes = qztest::calibBytes(cal);
        ASSERT_EQ(inst.loadCalib(bytes.data(), static_cast<int32_t>(bytes.size())), QZ_OK);
        std::vector<uint16_t> raw = qztest::makeFrame(kW, kH, 0);
        for (int i = 0; i < kN; ++i) raw[i] = static_cast<uint16_t>(2000 + (i * 37) % 12000);
        void *h = inst.handle();
        ASSERT_EQ(QZ_SetConfig(h, QZ_CFG_FRAME, raw.data(), qztest::frameBytes(kW, kH)), QZ_OK);

        auto out = filled<QZ_TableOutput>(fill);
        out.table = r.table.data();
        ASSERT_EQ(QZ_SubFunction(h, QZ_SUB_TABLE, raw.data(), 0, &out, sizeof out, 0), QZ_OK);
        r.tableScale = out.tableScale;

        auto map = filled<QZ_TempMapInput>(fill);
        map.frame = raw.data();
        map.table = r.table.data();
        ASSERT_EQ(QZ_SubFunction(h, QZ_SUB_TEMP_MAP, &map, sizeof map, r.map.data(), kN * 4, 0), QZ_OK);

        auto pt = filled<QZ_PointTempInput>(fill);
        for (int i = 0; i < 3; ++i) {
            pt.rec[i] = QZ_GrayTempRec{0, 6000, 10u + i, 20u + i, 0.0f, 0};
        }
        pt.frame = raw.data();
        ASSERT_EQ(QZ_SubFunction(h, QZ_SUB_POINT_GRAY, &pt, sizeof pt, r.point, 60, 1), QZ_OK);

        auto region = filled<QZ_RegionInfo>(fill);
        region.regionX = 4;
        region.regionY = 5;
        region.regionWidth = 20;
        region.regionHeight = 16;
        region.frame = raw.data();
        region.grayHigh = 16000;
        region.grayLow = 100;
        region.stdCoeff = 1.0f;
        region.gradCoeff = 1.0f;
        ASSERT_EQ(QZ_SubFunction(h, QZ_SUB_REGION, &region, sizeof region, &r.regionFlag, 4, 0), QZ_OK);

        auto bkg = filled<QZ_BkgTempInput>(fill);
        bkg.frame = raw.data();
        bkg.pTargetGray = 9000;
        ASSERT_EQ(QZ_SubFunction(h, QZ_SUB_BKG_TEMP, &bkg, sizeof bkg, &r.bkg, 4, 0), QZ_OK);
    };
    Results zero, garbage;
    run(0x00, zero);
    run(0xA5, garbage);
    EXPECT_EQ(zero.tableScale, garbage.tableScale);
    EXPECT_EQ(0, std::memcmp(zero.table.data(), garbage.table.data(), zero.table.size() * 4));
    EXPECT_EQ(0, std::memcmp(zero.map.data(), garbage.map.data(), zero.map.size() * 4));
    EXPECT_EQ(0, std::memcmp(zero.point, garbage.point, 60));
    EXPECT_EQ(zero.regionFlag, garbage.regionFlag);
    EXPECT_EQ(std::memcmp(&zero.bkg, &garbage.bkg, 4), 0);
    // The run measured something: a table of real temperatures.
    EXPECT_GT(zero.table[8000], -50.0f);
    EXPECT_LT(zero.table[8000], 200.0f);
}

// The memory table: the blocks' addresses in slots whose high bytes are
// garbage still create the instance.
TEST(AddressSlots, MemoryTableBasesInTheLowBytes) {
    QZ_CreateParam cp{kW, kH, 0};
    QZ_MemTab tab[2];
    std::memset(tab, 0xA5, sizeof tab);
    ASSERT_EQ(QZ_GetMemSize(&cp, tab), QZ_OK);
    qztest::GuardedBlock first{tab[0].size}, second{tab[1].size};
    tab[0].base = first.data();
    tab[1].base = second.data();
    void *h = nullptr;
    ASSERT_EQ(QZ_Create(&cp, tab, &h), QZ_OK);
    EXPECT_EQ(h, static_cast<void *>(first.data()));
    EXPECT_TRUE(first.guardsIntact() && second.guardsIntact());
}

}  // namespace
