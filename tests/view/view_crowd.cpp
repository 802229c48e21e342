// qz_view_crowd: a crowd against a running viewer, for the soak test, the
// release soak (scripts/soak_view.sh) and the benchmark (bench/view_bench.sh).
// It starts qz_view_fixture as the server (a process of its own, so that its
// memory is the server's alone) and, from distinct loopback addresses so
// that no group counts against another's per-address limit:
//   pages   (127.0.0.2)  WebSockets on /api/stream, reading every frame
//   slow    (127.0.3.x)  one header byte a second, answered 408 and back again
//   idle    (127.0.4.x)  connections that never send, closed and back again
// (x = 1..8: a slow client's old connection still counts while it lingers
// after its 408, and 500 of them would reach the limit of one address)
//   bad     (127.0.0.5)  floods and malformed requests, one after another
//   normal  (127.0.0.1)  GET /api/info on a new connection every 50 ms, timed,
//                        and a long poll of /api/frame on a kept-alive one
// Every second it records the server's resident memory. At the end it
// prints the figures (one JSON line with --json) and exits 1 when a bound
// does not hold: every normal request answered 200 within --latency-ms, no
// page dropped or left without a frame for --gap-ms, every slow client
// answered 408, every bad request a 4xx, the server's memory under --rss-mb
// and, after the first third of the run, growing by less than --growth-mb.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "view_sockets.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using qzview_test::Sock;

struct Args {
    std::string fixture;
    int seconds = 40, pages = 20, slow = 64, idle = 200, width = 256, height = 192, fps = 10, threads = 0;
    bool bad = true, json = false;
    double latencyMs = 5000, gapMs = 10000, rssMb = 200, growthMb = 32;
};

[[noreturn]] void usage(const std::string &why) {
    std::cerr << "qz_view_crowd: " << why << "\n"
              << "usage: qz_view_crowd --fixture PATH [--seconds S] [--pages N] [--slow N] [--idle N] [--no-bad]\n"
              << "       [--width W --height H --fps F --threads T] [--latency-ms MS] [--gap-ms MS] [--rss-mb MB]\n"
              << "       [--growth-mb MB] [--json]\n";
    std::exit(2);
}

Args parse(int argc, char **argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        if (k == "--no-bad") { a.bad = false; continue; }
        if (k == "--json") { a.json = true; continue; }
        if (k == "--help") usage("a crowd of clients against the viewer");
        if (i + 1 >= argc) usage(k + " needs a value");
        const std::string v = argv[++i];
        try {
            if (k == "--fixture") a.fixture = v;
            else if (k == "--seconds") a.seconds = std::stoi(v);
            else if (k == "--pages") a.pages = std::stoi(v);
            else if (k == "--slow") a.slow = std::stoi(v);
            else if (k == "--idle") a.idle = std::stoi(v);
            else if (k == "--width") a.width = std::stoi(v);
            else if (k == "--height") a.height = std::stoi(v);
            else if (k == "--fps") a.fps = std::stoi(v);
            else if (k == "--threads") a.threads = std::stoi(v);
            else if (k == "--latency-ms") a.latencyMs = std::stod(v);
            else if (k == "--gap-ms") a.gapMs = std::stod(v);
            else if (k == "--rss-mb") a.rssMb = std::stod(v);
            else if (k == "--growth-mb") a.growthMb = std::stod(v);
            else usage("unknown option " + k);
        } catch (const std::logic_error &) {
            usage(k + ": not a number: " + v);
        }
    }
    if (a.fixture.empty()) usage("--fixture is required");
    return a;
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The server process: qz_view_fixture, its port from "listening URL".
struct Server {
    pid_t pid = -1;
    int port = 0;
    Server(const Args &a) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            // A sanitized server keeps freed memory in quarantine (256 MB by
            // default) to catch late uses: a small one keeps that check and
            // leaves the memory bounds meaningful.
            const char *asan = std::getenv("ASAN_OPTIONS");
            const std::string opts = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "quarantine_size_mb=16";
            ::setenv("ASAN_OPTIONS", opts.c_str(), 1);
            ::dup2(out[1], 1);
            ::close(out[0]);
            const std::vector<std::string> args = {a.fixture, "--width", std::to_string(a.width), "--height",
                                                   std::to_string(a.height), "--fps", std::to_string(a.fps),
                                                   "--seconds", std::to_string(a.seconds + 120), "--threads",
                                                   std::to_string(a.threads)};
            std::vector<char *> argv;
            for (const auto &s : args) argv.push_back(const_cast<char *>(s.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            std::perror("exec");
            ::_exit(127);
        }
        ::close(out[1]);
        std::string text;
        char c;
        while (text.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) text += c;
        ::close(out[0]);
        const size_t at = text.find("http://127.0.0.1:");
        if (at == std::string::npos) throw std::runtime_error("the fixture did not start: " + text);
        port = std::stoi(text.substr(at + 17));
    }
    ~Server() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
    }
    double rssMb() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
        return 0;
    }
};

struct Figures {
    std::mutex m;
    std::vector<double> latencies;
    int normalFailed = 0;
    uint64_t polled = 0;
    std::vector<uint64_t> pageFrames;
    std::vector<double> pageGapMs;
    int pagesDropped = 0, pageOrder = 0;
    std::map<int, int> slowStatuses;   // what the slow clients got other than 408 (0: closed unanswered)
    uint64_t slowAnswered = 0, slowWrong = 0, idleClosed = 0, badAnswered = 0, badWrong = 0;
    std::vector<double> rss;
};

void page(const Args &, int port, int index, std::atomic<bool> &stop, Figures &fig) {
    uint64_t frames = 0, last = 0;
    double gap = 0;
    bool dropped = false, order = true;
    try {
        asio::io_context ioc;
        websocket::stream<tcp::socket> ws(ioc);
        auto &s = ws.next_layer();
        s.open(tcp::v4());
        s.bind({asio::ip::make_address("127.0.0.2"), 0});
        s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        ws.read_message_max(256 << 20);
        ws.handshake("127.0.0.1:" + std::to_string(port), "/api/stream");
        std::thread closer([&] {
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::shutdown(s.native_handle(), SHUT_RDWR);
        });
        beast::flat_buffer b;
        auto t = Clock::now();
        try {
            for (;;) {
                b.clear();
                ws.read(b);
                gap = std::max(gap, msSince(t));
                t = Clock::now();
                const char *d = static_cast<const char *>(b.data().data());
                uint32_t n = 0;
                std::memcpy(&n, d + 4, 4);
                const uint64_t seq = nlohmann::json::parse(std::string(d + 8, n))["seq"].get<uint64_t>();
                order = order && seq > last;
                last = seq;
                ++frames;
            }
        } catch (const std::exception &) {
            dropped = !stop;
        }
        closer.join();
    } catch (const std::exception &) {
        dropped = true;
    }
    std::lock_guard<std::mutex> lock(fig.m);
    fig.pageFrames[index] = frames;
    fig.pageGapMs[index] = gap;
    fig.pagesDropped += dropped;
    fig.pageOrder += !order;
}

void slowClients(const Args &a, int port, std::atomic<bool> &stop, Figures &fig) {
    std::vector<std::unique_ptr<Sock>> socks;
    int n = 0;
    auto open = [&] {
        const std::string from = "127.0.3." + std::to_string(1 + n++ % 8);
        auto s = std::make_unique<Sock>(port, from.c_str());
        s->send("GET / HTTP/1.1\r\n");
        return s;
    };
    for (int i = 0; i < a.slow; ++i) socks.push_back(open());
    // Answers are looked for every 100 ms, a byte sent every second.
    for (int tick = 0; !stop; ++tick) {
        for (auto &s : socks) {
            int st = s->status(0);
            if (st == -1 && (tick % 10 || s->send("X"))) continue;
            if (st == -1) st = s->status(1000);   // the server closed: its answer should be in the buffer
            {
                std::lock_guard<std::mutex> lock(fig.m);
                (st == 408 ? fig.slowAnswered : fig.slowWrong)++;
                if (st != 408) ++fig.slowStatuses[st];
            }
            s = open();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void idleClients(const Args &a, int port, std::atomic<bool> &stop, Figures &fig) {
    std::vector<std::unique_ptr<Sock>> socks;
    auto from = [](int i) { return "127.0.4." + std::to_string(1 + i % 8); };
    for (int i = 0; i < a.idle; ++i) socks.push_back(std::make_unique<Sock>(port, from(i).c_str()));
    while (!stop) {
        for (size_t i = 0; i < socks.size(); ++i)
            if (socks[i]->status(0) != -1) {   // closed by the server
                {
                    std::lock_guard<std::mutex> lock(fig.m);
                    ++fig.idleClosed;
                }
                socks[i] = std::make_unique<Sock>(port, from(static_cast<int>(i)).c_str());
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

void badClients(int port, std::atomic<bool> &stop, Figures &fig) {
    const std::string host = "Host: 127.0.0.1\r\n";
    std::string fields = "GET /api/info HTTP/1.1\r\n" + host;
    for (int i = 0; i < 150; ++i) fields += "F" + std::to_string(i) + ": v\r\n";
    fields += "\r\n";
    struct Bad {
        std::string head, repeat;
        size_t total;
    };
    const std::string post = "POST /api/regions HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n";
    const Bad bads[] = {
        {"GET / HTTP/1.1\r\n" + host, "X-Pad: a\r\n", 1 << 20},
        {fields, "", 0},
        {"GET /", std::string(1024, 'a'), 1 << 20},
        {post + "Transfer-Encoding: chunked\r\n\r\n", "10000\r\n" + std::string(0x10000, ' ') + "\r\n", 8 << 20},
        {post + "Content-Length: 1073741824\r\n\r\n", std::string(0x10000, ' '), 8 << 20},
        {"GET /../etc/passwd HTTP/1.1\r\n" + host + "\r\n", "", 0},
        {"GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", "", 0},
        {"HELLO\r\n\r\n", "", 0},
        {post + "Content-Length: 5\r\n\r\n{\"a\":", "", 0},
    };
    for (size_t round = 0; !stop; ++round) {
        const Bad &b = bads[round % (sizeof bads / sizeof bads[0])];
        Sock s(port, "127.0.0.5");
        std::atomic<bool> answered{false};
        std::thread sender([&] {
            size_t sent = 0;
            if (!s.send(b.head)) return;
            while (!b.repeat.empty() && sent < b.total && !answered && s.send(b.repeat)) sent += b.repeat.size();
        });
        const int st = s.status(15000);
        answered = true;
        s.drain(3000);
        sender.join();
        std::lock_guard<std::mutex> lock(fig.m);
        (st >= 400 && st < 500 ? fig.badAnswered : fig.badWrong)++;
    }
}

void normalClient(const Args &a, int port, std::atomic<bool> &stop, Figures &fig) {
    const std::string req = "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    while (!stop) {
        const auto t0 = Clock::now();
        Sock s(port, "127.0.0.1");
        const int st = s.ok() && s.send(req) ? s.status(static_cast<int>(a.latencyMs) + 5000) : -2;
        const double ms = msSince(t0);
        {
            std::lock_guard<std::mutex> lock(fig.m);
            fig.latencies.push_back(ms);
            fig.normalFailed += st != 200;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void longPoll(int port, std::atomic<bool> &stop, Figures &fig) {
    Sock s(port, "127.0.0.1");
    uint64_t after = 0;
    while (!stop && s.ok()) {
        if (!s.send("GET /api/meta?after=" + std::to_string(after) + "&wait=2000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) break;
        // The answer: head, then a JSON body of Content-Length bytes.
        std::string got;
        size_t end = std::string::npos, length = 0;
        while (!stop) {
            std::string more = s.drain(0);
            if (more.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            got += more;
            end = got.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            const size_t cl = got.find("Content-Length: ");
            length = cl == std::string::npos || cl > end ? 0 : std::stoul(got.substr(cl + 16));
            if (got.size() >= end + 4 + length) break;
        }
        if (stop || end == std::string::npos) break;
        if (got.compare(0, 12, "HTTP/1.1 200") == 0) {
            after = nlohmann::json::parse(got.substr(end + 4, length))["seq"].get<uint64_t>();
            std::lock_guard<std::mutex> lock(fig.m);
            ++fig.polled;
        }
    }
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

} // namespace

int main(int argc, char **argv) {
    const Args a = parse(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    try {
        Server server(a);
        Figures fig;
        fig.pageFrames.assign(static_cast<size_t>(a.pages), 0);
        fig.pageGapMs.assign(static_cast<size_t>(a.pages), 0);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < a.pages; ++i) threads.emplace_back(page, std::cref(a), server.port, i, std::ref(stop), std::ref(fig));
        if (a.slow > 0) threads.emplace_back(slowClients, std::cref(a), server.port, std::ref(stop), std::ref(fig));
        if (a.idle > 0) threads.emplace_back(idleClients, std::cref(a), server.port, std::ref(stop), std::ref(fig));
        if (a.bad) threads.emplace_back(badClients, server.port, std::ref(stop), std::ref(fig));
        threads.emplace_back(normalClient, std::cref(a), server.port, std::ref(stop), std::ref(fig));
        threads.emplace_back(longPoll, server.port, std::ref(stop), std::ref(fig));
        const auto t0 = Clock::now();
        for (int s = 1; s <= a.seconds; ++s) {
            std::this_thread::sleep_until(t0 + std::chrono::seconds(s));
            fig.rss.push_back(server.rssMb());
            if (!a.json && (s % 60 == 0)) std::cerr << "qz_view_crowd: " << s << " s, server " << fig.rss.back() << " MB\n";
        }
        stop = true;
        for (auto &t : threads) t.join();
        const double elapsed = msSince(t0) / 1000.0;

        const double rssMax = fig.rss.empty() ? 0 : *std::max_element(fig.rss.begin(), fig.rss.end());
        const size_t third = fig.rss.size() / 3;
        const double rssThird = fig.rss.empty() ? 0 : *std::max_element(fig.rss.begin(), fig.rss.begin() + std::max<size_t>(third, 1));
        const double growth = rssMax - rssThird;
        const uint64_t framesMin = fig.pageFrames.empty() ? 0 : *std::min_element(fig.pageFrames.begin(), fig.pageFrames.end());
        uint64_t framesSum = 0;
        for (uint64_t f : fig.pageFrames) framesSum += f;
        const double gapMax = fig.pageGapMs.empty() ? 0 : *std::max_element(fig.pageGapMs.begin(), fig.pageGapMs.end());
        const double latMax = percentile(fig.latencies, 1.0);
        nlohmann::json out = {
            {"seconds", elapsed}, {"frame", std::to_string(a.width) + "x" + std::to_string(a.height)}, {"fps", a.fps},
            {"pages", a.pages}, {"slow", a.slow}, {"idle", a.idle},
            {"normal_requests", fig.latencies.size()}, {"normal_failed", fig.normalFailed},
            {"normal_ms_p50", percentile(fig.latencies, 0.5)}, {"normal_ms_p99", percentile(fig.latencies, 0.99)},
            {"normal_ms_max", latMax}, {"long_poll_frames", fig.polled},
            {"page_fps_min", static_cast<double>(framesMin) / elapsed},
            {"page_fps_mean", a.pages ? static_cast<double>(framesSum) / a.pages / elapsed : 0.0},
            {"page_gap_ms_max", gapMax}, {"pages_dropped", fig.pagesDropped}, {"pages_out_of_order", fig.pageOrder},
            {"slow_408", fig.slowAnswered}, {"slow_other", fig.slowWrong}, {"slow_other_statuses", fig.slowStatuses}, {"idle_closed", fig.idleClosed},
            {"bad_4xx", fig.badAnswered}, {"bad_other", fig.badWrong},
            {"server_rss_mb_max", rssMax}, {"server_rss_mb_growth_after_first_third", growth}};
        std::vector<std::string> broken;
        if (fig.normalFailed) broken.push_back("normal requests not answered 200");
        if (latMax > a.latencyMs) broken.push_back("a normal request took longer than --latency-ms");
        if (fig.pagesDropped) broken.push_back("pages dropped");
        if (fig.pageOrder) broken.push_back("frames out of order");
        if (a.pages && gapMax > a.gapMs) broken.push_back("a page went without a frame for longer than --gap-ms");
        // A slow client that reads its 408 only after the server's linger
        // (2 s) may lose it to the reset of its next byte: the server sent
        // it, the crowd's thread came too late. Those may be 1 in 20; any
        // other answer breaks the bound.
        const int unread = fig.slowStatuses.count(0) ? fig.slowStatuses.at(0) : 0;
        if (a.slow && (fig.slowWrong > static_cast<uint64_t>(unread) || !fig.slowAnswered ||
                       20 * static_cast<uint64_t>(unread) > fig.slowAnswered))
            broken.push_back("slow clients not answered 408");
        if (a.bad && (fig.badWrong || !fig.badAnswered)) broken.push_back("bad requests not answered 4xx");
        if (rssMax > a.rssMb) broken.push_back("server memory above --rss-mb");
        if (growth > a.growthMb) broken.push_back("server memory grew after the first third");
        if (!fig.polled) broken.push_back("the long poll received no frame");
        out["broken"] = broken;
        if (a.json) {
            std::cout << out.dump() << "\n";
        } else {
            std::cout << out.dump(1) << "\n";
            for (const auto &b : broken) std::cout << "BOUND NOT HELD: " << b << "\n";
        }
        return broken.empty() ? 0 : 1;
    } catch (const std::exception &e) {
        std::cerr << "qz_view_crowd: " << e.what() << "\n";
        return 1;
    }
}
