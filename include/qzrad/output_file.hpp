// Output files that are never left half-written (the provenance every
// output carries is in qzrad/provenance.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qzrad/export.hpp"
#include "qzrad/provenance.hpp"

namespace qzrad {

// A file written in full or not at all.
//
// For a regular file (or a path that does not exist yet) the data go to a
// temporary file in the target's folder, which commit() flushes to disk and
// renames over the target; the rename is atomic, so readers see either the
// old file or the complete new one. Destroying the object without commit()
// (an exception, a failed run) removes the temporary file and leaves the
// target untouched.
//
// A path that is not a regular file (a device such as /dev/full or
// /dev/stdout, a pipe) cannot be replaced by a rename; it is written in
// place. "-" is standard output.
//
// Every write, flush, sync, close and rename is checked: a failure throws
// qzrad::FileError naming the target and the reason ("cannot write /dev/full:
// No space left on device"). After a failure, further writes throw as well.
class QZRAD_HOST_API OutputFile {
public:
    // Throws FileError when the path is a folder, its folder does not exist,
    // or the file cannot be created.
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(const void *data, size_t bytes);
    void write(std::string_view text) { write(text.data(), text.size()); }
    // Hands everything written so far to the system.
    void flush();
    // Flush, sync, close and (for a temporary file) rename over the target.
    // Throws FileError; the target is then untouched.
    void commit();

    const std::string &path() const noexcept { return path_; }
    // True when written in place (device, pipe, standard output).
    bool direct() const noexcept { return direct_; }
    bool committed() const noexcept { return committed_; }

    // The descriptor, for writers that need to seek (the TIFF writer): call
    // flush() before using it and write only through it afterwards.
    int fd() const noexcept { return fd_; }
    // Throws FileError("cannot <what> <path>: <strerror(err)>") and marks the
    // file failed; for writers that use fd() directly.
    [[noreturn]] void fail(const char *what, int err);
    [[noreturn]] void fail(const std::string &message);

private:
    void writeAll(const uint8_t *data, size_t bytes);
    void checkUsable() const;

    std::string path_;   // as given
    std::string target_; // the file renamed over (symbolic links resolved)
    std::string temp_;   // empty when direct
    int fd_ = -1;
    bool direct_ = false;
    bool committed_ = false;
    bool failed_ = false;
    std::vector<uint8_t> buffer_;
};

// Checks before a long run that an output can be written: the path is not a
// folder, its folder exists, and a file can be created there (tried with a
// temporary file that is removed again). "-" and existing devices are checked
// for write permission only. Throws FileError naming the path and the reason.
QZRAD_HOST_API void checkWritable(const std::string &path);

} // namespace qzrad
