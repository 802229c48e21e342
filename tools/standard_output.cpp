#include "standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ext/stdio_sync_filebuf.h>
#include <iostream>

namespace qztool {

namespace {

// The first error of a write to file descriptor 1, kept for the message: the
// C stream only remembers that one failed, and errno is long overwritten by
// the time the command ends.
int firstWriteError = 0;

// Writes all of it, through interrupted writes (a stop signal arriving while
// a reader is slow); the C stream marks itself failed on a short result.
ssize_t writeAll(void *, const char *buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(STDOUT_FILENO, buf + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (firstWriteError == 0) firstWriteError = w < 0 ? errno : EIO;
            return static_cast<ssize_t>(done);
        }
        done += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(n);
}

} // namespace

// The standard stream and std::cout's buffer before prepareStandardOutput:
// put back at the end, so that whatever flushes them at exit (std::cout's
// own teardown) finds them valid.
FILE *standardStream = nullptr;
std::streambuf *standardCoutBuf = nullptr;

void prepareStandardOutput() {
    std::signal(SIGPIPE, SIG_IGN);
    // stdout and std::cout go through one C stream of our own, which writes
    // to descriptor 1 and keeps the reason of a failure; buffered as the
    // standard stream is (by lines on a terminal).
    cookie_io_functions_t io{};
    io.write = writeAll;
    FILE *out = fopencookie(nullptr, "w", io);
    if (out == nullptr) return;  // the standard stream then stays, with its own error flag
    std::fflush(stdout);
    if (isatty(STDOUT_FILENO)) std::setvbuf(out, nullptr, _IOLBF, BUFSIZ);
    standardStream = stdout;
    stdout = out;
    static __gnu_cxx::stdio_sync_filebuf<char> coutBuf(out);
    standardCoutBuf = std::cout.rdbuf(&coutBuf);
}

int finishStandardOutput(int exitCode) noexcept {
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    const bool failed = !flushed || std::ferror(stdout) != 0 || std::cout.fail() || firstWriteError != 0;
    if (standardStream != nullptr) {
        // Later writes (none are expected) go to the standard stream again.
        std::cout.rdbuf(standardCoutBuf);
        std::cout.clear();
        FILE *own = stdout;
        stdout = standardStream;
        standardStream = nullptr;
        std::fclose(own);
    }
    if (!failed) return exitCode;
    if (exitCode != 0) return exitCode;
    if (firstWriteError != 0)
        std::fprintf(stderr, "qzrad: error: cannot write standard output: %s\n", std::strerror(firstWriteError));
    else
        std::fprintf(stderr, "qzrad: error: cannot write standard output\n");
    return 1;
}

} // namespace qztool
