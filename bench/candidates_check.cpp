// Equivalence check of the candidate fast paths (candidates.cpp) against the
// library's code on many random inputs: frames, masks, drifts, table nodes
// and trim fractions, the edge cases of each included. Every output and
// every piece of instance state the operation leaves is compared byte for
// byte. Not timed; exits non-zero on the first kind of mismatch it finds.
//
//   qzrad_bench_check [iterations]   (default 2000 per operation)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "candidates.h"
#include "frame/qz_param.h"
#include "products/products.h"
#include "qzrad.h"
#include "qzsim.h"
#include "scene/scene.h"

namespace {

// Runs each operation on random inputs through two implementations and counts the inputs on which
// results differ. The main function has one block per operation: the table, background, labelling
// and segmentation blocks compare qzcand with the library's QZ_ functions, while the map lookup
// block compares it with a plain loop written here. Inst builds a configured instance around the
// shared calibration bytes, so a block must patch those bytes before it constructs one. The blocks
// draw from one random engine in sequence, so an extra draw in one changes the inputs of those
// after it. Tally collects the outcomes, and their sum decides the exit status.
class Inst {
public:
    Inst(int w, int h, uint32_t fsMapMemFlag, const std::vector<uint8_t> &calib) {
        QZ_CreateParam cp{w, h, fsMapMemFlag};
        QZ_MemTab t[2];
        std::memset(t, 0, sizeof t);
        if (QZ_GetMemSize(&cp, t) != QZ_OK) std::abort();
        for (int i = 0; i < 2; ++i) {
            blocks_[i] = std::aligned_alloc(128, t[i].size);
            if (blocks_[i] == nullptr) std::abort();
            // Every instance starts from the same nonzero bytes, so memory that neither side
            // writes still compares equal between two instances.
            std::memset(blocks_[i], 0x5A, t[i].size);
            t[i].base = blocks_[i];
        }
        if (QZ_Create(&cp, t, &handle_) != QZ_OK) std::abort();
        // QZ_SetConfig takes a writable pointer, so it gets a private copy and the caller's
        // calibration stays as it was.
        std::vector<uint8_t> c = calib;
        if (QZ_SetConfig(handle_, QZ_CFG_CALIB, c.data(), static_cast<int32_t>(c.size())) != QZ_OK) std::abort();
    }
    ~Inst() {
        std::free(blocks_[0]);
        std::free(blocks_[1]);
    }
    // A copy would free the same two blocks a second time in its destructor.
    Inst(const Inst &) = delete;
    Inst &operator=(const Inst &) = delete;
    QZ_Param *p() const { return static_cast<QZ_Param *>(handle_); }

private:
    void *blocks_[2] = {nullptr, nullptr};
    void *handle_ = nullptr;
};

// The position is a byte offset, not a float index, and at + 4 must not pass the end of the
// buffer. The memcpy avoids any alignment demand on that offset.
void putFloat(std::vector<uint8_t> &b, std::size_t at, float v) { std::memcpy(b.data() + at, &v, sizeof v); }

// The fixed sizes match what connectedRegion clears: 256 counts of 4 bytes, 256 rectangles of four
// 16-bit values, 256 pairs of 32-bit sums and 256 equivalence bytes. Map addresses differ between
// instances, so only whether pLabelMap points at the own map is compared. Both instances must
// share dimensions and fsMapMemFlag, because only a's fsMap is tested for null.
bool sameLabelState(const QZ_Param *a, const QZ_Param *b, std::size_t n) {
    bool same = std::memcmp(a->pOwnLabelMap, b->pOwnLabelMap, n) == 0 &&
                std::memcmp(a->pLabHist, b->pLabHist, 1024) == 0 && std::memcmp(a->pLabRect, b->pLabRect, 2048) == 0 &&
                std::memcmp(a->pLabSum, b->pLabSum, 2048) == 0 && std::memcmp(a->labelEqTab, b->labelEqTab, 256) == 0 &&
                a->segBkgGray == b->segBkgGray &&
                (a->pLabelMap == a->pOwnLabelMap) == (b->pLabelMap == b->pOwnLabelMap);
    if (a->fsMap != nullptr) same = same && std::memcmp(a->fsMap, b->fsMap, n * sizeof(float)) == 0;
    return same;
}

struct Tally {
    const char *name;
    int runs = 0, fails = 0;
    void record(bool ok, const char *what, int iter) {
        ++runs;
        // The increment sits behind !ok, so passing runs leave the count alone. Mismatches 1 to 3
        // are printed; later ones are only counted.
        if (!ok && fails++ < 3) std::printf("  %s: mismatch at iteration %d (%s)\n", name, iter, what);
    }
};

}  // namespace

int main(int argc, char **argv) {
    const int iters = argc > 1 ? std::atoi(argv[1]) : 2000;
    // The fixed seed makes a run repeatable for a given iteration count.
    std::mt19937_64 rng(20261222);
    auto uni = [&rng](uint64_t n) { return n == 0 ? uint64_t{0} : rng() % n; };
    qzsim::CameraModel cam;
    std::vector<uint8_t> calib = qzsim::buildCalibration(cam);
    const std::size_t rec = 8620;  // atmRec of lens 0, range 0
    putFloat(calib, rec + 12, 0.5f);
    putFloat(calib, rec + 16, 1.0f);
    putFloat(calib, rec + 24, 20.0f);

    // ---- Temperature map lookup: random grays (all 16 bits), drifts of every class.
    Tally map{"map lookup"};
    {
        std::vector<float> ft(16384);
        std::vector<uint16_t> ut(16384);
        for (uint32_t g = 0; g < 16384; ++g) {
            ft[g] = static_cast<float>(g) * 0.013f - 60.0f;
            ut[g] = static_cast<uint16_t>(rng());
        }
        for (int it = 0; it < iters; ++it) {
            // Lengths that are not multiples of 8 also send the last grays through the scalar tail
            // of the lookups.
            const uint32_t n = static_cast<uint32_t>(1 + uni(3000));
            std::vector<uint16_t> f(n);
            for (auto &v : f) v = static_cast<uint16_t>(uni(4) == 0 ? rng() : uni(16384));
            // The values around 65535 straddle the limit at which IndexVec holds the shift. The
            // list length must agree with the uni(11) below.
            const int32_t shifts[] = {0, 1, -1, 16383, -16383, 65535, -65535, 65536, -65536, 100000, -100000};
            const int32_t shift = uni(3) == 0 ? shifts[uni(11)] : static_cast<int32_t>(uni(40001)) - 20000;
            std::vector<float> a(n), b(n);
            std::vector<uint16_t> c(n), d(n);
            qzcand::lookupF32(f.data(), ft.data(), a.data(), n, shift);
            qzcand::lookupU16(f.data(), ut.data(), c.data(), n, shift);
            for (uint32_t i = 0; i < n; ++i) {
                // The reference clamps in 64-bit signed arithmetic: gray 5 with shift 7 gives -2
                // and index 0, gray 16000 with shift -1000 gives 17000 and index 16383.
                int64_t k = int64_t{f[i]} - shift;
                k = k < 0 ? 0 : (k > 16383 ? 16383 : k);
                b[i] = ft[static_cast<std::size_t>(k)];
                d[i] = ut[static_cast<std::size_t>(k)];
            }
            map.record(std::memcmp(a.data(), b.data(), n * 4) == 0 && c == d, "f32 or u16 entries", it);
        }
    }

    // ---- Table fill without compensation: random nodes, falling grays, ceilings, offsets.
    Tally table{"table fill"};
    {
        Inst inst(64, 48, 0, calib);
        QZ_Param *p = inst.p();
        for (int it = 0; it < iters; ++it) {
            p->frameInfo.rangeIndex = static_cast<uint16_t>(uni(4));
            p->TempCRCOffset = static_cast<float>(static_cast<int>(uni(2001)) - 1000) / 100.0f;
            const float comp = static_cast<float>(static_cast<int>(uni(2001)) - 1000) / 100.0f;
            QZ_TableNode nodes[QZ_TABLE_NODES];
            uint32_t g = static_cast<uint32_t>(uni(3000));
            float t = -60.0f - static_cast<float>(uni(100)) / 10.0f;
            for (int k = 0; k < QZ_TABLE_NODES; ++k) {
                nodes[k] = QZ_TableNode{g, 0, 0, t, 0};
                const uint64_t r = uni(20);
                // One step in 20 lowers the gray, with min stopping the unsigned value from
                // wrapping below 0. A step of 0 repeats a gray, which makes the fill skip that
                // segment.
                g = r == 0 ? g - std::min<uint32_t>(g, static_cast<uint32_t>(uni(300)))
                           : g + static_cast<uint32_t>(r == 1 ? uni(5000) : uni(80));
                t += uni(20) == 0 ? -static_cast<float>(uni(50)) : static_cast<float>(uni(2000)) / 100.0f;
                // This lies above the 65535 ceiling, so fillTable clamps the node and stops there.
                // It is set after node k is stored and so first affects node k + 1.
                if (uni(500) == 0) t = 70000.0f;
            }
            // A first node above 16383 makes both candidate fills return QZ_ERR_DETECTOR_TYPE.
            if (uni(50) == 0) nodes[0].gray = 16384 + static_cast<uint32_t>(uni(10));
            const bool u16 = uni(2) == 1;
            std::vector<uint8_t> a(65536), b(65536);
            std::memset(p->pGray2TempTab, 0x33, 65536);
            const int32_t sa =
                u16 ? QZ_FillGray2TempTableU16(p, nodes, 0, comp) : QZ_FillGray2TempTable(p, nodes, 0, comp);
            std::memcpy(a.data(), p->pGray2TempTab, 65536);
            // Without this second fill, entries the candidate failed to write would still hold the
            // library's values and pass.
            std::memset(p->pGray2TempTab, 0x33, 65536);
            const int32_t sb = u16 ? qzcand::fillTableU16(p, nodes, comp) : qzcand::fillTable(p, nodes, comp);
            std::memcpy(b.data(), p->pGray2TempTab, 65536);
            // The 16-bit table has 16384 entries of 2 bytes, so only the first half of the buffer
            // is compared.
            const std::size_t bytes = u16 ? 32768 : 65536;
            table.record(sa == sb && (sa != QZ_OK || std::memcmp(a.data(), b.data(), bytes) == 0),
                         u16 ? "16-bit entries" : "float entries", it);
        }
    }

    // ---- Background gray: random, narrow, flat frames, grays above 16383, any trim fraction.
    Tally bkg{"background gray"};
    for (int it = 0; it < iters; ++it) {
        const int w = 32 + static_cast<int>(uni(100)), h = 32 + static_cast<int>(uni(60));
        Inst inst(w, h, 0, calib);
        QZ_Param *p = inst.p();
        const std::size_t n = std::size_t(w) * h;
        std::vector<uint16_t> f(n);
        const int kind = static_cast<int>(uni(4));
        const long base = static_cast<long>(uni(16384)), spread = 1 + static_cast<long>(uni(3000));
        for (auto &v : f) {
            // Kind 0 spans the full range, 1 is a cluster around base, 2 adds about one outlier in
            // 50 and 3 is flat. The value is signed because a cluster near 0 can go negative
            // before the clamp.
            long g = kind == 0 ? static_cast<long>(uni(16384)) : base + static_cast<long>(uni(spread)) - spread / 2;
            if (kind == 2 && uni(50) == 0) g = static_cast<long>(uni(16384));
            if (kind == 3) g = base;
            v = static_cast<uint16_t>(std::clamp(g, 0L, 16383L));
        }
        if (uni(40) == 0) f[uni(n)] = static_cast<uint16_t>(16384 + uni(1000));
        // With fractions above 0.5 the low bound can pass the high one, so the summing loop in
        // calcBkgGray may cover no grays.
        const float trim = uni(3) == 0 ? 0.05f : (uni(2) ? 0.1f : static_cast<float>(uni(1000)) / 1000.0f);
        // Different start values expose an output that neither side writes on success.
        uint16_t ga = 1, gb = 2;
        const int32_t sa = QZ_CalcBkgGray(p, f.data(), &ga, trim);
        // Both calls use the same instance, and the second clears these histograms, so the first
        // results are copied out.
        const std::vector<uint32_t> hist(p->grayHist, p->grayHist + 16384), cum(p->grayCumHist, p->grayCumHist + 16384);
        const int32_t sb = qzcand::calcBkgGray(p, f.data(), &gb, trim);
        bkg.record(sa == sb && (sa != QZ_OK || (ga == gb && std::equal(hist.begin(), hist.end(), p->grayHist) &&
                                                std::equal(cum.begin(), cum.end(), p->grayCumHist))),
                   "gray or histograms", it);
    }

    // ---- Labeller on random masks (sparse to full, stripes, the 255-label stop), with and without the factor map.
    Tally lab{"labeller"};
    for (int it = 0; it < iters; ++it) {
        const int w = 32 + static_cast<int>(uni(100)), h = 32 + static_cast<int>(uni(60));
        const uint32_t fsMem = static_cast<uint32_t>(uni(2));
        putFloat(calib, rec + 20, uni(2) ? 1.0f : 2.0f);  // tagDiameter: geometry or not
        Inst a(w, h, fsMem, calib), b(w, h, fsMem, calib);
        // The factor path needs this flag together with fsMapMemFlag, so the mixed combinations
        // check that one alone does not enable it.
        a.p()->fsMapFlag = b.p()->fsMapFlag = static_cast<uint8_t>(uni(2));
        const std::size_t n = std::size_t(w) * h;
        const double density = static_cast<double>(uni(1001)) / 1000.0;
        const int mode = static_cast<int>(uni(3));
        std::vector<uint8_t> mask(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t y = i / w, x = i % w;
            // Density 0 selects no pixel and density 1 selects all, since the draw never exceeds
            // 999.
            bool v = static_cast<double>(uni(1000)) < density * 1000.0;
            // Blocks of 3 by 3 pixels touch only at their corners, which exercises diagonal joins.
            if (mode == 1) v = v && ((x / 3 + y / 3) % 2 == 1);
            // This pattern ignores the random draw. At x = 3, y = 1, iteration 0 the remainder is
            // 16 % 11 = 5, a target at density 0.5 because 5 < 5.5.
            if (mode == 2) v = static_cast<double>((x * x + y * 7 + static_cast<std::size_t>(it)) % 11) < density * 11.0;
            mask[i] = v ? 1 : 0;
        }
        std::memcpy(a.p()->pOwnLabelMap, mask.data(), n);
        std::memcpy(b.p()->pOwnLabelMap, mask.data(), n);
        const int32_t sa = QZ_GetConnectedRegion(a.p(), &a.p()->sseTarget);
        const int32_t sb = qzcand::connectedRegion(b.p());
        lab.record(sa == sb && sameLabelState(a.p(), b.p(), n), "labels, counts, bounds, sums or factors", it);
    }

    // ---- Configuration key 8, own labeller: band and outlier segmentation, living-body mode.
    Tally key8{"key 8 segmentation"};
    for (int it = 0; it < iters; ++it) {
        const int w = 32 + static_cast<int>(uni(100)), h = 32 + static_cast<int>(uni(60));
        putFloat(calib, rec + 20, uni(2) ? 1.0f : 2.0f);
        putFloat(calib, rec + 28, static_cast<float>(uni(400)) + static_cast<float>(uni(10)) / 10.0f);
        Inst a(w, h, 0, calib), b(w, h, 0, calib);
        const std::size_t n = std::size_t(w) * h;
        std::vector<uint16_t> f(n);
        const long base = static_cast<long>(uni(16384));
        for (auto &v : f) {
            long g = base + static_cast<long>(uni(800)) - 400;
            if (uni(20) == 0) g = static_cast<long>(uni(16384));
            v = static_cast<uint16_t>(std::clamp(g, 0L, 16383L));
        }
        // In candidate code this gray fails the background estimate, which runs only outside
        // living-body mode; in that mode the frame is segmented as usual.
        if (uni(40) == 0) f[uni(n)] = 20000;
        QZ_SSETargetInfo t;
        std::memset(&t, 0, sizeof t);
        t.frame = f.data();
        // A negative sum wraps to 16 bits: base 20 with draw 0 gives -80, stored as 65456, a
        // reference far from every gray in the frame.
        t.points[0].gray = static_cast<uint32_t>(base + static_cast<long>(uni(200)) - 100) & 0xFFFFu;
        // Living-body mode forces band segmentation whatever the tag diameter, so outlier
        // segmentation needs this at 0 and a diameter of 2.
        const uint8_t living = uni(4) == 0 ? 1 : 0;
        for (const Inst *x : {&a, &b}) {
            x->p()->sseCompFlag = 1;
            x->p()->livBodyFlag = living;
            std::memcpy(&x->p()->sseTarget, &t, sizeof t);
        }
        const int32_t sa = QZ_TargetSizeCal(a.p());
        const int32_t sb = qzcand::targetSizeCal(b.p());
        // State is compared even when both calls return the same error, so the candidate must also
        // leave the same label map after a failure.
        key8.record(sa == sb && sameLabelState(a.p(), b.p(), n), "mask, labels or statistics", it);
    }

    int failed = 0;
    for (const Tally *t : {&map, &table, &bkg, &lab, &key8}) {
        std::printf("%-20s %6d inputs, %d mismatches\n", t->name, t->runs, t->fails);
        failed += t->fails;
    }
    // Every block has run by now, so one mismatch anywhere gives exit status 1 without hiding the
    // other totals.
    return failed == 0 ? 0 : 1;
}
