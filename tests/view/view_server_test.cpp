// The viewer's HTTP server against cpp-httplib's client (and raw sockets for
// request lines no client would send): refusals, the token rule, the binary
// frame format, many clients on one stream, regions and downloads.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "qzrad/image.hpp"
#include "qzrad/palette.hpp"
#include "view_server.h"

namespace {

using nlohmann::json;
using qzrad::view::ViewFrame;
using qzrad::view::ViewOptions;
using qzrad::view::ViewServer;
namespace fs = std::filesystem;

// A frame whose pixel (x, y) is 20 + x + y / 100, with a NaN in the corner
// and a hot right half when asked.
ViewFrame makeFrame(uint64_t index, int w = 32, int h = 24, bool hotRight = false) {
    // Adds one value for each pixel, so that the length matches width times height, which
    // publish() checks. Tests that need a refused frame damage one of these afterwards.
    ViewFrame f;
    f.index = index;
    // The time follows from the index alone: frame 7 lies at 0.28 s.
    f.timeS = index * 0.04;
    f.width = w;
    f.height = h;
    // Row by row with y outermost, so pixel (x, y) sits at y * w + x: in a 32 wide frame, (3, 10)
    // is element 323. The expected CSV, TIFF and PNG values rest on this order.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f.temperatureC.push_back(hotRight ? (x >= w / 2 ? 80.0f : 20.0f) : 20.0f + x + y / 100.0f);
    // The corner is overwritten, not left out, so the count stays w * h. The smallest number left
    // is then pixel (0, 1) at 20.01. Frames with a hot right half stay free of NaN and can be
    // compared with ==.
    if (!hotRight) f.temperatureC[0] = NAN;
    f.emissivity = 0.95;
    // One alarm and one region as ready-made JSON; the frame body test expects both back unchanged
    // in the header.
    f.alarms = json::array({{{"name", "box1.max > 60"}, {"active", true}, {"value", 61.5}}});
    f.regions = json::array({{{"name", "box1"}, {"min", 20.0}, {"max", 61.5}}});
    return f;
}

// Sends bytes as they are and returns the status code of the answer (0 when
// the server closed without answering).
int rawStatus(int port, const std::string &request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        // Neither a status code nor the 0 of a silent close, so a failed connection cannot pass
        // for an answer.
        return -1;
    }
    (void)!::write(fd, request.data(), request.size());
    // Zeroed, and read one byte short of its size, so the text ends in a NUL for sscanf however
    // much arrives.
    char buf[256] = {};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    // Stays 0 when the read fails, finds the connection closed or brings too little to hold a
    // status.
    int status = 0;
    // "HTTP/1.1 400" is 12 characters, so more than 12 bytes means that all three digits are
    // there. %*d skips the minor version without storing it.
    if (n > 12) std::sscanf(buf, "HTTP/1.%*d %d", &status);
    return status;
}

// Gives each test its own server with one 32 x 24 frame already published. That frame has index 7
// but sequence number 1, so a test that mixes up the two numbers fails; the next frame published
// gets sequence number 2.
class ViewServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ViewOptions o;
        // Small on purpose: a few publishes are enough to push a frame out, which the test of held
        // frames relies on.
        o.holdFrames = 2;
        server = std::make_unique<ViewServer>(o);
        server->publish(makeFrame(7));
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server->port());
        // Targets go out as the tests spell them; "%2e%2e" or "%00" must reach the server
        // unchanged for the refusals to mean anything.
        c.set_url_encode(false);
        // Seconds, and more than the longest poll made through this client (8000 ms), so a long
        // wait ends by the server's answer and not by an error in the client.
        c.set_read_timeout(10);
        return c;
    }
    std::unique_ptr<ViewServer> server;
};

// One request and the status it must get. An empty body together with an empty content type means
// that neither is sent; a body of "" with a type still sends the header.
struct Refusal {
    const char *method;
    const char *target;
    std::string body;
    const char *contentType;
    int status;
};

TEST_F(ViewServerTest, RefusesBadRequestsWithA4xxAndKeepsServing) {
    // Blanks alone are no JSON document, so a server that parsed first would answer 400; the
    // expected 413 shows that the size is judged before the content.
    const std::string big(70 * 1024, ' ');
    // The bounds come from the fixture's single 32 x 24 frame. Column 32 is the first one outside,
    // and a box at x = 30 with width 3 would end at 33. Sequence number 0 is a bad request (400),
    // while 999 is well formed but not there (410). 18446744073709551616 is 2^64, one more than a
    // uint64_t holds.
    const Refusal cases[] = {
        // Path tricks: dot segments plain and encoded, backslashes, NUL, empty segments.
        {"GET", "/../etc/passwd", "", "", 400},
        {"GET", "/api/../../etc/passwd", "", "", 400},
        {"GET", "/viewer.js/..", "", "", 400},
        {"GET", "/./index.html", "", "", 400},
        {"GET", "/%2e%2e/etc/passwd", "", "", 400},
        {"GET", "/%2E%2E%2Fetc%2Fpasswd", "", "", 400},
        {"GET", "/.%2e/etc/passwd", "", "", 400},
        {"GET", "/..%5c..%5cwindows", "", "", 400},
        {"GET", "/index.html%00.png", "", "", 400},
        {"GET", "//etc/passwd", "", "", 400},
        // Unknown paths (the page is compiled in: nothing else exists).
        {"GET", "/etc/passwd", "", "", 404},
        {"GET", "/api", "", "", 404},
        {"GET", "/API/frame", "", "", 404},
        {"GET", "/index.htm", "", "", 404},
        // Bad numbers in queries.
        {"GET", "/api/frame?after=abc", "", "", 400},
        {"GET", "/api/frame?after=-1", "", "", 400},
        {"GET", "/api/frame?after=1e3", "", "", 400},
        {"GET", "/api/frame?after=%201", "", "", 400},
        {"GET", "/api/frame?after=18446744073709551616", "", "", 400},
        {"GET", "/api/frame?wait=99999999", "", "", 400},
        {"GET", "/api/frame?wait=1.5", "", "", 400},
        {"GET", "/api/meta?after=0x10", "", "", 400},
        {"GET", "/api/frame.csv?seq=0", "", "", 400},
        {"GET", "/api/frame.csv?seq=999", "", "", 410},
        {"GET", "/api/frame.csv?unit=X", "", "", 400},
        {"GET", "/api/frame.png?min=abc&max=30", "", "", 400},
        {"GET", "/api/frame.png?min=30", "", "", 400},
        {"GET", "/api/frame.png?min=40&max=30", "", "", 400},
        {"GET", "/api/frame.png?min=nan&max=30", "", "", 400},
        {"GET", "/api/frame.png?min=1e999&max=1e1000", "", "", 400},
        {"GET", "/api/frame.png?palette=../../iron", "", "", 400},
        // Bodies: too large, wrong type, malformed or out of the frame.
        {"POST", "/api/regions", big, "application/json", 413},
        {"POST", "/api/regions", "{}", "text/plain", 415},
        {"POST", "/api/regions", "{\"regions\": [", "application/json", 400},
        {"POST", "/api/regions", "[1, 2]", "application/json", 400},
        {"POST", "/api/regions", R"({"spots": []})", "application/json", 400},
        {"POST", "/api/regions", R"({"regions": {}})", "application/json", 400},
        {"POST", "/api/regions", R"({"regions": [{"name": "a", "kind": "spot", "x": 32, "y": 0}]})", "application/json", 400},
        {"POST", "/api/regions", R"({"regions": [{"name": "a", "kind": "spot", "x": -1, "y": 0}]})", "application/json", 400},
        {"POST", "/api/regions", R"({"regions": [{"name": "a", "kind": "spot", "x": 1.5, "y": 0}]})", "application/json", 400},
        {"POST", "/api/regions", R"({"regions": [{"name": "a", "kind": "spot", "x": 1e300, "y": 0}]})", "application/json", 400},
        {"POST", "/api/regions", R"({"regions": [{"name": "a b", "kind": "spot", "x": 1, "y": 0}]})", "application/json", 400},
        {"POST", "/api/regions", R"({"regions": ["spot:a:1,0", {"name": "a", "kind": "box", "x": 0, "y": 0, "width": 2, "height": 2}]})", "application/json", 400},
        {"POST", "/api/regions", R"({"regions": [{"name": "b", "kind": "box", "x": 0, "y": 0, "width": 0, "height": 2}]})", "application/json", 400},
        {"POST", "/api/regions", R"({"regions": [{"name": "b", "kind": "box", "x": 30, "y": 0, "width": 3, "height": 2}]})", "application/json", 400},
        {"POST", "/api/regions", R"({"regions": [{"name": "l", "kind": "line", "points": [[0, 0], [40, 0]]}]})", "application/json", 400},
        {"POST", "/api/regions", R"({"regions": [{"name": "b", "kind": "box", "x": 0, "y": 0, "width": 2, "height": 2, "emissivity": 0}]})", "application/json", 400},
        {"POST", "/api/regions", R"({"isotherm": {"lo": 40, "hi": 30}})", "application/json", 400},
        {"POST", "/api/regions", R"({"isotherm": {"lo": "a", "hi": 30}})", "application/json", 400},
        {"POST", "/api/hold", R"({"seq": -3})", "application/json", 400},
        {"POST", "/api/hold", R"({"seq": 999})", "application/json", 410},
        // Methods a path does not answer.
        {"DELETE", "/api/regions", "", "", 405},
        {"PUT", "/", "x", "application/json", 405},
        {"POST", "/", "{}", "application/json", 405},
        {"GET", "/api/hold", "", "", 405},
        {"PATCH", "/api/frame", "{}", "application/json", 405},
        {"OPTIONS", "/api/regions", "", "", 405},
    };
    auto cli = client();
    for (const Refusal &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        // Built by hand because send() takes any method with any target, body and type, so one
        // loop can run the whole table.
        httplib::Request req;
        req.method = c.method;
        req.path = c.target;
        // Plain GET rows go out without a Content-Type header, as a browser would send them.
        if (!c.body.empty() || std::strlen(c.contentType)) {
            req.body = c.body;
            req.set_header("Content-Type", c.contentType);
        }
        auto res = cli.send(req);
        // A dropped connection gives an empty result. The assertion ends the test there, before
        // the lines below dereference it.
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status) << res->body;
        EXPECT_FALSE(res->body.empty());   // every refusal says why
    }
    // Request lines no browser sends.
    EXPECT_EQ(rawStatus(server->port(), "GET etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 400);
    // The absolute form of a target, with a host that is accepted elsewhere, so the refusal is for
    // the dot segment in its path.
    EXPECT_EQ(rawStatus(server->port(), "GET http://127.0.0.1/../etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 400);
    // A Host that names another site is forbidden (403), while a request without any Host, on the
    // next line, is malformed (400).
    EXPECT_EQ(rawStatus(server->port(), "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n"), 403);
    EXPECT_EQ(rawStatus(server->port(), "GET / HTTP/1.1\r\n\r\n"), 400);
    EXPECT_EQ(rawStatus(server->port(), "HELLO\r\n\r\n"), 400);
    // Twenty nines, about 10^20, are beyond the 1.8 * 10^19 that 64 bits hold; the length must be
    // refused and not wrapped round to some smaller number.
    EXPECT_EQ(rawStatus(server->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999999999999\r\n\r\n"), 400);
    // A post from a page of another site.
    auto foreign = cli.Post("/api/regions", httplib::Headers{{"Origin", "http://evil.example"}}, "{}", "application/json");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);

    // Still serving, nothing accepted from the refused posts.
    auto page = cli.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_THAT(page->body, ::testing::HasSubstr("<canvas id=\"image\""));
    // No set was accepted since the start, so the value is still null. Had one of the refused
    // posts been stored before its check failed, it would show here.
    EXPECT_TRUE(server->regions().is_null());
}

TEST_F(ViewServerTest, ServesThePageAndItsScriptsFromTheBinary) {
    auto cli = client();
    for (const char *p : {"/", "/index.html", "/viewer.js", "/viewer.css"}) {
        auto res = cli.Get(p);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << p;
        // A floor well above an empty or placeholder answer; the exact sizes may change with the
        // page.
        EXPECT_GT(res->body.size(), 500u) << p;
        EXPECT_THAT(res->get_header_value("Content-Security-Policy"), ::testing::HasSubstr("default-src 'self'"));
    }
    EXPECT_THAT(cli.Get("/viewer.js")->get_header_value("Content-Type"), ::testing::StartsWith("text/javascript"));
    auto pal = cli.Get("/api/palettes");
    ASSERT_TRUE(pal);
    json p = json::parse(pal->body);
    // Compares the order too, not just the set of names.
    ASSERT_EQ(p["names"].get<std::vector<std::string>>(), qzrad::paletteNames());
    for (const std::string &name : qzrad::paletteNames()) {
        ASSERT_EQ(p["palettes"][name].size(), 256u);
        // Entry 255 is the hot end. With the length of 256 checked above, this one entry ties each
        // served table to the library's palette of the same name.
        const qzrad::Rgb hot = qzrad::palette(name)[255];
        EXPECT_EQ(p["palettes"][name][255], json({hot.r, hot.g, hot.b})) << name;
    }
    EXPECT_EQ(p["default"], "iron");
}

TEST(ViewServerPalette, ThePageStartsWithTheChosenPalette) {
    ViewOptions o;
    o.palette = "white-hot";
    ViewServer s(o);
    httplib::Client c("127.0.0.1", s.port());
    auto pal = c.Get("/api/palettes");
    ASSERT_TRUE(pal);
    EXPECT_EQ(json::parse(pal->body)["default"], "white-hot");
    ViewOptions bad;
    bad.palette = "sepia";
    // The braces matter: ViewServer(bad); with parentheses would declare a new variable called bad
    // instead of building a server from the options.
    EXPECT_THROW(ViewServer{bad}, std::invalid_argument);
}

TEST_F(ViewServerTest, FrameBodyIsAJsonHeaderThenLittleEndianFloats) {
    ViewFrame f = makeFrame(8);
    f.uncertaintyC.assign(f.temperatureC.size(), 0.25f);
    // Copied before the move below, since f may not be read for its contents after it is handed to
    // publish().
    const ViewFrame sent = f;
    server->publish(std::move(f));
    // The new frame has sequence number 2, which is newer than 1, so it is answered at once even
    // with no waiting time.
    auto res = client().Get("/api/frame?after=1&wait=0");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
    const std::string &b = res->body;
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(b.substr(0, 4), "QZV1");
    uint32_t n = 0;
    // Puts the length together byte by byte, lowest first, whatever the host's byte order: 2C 01
    // 00 00 gives 0x2C + (0x01 << 8) = 300. The cast through uint8_t keeps a byte of 0x80 or more
    // from being sign-extended into the higher bits.
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(b[4 + i])) << (8 * i);
    EXPECT_EQ((8 + n) % 4, 0u);   // the maps can be viewed as a Float32Array
    const size_t count = sent.temperatureC.size();
    // Magic and length take 8 bytes, the header n, and the two maps 4 bytes a pixel: 32 x 24 = 768
    // pixels make 3072 bytes each, 6144 together. Nothing may follow them.
    ASSERT_EQ(b.size(), 8 + n + 2 * 4 * count);
    json h = json::parse(b.substr(8, n));
    EXPECT_EQ(h["seq"], 2);
    EXPECT_EQ(h["index"], 8);
    EXPECT_EQ(h["width"], 32);
    EXPECT_EQ(h["height"], 24);
    EXPECT_EQ(h["unit"], "degC");
    EXPECT_EQ(h["uncertainty"], true);
    EXPECT_DOUBLE_EQ(h["object"]["emissivity"].get<double>(), 0.95);
    EXPECT_EQ(h["alarms"], sent.alarms);
    EXPECT_EQ(h["regions"], sent.regions);
    // The literal is a float because the pixel is one; widened to double it differs from the
    // double 20.01, and the header must carry the widened value.
    EXPECT_DOUBLE_EQ(h["stats"]["min"].get<double>(), 20.01f);   // the NaN corner skipped
    EXPECT_EQ(h["stats"]["count"], count - 1);
    std::vector<float> temps(count), unc(count);
    // Copied out instead of cast, as the string's bytes need not be aligned for floats.
    // Temperatures come first, uncertainties right after them.
    std::memcpy(temps.data(), b.data() + 8 + n, 4 * count);
    std::memcpy(unc.data(), b.data() + 8 + n + 4 * count, 4 * count);
    // NaN is unequal even to itself, so the corner is checked alone and the other 767 values are
    // compared as bytes.
    EXPECT_TRUE(std::isnan(temps[0]));
    EXPECT_EQ(std::memcmp(temps.data() + 1, sent.temperatureC.data() + 1, 4 * (count - 1)), 0);
    EXPECT_EQ(unc, sent.uncertaintyC);

    // The header alone, and nothing newer within a short wait.
    auto meta = client().Get("/api/meta?after=1&wait=0");
    ASSERT_TRUE(meta);
    EXPECT_EQ(json::parse(meta->body)["seq"], 2);
    // Sequence number 2 is the latest, so the request waits its 50 ms and then ends with 204, not
    // with an error or the old frame again.
    auto none = client().Get("/api/frame?after=2&wait=50");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 204);
}

TEST_F(ViewServerTest, ManyClientsWaitingReceiveTheSameFrame) {
    constexpr int kClients = 24;   // more than the pool has threads to spare would queue, not fail
    std::vector<std::thread> threads;
    // Sized before the threads start; thread i writes just its own slot and the slots are read
    // after join(), so no lock is needed.
    std::vector<std::string> bodies(kClients);
    std::vector<int> statuses(kClients, 0);
    std::atomic<int> started{0};
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] {
            auto cli = client();
            // Counted before the request is sent, so a full count does not yet mean that the polls
            // are waiting. The pause of 200 ms after the loop below gives them time to arrive; one
            // that comes later still still gets frame 2, as it asks for anything after 1.
            ++started;
            auto res = cli.Get("/api/frame?after=1&wait=8000");
            if (res) statuses[i] = res->status, bodies[i] = res->body;
        });
    while (started < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto t0 = std::chrono::steady_clock::now();
    server->publish(makeFrame(8));
    for (auto &t : threads) t.join();
    // Woken by the publish, not by the end of the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    // A client whose request failed keeps status 0 and is named here by its number.
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(statuses[i], 200) << "client " << i;
        EXPECT_EQ(bodies[i], bodies[0]) << "client " << i;
    }
    // Empty bodies would all equal each other, so the comparison above needs this to mean
    // something.
    ASSERT_GT(bodies[0].size(), 8u);
    EXPECT_THAT(bodies[0], ::testing::HasSubstr("\"seq\":2"));
}

TEST(ViewServerSetUp, TheRegionsSetAtStartAreOfferedToThePageAndAPortInUseIsRefused) {
    ViewOptions o;
    // A set given in the options rather than posted; /api/info must hand it back as it is.
    o.fixedRegions = json::array({json{{"name", "door"}, {"kind", "box"}, {"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}});
    ViewServer first(o);
    httplib::Client c("127.0.0.1", first.port());
    auto res = c.Get("/api/info");
    ASSERT_TRUE(res);
    EXPECT_EQ(json::parse(res->body)["regions"], o.fixedRegions);
    // A second server on the same port fails at start, naming the port; the first one goes on.
    ViewOptions same;
    same.port = first.port();
    // The constructor itself must throw, so it is wrapped in a lambda for the matcher to call. The
    // message has to name address and port, so that whoever started the second server knows what
    // is taken.
    EXPECT_THAT([&] { ViewServer second(same); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr(
                    "cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": the port is in use")));
    EXPECT_EQ(c.Get("/api/info")->status, 200);
}

TEST_F(ViewServerTest, RegionsReachTheProducerChecked) {
    json got;
    // Stands in for the producer. It throws before it assigns, so got holds the last set it
    // accepted, and its exception text is expected in the body of a 400.
    server->onRegions([&](const json &set) {
        if (set["regions"].size() > 3) throw std::invalid_argument("the producer measures three regions at most");
        got = set;
    });
    auto cli = client();
    // Regions that just fit the 32 x 24 frame: the spot is on the last pixel (31, 23) and the box
    // ends at 2 + 30 = 32. The line uses the short text form, which may be mixed with objects and
    // must arrive as written.
    const json regions = json::array({json{{"name", "sp1"}, {"kind", "spot"}, {"x", 31}, {"y", 23}},
                                      json{{"name", "bx1"}, {"kind", "box"}, {"x", 2}, {"y", 3}, {"width", 30}, {"height", 4},
                                           {"emissivity", 0.9}},
                                      "line:ln1:0,0,31,23"});
    auto res = cli.Post("/api/regions", json{{"regions", regions}, {"isotherm", {{"lo", 25}, {"hi", 30.5}}}}.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(got["regions"], regions);
    EXPECT_EQ(got["isotherm"], json({{"lo", 25.0}, {"hi", 30.5}}));
    EXPECT_EQ(json::parse(cli.Get("/api/regions")->body), got);

    // The parser's and the producer's refusals reach the page; the accepted set stays.
    auto bad = cli.Post("/api/regions", R"({"regions": ["spot:ok:1,1", "box:b1:1,2,3"]})", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    // The first entry is valid, so the message must point at index 1 and give the reason in the
    // parser's words.
    EXPECT_THAT(bad->body, ::testing::HasSubstr("regions[1]: region \"b1\": box takes X,Y,W,H, not 3 numbers"));
    // Each of the four spots is valid by itself; it is the callback's limit of three that refuses
    // the set.
    auto refused = cli.Post("/api/regions", R"({"regions": ["spot:a:0,0", "spot:b:0,0", "spot:c:0,0", "spot:d:0,0"]})",
                            "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_THAT(refused->body, ::testing::HasSubstr("three regions at most"));
    // Neither refusal replaced the set: the server still offers the one from the first post.
    EXPECT_EQ(server->regions(), got);
}

TEST_F(ViewServerTest, DownloadsAreTheFrameExactly) {
    ViewFrame f = makeFrame(9, 32, 24, true);
    // Eight significant digits: a CSV written with the usual six would read back as another float
    // and fail the exact comparison.
    f.temperatureC[5] = 21.123457f;
    const ViewFrame sent = f;
    server->publish(std::move(f));
    auto cli = client();

    auto csv = cli.Get("/api/frame.csv");
    ASSERT_TRUE(csv);
    ASSERT_EQ(csv->status, 200);
    // The name carries the frame's index 9, not its sequence number 2.
    EXPECT_THAT(csv->get_header_value("Content-Disposition"), ::testing::HasSubstr("qzrad-frame-9.csv"));
    std::vector<float> values;
    std::istringstream lines(csv->body);
    // Skips blank and # lines and strings the cells together row after row, the same order as
    // temperatureC, so one comparison covers values, order and count.
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) values.push_back(std::stof(cell));
    }
    EXPECT_EQ(values, sent.temperatureC);

    // The process id keeps test runs that go on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("qz_view_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto tiff = cli.Get("/api/frame.tiff");
    ASSERT_TRUE(tiff);
    ASSERT_EQ(tiff->status, 200);
    // The unnamed stream is closed at the end of the statement, so the file is complete when
    // readFloatTiff opens it.
    std::ofstream(dir / "f.tiff", std::ios::binary) << tiff->body;
    auto pages = qzrad::readFloatTiff((dir / "f.tiff").string());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 32);
    EXPECT_EQ(pages[0].values, sent.temperatureC);

    // The PNG is the host library's rendering with the page's palette and span.
    auto png = cli.Get("/api/frame.png?palette=rainbow&min=10&max=50");
    ASSERT_TRUE(png);
    ASSERT_EQ(png->status, 200) << png->body;
    std::ofstream(dir / "f.png", std::ios::binary) << png->body;
    qzrad::PngFile read = qzrad::readPng((dir / "f.png").string());
    qzrad::RenderOptions opt;
    opt.palette = "rainbow";
    opt.span = qzrad::fixedSpan(10, 50);
    qzrad::Rendered expect = qzrad::render(sent.temperatureC, 32, 24, opt);
    EXPECT_EQ(read.image.width, expect.image.width);
    EXPECT_EQ(read.image.height, expect.image.height);
    // The rendered image holds more than the map, and a frame pixel may cover several image
    // pixels: frame pixel (28, 10) begins at (m.x + 28 * s, m.y + 10 * s).
    const auto &m = expect.layout.map;
    const int s = expect.layout.scale;
    EXPECT_EQ(read.image.at(m.x + 28 * s, m.y + 10 * s), qzrad::palette("rainbow")[255]);   // 80 degC, above the span
    // Column 3 is in the cool half at 20 degC, a quarter of the way from 10 to 50, so this checks
    // a colour inside the span where the line above checks the clamped end.
    EXPECT_EQ(read.image.at(m.x + 3 * s, m.y + 10 * s), qzrad::palette("rainbow")[qzrad::paletteIndex(20, *opt.span)]);
    fs::remove_all(dir);
}

TEST_F(ViewServerTest, HeldFramesStayDownloadableAfterNewerOnesArrive) {
    auto cli = client();
    // Has to come before the publishes below, while sequence number 1 is still among the recent
    // frames.
    ASSERT_EQ(cli.Post("/api/hold", R"({"seq": 1})", "application/json")->status, 200);
    // Indices 8 to 13 become sequence numbers 2 to 7. With holdFrames = 2 the recent ones are 6
    // and 7, so 3 is gone and 1 is there just because of the hold.
    for (uint64_t i = 8; i < 14; ++i) server->publish(makeFrame(i));
    auto held = cli.Get("/api/frame.csv?seq=1");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 200);
    EXPECT_THAT(held->get_header_value("Content-Disposition"), ::testing::HasSubstr("qzrad-frame-7.csv"));
    EXPECT_EQ(cli.Get("/api/frame.csv?seq=3")->status, 410);   // neither held nor recent
    EXPECT_EQ(cli.Get("/api/frame.csv?seq=6")->status, 200);   // among the last holdFrames
}

TEST(ViewServerPublish, RefusesFramesWhoseSizesDisagree) {
    ViewServer s(ViewOptions{});
    ViewFrame f = makeFrame(1);
    // 767 values for a 32 x 24 frame that needs 768. Each case below starts again from a good
    // frame, so it has one fault alone.
    f.temperatureC.pop_back();
    EXPECT_THROW(s.publish(f), std::invalid_argument);
    f = makeFrame(1);
    // An empty uncertainty map is allowed; one that is given must cover all the pixels.
    f.uncertaintyC = {1.0f};
    EXPECT_THROW(s.publish(f), std::invalid_argument);
    f = makeFrame(1);
    f.width = 0;
    EXPECT_THROW(s.publish(f), std::invalid_argument);
    // Refused frames use up no sequence number.
    EXPECT_EQ(s.published(), 0u);
}

// ---- The token rule ----

// A non-loopback IPv4 address of this machine, or "" when it has none.
std::string nonLoopbackAddress() {
    ifaddrs *list = nullptr;
    // A failed query counts as having no such address, and the caller then falls back to loopback.
    if (getifaddrs(&list) != 0) return {};
    std::string found;
    for (ifaddrs *i = list; i && found.empty(); i = i->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested first; the
        // family is tested before the cast to sockaddr_in below.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char buf[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, buf, sizeof buf);
        // rfind with position 0 can match at the start alone, so this asks whether the text begins
        // with "127." and nothing more.
        if (std::string(buf).rfind("127.", 0) != 0) found = buf;
    }
    freeifaddrs(list);
    return found;
}

// A token file that lives as long as the object: written by the constructor, removed by the
// destructor. Keep it in scope until the server that is given its path has been built.
class TokenFile {
public:
    explicit TokenFile(const std::string &text)
        : path_(fs::temp_directory_path() / ("qz_view_token_" + std::to_string(::getpid()) + "_" + std::to_string(n_++))) {
        std::ofstream(path_) << text;
    }
    ~TokenFile() { fs::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    // Numbers the files within one process, so that two alive in the same test have different
    // names.
    static inline int n_ = 0;
    fs::path path_;
};

TEST(ViewServerToken, OffLoopbackRefusesToStartWithoutAToken) {
    for (const char *host : {"0.0.0.0", "192.0.2.1", "::"}) {
        ViewOptions o;
        o.host = host;
        try {
            ViewServer s(o);
            ADD_FAILURE() << host << " started without a token";
        } catch (const std::runtime_error &e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("needs a token"));
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
    // One file holds nothing but white space, the other a token with a blank inside; both must
    // stop the start just as a missing token does.
    TokenFile empty("  \n"), spaced("a b\n");
    for (const TokenFile *t : {&empty, &spaced}) {
        ViewOptions o;
        o.host = "0.0.0.0";
        o.tokenFile = t->path();
        EXPECT_THROW(ViewServer s(o), std::runtime_error);
    }
    // The host stays at its default here: a token file that is named but cannot be read stops the
    // start, rather than leaving the server running without a token.
    ViewOptions missing;
    missing.tokenFile = "/nonexistent/token";
    EXPECT_THROW(ViewServer s(missing), std::runtime_error);
}

TEST(ViewServerToken, EveryRequestNeedsTheTokenOffLoopback) {
    TokenFile file("s3cret-Token_123\n");
    ViewOptions o;
    // A real non-loopback address of this machine when there is one;
    // otherwise loopback with a token, which the server enforces the same way.
    const std::string addr = nonLoopbackAddress();
    o.host = addr.empty() ? "127.0.0.1" : addr;
    o.tokenFile = file.path();
    ViewServer s(o);
    s.publish(makeFrame(1));
    httplib::Client cli(o.host, s.port());
    cli.set_url_encode(false);
    // Without the line feed that ends the file, so the server has to strip it when it reads the
    // token.
    const std::string good = "s3cret-Token_123";
    struct Case {
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // The near misses, one character too many and one too few, show that the whole token is
    // compared and not a prefix. The last two rows repeat a bad path and a bad query with the
    // token: just then do they get their own 404 and 400.
    const Case cases[] = {
        {"/", {}, 401},
        {"/api/frame?wait=0", {}, 401},
        {"/api/frame.csv", {}, 401},
        {"/nope", {}, 401},   // nothing is revealed before the token, not even what exists
        {"/api/frame?wait=0", {{"Authorization", "Bearer wrong"}}, 401},
        {"/api/frame?wait=0", {{"Authorization", "Bearer " + good + "x"}}, 401},
        {"/api/frame?wait=0", {{"Authorization", "Bearer s3cret-Token_12"}}, 401},
        {"/api/frame?wait=0", {{"Authorization", "Basic " + good}}, 401},
        {"/api/frame?wait=0", {{"Cookie", "qzrad_token=wrong"}}, 401},
        {"/api/frame?token=" + good, {}, 401},   // the query token opens the page only
        {"/?token=wrong", {}, 401},
        {"/api/frame?wait=0", {{"Authorization", "Bearer " + good}}, 200},
        {"/api/frame.csv", {{"Cookie", "other=1; qzrad_token=" + good}}, 200},
        {"/nope", {{"Authorization", "Bearer " + good}}, 404},
        {"/api/frame?after=x", {{"Authorization", "Bearer " + good}}, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        auto res = cli.Get(c.path, c.headers);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(res->body.find("QZV1"), std::string::npos);
        }
    }
    // The first page load with ?token= sets the cookie and drops the token from the address.
    auto first = cli.Get("/?token=" + good);
    ASSERT_TRUE(first);
    // The client does not follow redirects unless told to, so the 303 itself can be inspected.
    EXPECT_EQ(first->status, 303);
    EXPECT_EQ(first->get_header_value("Location"), "/");
    // The semicolon right after the token shows that the cookie holds exactly the token, with the
    // attributes behind it.
    EXPECT_THAT(first->get_header_value("Set-Cookie"), ::testing::StartsWith("qzrad_token=" + good + ";"));
    EXPECT_THAT(first->get_header_value("Set-Cookie"), ::testing::HasSubstr("HttpOnly"));
    EXPECT_THAT(s.url(true), ::testing::EndsWith("/?token=" + good));
}

} // namespace
