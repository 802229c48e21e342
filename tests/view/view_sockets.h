// Raw loopback sockets for the viewer's tests: requests no polite client
// would send, sent from a chosen loopback address (127.0.0.0/8 is all
// loopback), and the status line of the answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace qzview_test {

class Sock {
public:
    explicit Sock(int port, const char *from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in src{};
        src.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &src.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0) {
            close();
            return;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close();
            return;
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Sock() { close(); }
    Sock(const Sock &) = delete;
    Sock &operator=(const Sock &) = delete;
    Sock(Sock &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

    bool ok() const { return fd_ >= 0; }
    // False once the server closed or reset the connection.
    bool send(const std::string &bytes) {
        size_t done = 0;
        while (fd_ >= 0 && done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return fd_ >= 0;
    }
    // Waits up to timeoutMs for the status line: its code, 0 when the server
    // closed without answering, -1 when nothing came in time.
    int status(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string got;
        while (got.find("\r\n") == std::string::npos) {
            const int left = std::max(0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             end - std::chrono::steady_clock::now()).count()));
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) {
                if (left == 0) return got.empty() ? -1 : 0;
                continue;
            }
            char buf[512];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        int code = 0;
        if (std::sscanf(got.c_str(), "HTTP/1.%*d %d", &code) != 1) return 0;
        return code;
    }
    // The rest of what the server sends until it closes (at most timeoutMs).
    std::string drain(int timeoutMs) {
        std::string got;
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, timeoutMs) > 0) {
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Resident memory of this process, bytes.
inline size_t residentBytes() {
    std::ifstream in("/proc/self/statm");
    size_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

} // namespace qzview_test
