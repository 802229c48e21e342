// A count with its noun in agreement, for messages: "1 frame", "0 frames",
// "2 alarm events". Every message of the host library and the tool that
// prints a count before a noun goes through it.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace qzrad {

// `plural` for a noun that does not simply take an "s" ("entry", "entries").
template <class N, class = std::enable_if_t<std::is_integral_v<N>>>
std::string counted(N n, std::string_view noun, std::string_view plural = {}) {
    std::string out = std::to_string(n);
    out += ' ';
    if (n == 1) out += noun;
    else if (!plural.empty()) out += plural;
    else (out += noun) += 's';
    return out;
}

} // namespace qzrad
