// The viewer under attack on loopback: every way a client could exhaust
// the server or starve the others is a row of a table with the limit it must
// hit, and a normal client is served throughout.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "view_server.h"
#include "view_sockets.h"

namespace {

using qzrad::view::ViewFrame;
using qzrad::view::ViewOptions;
using qzrad::view::ViewServer;
using qzview_test::residentBytes;
using qzview_test::Sock;
using Clock = std::chrono::steady_clock;

ViewFrame frame(uint64_t index, int w = 64, int h = 48) {
    ViewFrame f;
    f.index = index;
    f.width = w;
    f.height = h;
    f.temperatureC.assign(static_cast<size_t>(w) * h, 20.0f + static_cast<float>(index));
    return f;
}

long msSince(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Short time limits, so that the slow rows end within seconds.
constexpr int kRequestTimeoutMs = 1500;

ViewOptions attackOptions() {
    ViewOptions o;
    o.requestTimeoutMs = kRequestTimeoutMs;
    o.writeTimeoutMs = 3000;
    return o;
}

// A normal request answered 200 within `boundMs`.
void expectServed(int port, long boundMs, const char *during) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(10);
    c.set_read_timeout(10);
    const auto t0 = Clock::now();
    auto res = c.Get("/api/info");
    ASSERT_TRUE(res) << during;
    EXPECT_EQ(res->status, 200) << during;
    EXPECT_LT(msSince(t0), boundMs) << during;
}

struct Attack {
    const char *name;
    std::string head;     // sent first
    std::string repeat;   // then again and again, until the server answers or `total` bytes went
    size_t total;
    int pauseMs;          // between repeats: a slow client
    int status;           // the answer of the limit
    const char *limit;
};

std::string post(const std::string &fields) {
    return "POST /api/regions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + fields + "\r\n";
}

TEST(ViewServerLimits, EveryAttackHitsItsLimitAndTheServerStaysSmall) {
    constexpr size_t MiB = 1 << 20;
    std::string manyFields = "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 150; ++i) manyFields += "A" + std::to_string(i) + ": b\r\n";
    manyFields += "\r\n";
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    const Attack attacks[] = {
        {"endless header lines (64 MiB of short lines)", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-Pad: a\r\n",
         64 * MiB, 0, 431, "maxHeaderBytes"},
        {"150 short header fields within the byte limit", manyFields, "", 0, 0, 431, "maxHeaderFields"},
        {"endless request line", "GET /", std::string(1024, 'a'), 64 * MiB, 0, 414, "maxRequestLine"},
        {"request target over the line limit, head within its own", "GET /" + std::string(9000, 'a') +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "", 0, 0, 414, "maxRequestLine"},
        {"chunked 1 GiB post", post("Transfer-Encoding: chunked\r\n"), chunk, 1024 * MiB, 0, 413, "maxBodyBytes"},
        {"1 GiB post with its length announced", post("Content-Length: 1073741824\r\n"), std::string(0x10000, ' '),
         1024 * MiB, 0, 413, "maxBodyBytes"},
        {"endless chunk extension", post("Transfer-Encoding: chunked\r\n") + "1;x=", std::string(1024, 'a'), 64 * MiB,
         0, 413, "maxHeaderBytes, for a chunk's header"},
        {"slow head: one byte every 200 ms", "GET / HTTP/1.1\r\n", "X", 1 * MiB, 200, 408, "requestTimeoutMs"},
        {"slow body: one byte every 200 ms", post("Content-Length: 100\r\n"), " ", 100, 200, 408, "requestTimeoutMs"},
        {"a request that never ends its head", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", "", 0, 0, 408,
         "requestTimeoutMs"},
    };
    ViewServer server(attackOptions());
    server.publish(frame(1));
    const size_t rss0 = residentBytes();
    for (const Attack &a : attacks) {
        SCOPED_TRACE(std::string(a.name) + " -> " + a.limit);
        Sock s(server.port());
        ASSERT_TRUE(s.ok());
        std::atomic<bool> answered{false};
        std::atomic<size_t> sent{0};
        std::thread sender([&] {
            if (!s.send(a.head)) return;
            sent += a.head.size();
            while (!a.repeat.empty() && sent < a.total && !answered) {
                if (!s.send(a.repeat)) return;
                sent += a.repeat.size();
                if (a.pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(a.pauseMs));
            }
        });
        const auto t0 = Clock::now();
        const int status = s.status(60000);
        const long took = msSince(t0);
        answered = true;
        s.drain(3000);   // the server closes after the answer
        sender.join();
        EXPECT_EQ(status, a.status);
        if (a.total > 0 && !a.pauseMs) {
            EXPECT_LT(sent.load(), a.total) << "the server read it all";
        }
        if (a.status == 408) {
            EXPECT_GE(took, kRequestTimeoutMs - 100);
            EXPECT_LT(took, kRequestTimeoutMs + 20000);
        }
        expectServed(server.port(), 5000, a.name);
    }
    // Nothing of the floods is kept: far less than the hundreds of MiB sent.
    EXPECT_LT(residentBytes(), rss0 + 64 * MiB);
    // And every connection is let go of (the last ones after their linger).
    for (int i = 0; i < 1000 && server.load().connections > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.load().connections, 0);
}

TEST(ViewServerLimits, SlowClientsHoldNoWorkerAndAreTimedOut) {
    // 128 connections sending one header byte every 200 ms: each holds a
    // socket, none a thread; normal clients are answered all along.
    constexpr int kSlow = 128;
    ViewServer server(attackOptions());
    server.publish(frame(1));
    std::vector<std::unique_ptr<Sock>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<Sock>(server.port()));
        ASSERT_TRUE(slow.back()->ok());
        ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\n"));
    }
    std::atomic<bool> done{false};
    std::thread drip([&] {
        while (!done) {
            for (auto &s : slow) s->send("X");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const auto t0 = Clock::now();
    while (msSince(t0) < kRequestTimeoutMs - 300) {
        expectServed(server.port(), 2000, "128 slow clients");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Each slow client is told 408 once its request took too long.
    int timedOut = 0;
    for (auto &s : slow) timedOut += s->status(20000) == 408;
    done = true;
    drip.join();
    EXPECT_EQ(timedOut, kSlow);
}

TEST(ViewServerLimits, AnIdleConnectionIsClosedWithoutAnAnswer) {
    ViewServer server(attackOptions());
    Sock idle(server.port());
    ASSERT_TRUE(idle.ok());
    const auto t0 = Clock::now();
    EXPECT_EQ(idle.status(20000), 0);   // closed, nothing said
    EXPECT_GE(msSince(t0), kRequestTimeoutMs - 100);
}

TEST(ViewServerLimits, ConnectionsAreLimitedPerAddressAndInTotal) {
    ViewOptions o = attackOptions();
    o.requestTimeoutMs = 20000;
    o.maxConnections = 12;
    o.maxConnectionsPerAddress = 8;
    ViewServer server(o);
    std::vector<std::unique_ptr<Sock>> held;
    auto open = [&](const char *from) {
        held.push_back(std::make_unique<Sock>(server.port(), from));
        return held.back().get();
    };
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(open("127.0.0.1")->ok());
    // The server counts a connection once it accepted it.
    for (int i = 0; i < 500 && server.load().connections < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.load().connections, 8);
    Sock over(server.port(), "127.0.0.1");
    EXPECT_EQ(over.status(10000), 503) << "a ninth connection from one address";
    // Another address is still served, up to the total.
    for (int i = 0; i < 4; ++i) {
        Sock *s = open("127.0.0.2");
        ASSERT_TRUE(s->send("GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_EQ(s->status(10000), 200);
    }
    Sock full(server.port(), "127.0.0.3");
    EXPECT_EQ(full.status(10000), 503) << "a thirteenth connection in all";
    EXPECT_GE(server.load().refused, 2u);
    held.clear();
    for (int i = 0; i < 500 && server.load().connections > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    expectServed(server.port(), 5000, "after the crowd left");
}

TEST(ViewServerLimits, TwoHundredFiftyKeptAliveLongPollsAllGetTheStream) {
    // Browser-like clients on kept-alive connections, each polling for the
    // next frame: every one is woken by every publish, none waits for a worker.
    constexpr int kClients = 250;
    constexpr int kFrames = 40;
    ViewServer server(ViewOptions{});
    server.publish(frame(0));
    std::vector<int> received(kClients, 0);
    std::atomic<int> ready{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", server.port());
            c.set_keep_alive(true);
            c.set_read_timeout(20);
            uint64_t after = 0;
            bool first = true;
            while (!done) {
                auto res = c.Get("/api/frame?after=" + std::to_string(after) + "&wait=2000");
                if (first) ++ready, first = false;
                if (!res) break;
                if (res->status != 200) continue;
                after = std::stoull(res->get_header_value("X-Frame-Seq"));
                ++received[i];
            }
        });
    for (int i = 0; i < 2000 && ready < kClients; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int f = 1; f <= kFrames; ++f) {
        server.publish(frame(f));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    done = true;
    server.publish(frame(kFrames + 1));   // wakes the last polls
    for (auto &t : clients) t.join();
    // Every client got a share of the stream: at least a quarter of the frames.
    int starved = 0;
    for (int i = 0; i < kClients; ++i) starved += received[i] < kFrames / 4;
    EXPECT_EQ(starved, 0);
}

} // namespace
