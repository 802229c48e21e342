// A gray-to-temperature table as the region statistics use it. Every value of
// a temperature map is one of the table's 16384 entries, the entry at the
// pixel's gray shifted by the base gray's drift since the build and held
// inside the table; counting a region's table indices therefore gives every
// order statistic exactly, without sorting temperatures. This is the table's
// order by value, made once per table, and the drift found back from a map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "qzrad/export.hpp"

namespace qzrad {

class QZRAD_HOST_API TableOrder {
public:
    static constexpr uint32_t kEntries = 16384;

    TableOrder() = default;
    // The table's 16384 entries (degC), copied.
    explicit TableOrder(const float *entries);
    explicit TableOrder(const std::vector<float> &entries);

    // Every entry is finite: only then do counts of indices stand for the
    // values (NaN has no place in an order).
    bool usable() const noexcept { return usable_; }
    // The entries never decrease with the index (a plain table): the index
    // order is the value order.
    bool ascending() const noexcept { return ascending_; }
    const float *entries() const noexcept { return entries_.data(); }
    // Indices by value, ties by index, and each index's place in that order
    // (empty for an ascending table, where both are the identity).
    const std::vector<uint16_t> &byValue() const noexcept { return byValue_; }
    const std::vector<uint16_t> &rank() const noexcept { return rank_; }

    // The table index of a gray at a drift: gray - shift held to 0..16383.
    static uint32_t index(uint32_t gray, int32_t shift) noexcept {
        const int64_t k = int64_t{gray} - shift;
        return static_cast<uint32_t>(k < 0 ? 0 : (k > 16383 ? 16383 : k));
    }

    // The drift d for which map[i] == entries()[index(gray[i], d)], found
    // from a pixel whose value the table holds at one index only, away from
    // both ends (that index is then gray - d exactly). std::nullopt when no
    // such pixel turns up among the first `probes` pixels tried (a frame all
    // on a flat end of the table, a table without distinct values) or the
    // table is not usable: the caller then measures on the map itself.
    std::optional<int32_t> shiftOf(const float *map, const uint16_t *gray, size_t n, size_t probes = 4096) const;

private:
    std::vector<float> entries_;
    std::vector<float> sorted_;       // the entries by value
    std::vector<uint16_t> byValue_, rank_;
    bool usable_ = false, ascending_ = false;
};

} // namespace qzrad
