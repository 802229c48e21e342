// Raw frames and information rows for tests.
//
// A raw frame is width x (height + 2) 16-bit pixels: the image rows, then the
// two information rows. Row 0 holds 16-bit words (temperatures as 14-bit
// codes, range selection, hold flags); row 1, which starts 4 x floor(width/2)
// bytes after row 0, holds 32-bit words (air temperature, humidity, lens
// values). The encoder writes those words from plain fields, so a test reads
// as "a frame whose cavity reads 31.5 degC":
//
//   qztest::Row0 r0;  r0.cavTemp = 31.5f;
//   qztest::Row1 r1;  r1.atmTempMilli = 22000;
//   auto frame = qztest::makeFrame(64, 48, 8000, r0, r1);
//   QZ_SetConfig(h, QZ_CFG_FRAME, frame.data(), qztest::frameBytes(64, 48));
//
// Tests that need an odd word (bits 14 and 15 set, an index out of range)
// write it afterwards through infoRow0() and the word indices below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/calib_param.h"

namespace qztest {

// The factors of the calibration's temperature codes: degC = s x scale +
// offset, s = -8191..8191. The default (centidegrees, -81.91..81.91 degC)
// differs from makeCalib()'s factors, whose offset of -273.15 leaves no
// code above -191 degC: put the codec into the calibration with setCodec().
struct TempCodec {
    float scale = 0.01f;
    float offset = 0.0f;
};
inline void setCodec(QZ_CalibParam &cal, const TempCodec &codec = {}) {
    cal.tempCodeScale = codec.scale;
    cal.tempCodeOffset = codec.offset;
}

// The 14-bit code of a temperature: s = round((degC - offset) / scale),
// written as s when s >= 0 and as 8192 - s (bit 13 set) when s < 0.
// A temperature beyond the codes fails the calling test.
uint16_t tempCode(float degC, const TempCodec &codec = {});

// Row-0 word indices of the standard layout, and row-1 dword indices.
enum : int {
    kRow0Sensor = 0, kRow0Cav = 1, kRow0Aux = 2, kRow0SubRange = 5, kRow0Hold1 = 6, kRow0Hold2 = 7,
    kRow0Aux8 = 8, kRow0Aux9 = 9, kRow0Aux11 = 11, kRow0Aux12 = 12, kRow0Range = 13, kRow0ZeroSet = 20,
    kRow0HepRef = 27
};
enum : int { kRow1AtmTemp = 4, kRow1Humidity = 5, kRow1LensTrans = 12, kRow1LensDiffGray = 13 };

// Row 0, standard layout (every detector type but 178). Temperatures in degC.
struct Row0 {
    float sensorTemp = 25.0f, cavTemp = 25.0f, auxTemp = 25.0f, zeroSetTemp = 25.0f, hepRefTemp = 25.0f;
    uint16_t subRangeIndex = 2, rangeIndex = 0, measHoldFlag1 = 0, measHoldFlag2 = 0;
    uint16_t auxWord8 = 0, auxWord9 = 0, auxWord11 = 0, auxWord12 = 0;
};

// Row 0 of detector type 178: three words.
struct Row0Type178 {
    float cavTemp = 25.0f;
    uint16_t sensorRaw = 6000;    // raw sensor reading, taken unscaled
    uint16_t subRangeWord = 0;    // 1..4 fixed sub-range, 0 automatic
};

// Row 1, in the camera's units.
struct Row1 {
    int32_t atmTempMilli = 20000;     // thousandths of a degC
    int32_t humidityMilli = 60000;    // thousandths of a percent
    uint32_t lensTransMilli = 1000;   // thousandths
    int32_t lensDiffGray = 0;
};

// Write the rows into the information rows that start at row0 (2 x width
// words). Words the layout does not name are left as they are.
void writeRow0(uint16_t *row0, const Row0 &f, const TempCodec &codec = {});
void writeRow0(uint16_t *row0, const Row0Type178 &f, const TempCodec &codec = {});
void writeRow1(uint16_t *row0, uint16_t width, const Row1 &f);
// Dword i of row 1 (row 1 need not be 4-byte aligned for odd widths).
void setRow1Dword(uint16_t *row0, uint16_t width, int index, int32_t value);

// Bytes and words of a raw frame with its two information rows.
inline int32_t frameBytes(uint16_t width, uint16_t height) {
    return (int32_t{height} + 2) * width * 2;
}
// A raw frame whose image pixels all hold `gray`, rows encoded from the fields.
std::vector<uint16_t> makeFrame(uint16_t width, uint16_t height, uint16_t gray, const Row0 &r0 = {},
                                const Row1 &r1 = {}, const TempCodec &codec = {});
std::vector<uint16_t> makeFrame(uint16_t width, uint16_t height, uint16_t gray, const Row0Type178 &r0,
                                const Row1 &r1 = {}, const TempCodec &codec = {});
// Row 0 of a raw frame.
inline uint16_t *infoRow0(std::vector<uint16_t> &frame, uint16_t width, uint16_t height) {
    return frame.data() + std::size_t{width} * height;
}
// The two information rows alone (2 x width words), for configuration key 10.
std::vector<uint16_t> makeInfoRows(uint16_t width, const Row0 &r0 = {}, const Row1 &r1 = {},
                                   const TempCodec &codec = {});
std::vector<uint16_t> makeInfoRows(uint16_t width, const Row0Type178 &r0, const Row1 &r1 = {},
                                   const TempCodec &codec = {});

}  // namespace qztest
