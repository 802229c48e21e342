// Independent instances: eight instances driven on eight threads give what
// the same work gives serially, and the smallest legal blocks hold a whole
// session without a write outside them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "session.h"
#include "support/instance.h"

namespace {

constexpr int32_t kW = 64, kH = 48;

struct Buffers {
    std::vector<uint16_t> frame = std::vector<uint16_t>(kW * kH);
    std::vector<uint8_t> table = std::vector<uint8_t>(65536);
    std::vector<float> map = std::vector<float>(kW * kH);
};

qzrobust::SessionResult runOn(qztest::Instance &inst, int variant, Buffers &b) {
    qzrobust::SessionResult r;
    qzrobust::runSession(inst.handle(), inst.width(), inst.height(), variant, &r, b.frame.data(), b.table.data(),
                         b.map.data());
    return r;
}

TEST(Instances, EightThreadsMatchSerialWork) {
    constexpr int kN = 8;
    std::vector<qzrobust::SessionResult> serial(kN), parallel(kN);
    for (int i = 0; i < kN; ++i) {
        qztest::Instance inst(kW, kH, i % 2);
        Buffers b;
        serial[i] = runOn(inst, i, b);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kN; ++i)
        threads.emplace_back([i, &parallel] {
            qztest::Instance inst(kW, kH, i % 2);
            Buffers b;
            for (int rep = 0; rep < 3; ++rep) parallel[i] = runOn(inst, i, b);
        });
    for (auto &t : threads) t.join();
    for (int i = 0; i < kN; ++i) EXPECT_TRUE(serial[i] == parallel[i]) << "instance " << i;
    // Different data must give different results, or the comparison proves nothing.
    EXPECT_FALSE(serial[0] == serial[1]);
}

TEST(Instances, SmallestLegalBlocksHoldAWholeSession) {
    for (uint32_t fsMap : {0u, 1u}) {
        qztest::Instance inst(32, 32, fsMap);  // blocks of exactly the sizes asked for, guarded
        std::vector<uint16_t> frame(32 * 32);
        std::vector<uint8_t> table(65536);
        std::vector<float> map(32 * 32);
        qzrobust::SessionResult r;
        qzrobust::runSession(inst.handle(), 32, 32, 0, &r, frame.data(), table.data(), map.data());
        EXPECT_TRUE(inst.guardsIntact()) << "fsMapMemFlag " << fsMap;
    }
}

}  // namespace
