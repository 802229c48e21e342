/*
 * Serialises viewer data without keeping any state: a frame becomes a binary body or CSV text, and
 * the palettes become JSON. encodeFrame builds its header through frameHeader, pads it and appends
 * the raw maps, so the header's uncertainty flag and the bytes that follow rest on the same
 * vector.
 */
#include "view_codec.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "qzrad/palette.hpp"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the frame body is written in host order");

namespace qzrad::view {

namespace {

const char *unitName(Unit u) { return u == Unit::Kelvin ? "K" : u == Unit::Fahrenheit ? "degF" : "degC"; }

// Least significant byte first whatever the host order: 300 is written as 2c 01 00 00.
void putU32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

} // namespace

nlohmann::json frameHeader(const ViewFrame &frame, uint64_t seq) {
    // The infinities let the first pixel that is not NaN set both ends. Pixels 20, NaN and 22 give
    // min 20, max 22, mean 21 and count 2.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo, sum = 0.0;
    size_t n = 0;
    for (float t : frame.temperatureC) {
        if (std::isnan(t)) continue;
        lo = std::min(lo, static_cast<double>(t));
        hi = std::max(hi, static_cast<double>(t));
        sum += t;
        ++n;
    }
    // Stays null when nothing was counted, which also avoids dividing by zero.
    nlohmann::json stats = nullptr;
    if (n) stats = {{"min", lo}, {"max", hi}, {"mean", sum / static_cast<double>(n)}, {"count", n}};
    return {
        {"seq", seq},
        {"index", frame.index},
        {"time", frame.timeS},
        {"width", frame.width},
        {"height", frame.height},
        {"unit", unitName(frame.unit)},
        {"object", {{"emissivity", frame.emissivity}, {"reflected", frame.reflectedC}, {"distance", frame.distanceM}}},
        {"range", {{"min", frame.rangeMinC}, {"max", frame.rangeMaxC}}},
        {"alarms", frame.alarms},
        {"regions", frame.regions},
        {"extra", frame.extra},
        {"uncertainty", !frame.uncertaintyC.empty()},
        {"stats", stats},
    };
}

std::string encodeFrame(const ViewFrame &frame, uint64_t seq) {
    // Non-finite statistics from the producer must not break the header:
    // dump() writes them as null.
    std::string header = frameHeader(frame, seq).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    while ((8 + header.size()) % 4) header.push_back(' ');
    const size_t mapBytes = frame.temperatureC.size() * sizeof(float);
    std::string out;
    out.reserve(8 + header.size() + mapBytes * (frame.uncertaintyC.empty() ? 1 : 2));
    out.append(kFrameMagic, 4);
    // The length includes the padding: a 301-byte header gets 3 spaces, 304 is written here, and
    // the maps start at byte 312, a multiple of 4.
    putU32(out, static_cast<uint32_t>(header.size()));
    out += header;
    out.append(reinterpret_cast<const char *>(frame.temperatureC.data()), mapBytes);
    if (!frame.uncertaintyC.empty())
        out.append(reinterpret_cast<const char *>(frame.uncertaintyC.data()), frame.uncertaintyC.size() * sizeof(float));
    return out;
}

std::string frameCsv(const ViewFrame &frame) {
    std::string out;
    out.reserve(frame.temperatureC.size() * 9);
    char buf[32];
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            if (x) out.push_back(',');
            float v = frame.temperatureC[static_cast<size_t>(y) * frame.width + x];
            // to_chars could write a sign for a NaN, so the text is fixed here.
            if (std::isnan(v)) {
                out += "nan";
                continue;
            }
            // to_chars ignores the locale, so no decimal comma can split a column, and it writes
            // no terminator, hence the explicit end.
            auto r = std::to_chars(buf, buf + sizeof buf, v);
            out.append(buf, r.ptr);
        }
        out += "\r\n";
    }
    return out;
}

// An unknown default palette throws before anything is returned.
nlohmann::json palettesJson(const std::string &defaultPalette) {
    nlohmann::json all = nlohmann::json::object();
    for (const std::string &name : paletteNames()) {
        nlohmann::json colours = nlohmann::json::array();
        for (const Rgb &c : palette(name)) colours.push_back({c.r, c.g, c.b});
        all[name] = std::move(colours);
    }
    (void)palette(defaultPalette);  // std::invalid_argument naming the valid ones
    return {{"default", defaultPalette}, {"names", paletteNames()}, {"palettes", std::move(all)}};
}

} // namespace qzrad::view
