// The names of a recording's dimensions, variables and attributes
// (docs/recording.md), and the NetCDF C library's status as a message.
#pragma once

#include <netcdf.h>

#include <cstdint>
#include <ctime>
#include <functional>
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

// What reading a file once in a child process came to (checkInChild).
struct ChildCheck {
    bool crashed = false;     // the child died of a signal: the library crashed on the file
    std::string signalName;   // which (strsignal)
    bool failed = false;      // the check threw (message: its text) or the child ended otherwise
    std::string message;
};

// The HDF5 library under NetCDF can crash on a damaged file (its parser
// trusts what it reads). Runs `check` in a child process made while the
// library lock is held (no other thread is inside either library, and the
// child inherits their state whole; `check` must not take the lock again),
// and reports how it ended. `what` names the file in a FileError when no
// child can be made.
ChildCheck checkInChild(const std::string &what, const std::function<void()> &check);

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

// The time now in UTC as ISO 8601 ("2027-01-02T02:30:00Z"), for the files'
// creation attributes.
inline std::string utcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return b;
}

} // namespace qzrad::recording
