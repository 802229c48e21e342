// The order of a table's entries by value and the drift of a map.
#include "qzrad/table_order.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace qzrad {

TableOrder::TableOrder(const std::vector<float> &entries) : TableOrder(entries.size() == kEntries ? entries.data() : nullptr) {}

TableOrder::TableOrder(const float *entries) {
    if (entries == nullptr) throw std::invalid_argument("a gray-to-temperature table has 16384 entries");
    entries_.assign(entries, entries + kEntries);
    usable_ = std::all_of(entries_.begin(), entries_.end(), [](float v) { return std::isfinite(v); });
    if (!usable_) return;
    ascending_ = std::is_sorted(entries_.begin(), entries_.end());
    if (ascending_) {
        sorted_ = entries_;
        return;
    }
    byValue_.resize(kEntries);
    std::iota(byValue_.begin(), byValue_.end(), uint16_t{0});
    std::stable_sort(byValue_.begin(), byValue_.end(), [&](uint16_t a, uint16_t b) { return entries_[a] < entries_[b]; });
    rank_.resize(kEntries);
    sorted_.resize(kEntries);
    for (uint32_t r = 0; r < kEntries; ++r) {
        rank_[byValue_[r]] = static_cast<uint16_t>(r);
        sorted_[r] = entries_[byValue_[r]];
    }
}

std::optional<int32_t> TableOrder::shiftOf(const float *map, const uint16_t *gray, size_t n, size_t probes) const {
    if (!usable_ || map == nullptr || gray == nullptr || n == 0) return std::nullopt;
    // Pixels spread over the frame first (a flat patch of sky or a hot spot
    // at the top must not decide alone), then the rest in order.
    const size_t stride = std::max<size_t>(1, n / std::min(n, probes));
    for (size_t tried = 0, i = 0, pass = 0; tried < probes && pass < stride; ++tried) {
        const float v = map[i];
        if (std::isfinite(v)) {
            const auto range = std::equal_range(sorted_.begin(), sorted_.end(), v);
            if (range.second - range.first == 1) {
                const auto r = static_cast<uint32_t>(range.first - sorted_.begin());
                const uint32_t k = ascending_ ? r : byValue_[r];
                if (k > 0 && k < kEntries - 1) return static_cast<int32_t>(gray[i]) - static_cast<int32_t>(k);
            }
        }
        i += stride;
        if (i >= n) i = ++pass;
    }
    return std::nullopt;
}

} // namespace qzrad
