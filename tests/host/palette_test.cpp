#include "qzrad/palette.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

using qzrad::luminance;
using qzrad::palette;
using qzrad::paletteNames;
using qzrad::Rgb;

TEST(Palette, NamesListIronFirstAndEveryNameResolves) {
    const auto &names = paletteNames();
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names.front(), "iron");
    for (const std::string &n : names) EXPECT_NO_THROW(palette(n)) << n;
}

TEST(Palette, UnknownNameIsRefusedNamingTheValidOnes) {
    try {
        palette("Iron");
        FAIL() << "no exception";
    } catch (const std::invalid_argument &e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("'Iron'"), std::string::npos) << m;
        for (const std::string &n : paletteNames()) EXPECT_NE(m.find(n), std::string::npos) << m;
    }
}

TEST(Palette, Endpoints) {
    struct Case {
        const char *name;
        Rgb cold, hot;
    } cases[] = {
        {"iron", {0, 0, 0}, {255, 255, 255}},
        {"white-hot", {0, 0, 0}, {255, 255, 255}},
        {"black-hot", {255, 255, 255}, {0, 0, 0}},
        {"high-contrast", {0, 0, 0}, {255, 255, 255}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(palette(c.name)[0], c.cold) << c.name;
        EXPECT_EQ(palette(c.name)[255], c.hot) << c.name;
    }
    // The rainbow runs from blue (cold) to red (hot).
    const auto &rb = palette("rainbow");
    EXPECT_GT(rb[0].b, rb[0].r);
    EXPECT_GT(rb[255].r, 200);
    EXPECT_LT(rb[255].b, 30);
}

// Brightness follows temperature where the palette is meant to read as a
// brightness image: never falling by more than the rounding of one step.
TEST(Palette, LuminanceIsMonotonicWhereIntended) {
    for (const char *name : {"iron", "white-hot"}) {
        const auto &p = palette(name);
        for (size_t i = 1; i < 256; ++i) EXPECT_GE(luminance(p[i]) + 0.6, luminance(p[i - 1])) << name << " at " << i;
        EXPECT_GT(luminance(p[255]) - luminance(p[0]), 250) << name;
    }
    const auto &bh = palette("black-hot");
    for (size_t i = 1; i < 256; ++i) EXPECT_LE(luminance(bh[i]), luminance(bh[i - 1])) << i;
}

// Smooth palettes change by small steps between neighbouring entries; the
// high-contrast one is flat within a band and jumps between bands.
TEST(Palette, SmoothOrBanded) {
    auto dist = [](Rgb a, Rgb b) {
        return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    };
    for (const char *name : {"iron", "rainbow", "white-hot", "black-hot"}) {
        const auto &p = palette(name);
        for (size_t i = 1; i < 256; ++i) EXPECT_LE(dist(p[i], p[i - 1]), 40) << name << " at " << i;
    }
    const auto &hc = palette("high-contrast");
    for (size_t i = 1; i < 256; ++i) {
        if (i % 16 == 0)
            EXPECT_GE(dist(hc[i], hc[i - 1]), 120) << "band edge " << i;
        else
            EXPECT_EQ(hc[i], hc[i - 1]) << i;
    }
}

} // namespace
