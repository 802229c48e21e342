// Reading a NetCDF file once in a child process before this process trusts
// it: a crash of the HDF5 library on a damaged file kills the child only.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qzrad/error.hpp"
#include "recording_netcdf.hpp"

namespace qzrad::recording {

ChildCheck checkInChild(const std::string &what, const std::function<void()> &check) {
    int fds[2];
    if (::pipe(fds) != 0) throw FileError("cannot check " + what + ": " + std::strerror(errno));
    // The child inherits a copy of unwritten stdio buffers; emptied now, they cannot be written
    // twice.
    std::fflush(nullptr);
    std::unique_lock<std::mutex> lock(libraryLock());
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first, because close may change errno.
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw FileError("cannot check " + what + ": " + std::strerror(err));
    }
    if (child == 0) {
        ::close(fds[0]);
        int code = 0;
        std::string message;
        try {
            check();
        } catch (const std::exception &e) {
            message = e.what();
            code = 1;
        }
        for (size_t at = 0; at < message.size();) {
            // A pipe may take only part of the message, so the loop goes on from what was written.
            const ssize_t n = ::write(fds[1], message.data() + at, message.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::_exit(code);
    }
    // The child has its own copy of the lock, so other threads may go on here. The write end is
    // closed next, or the read loop would never see end of file.
    lock.unlock();
    ::close(fds[1]);
    ChildCheck result;
    char buf[512];
    // Reading comes before waitpid: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.message.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A crash sets crashed but leaves failed false, so callers must test both.
    if (WIFSIGNALED(status)) {
        result.crashed = true;
        result.signalName = strsignal(WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.failed = true;
    }
    return result;
}

} // namespace qzrad::recording
