// What the viewer sends: a frame as one binary body (a short JSON header,
// then the float maps), the same header alone, and the map as CSV.
//
// Binary frame body, all numbers little-endian:
//   bytes 0..3   "QZV1"
//   bytes 4..7   uint32 n: length of the JSON header that follows
//   n bytes      UTF-8 JSON header, padded with spaces so that the maps
//                start at a multiple of 4 bytes (a Float32Array can view them)
//   w*h float32  temperatures, degC, row-major
//   w*h float32  uncertainty, degC (only when the header says "uncertainty": true)
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "view_server.h"

namespace qzrad::view {

constexpr char kFrameMagic[4] = {'Q', 'Z', 'V', '1'};

// The header of a frame: seq (the server's sequence number), index, time,
// width, height, unit, object, range, alarms, regions, extra, uncertainty,
// and the frame's own min, max and mean (NaN pixels skipped; null when
// every pixel is NaN).
nlohmann::json frameHeader(const ViewFrame &frame, uint64_t seq);

std::string encodeFrame(const ViewFrame &frame, uint64_t seq);

// One image row per line, values separated by commas, each float written in
// the shortest form that reads back to the same float ("nan" for NaN).
std::string frameCsv(const ViewFrame &frame);

// The palettes as JSON: {"default": "iron", "names": [...],
// "palettes": {"iron": [[r, g, b] x 256], ...}}.
nlohmann::json palettesJson(const std::string &defaultPalette = "iron");

} // namespace qzrad::view
