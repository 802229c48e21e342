// The viewer's downloads carry the run's provenance as every other output
// does: `qzrad view` on the simulated core, its CSV fetched over loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <regex>

#include "child_process.h"
#include "tool_fixture.h"

using namespace std::chrono_literals;

namespace {

// One HTTP/1.0 GET on 127.0.0.1:port; the whole answer, or "" on failure.
std::string get(int port, const std::string &target) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        // The request goes out as HTTP/1.0 without keep-alive, so the peer is expected to close
        // the connection after its answer. That close makes recv return 0 and ends the read loop
        // below.
        const std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        // A short or failed send leaves the answer empty, which the caller sees as an attempt
        // without a 200 status.
        if (send(fd, req.data(), req.size(), 0) == static_cast<ssize_t>(req.size())) {
            char buf[65536];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

class ViewDownload : public qztooltest::ToolRun {};

TEST_F(ViewDownload, TheFramesCsvCarriesTheRunsProvenance) {
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The region's
    // @e=0.9 gives it an emissivity of its own, which the checks on the CSV look for at the end.
    qztooltest::Child view({QZRAD_TOOL_PATH, "view", "--simulate", "--fps", "20", "--listen", "127.0.0.1:0", "--roi",
                            "box:door:55,75,12,12@e=0.9"},
                           path("err.txt"));
    ASSERT_TRUE(view.started());
    ASSERT_TRUE(view.readUntil("\n", 60s)) << qztooltest::slurp(path("err.txt"));
    std::smatch m;
    const std::string line = view.output();
    ASSERT_TRUE(std::regex_search(line, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/"))) << line;
    const int port = std::stoi(m[1]);
    std::string csv;
    // The first frame is published shortly after the address is printed.
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until; poll(nullptr, 0, 50)) {
        // Each attempt opens a new connection. Only an answer that begins with a 200 status line
        // ends the loop; otherwise the last answer stays in csv for the failure message below.
        csv = get(port, "/api/frame.csv?unit=K");
        if (csv.rfind("HTTP/1.1 200", 0) == 0 || csv.rfind("HTTP/1.0 200", 0) == 0) break;
    }
    ASSERT_NE(csv.find(" 200 "), std::string::npos) << csv.substr(0, 300);
    // The newlines on both sides make the hash a whole comment line; a SHA-256 is 32 bytes, hence
    // 64 hex digits.
    EXPECT_TRUE(std::regex_search(csv, std::regex("\n# calibration_sha256: [0-9a-f]{64}\n"))) << csv.substr(0, 2000);
    EXPECT_NE(csv.find("\n# software: qzrad view "), std::string::npos);
    EXPECT_NE(csv.find("\"name\":\"door\""), std::string::npos) << "the region with its own parameters";
    EXPECT_NE(csv.find("\"own_object_parameters\":true,\"emissivity\":0.9,"), std::string::npos);
    EXPECT_NE(csv.find("\n# unit: K\n"), std::string::npos);
    kill(view.pid(), SIGTERM);
    EXPECT_EQ(view.wait(60s), 0);
}

} // namespace
