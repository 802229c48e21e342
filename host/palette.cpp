/*
 * Builds the five 256-entry colour tables and looks them up by name. Two are interpolated between
 * colour stops, two are grey ramps and one has sixteen flat bands. All are built together on the
 * first lookup and then shared, so returned references stay valid until the program ends.
 */
#include "qzrad/palette.hpp"

#include <cmath>
#include <stdexcept>

namespace qzrad {

namespace {

struct Stop {
    double at;
    double r, g, b;
};

// Piecewise-linear interpolation between colour stops at 256 evenly spaced
// positions. Luminance is linear in the stored values, so a palette whose
// stops rise in luminance rises between them too.
template <size_t N>
Palette interpolate(const Stop (&stops)[N]) {
    Palette p{};
    for (int i = 0; i < 256; ++i) {
        const double t = i / 255.0;
        // Finds the segment holding t; the bound k + 2 < N keeps stops[k + 1] inside the array.
        // Stops must run from 0 to 1 in strictly rising order, or the division below fails. For
        // iron at i = 128, t = 0.502 lies between 0.35 and 0.55, so f = 0.76 and the colour is
        // (201, 30, 82).
        size_t k = 0;
        while (k + 2 < N && t > stops[k + 1].at) ++k;
        const Stop &a = stops[k], &b = stops[k + 1];
        const double f = (t - a.at) / (b.at - a.at);
        auto mix = [f](double x, double y) { return static_cast<uint8_t>(std::lround(x + f * (y - x))); };
        p[static_cast<size_t>(i)] = Rgb{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
    }
    return p;
}

// Each stop is brighter than the one before, so brightness alone ranks the values.
Palette iron() {
    static const Stop stops[] = {
        {0.00, 0, 0, 0},     {0.15, 40, 0, 110},   {0.35, 140, 0, 150}, {0.55, 220, 40, 60},
        {0.75, 255, 140, 0}, {0.90, 255, 220, 40}, {1.00, 255, 255, 255},
    };
    return interpolate(stops);
}

// Brightness peaks at the yellow stop and falls again towards red, so values are told apart by
// hue, not by brightness.
Palette rainbow() {
    static const Stop stops[] = {
        {0.00, 20, 0, 90},  {0.15, 0, 30, 255},  {0.32, 0, 190, 255}, {0.50, 0, 210, 40},
        {0.68, 250, 240, 0}, {0.84, 255, 130, 0}, {1.00, 230, 0, 0},
    };
    return interpolate(stops);
}

Palette whiteHot() {
    Palette p{};
    for (int i = 0; i < 256; ++i) p[static_cast<size_t>(i)] = Rgb{uint8_t(i), uint8_t(i), uint8_t(i)};
    return p;
}

Palette blackHot() {
    Palette p{};
    for (int i = 0; i < 256; ++i) p[static_cast<size_t>(i)] = Rgb{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)};
    return p;
}

Palette highContrast() {
    // Cold to hot; neighbours differ in hue and in brightness.
    static const Rgb bands[16] = {
        {0, 0, 0},       {0, 0, 150},     {90, 0, 200},   {0, 110, 255},  {0, 220, 220},   {0, 130, 60},
        {120, 230, 0},   {60, 60, 60},    {255, 255, 0},  {200, 100, 0},  {255, 160, 120}, {200, 0, 0},
        {255, 0, 160},   {130, 0, 80},    {255, 120, 230}, {255, 255, 255},
    };
    Palette p{};
    // Sixteen neighbouring entries share a band: 96 to 111 all give bands[6].
    for (size_t i = 0; i < 256; ++i) p[i] = bands[i / 16];
    return p;
}

} // namespace

const std::vector<std::string> &paletteNames() {
    static const std::vector<std::string> names{"iron", "rainbow", "white-hot", "black-hot", "high-contrast"};
    return names;
}

const Palette &palette(const std::string &name) {
    // The order must match paletteNames(), because the position of the name selects the table. A
    // new palette needs an entry at the same place in both.
    static const Palette all[] = {iron(), rainbow(), whiteHot(), blackHot(), highContrast()};
    const std::vector<std::string> &names = paletteNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return all[i];
    std::string valid;
    for (const std::string &n : names) valid += (valid.empty() ? "" : ", ") + n;
    throw std::invalid_argument("unknown palette '" + name + "' (valid: " + valid + ")");
}

} // namespace qzrad
