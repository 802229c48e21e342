// The per-pixel correction on the raw grays: gain and offset, bad pixels
// replaced from good neighbours, and the offset refresh from a uniform scene
// (the shutter closed).
#include "hex.hpp"
#include "qzrad/correction.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qzrad {

namespace {

// Turns raw 14-bit grays into corrected ones with a gain and offset per pixel, then fills bad
// pixels from good neighbours. A frame is height rows of pixels followed by two extra rows, and
// words in the first extra row tell the shutter state and the range. Correction checks its tables
// once and indexes the neighbours of bad pixels, so apply only walks ready lists.
// OffsetAccumulator sums frames of a uniform scene, and refreshOffsets uses their mean to level
// the good pixels of one range. Every range shares a single fault map.
constexpr double kMaxGray = 16383.0;
// Bad pixels look this far (in rings around themselves) for good neighbours;
// a cluster larger than that keeps its corrected value.
constexpr int kMaxRing = 4;

// The two extra rows count towards the size: a 640x512 frame has 640 x 514 = 328960 words.
void checkFrame(int width, int height, size_t words) {
    const size_t expect = static_cast<size_t>(width) * (static_cast<size_t>(height) + 2);
    if (words != expect)
        throw std::invalid_argument("a " + std::to_string(width) + "x" + std::to_string(height) + " frame has " +
                                    std::to_string(expect) + " words (width x (height + 2)), not " + std::to_string(words));
}

// The upper bound also keeps pixel indices within 32 bits, which index() relies on when it stores
// them as uint32_t: 65535 x 65535 is just below 2^32.
void checkSize(int width, int height) {
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        throw std::invalid_argument("a correction needs a frame size of 1..65535 x 1..65535, not " + std::to_string(width) +
                                    "x" + std::to_string(height));
}

} // namespace

const char *pixelFaultName(PixelFault f) {
    switch (f) {
    case PixelFault::Good: return "good";
    case PixelFault::Dead: return "dead";
    case PixelFault::Hot: return "hot";
    case PixelFault::Flickering: return "flickering";
    }
    // Reached by a value that is none of the enumerators, for example one cast from a raw byte.
    return "unknown";
}

// Reads words 6 and 7 of the first extra row; either being nonzero in its low 14 bits means
// closed. A frame narrower than 8 has no such words and counts as open. The length is not checked
// here, so the caller must pass a full frame.
bool shutterClosed(const uint16_t *frame, int width, int height) {
    const uint16_t *row0 = frame + static_cast<size_t>(width) * height;
    if (width < 8) return false;
    return (row0[6] & 0x3FFF) != 0 || (row0[7] & 0x3FFF) != 0;
}

// The range is word 13 of the first extra row, at index 327693 for 640x512. Frames narrower than
// 14 cannot hold it and use range 0. The result can be as high as 16383; table() rejects what the
// correction does not have.
int frameRange(const uint16_t *frame, int width, int height) {
    if (width < 14) return 0;
    return frame[static_cast<size_t>(width) * height + 13] & 0x3FFF;
}

OffsetAccumulator::OffsetAccumulator(int width, int height)
    : width_(width), height_(height), sum_(static_cast<size_t>(width) * height, 0) {
    checkSize(width, height);
}

void OffsetAccumulator::add(const uint16_t *frame, size_t words) {
    if (frame == nullptr) throw std::invalid_argument("no frame given");
    checkFrame(width_, height_, words);
    // Only the pixels are summed, as sum_ has no room for the extra rows. The mask drops the two
    // top bits, just as apply() does, so that means and corrected grays share one scale.
    for (size_t i = 0; i < sum_.size(); ++i) sum_[i] += frame[i] & 0x3FFF;
    ++frames_;
}

std::vector<double> OffsetAccumulator::mean() const {
    std::vector<double> m(sum_.size(), 0.0);
    // Without frames the mean is all zeros rather than 0/0; refreshOffsets checks frames() itself
    // to tell the two cases apart.
    if (frames_ == 0) return m;
    for (size_t i = 0; i < sum_.size(); ++i) m[i] = static_cast<double>(sum_[i]) / static_cast<double>(frames_);
    return m;
}

void OffsetAccumulator::clear() {
    std::fill(sum_.begin(), sum_.end(), 0);
    frames_ = 0;
}

// The identity correction: gain 1, offset 0, no bad pixels, one range. The max with 0 keeps a
// negative size from becoming a huge allocation before the delegated constructor rejects it.
Correction::Correction(int width, int height)
    : Correction(width, height, std::vector<float>(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0), 1.0f),
                 std::vector<float>(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0), 0.0f),
                 std::vector<uint8_t>(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0), 0)) {}

Correction::Correction(int width, int height, std::vector<float> gain, std::vector<float> offset, std::vector<uint8_t> faults,
                       CorrectionLimits limits)
    : width_(width), height_(height), gain_(std::move(gain)), offset_(std::move(offset)), faults_(std::move(faults)),
      limits_(limits) {
    checkSize(width, height);
    const size_t n = static_cast<size_t>(width) * height;
    // The number of ranges follows from the table length: 655360 gains at 640x512 (327680 pixels)
    // make 2 ranges, stored one after the other. checkSize must run first, since it rules out
    // dividing by zero.
    ranges_ = static_cast<int>(gain_.size() / n);
    if (gain_.size() % n != 0 || ranges_ < 1 || ranges_ > 5 || offset_.size() != gain_.size() || faults_.size() != n)
        throw std::invalid_argument("a " + std::to_string(width) + "x" + std::to_string(height) + " correction needs " +
                                    "1 to 5 tables of " + std::to_string(n) +
                                    " gains and offsets and one of fault values, not " + std::to_string(gain_.size()) +
                                    ", " + std::to_string(offset_.size()) + " and " + std::to_string(faults_.size()));
    for (size_t i = 0; i < gain_.size(); ++i) {
        // Gains run over all ranges, so the index is split into the pixel (remainder) and the
        // range (quotient) for the message.
        const size_t p = i % n;
        const std::string where = std::to_string(p % width) + "," + std::to_string(p / width) +
                                  (ranges_ > 1 ? " in range " + std::to_string(i / n) : std::string());
        if (!std::isfinite(gain_[i]) || !(gain_[i] > 0.0f))
            throw std::invalid_argument("gain of pixel " + where + " is not a finite value above 0");
        if (!std::isfinite(offset_[i])) throw std::invalid_argument("offset of pixel " + where + " is not finite");
    }
    for (size_t i = 0; i < n; ++i) {
        if (faults_[i] > static_cast<uint8_t>(PixelFault::Flickering))
            throw std::invalid_argument("pixel " + std::to_string(i % width) + "," + std::to_string(i / width) +
                                        " has an unknown fault value " + std::to_string(faults_[i]));
    }
    index();
}

// Builds flat lists: the neighbours of bad_[b] are neighbours_ from neighbourStart_[b] up to
// neighbourStart_[b + 1]. Bad pixels with 8 and then 3 neighbours give the starts 0, 8, 11. It
// depends on the fault map and size alone, so new offsets do not require a rebuild.
void Correction::index() {
    bad_.clear();
    neighbourStart_.clear();
    neighbours_.clear();
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const size_t i = static_cast<size_t>(y) * width_ + x;
            if (faults_[i] == 0) continue;
            bad_.push_back(static_cast<uint32_t>(i));
            neighbourStart_.push_back(static_cast<uint32_t>(neighbours_.size()));
            // The nearest ring (8-neighbourhood first) that holds a good pixel.
            for (int r = 1; r <= kMaxRing; ++r) {
                const size_t before = neighbours_.size();
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx) {
                        // Only the edge of the square belongs to ring r; its inside was searched
                        // in the earlier passes without finding a good pixel.
                        if (std::max(std::abs(dx), std::abs(dy)) != r) continue;
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= width_ || ny >= height_) continue;
                        const size_t j = static_cast<size_t>(ny) * width_ + nx;
                        if (faults_[j] == 0) neighbours_.push_back(static_cast<uint32_t>(j));
                    }
                // One ring is enough, and farther ones are not mixed in. The centre of a 3x3 bad
                // cluster finds nothing in ring 1 and takes up to 16 pixels from ring 2.
                if (neighbours_.size() != before) break;
            }
        }
    // The closing entry gives the last bad pixel an end, so readers can use b + 1 without a
    // special case.
    neighbourStart_.push_back(static_cast<uint32_t>(neighbours_.size()));
}

// Returns where the range's table begins in gain_ and offset_, for example 327680 for range 1 at
// 640x512.
size_t Correction::table(int range) const {
    if (range < 0 || range >= ranges_)
        throw std::invalid_argument("the correction has tables for range" + std::string(ranges_ > 1 ? "s 0.." : " ") +
                                    std::to_string(ranges_ - 1) + ", not for range " + std::to_string(range));
    return static_cast<size_t>(range) * faults_.size();
}

size_t Correction::count(PixelFault f) const {
    return static_cast<size_t>(std::count(faults_.begin(), faults_.end(), static_cast<uint8_t>(f)));
}

// Corrects the frame in place and leaves the two extra rows as they are. The size and range checks
// come before the first write, so a rejected frame is unchanged.
void Correction::apply(uint16_t *frame, size_t words) const {
    if (frame == nullptr) throw std::invalid_argument("no frame given");
    checkFrame(width_, height_, words);
    const size_t n = faults_.size();
    const size_t t = table(frameRange(frame, width_, height_));
    const float *gain = gain_.data() + t, *offset = offset_.data() + t;
    // Good pixels first: the bad ones read their neighbours' corrected values.
    for (size_t i = 0; i < n; ++i) {
        // A gray of 100 with gain 1.5 and offset -10 becomes 140. Clamping comes before the cast
        // because a negative or too large double would not fit the 14-bit result.
        const double v = std::nearbyint(static_cast<double>(gain[i]) * (frame[i] & 0x3FFF) + offset[i]);
        frame[i] = static_cast<uint16_t>(std::clamp(v, 0.0, kMaxGray));
    }
    for (size_t b = 0; b < bad_.size(); ++b) {
        const uint32_t from = neighbourStart_[b], to = neighbourStart_[b + 1];
        // No good pixel within kMaxRing: the pixel keeps its own corrected value, and the division
        // below never sees zero.
        if (from == to) continue;
        uint32_t sum = 0;
        for (uint32_t k = from; k < to; ++k) sum += frame[neighbours_[k]];
        // Adding half the count rounds to nearest: a sum of 804 over 8 neighbours gives 808 / 8 =
        // 101. A ring has at most 32 pixels, so the sum fits easily in 32 bits.
        frame[bad_[b]] = static_cast<uint16_t>((sum + (to - from) / 2) / (to - from));
    }
}

// The same steps as apply() on doubles, but without masking, rounding or clamping, so results may
// be fractional, negative or above 16383. The range comes from the caller because an averaged
// image carries no extra rows.
std::vector<double> Correction::correctedImage(const std::vector<double> &raw, int range) const {
    if (raw.size() != faults_.size())
        throw std::invalid_argument("an image of " + std::to_string(faults_.size()) + " pixels is needed, not " +
                                    std::to_string(raw.size()));
    const size_t t = table(range);
    std::vector<double> out(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) out[i] = static_cast<double>(gain_[t + i]) * raw[i] + offset_[t + i];
    for (size_t b = 0; b < bad_.size(); ++b) {
        const uint32_t from = neighbourStart_[b], to = neighbourStart_[b + 1];
        if (from == to) continue;
        double sum = 0.0;
        for (uint32_t k = from; k < to; ++k) sum += out[neighbours_[k]];
        out[bad_[b]] = sum / (to - from);
    }
    return out;
}

// Makes the scene uniform while keeping the mean corrected level of the good pixels. With gains 1
// and 2, offsets 0 and means 100 and 60, the corrected values are 100 and 120, the level is 110
// and the new offsets are 10 and -10. Gains and other ranges stay untouched. The accumulator does
// not record a range, so the caller must name the one its frames were taken in.
void Correction::refreshOffsets(const OffsetAccumulator &uniform, int range) {
    if (uniform.width() != width_ || uniform.height() != height_)
        throw std::invalid_argument("offsets of a " + std::to_string(width_) + "x" + std::to_string(height_) +
                                    " correction cannot come from " + std::to_string(uniform.width()) + "x" +
                                    std::to_string(uniform.height()) + " frames");
    if (uniform.frames() == 0) throw std::invalid_argument("an offset update needs at least one frame of a uniform scene");
    const size_t t = table(range);
    float *gain = gain_.data() + t, *offset = offset_.data() + t;
    const std::vector<double> m = uniform.mean();
    double level = 0.0;
    size_t good = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        // Bad pixels would pull the level off, and their own offsets are left alone.
        if (faults_[i] != 0) continue;
        level += static_cast<double>(gain[i]) * m[i] + offset[i];
        ++good;
    }
    if (good == 0) return;
    level /= static_cast<double>(good);
    for (size_t i = 0; i < m.size(); ++i) {
        if (faults_[i] != 0) continue;
        offset[i] = static_cast<float>(level - static_cast<double>(gain[i]) * m[i]);
    }
}

// Hashes a tag, the size, the range count, gains, offsets and fault bytes, in that order. Changing
// the order or the encoding changes the digest of every correction.
std::string Correction::sha256() const {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) throw std::runtime_error("SHA-256 of the correction failed");
    auto feed = [ctx](const void *p, size_t n) { EVP_DigestUpdate(ctx, p, n); };
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    static const char tag[] = "qzrad correction 1";
    feed(tag, sizeof tag - 1);
    // Writing the bytes out low first makes the digest independent of the host's byte order.
    auto le32 = [&feed](uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
        feed(b, 4);
    };
    le32(static_cast<uint32_t>(width_));
    le32(static_cast<uint32_t>(height_));
    le32(static_cast<uint32_t>(ranges_));
    for (float g : gain_) {
        uint32_t u;
        // The float's bits are hashed, not a printed value, so even the smallest change in a gain
        // shows.
        std::memcpy(&u, &g, 4);
        le32(u);
    }
    for (float o : offset_) {
        uint32_t u;
        std::memcpy(&u, &o, 4);
        le32(u);
    }
    feed(faults_.data(), faults_.size());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const int ok = EVP_DigestFinal_ex(ctx, md, &len);
    // Freed before the result is tested, so the throw below does not leak the context.
    EVP_MD_CTX_free(ctx);
    if (ok != 1) throw std::runtime_error("SHA-256 of the correction failed");
    return detail::hexOf(md, len);
}

} // namespace qzrad
