/*
 * Encodes plain temperatures and settings into the words of the two information rows, alone or
 * behind a uniform image. The public makeFrame and makeInfoRows overloads forward to two
 * templates, which allocate a zeroed buffer and let the row writers fill it. The type of the row-0
 * struct selects the layout, while row 1 is written the same way for both. Every temperature
 * passes through tempCode.
 */
#include "support/frame_builder.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace qztest {

uint16_t tempCode(float degC, const TempCodec &codec) {
    // Rounding absorbs the inexact float scale: with the default codec 31.5 degC gives 3150.
    double s = std::round((double{degC} - codec.offset) / codec.scale);
    // The negated test also catches NaN, for example from 0 / 0 with a zero scale.
    if (!(s >= -8191.0 && s <= 8191.0)) {
        ADD_FAILURE() << "temperature " << degC << " has no 14-bit code with scale " << codec.scale
                      << " and offset " << codec.offset;
        // ADD_FAILURE does not stop the function, so the value is clamped to keep the casts below
        // in range.
        s = s > 0 ? 8191.0 : -8191.0;
    }
    const int32_t si = static_cast<int32_t>(s);
    // For example -5 degC gives s = -500 and code 8692; the lowest, -8191, gives 16383, so bits 14
    // and 15 stay clear.
    return static_cast<uint16_t>(si >= 0 ? si : 8192 - si);
}

void writeRow0(uint16_t *row0, const Row0 &f, const TempCodec &codec) {
    row0[kRow0Sensor] = tempCode(f.sensorTemp, codec);
    row0[kRow0Cav] = tempCode(f.cavTemp, codec);
    row0[kRow0Aux] = tempCode(f.auxTemp, codec);
    row0[kRow0SubRange] = f.subRangeIndex;
    row0[kRow0Hold1] = f.measHoldFlag1;
    row0[kRow0Hold2] = f.measHoldFlag2;
    row0[kRow0Aux8] = f.auxWord8;
    row0[kRow0Aux9] = f.auxWord9;
    row0[kRow0Aux11] = f.auxWord11;
    row0[kRow0Aux12] = f.auxWord12;
    row0[kRow0Range] = f.rangeIndex;
    row0[kRow0ZeroSet] = tempCode(f.zeroSetTemp, codec);
    row0[kRow0HepRef] = tempCode(f.hepRefTemp, codec);
}

void writeRow0(uint16_t *row0, const Row0Type178 &f, const TempCodec &codec) {
    row0[0] = tempCode(f.cavTemp, codec);
    row0[1] = f.sensorRaw;
    row0[2] = f.subRangeWord;
}

void setRow1Dword(uint16_t *row0, uint16_t width, int index, int32_t value) {
    // The halving drops the odd pixel: at width 65 row 1 starts at byte 128, although row 0 is 130
    // bytes long.
    uint8_t *row1 = reinterpret_cast<uint8_t *>(row0) + 4u * (width / 2u);
    std::memcpy(row1 + 4 * index, &value, sizeof value);
}

// The last dword, index 13, ends 56 bytes into row 1, so 2 x width words hold it only from width
// 27 upward.
void writeRow1(uint16_t *row0, uint16_t width, const Row1 &f) {
    setRow1Dword(row0, width, kRow1AtmTemp, f.atmTempMilli);
    setRow1Dword(row0, width, kRow1Humidity, f.humidityMilli);
    setRow1Dword(row0, width, kRow1LensTrans, static_cast<int32_t>(f.lensTransMilli));
    setRow1Dword(row0, width, kRow1LensDiffGray, f.lensDiffGray);
}

namespace {

template <class R0>
std::vector<uint16_t> frameOf(uint16_t width, uint16_t height, uint16_t gray, const R0 &r0, const Row1 &r1,
                              const TempCodec &codec) {
    std::vector<uint16_t> v(std::size_t{width} * (height + 2u), 0);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) v[i] = gray;
    uint16_t *rows = infoRow0(v, width, height);
    writeRow0(rows, r0, codec);
    writeRow1(rows, width, r1);
    return v;
}

template <class R0>
std::vector<uint16_t> rowsOf(uint16_t width, const R0 &r0, const Row1 &r1, const TempCodec &codec) {
    std::vector<uint16_t> v(2u * width, 0);
    writeRow0(v.data(), r0, codec);
    writeRow1(v.data(), width, r1);
    return v;
}

}  // namespace

std::vector<uint16_t> makeFrame(uint16_t width, uint16_t height, uint16_t gray, const Row0 &r0, const Row1 &r1,
                                const TempCodec &codec) {
    return frameOf(width, height, gray, r0, r1, codec);
}
std::vector<uint16_t> makeFrame(uint16_t width, uint16_t height, uint16_t gray, const Row0Type178 &r0,
                                const Row1 &r1, const TempCodec &codec) {
    return frameOf(width, height, gray, r0, r1, codec);
}
std::vector<uint16_t> makeInfoRows(uint16_t width, const Row0 &r0, const Row1 &r1, const TempCodec &codec) {
    return rowsOf(width, r0, r1, codec);
}
std::vector<uint16_t> makeInfoRows(uint16_t width, const Row0Type178 &r0, const Row1 &r1,
                                   const TempCodec &codec) {
    return rowsOf(width, r0, r1, codec);
}

}  // namespace qztest
