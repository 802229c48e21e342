// The push channel pages watch through: a WebSocket at /api/stream that is
// sent every frame as one binary message (the bytes of GET /api/frame). A
// slow page skips to the latest frame and holds up no other; a stuck one is
// dropped; the handshake passes the same checks as every request.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include "view_server.h"
#include "view_sockets.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using qzrad::view::ViewFrame;
using qzrad::view::ViewOptions;
using qzrad::view::ViewServer;
using qzview_test::Sock;

ViewFrame frame(uint64_t index, int w = 256, int h = 192) {
    ViewFrame f;
    f.index = index;
    f.width = w;
    f.height = h;
    f.temperatureC.assign(static_cast<size_t>(w) * h, 20.0f + static_cast<float>(index));
    return f;
}

// The sequence number in a frame body's JSON header.
uint64_t seqOf(const std::string &body) {
    uint32_t n = 0;
    std::memcpy(&n, body.data() + 4, 4);
    return json::parse(body.substr(8, n))["seq"].get<uint64_t>();
}

// A page's end of the push channel, on a blocking socket.
class Page {
public:
    // rcvbuf > 0 makes the page's receive buffer that small: a slow link.
    explicit Page(int port, int rcvbuf = 0) : ws_(ioc_) {
        tcp::socket &s = ws_.next_layer();
        s.open(tcp::v4());
        if (rcvbuf > 0) s.set_option(asio::socket_base::receive_buffer_size(rcvbuf));
        s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        ws_.read_message_max(64 << 20);
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/api/stream");
    }
    std::string next() {
        beast::flat_buffer b;
        ws_.read(b);
        EXPECT_TRUE(ws_.got_binary());
        return beast::buffers_to_string(b.data());
    }

private:
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
};

TEST(ViewPush, APageGetsEveryFrameAsTheBytesOfApiFrame) {
    ViewServer server(ViewOptions{});
    server.publish(frame(1));
    Page page(server.port());
    const std::string first = page.next();   // the current frame at once
    EXPECT_EQ(first.substr(0, 4), "QZV1");
    EXPECT_EQ(seqOf(first), 1u);
    httplib::Client c("127.0.0.1", server.port());
    EXPECT_EQ(c.Get("/api/frame?after=0&wait=0")->body, first);
    for (uint64_t i = 2; i <= 20; ++i) {
        server.publish(frame(i));
        const std::string got = page.next();   // one frame at a time: none skipped
        EXPECT_EQ(seqOf(got), i);
        EXPECT_EQ(got, c.Get("/api/frame?after=" + std::to_string(i - 1) + "&wait=0")->body);
    }
    EXPECT_EQ(server.load().pushClients, 1);
    EXPECT_EQ(server.load().skipped, 0u);
}

TEST(ViewPush, ASlowPageSkipsToTheLatestFrameAndHoldsUpNoOther) {
    constexpr uint64_t kFrames = 120;   // 196 KiB each: far more than the socket buffers hold
    ViewServer server(ViewOptions{});
    server.publish(frame(1));
    Page fast(server.port());
    Page slow(server.port(), 4096);   // never read until the end
    std::vector<uint64_t> fastSeqs;
    std::thread reader([&] {
        for (;;) {
            const uint64_t s = seqOf(fast.next());
            fastSeqs.push_back(s);
            if (s == kFrames) return;
        }
    });
    for (uint64_t i = 2; i <= kFrames; ++i) {
        server.publish(frame(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    // The fast page saw the stream in order up to the last frame, most of it
    // (it may skip a frame when the machine is busy, never go back).
    ASSERT_FALSE(fastSeqs.empty());
    EXPECT_EQ(fastSeqs.back(), kFrames);
    EXPECT_TRUE(std::is_sorted(fastSeqs.begin(), fastSeqs.end()));
    EXPECT_GT(fastSeqs.size(), kFrames / 2);
    // The slow page then reads what is on its way: a few frames, then the
    // latest; nothing queued in between.
    std::vector<uint64_t> slowSeqs;
    while (slowSeqs.empty() || slowSeqs.back() != kFrames) slowSeqs.push_back(seqOf(slow.next()));
    EXPECT_LT(slowSeqs.size(), kFrames / 2);
    EXPECT_TRUE(std::is_sorted(slowSeqs.begin(), slowSeqs.end()));
    EXPECT_GT(server.load().skipped, 0u);
}

TEST(ViewPush, AStuckPageIsDroppedAfterTheWriteTimeOut) {
    ViewOptions o;
    o.writeTimeoutMs = 1000;
    ViewServer server(o);
    server.publish(frame(1));
    Page stuck(server.port(), 4096);
    for (int i = 0; i < 400 && server.load().pushClients < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.load().pushClients, 1);
    // Publish until the page's buffers are full and a write waits longer
    // than the time-out: the server lets go of it.
    for (uint64_t i = 2; i < 2000 && server.load().pushClients > 0; ++i) {
        server.publish(frame(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server.load().pushClients, 0);
    for (int i = 0; i < 400 && server.load().connections > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.load().connections, 0);
}

TEST(ViewPush, TheHandshakePassesTheChecksOfEveryRequest) {
    const std::string path = (std::filesystem::temp_directory_path() / ("qz_view_push_token_" + std::to_string(::getpid()))).string();
    std::ofstream(path) << "push-T0ken\n";
    ViewOptions withToken;
    withToken.tokenFile = path;
    ViewServer open(ViewOptions{}), guarded(withToken);
    std::filesystem::remove(path);
    auto handshake = [](const ViewServer &s, const std::string &extra) {
        Sock sock(s.port());
        sock.send("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n" + extra + "\r\n");
        return sock.status(10000);
    };
    const std::string own = "Origin: http://127.0.0.1:" + std::to_string(open.port()) + "\r\n";
    struct Case {
        const ViewServer *server;
        std::string extra;
        int status;
    };
    const Case cases[] = {
        {&open, "", 101},
        {&open, own, 101},
        {&open, "Origin: http://evil.example\r\n", 403},   // a page of another site
        {&open, "Origin: null\r\n", 403},
        {&guarded, "", 401},
        {&guarded, "Cookie: qzrad_token=wrong\r\n", 401},
        {&guarded, "Cookie: qzrad_token=push-T0ken\r\n", 101},
        {&guarded, "Authorization: Bearer push-T0ken\r\n", 101},
    };
    for (const Case &c : cases) EXPECT_EQ(handshake(*c.server, c.extra), c.status) << c.extra;
    // Not a WebSocket: 426 says what it is.
    Sock plain(open.port());
    plain.send("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(plain.status(10000), 426);
}

} // namespace
