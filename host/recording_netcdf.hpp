// The names of a recording's dimensions, variables and attributes
// (docs/recording.md), and the NetCDF C library's status as a message.
#pragma once

#include <netcdf.h>

#include <string>

namespace qzrad::recording {

constexpr const char *kFormat = "qzrad recording";
constexpr int kFormatVersion = 1;
// Per-frame series that are tiny (times, runtime parameters) are chunked
// this many frames per chunk.
constexpr size_t kSeriesChunk = 256;

inline std::string ncText(int status) { return nc_strerror(status); }

} // namespace qzrad::recording
