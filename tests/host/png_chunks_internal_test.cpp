// The PNG encoder inside the host library (host/drawing.hpp), on the bytes
// it produces: every text field in the chunk its value needs. A reader that
// is not ours decodes a tEXt chunk as Latin-1, so a UTF-8 value ("°C") in
// one would come back garbled there even though our own reader returns it
// unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drawing.hpp"

namespace {

struct Chunk {
    std::string type;
    std::string data;
};

uint32_t be32(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 | static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// The chunks after the signature, each length checked against the bytes.
std::vector<Chunk> chunks(const std::vector<uint8_t> &png) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Chunk> out;
    if (png.size() < 8 || !std::equal(signature, signature + 8, png.begin())) {
        ADD_FAILURE() << "no PNG signature";
        return out;
    }
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t n = be32(png, at);
        if (at + 12 + n > png.size()) {
            ADD_FAILURE() << "chunk at " << at << " runs past the end";
            return out;
        }
        out.push_back({std::string(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8),
                       std::string(png.begin() + static_cast<long>(at) + 8, png.begin() + static_cast<long>(at + 8 + n))});
        at += 12 + n;
    }
    EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
    return out;
}

TEST(PngChunks, AsciiValuesInTextChunksOthersInInternationalOnes) {
    qzrad::RgbImage image{3, 2, std::vector<uint8_t>(3 * 2 * 3, 200)};
    const qzrad::Provenance text{{"Software", "qzrad 1.0.0"}, {"unit", "\xC2\xB0" "C"}, {"empty", ""}};
    const std::vector<Chunk> c = chunks(qzrad::detail::encodePng(image, text, "test"));
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.front().type, "IHDR");
    EXPECT_EQ(c.back().type, "IEND");
    ASSERT_EQ(c.front().data.size(), 13u);
    const std::vector<uint8_t> ihdr(c.front().data.begin(), c.front().data.end());
    EXPECT_EQ(be32(ihdr, 0), 3u);
    EXPECT_EQ(be32(ihdr, 4), 2u);
    EXPECT_EQ(ihdr[8], 8);  // bits per sample
    EXPECT_EQ(ihdr[9], 2);  // RGB

    std::vector<Chunk> texts;
    for (const Chunk &k : c)
        if (k.type == "tEXt" || k.type == "iTXt" || k.type == "zTXt") texts.push_back(k);
    ASSERT_EQ(texts.size(), 3u);
    // tEXt: key, a zero byte, the value.
    EXPECT_EQ(texts[0].type, "tEXt");
    EXPECT_EQ(texts[0].data, std::string("Software\0qzrad 1.0.0", 20));
    // iTXt, uncompressed: key, zero, flag 0, method 0, no language, no
    // translated key, the UTF-8 value.
    EXPECT_EQ(texts[1].type, "iTXt");
    EXPECT_EQ(texts[1].data, std::string("unit\0\0\0\0\0\xC2\xB0" "C", 12));
    EXPECT_EQ(texts[2].type, "tEXt");
    EXPECT_EQ(texts[2].data, std::string("empty\0", 6));
}

TEST(PngChunks, RefusalsNameWhatWasBeingWritten) {
    qzrad::RgbImage bad{3, 2, std::vector<uint8_t>(5)};
    try {
        qzrad::detail::encodePng(bad, {}, "PNG of frame 7");
        FAIL() << "a size that does not match the pixels was encoded";
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()).rfind("PNG of frame 7: ", 0), 0u) << e.what();
    }
}

} // namespace
