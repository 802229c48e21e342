/*
 * Writes an output so that a regular target file is replaced as a whole or not at all. Bytes
 * gather in a buffer and go to a temporary file in the target's folder, which commit() syncs,
 * closes and renames over the target; destroying the object without a commit removes it. Standard
 * output ("-"), devices and pipes are written directly, without that protection. After a failed
 * write or a commit, further writes throw. checkWritable() makes similar tests ahead of time and
 * removes the file it tries.
 */
#include "qzrad/output_file.hpp"

#include "qzrad/error.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>


namespace qzrad {

namespace {

// 64 KiB: the buffer's limit, and the size from which a single write bypasses the buffer.
constexpr size_t kBufferBytes = 1 << 16;

std::string reason(int err) { return std::strerror(err); }

// "a/b.csv" gives "a", "/b.csv" gives "/" and a bare "b.csv" gives ".", so the result is usable as
// a folder in each case.
std::string folderOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process's file-creation mask, read without changing it (umask() would
// set it, racing with other threads that create files).
mode_t currentUmask() {
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask);
    }
    // Used where /proc or its Umask line is not available; a new file then gets 0666 & ~022 =
    // 0644.
    return 022;
}

// A symbolic link is followed: the file it names is replaced, the link kept.
std::string resolveLinks(const std::string &path) {
    // lstat looks at the link itself, where stat would report the file behind it and the link
    // would go unnoticed.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char buf[PATH_MAX];
        if (realpath(path.c_str(), buf)) return buf;
    }
    return path;
}

// Creates a temporary file beside the target; returns its descriptor.
int createTemp(const std::string &target, std::string &tempPath) {
    // Sharing the target's folder keeps the later rename within one file system, where it replaces
    // the target in one step. For out/run.csv the name is out/.run.csv.tmp- and six characters
    // chosen by mkostemp.
    std::string templ = folderOf(target) + "/." + baseOf(target) + ".tmp-XXXXXX";
    // mkostemp overwrites the X characters in place, so it needs a writable, null-terminated
    // array.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) tempPath.assign(name.data());
    return fd;
}

// The folder tested is that of the resolved target, while the message starts with the path as the
// caller gave it.
void checkFolder(const std::string &path, const std::string &target) {
    const std::string dir = folderOf(target);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        throw FileError("cannot write " + path + ": folder " + dir + " does not exist");
    if (!S_ISDIR(st.st_mode)) throw FileError("cannot write " + path + ": " + dir + " is not a folder");
}

} // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    if (path_.empty()) throw FileError("cannot write an output with an empty file name");
    buffer_.reserve(kBufferBytes);
    if (path_ == "-") {
        direct_ = true;
        // Works on a duplicate, so closing fd_ leaves the process's own standard output open.
        fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) throw FileError("cannot write standard output: " + reason(errno));
        return;
    }
    target_ = resolveLinks(path_);
    struct stat st;
    if (stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw FileError("cannot write " + path_ + ": it is a folder");
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe: written in place.
            direct_ = true;
            fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) throw FileError("cannot open " + path_ + " for writing: " + reason(errno));
            return;
        }
    }
    checkFolder(path_, target_);
    fd_ = createTemp(target_, temp_);
    if (fd_ < 0) throw FileError("cannot write " + path_ + ": " + reason(errno));
    // mkostemp creates the file private to the user; the output gets the
    // permissions of the file it replaces, or those of a new file.
    const mode_t mode = stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    if (fchmod(fd_, mode) != 0) {
        // A constructor that throws gets no destructor call, so descriptor and temporary file are
        // released by hand. errno is saved first because close and unlink may change it.
        const int err = errno;
        close(fd_);
        unlink(temp_.c_str());
        fd_ = -1;
        throw FileError("cannot write " + path_ + ": " + reason(err));
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
    // temp_ is empty for direct outputs, so a device or pipe is never unlinked.
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

void OutputFile::fail(const char *what, int err) {
    fail(std::string("cannot ") + what + " " + (path_ == "-" ? "standard output" : path_) + ": " + reason(err));
}

// The flag is set before the throw, so a caller that catches the error cannot go on writing after
// a gap.
void OutputFile::fail(const std::string &message) {
    failed_ = true;
    throw FileError(message);
}

void OutputFile::checkUsable() const {
    if (committed_) throw FileError("cannot write " + path_ + ": already committed");
    if (failed_) throw FileError("cannot write " + path_ + ": an earlier write failed");
}

// write() may take only part of the bytes, so the loop goes on from where it stopped. A call
// interrupted by a signal is repeated; a return of 0 counts as an I/O error, or the loop might
// never end.
void OutputFile::writeAll(const uint8_t *data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, data, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", errno);
        }
        if (n == 0) fail("write", EIO);
        data += n;
        bytes -= static_cast<size_t>(n);
    }
}

void OutputFile::write(const void *data, size_t bytes) {
    checkUsable();
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (buffer_.size() + bytes <= kBufferBytes) {
        buffer_.insert(buffer_.end(), p, p + bytes);
        return;
    }
    // The held bytes must go out first to keep the order. With 65,000 bytes held and 1,000
    // arriving, the sum passes 65,536: the 65,000 are written and the 1,000 start the new buffer.
    flush();
    if (bytes >= kBufferBytes)
        writeAll(p, bytes);
    else
        buffer_.insert(buffer_.end(), p, p + bytes);
}

void OutputFile::flush() {
    checkUsable();
    if (buffer_.empty()) return;
    // Whatever happens, the buffered bytes are handed over once only.
    std::vector<uint8_t> pending;
    pending.swap(buffer_);
    buffer_.reserve(kBufferBytes);
    writeAll(pending.data(), pending.size());
}

// The order matters: the data are synced before the rename, so the target's name does not come to
// stand for contents not yet on disk. A second commit throws, through the check in flush().
void OutputFile::commit() {
    flush();
    if (!direct_ && fsync(fd_) != 0) fail("write", errno);
    const int fd = fd_;
    // Cleared before close(), so the destructor does not close the same descriptor number again
    // even when close() reports an error.
    fd_ = -1;
    if (close(fd) != 0) fail("write", errno);
    if (!direct_ && rename(temp_.c_str(), target_.c_str()) != 0) fail("replace", errno);
    // Set last: if the rename fails, the destructor still removes the temporary file.
    committed_ = true;
}

void checkWritable(const std::string &path) {
    if (path.empty()) throw FileError("cannot write an output with an empty file name");
    if (path == "-") return;
    const std::string target = resolveLinks(path);
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw FileError("cannot write " + path + ": it is a folder");
        // Asks for write permission on the existing file too, which the rename alone would not
        // need.
        if (access(target.c_str(), W_OK) != 0) throw FileError("cannot write " + path + ": " + reason(errno));
        if (!S_ISREG(st.st_mode)) return;
    }
    checkFolder(path, target);
    std::string temp;
    // Creating a file is the real test of whether the folder accepts one; it is removed again at
    // once.
    const int fd = createTemp(target, temp);
    if (fd < 0) throw FileError("cannot write " + path + ": " + reason(errno));
    close(fd);
    unlink(temp.c_str());
}

} // namespace qzrad
