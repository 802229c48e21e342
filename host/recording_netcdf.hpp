// The names of a recording's dimensions, variables and attributes
// (docs/recording.md), and the NetCDF C library's status as a message.
#pragma once

#include <netcdf.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace qzrad {
class Recording;
}

namespace qzrad::recording {

// Neither the NetCDF library nor the HDF5 library under it is thread-safe:
// every call into them from this library holds this lock (the recordings'
// read-ahead threads, readers and writers of other files alike).
std::mutex &libraryLock();

// What the read-ahead needs of a recording beyond its public face.
struct FileAccess {
    static bool inMemory(const Recording &r);
    // Whether the file with this device and inode is the one the recording
    // was opened from.
    static bool sameFile(const Recording &r, uint64_t device, uint64_t inode);
};

constexpr const char *kFormat = "qzrad recording";
constexpr int kFormatVersion = 1;
// Per-frame series that are tiny (times, runtime parameters) are chunked
// this many frames per chunk.
constexpr size_t kSeriesChunk = 256;

inline std::string ncText(int status) { return nc_strerror(status); }

} // namespace qzrad::recording
