// Bit for bit on every processor: the sequence of digest_sequence.c over the
// golden fixture files gives the digests that x86-64 gave (digests.txt).
// Run with QZ_DIGESTS_WRITE=<file> to write the digests instead (that is
// how digests.txt was made, on x86-64).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "digest_sequence.h"
#include "qzrad.h"

namespace {

// The golden calibration block and raw frame are run through the digest sequence, and each digest
// is compared as text with the stored list. The test owns all memory: instance blocks, scratch
// buffers and the list that the emit callback appends to. The fixed sequence runs first, then one
// instance per detector size, all adding to the same list. Results are matched by position, so the
// order of these runs must stay that of digests.txt. With QZ_DIGESTS_WRITE set, the list is
// written out and nothing is compared.
std::string goldenPath(const std::string &name) { return std::string(QZ_GOLDEN_DIR) + "/" + name; }

std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    // Throwing ends the test at a missing fixture; an empty vector would be passed on as if it
    // were data.
    if (!f) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string hex(uint64_t v) {
    // 16 digits and the terminator. Zero padding keeps the width fixed, so 0x1f becomes
    // 000000000000001f and compares equal as text with the stored form.
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

// The golden digests in file order: "name hexdigest" lines, '#' comments.
std::vector<std::pair<std::string, std::string>> readDigests(const std::string &path) {
    std::ifstream f(path);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::vector<std::pair<std::string, std::string>> out;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string name, value;
        in >> name >> value;
        out.emplace_back(name, value);
    }
    return out;
}

// Owns one block aligned to 128 bytes. aligned_alloc wants a size that is a multiple of the
// alignment, so n is rounded up: 130 becomes 256. The block must outlive the instance created in
// it.
struct Blocks {
    explicit Blocks(std::size_t n) : p(std::aligned_alloc(128, (n + 127) / 128 * 128)) {}
    ~Blocks() { std::free(p); }
    void *p;
};

TEST(Digests, EveryProductAsOnX86_64) {
    const std::vector<uint8_t> calib = readFile(goldenPath("calib.bin"));
    const std::vector<uint8_t> frameBytes = readFile(goldenPath("frame.raw"));
    constexpr int32_t kW = 32, kH = 32;
    // 32 x 34 words of 2 bytes, 2176 in all: the image and its two information rows.
    ASSERT_EQ(frameBytes.size(), std::size_t{kW} * (kH + 2) * 2);
    // The fixture is little-endian, as is every host the library builds for.
    std::vector<uint16_t> raw(frameBytes.size() / 2);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint16_t>(frameBytes[2 * i] | frameBytes[2 * i + 1] << 8);

    // Size and flag must match what qz_digest_sequence creates, since it refuses blocks smaller
    // than its own request.
    QZ_CreateParam cp{kW, kH, 1};
    QZ_MemTab tab[2] = {};
    ASSERT_EQ(QZ_GetMemSize(&cp, tab), QZ_OK);
    Blocks b0(tab[0].size), b1(tab[1].size);
    std::vector<float> table(16384), map(std::size_t{kW} * kH);
    // As long as the raw frame, because the sequence copies the information rows into it along
    // with the image.
    std::vector<uint16_t> scratch(raw.size());

    std::vector<std::pair<std::string, std::string>> got;
    QzDigestRun run{};
    run.calib = calib.data();
    run.calibSize = static_cast<int32_t>(calib.size());
    run.raw = raw.data();
    run.width = kW;
    run.height = kH;
    run.block[0] = b0.p;
    run.block[1] = b1.p;
    run.blockSize[0] = tab[0].size;
    run.blockSize[1] = tab[1].size;
    run.table = table.data();
    run.map = map.data();
    run.frame = scratch.data();
    run.ctx = &got;
    // The lambda captures nothing, so it converts to the plain C function pointer, and the list
    // travels through ctx. The name has to be copied: qz_digest_detector builds it in a local
    // array that is gone after the call.
    run.emit = [](void *ctx, const char *name, uint64_t digest) {
        static_cast<std::vector<std::pair<std::string, std::string>> *>(ctx)->emplace_back(name, hex(digest));
    };
    const int32_t n = qz_digest_sequence(&run);
    ASSERT_GT(n, 0) << "setup failed with status " << n;
    // Checked before the detector runs, which append further entries that n does not count.
    ASSERT_EQ(static_cast<std::size_t>(n), got.size());
    // Then an instance at each common detector size: table and map.
    for (const auto &[w, h] : {std::pair{160, 120}, std::pair{256, 192}, std::pair{640, 512}}) {
        QZ_CreateParam size{w, h, 1};
        QZ_MemTab need[2] = {};
        ASSERT_EQ(QZ_GetMemSize(&size, need), QZ_OK);
        Blocks d0(need[0].size), d1(need[1].size);
        std::vector<float> t(16384), m(std::size_t(w) * h);
        std::vector<uint16_t> f(std::size_t(w) * (h + 2));
        // The run supplies calibration, information rows and callback; its width tells how many
        // words of each row to copy. A digest is emitted even on failure, so the later entries
        // keep their positions.
        EXPECT_EQ(qz_digest_detector(&run, w, h, d0.p, d1.p, t.data(), m.data(), f.data()), QZ_OK) << w << "x" << h;
    }

    // Reached only after all products are collected. The skip leaves the test here, so a writing
    // run is not reported as a passed comparison.
    if (const char *out = std::getenv("QZ_DIGESTS_WRITE")) {
        std::ofstream f(out);
        f << "# Digests (FNV-1a, 64 bits) of the products of digest_sequence.c over\n"
             "# calib.bin and frame.raw, made on x86-64; every target must give them.\n";
        for (const auto &[name, value] : got) f << name << ' ' << value << '\n';
        GTEST_SKIP() << "wrote " << got.size() << " digests to " << out;
    }
    const auto want = readDigests(goldenPath("digests.txt"));
    // Fatal on purpose: the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Comparing the names as well tells a changed order from a changed result.
        EXPECT_EQ(got[i].first, want[i].first);
        EXPECT_EQ(got[i].second, want[i].second) << "product " << want[i].first;
    }
}

}  // namespace
