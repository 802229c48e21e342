#include "view_net.h"

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace qzrad::view {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using std::chrono::milliseconds;

// Fields every answer carries.
const std::pair<const char *, const char *> kFields[] = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; script-src 'self'; "
     "style-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
};

// Connections being refused (503) at once; beyond, a new one is closed
// without an answer.
constexpr int kMaxRejecting = 64;
// After an answer that ends the connection, what the client still sends is
// read and dropped for this long (at most this much), so that the answer is
// not lost to a reset.
constexpr int kLingerMs = 2000;
constexpr size_t kLingerBytes = 1 << 20;
// Descriptors kept free for everything else (refusals, files of downloads).
constexpr rlim_t kSpareFds = 128;
// Longest message a page may send on the push channel (it sends none).
constexpr size_t kMaxInboundMessage = 4096;

std::string seconds(int ms) {
    std::string s = std::to_string(ms / 1000.0);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s + " s";
}

// Something the server can close when it stops.
struct Closable {
    virtual ~Closable() = default;
    virtual void abort() = 0;
};

class HttpConn;
class PushSession;

} // namespace

struct Net::State {
    ViewServer::Impl &site;
    const ViewOptions &o;
    int maxConnections = 0;
    int port = 0;

    mutable std::mutex m;
    std::unordered_map<std::string, int> perAddress;
    int connections = 0;
    uint64_t refused = 0;
    bool stopped = false;
    std::unordered_map<const void *, std::weak_ptr<Closable>> all;
    std::unordered_map<const void *, std::weak_ptr<HttpConn>> waiters;
    std::unordered_map<const void *, std::weak_ptr<PushSession>> sessions;
    std::atomic<int> rejecting{0};
    std::atomic<uint64_t> pushed{0}, skipped{0};

    std::vector<std::thread> threads;
    asio::thread_pool pool{2};   // downloads: rendering and encoding off the event loop
    // The event loops last: they go first, and the connections they still
    // hold use everything above. Push channels have a loop of their own, so
    // that a request never waits behind the copying of frames to the pages.
    asio::io_context pushIoc;
    asio::io_context ioc;
    // Keeps the push loop running while no page is connected.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> pushWork{pushIoc.get_executor()};
    tcp::acceptor acceptor{asio::make_strand(ioc)};
    asio::steady_timer acceptRetry{acceptor.get_executor()};

    State(ViewServer::Impl &s) : site(s), o(s.options) {}

    // One counted connection; released when the connection ends.
    struct Slot {
        State &s;
        std::string address;
        ~Slot() { s.release(address); }
    };
    std::unique_ptr<Slot> acquire(const std::string &address) {
        std::lock_guard<std::mutex> lock(m);
        int &n = perAddress[address];
        if (connections >= maxConnections || n >= o.maxConnectionsPerAddress) {
            if (n == 0) perAddress.erase(address);
            ++refused;
            return nullptr;
        }
        ++n;
        ++connections;
        return std::unique_ptr<Slot>(new Slot{*this, address});
    }
    void release(const std::string &address) {
        std::lock_guard<std::mutex> lock(m);
        --connections;
        auto it = perAddress.find(address);
        if (it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
    }
    template <class Map, class Ptr> void enlist(Map &map, const void *key, const Ptr &p) {
        std::lock_guard<std::mutex> lock(m);
        map[key] = p;
    }
    template <class Map> void unlist(Map &map, const void *key) {
        std::lock_guard<std::mutex> lock(m);
        map.erase(key);
    }

    void limitDescriptors();
    void bind();
    void accept();
    void stop();
};

namespace {

using State = Net::State;

// A timer whose stale expiries are ignored: arm() replaces what was armed.
class Deadline {
public:
    template <class Executor> explicit Deadline(const Executor &ex) : timer_(ex) {}
    template <class Self, class F> void arm(const std::shared_ptr<Self> &self, int ms, F onExpiry) {
        const unsigned g = ++gen_;
        timer_.expires_after(milliseconds(ms));
        timer_.async_wait([self, g, onExpiry, this](error_code ec) {
            if (!ec && g == gen_) onExpiry();
        });
    }
    void disarm() {
        ++gen_;
        timer_.cancel();
    }

private:
    asio::steady_timer timer_;
    unsigned gen_ = 0;
};

// The push channel of one page: a WebSocket that is sent every frame as one
// binary message, the same bytes as GET /api/frame. At most one frame is on
// its way; a newer one waits in `pending_` and replaces an older waiting one,
// so a slow link skips frames and never queues them.
class PushSession : public Closable, public std::enable_shared_from_this<PushSession> {
public:
    PushSession(State &s, tcp::socket sock, std::unique_ptr<State::Slot> slot)
        : s_(s), ws_(std::move(sock)), slot_(std::move(slot)), deadline_(ws_.get_executor()) {}
    ~PushSession() override {
        s_.unlist(s_.sessions, this);
        s_.unlist(s_.all, this);
    }

    void open(http::request<http::string_body> req) {
        s_.enlist(s_.all, this, std::weak_ptr<Closable>(shared_from_this()));
        websocket::stream_base::timeout t;
        t.handshake_timeout = milliseconds(s_.o.writeTimeoutMs);
        t.idle_timeout = milliseconds(std::max(2 * s_.o.writeTimeoutMs, 2000));   // pinged half way
        t.keep_alive_pings = true;
        ws_.set_option(t);
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type &r) {
            for (const auto &f : kFields) r.set(f.first, f.second);
        }));
        ws_.read_message_max(kMaxInboundMessage);
        ws_.auto_fragment(false);
        ws_.binary(true);
        ws_.async_accept(req, [self = shared_from_this()](error_code ec) { self->onOpen(ec); });
    }

    // On the session's strand.
    void deliver(const EntryPtr &e) {
        if (!open_ || !e || e->seq <= pendingSeq_) return;
        pending_ = e;
        pendingSeq_ = e->seq;
        if (!writing_) writeNext();
    }

    void abort() override {
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            error_code ec;
            beast::get_lowest_layer(self->ws_).close(ec);
            self->deadline_.disarm();
        });
    }

    auto executor() { return ws_.get_executor(); }

private:
    void onOpen(error_code ec) {
        if (ec) return;
        open_ = true;
        s_.enlist(s_.sessions, this, weak_from_this());
        deliver(s_.site.latest());
        read();
    }
    // What the page sends (nothing but control frames) is read and dropped;
    // reading also answers pings and notices a close.
    void read() {
        ws_.async_read(in_, [self = shared_from_this()](error_code ec, size_t) {
            if (ec) return self->closed();
            self->in_.consume(self->in_.size());
            self->read();
        });
    }
    void closed() {
        open_ = false;
        pending_.reset();
        s_.unlist(s_.sessions, this);
        deadline_.disarm();
    }
    void writeNext() {
        if (!open_ || !pending_ || pendingSeq_ <= sentSeq_) return;
        if (sentSeq_ > 0 && pendingSeq_ > sentSeq_ + 1) s_.skipped += pendingSeq_ - sentSeq_ - 1;
        sending_ = sharedBody(pending_);
        sentSeq_ = pendingSeq_;
        pending_.reset();
        writing_ = true;
        // A page that takes no frame for this long is gone or stuck: dropped.
        deadline_.arm(shared_from_this(), s_.o.writeTimeoutMs, [this] {
            error_code e;
            beast::get_lowest_layer(ws_).close(e);
        });
        ws_.async_write(asio::buffer(*sending_), [self = shared_from_this()](error_code ec, size_t) {
            self->deadline_.disarm();
            self->writing_ = false;
            self->sending_.reset();
            if (ec) return self->closed();
            ++self->s_.pushed;
            self->writeNext();
        });
    }

    State &s_;
    websocket::stream<tcp::socket> ws_;
    std::unique_ptr<State::Slot> slot_;
    Deadline deadline_;
    beast::flat_buffer in_;
    EntryPtr pending_;
    std::shared_ptr<const std::string> sending_;
    uint64_t pendingSeq_ = 0, sentSeq_ = 0;
    bool writing_ = false, open_ = false;
};

// One HTTP connection: reads a request within the limits, answers it (at
// once, after a wait for a newer frame, or after work off the loop), and
// reads the next one while the client keeps the connection.
class HttpConn : public Closable, public std::enable_shared_from_this<HttpConn> {
public:
    // Without a slot the connection is over a limit: it is answered 503.
    HttpConn(State &s, tcp::socket sock, std::unique_ptr<State::Slot> slot)
        : s_(s), sock_(std::move(sock)), slot_(std::move(slot)), deadline_(sock_.get_executor()),
          buf_(s.o.maxHeaderBytes + 65536), rejecting_(!slot_) {
        if (rejecting_) ++s_.rejecting;
    }
    ~HttpConn() override {
        if (rejecting_) --s_.rejecting;
        s_.unlist(s_.waiters, this);
        s_.unlist(s_.all, this);
    }

    void start() {
        s_.enlist(s_.all, this, std::weak_ptr<Closable>(shared_from_this()));
        if (!slot_) {
            Answer a = Answer::text(503, "too many connections; try again shortly");
            a.headers.emplace_back("Retry-After", "1");
            return send(std::move(a), false);
        }
        readHead();
    }

    void abort() override {
        asio::post(sock_.get_executor(), [self = shared_from_this()] { self->closeNow(); });
    }

    // A frame was published (on the connection's strand).
    void wake() { finishWait(); }
    auto executor() { return sock_.get_executor(); }

private:
    const ViewOptions &o() const { return s_.o; }

    void readHead() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(o().maxHeaderBytes));
        parser_->body_limit(o().maxBodyBytes);
        haveRequest_ = false;
        timedOut_ = false;
        // The whole request, head and body, has this long.
        deadline_.arm(shared_from_this(), o().requestTimeoutMs, [this] {
            timedOut_ = true;
            error_code ec;
            sock_.cancel(ec);
        });
        http::async_read_header(sock_, buf_, *parser_,
                                [self = shared_from_this()](error_code ec, size_t) { self->onHead(ec); });
    }

    void onHead(error_code ec) {
        if (ec) return failed(ec);
        const auto &h = parser_->get();
        if (std::distance(h.begin(), h.end()) > o().maxHeaderFields)
            return refuse(431, "more than " + std::to_string(o().maxHeaderFields) + " header fields");
        if (h.target().size() > o().maxRequestLine)
            return refuse(414, "the request target is longer than " + std::to_string(o().maxRequestLine) + " bytes");
        req_ = Request{};
        req_.method = std::string(h.method_string());
        req_.target = std::string(h.target());
        const size_t q = req_.target.find('?');
        req_.path = decodePercent(req_.target.substr(0, q), false);
        if (q != std::string::npos) req_.query = parseQuery(req_.target.substr(q + 1));
        for (const auto &f : h) req_.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
        req_.upgrade = websocket::is_upgrade(h);
        haveRequest_ = true;
        if (std::optional<Answer> refusal = s_.site.check(req_)) {
            if (!parser_->is_done()) refusal->close = true;   // its body is not read
            deadline_.disarm();
            return send(std::move(*refusal));
        }
        if (parser_->is_done()) return onBody({});
        if (beast::iequals(h[http::field::expect], "100-continue")) {
            auto cont = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
            return asio::async_write(sock_, asio::buffer(*cont), [self = shared_from_this(), cont](error_code e, size_t) {
                if (e) return self->closeNow();
                self->readBody();
            });
        }
        readBody();
    }

    void readBody() {
        http::async_read(sock_, buf_, *parser_, [self = shared_from_this()](error_code ec, size_t) { self->onBody(ec); });
    }

    void failed(error_code ec) {
        deadline_.disarm();
        if (timedOut_) {
            if (buf_.size() == 0 && !parser_->got_some()) return closeNow();   // an idle connection
            return refuse(408, "the request did not arrive within " + seconds(o().requestTimeoutMs));
        }
        if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
            return closeNow();
        // Past the head, only a chunk's header (its extensions) can fill the buffer.
        if ((ec == http::error::header_limit || ec == http::error::buffer_overflow) && parser_->is_header_done())
            return refuse(413, "a chunk header of the body is too long");
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            const auto d = buf_.data();
            const beast::string_view seen(static_cast<const char *>(d.data()), d.size());
            const size_t eol = seen.find("\r\n");
            if (eol == beast::string_view::npos || eol > o().maxRequestLine)
                return refuse(414, "the request line is longer than " + std::to_string(o().maxRequestLine) + " bytes");
            return refuse(431, "the request head is longer than " + std::to_string(o().maxHeaderBytes) + " bytes");
        }
        if (ec == http::error::body_limit)
            return refuse(413, "the request body is longer than " + std::to_string(o().maxBodyBytes) + " bytes");
        refuse(400, "malformed request: " + ec.message());
    }

    void refuse(int status, const std::string &why) {
        Answer a = Answer::text(status, why);
        a.close = true;
        send(std::move(a));
    }

    void onBody(error_code ec) {
        if (ec) return failed(ec);
        deadline_.disarm();
        req_.body = std::move(parser_->get().body());
        Routed r;
        try {
            r = s_.site.route(req_);
        } catch (const std::exception &e) {
            return send(Answer::text(500, std::string("internal error: ") + e.what()));
        }
        if (auto *a = std::get_if<Answer>(&r)) return send(std::move(*a));
        if (auto *w = std::get_if<FrameWait>(&r)) return startWait(*w);
        if (auto *b = std::get_if<Blocking>(&r)) {
            asio::post(s_.pool, [self = shared_from_this(), work = std::move(b->work)] {
                Answer a;
                try {
                    a = work();
                } catch (const std::exception &e) {
                    a = Answer::text(500, std::string("internal error: ") + e.what());
                }
                asio::post(self->sock_.get_executor(), [self, a = std::move(a)]() mutable { self->send(std::move(a)); });
            });
            return;
        }
        // The push channel takes the socket over, onto its own loop, and its
        // place in the count.
        error_code e;
        tcp::socket moved(asio::make_strand(s_.pushIoc));
        const int fd = ::dup(sock_.native_handle());
        if (fd >= 0) moved.assign(sock_.local_endpoint(e).protocol(), fd, e);
        sock_.close(e);
        if (fd < 0 || !moved.is_open()) {
            if (fd >= 0 && !moved.is_open()) ::close(fd);
            return;
        }
        auto session = std::make_shared<PushSession>(s_, std::move(moved), std::move(slot_));
        session->open(parser_->release());
    }

    // A long poll: answered by the first frame newer than `after`, or 204
    // when none came within the wait. It holds no thread while it waits.
    void startWait(const FrameWait &w) {
        wait_ = w;
        waiting_ = true;
        auto newerNow = [this] {
            EntryPtr e = s_.site.latest();
            return e && e->seq > wait_.after;
        };
        if (w.waitMs == 0 || newerNow()) return finishWait();
        // Listed before looking again, so that no frame published in between is missed.
        s_.enlist(s_.waiters, this, weak_from_this());
        deadline_.arm(shared_from_this(), w.waitMs, [this] { finishWait(); });
        if (newerNow()) finishWait();
    }
    void finishWait() {
        if (!waiting_) return;
        waiting_ = false;
        deadline_.disarm();
        s_.unlist(s_.waiters, this);
        if (std::optional<Answer> a = s_.site.newer(wait_.after, wait_.withMaps)) return send(std::move(*a));
        Answer none;
        none.status = 204;   // nothing newer yet: ask again
        send(std::move(none));
    }

    void send(Answer a, bool keepAliveAllowed = true) {
        res_ = {};
        res_.version(11);
        res_.result(static_cast<unsigned>(a.status));
        for (const auto &f : kFields) res_.set(f.first, f.second);
        if (a.status >= 400 && a.body.empty() && !a.shared) a = Answer::text(a.status, "HTTP " + std::to_string(a.status));
        for (const auto &h : a.headers) res_.insert(h.first, h.second);
        if (!a.contentType.empty()) res_.set(http::field::content_type, a.contentType);
        outShared_ = std::move(a.shared);
        outBody_ = std::move(a.body);
        const std::string &body = outShared_ ? *outShared_ : outBody_;
        const bool head = haveRequest_ && req_.method == "HEAD";
        res_.body() = head ? beast::span<const char>() : beast::span<const char>(body.data(), body.size());
        if (a.status != 204 && a.status != 304 && a.status >= 200) res_.content_length(body.size());
        const bool keep = keepAliveAllowed && haveRequest_ && !a.close && parser_ && parser_->get().keep_alive();
        res_.keep_alive(keep);
        closeAfter_ = !keep;
        deadline_.arm(shared_from_this(), o().writeTimeoutMs, [this] { closeNow(); });
        http::async_write(sock_, res_, [self = shared_from_this()](error_code ec, size_t) { self->onWritten(ec); });
    }

    void onWritten(error_code ec) {
        deadline_.disarm();
        outShared_.reset();
        outBody_.clear();
        outBody_.shrink_to_fit();
        if (ec) return closeNow();
        if (closeAfter_) return linger();
        buf_.shrink_to_fit();
        readHead();
    }

    // Ends the connection after the last answer: no more is sent, what the
    // client still sends is dropped for a short while, then the socket closes.
    void linger() {
        error_code e;
        sock_.shutdown(tcp::socket::shutdown_send, e);
        drained_ = 0;
        deadline_.arm(shared_from_this(), kLingerMs, [this] { closeNow(); });
        drain();
    }
    void drain() {
        sock_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code ec, size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ > kLingerBytes) return self->closeNow();
            self->drain();
        });
    }
    void closeNow() {
        deadline_.disarm();
        if (waiting_) {
            waiting_ = false;
            s_.unlist(s_.waiters, this);
        }
        error_code e;
        sock_.close(e);
    }

    State &s_;
    tcp::socket sock_;
    std::unique_ptr<State::Slot> slot_;
    Deadline deadline_;
    beast::flat_buffer buf_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Request req_;
    const bool rejecting_;
    bool haveRequest_ = false, timedOut_ = false, closeAfter_ = false;
    FrameWait wait_;
    bool waiting_ = false;
    http::response<http::span_body<const char>> res_;
    std::string outBody_;
    std::shared_ptr<const std::string> outShared_;
    std::array<char, 4096> scratch_{};
    size_t drained_ = 0;
};

} // namespace

void Net::State::limitDescriptors() {
    // Every connection is a descriptor: the soft limit is raised towards the
    // hard one as far as the connection limit needs, and the limit lowered to
    // what the descriptors allow.
    maxConnections = o.maxConnections;
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    const rlim_t want = static_cast<rlim_t>(o.maxConnections) + kSpareFds;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min(want, rl.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want)
        maxConnections = static_cast<int>(std::max<rlim_t>(rl.rlim_cur > 2 * kSpareFds ? rl.rlim_cur - kSpareFds : rl.rlim_cur / 2, 1));
}

void Net::State::bind() {
    const std::string &host = o.host;
    const std::string where = o.port == 0 ? host : host + ":" + std::to_string(o.port);
    error_code ec;
    tcp::resolver resolver(ioc);
    std::string h = host;
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    auto results = resolver.resolve(h, std::to_string(o.port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) throw std::runtime_error("cannot listen on " + where + ": address not available");
    const tcp::endpoint ep = results.begin()->endpoint();
    // SO_REUSEADDR only lets a restarted viewer bind while the previous one's
    // connections linger in TIME_WAIT; a port another process listens on
    // stays refused (never SO_REUSEPORT, which would share it).
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec == asio::error::address_in_use)
        throw std::runtime_error("cannot listen on " + where + ": the port is in use by another program (another qzrad view?); "
                                 "choose another with --listen ADDR:PORT");
    if (ec) throw std::runtime_error("cannot listen on " + where + ": " + ec.message());
    port = acceptor.local_endpoint().port();
}

void Net::State::accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](error_code ec, tcp::socket sock) {
        if (!acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors or the like: try again shortly, never spin.
            acceptRetry.expires_after(milliseconds(50));
            acceptRetry.async_wait([this](error_code e) {
                if (!e) accept();
            });
            return;
        }
        error_code e;
        const tcp::endpoint peer = sock.remote_endpoint(e);
        if (!e) {
            sock.set_option(tcp::no_delay(true), e);
            std::unique_ptr<Slot> slot = acquire(peer.address().to_string());
            if (slot || rejecting < kMaxRejecting)
                std::make_shared<HttpConn>(*this, std::move(sock), std::move(slot))->start();
        }
        accept();
    });
}

void Net::State::stop() {
    {
        std::lock_guard<std::mutex> lock(m);
        if (stopped) return;
        stopped = true;
    }
    asio::post(acceptor.get_executor(), [this] {
        error_code ec;
        acceptor.close(ec);
        acceptRetry.cancel();
    });
    std::vector<std::shared_ptr<Closable>> open;
    {
        std::lock_guard<std::mutex> lock(m);
        for (auto &[key, w] : all)
            if (auto c = w.lock()) open.push_back(std::move(c));
    }
    for (auto &c : open) c->abort();
    open.clear();
    pushWork.reset();
    // Every connection closed, the loop runs out of work; a connection
    // accepted in the meantime is cut short.
    for (int i = 0; i < 200 && !(ioc.stopped() && pushIoc.stopped()); ++i) std::this_thread::sleep_for(milliseconds(10));
    ioc.stop();
    pushIoc.stop();
    for (std::thread &t : threads)
        if (t.joinable()) t.join();
    pool.join();
}

Net::Net(ViewServer::Impl &site) : s_(std::make_shared<State>(site)) {
    s_->limitDescriptors();
    s_->bind();
    s_->accept();
    auto run = [](asio::io_context &ioc) {
        for (;;) {
            try {
                ioc.run();
                return;
            } catch (const std::exception &) {
                // A handler that throws loses its connection, not the server.
            }
        }
    };
    // Requests need little: two threads; the pages the rest.
    for (int i = 0; i < 2; ++i) s_->threads.emplace_back([s = s_.get(), run] { run(s->ioc); });
    for (int i = 0; i < s_->o.threads; ++i) s_->threads.emplace_back([s = s_.get(), run] { run(s->pushIoc); });
}

Net::~Net() { stop(); }

void Net::stop() { s_->stop(); }

int Net::port() const { return s_->port; }

int Net::maxConnections() const { return s_->maxConnections; }

void Net::published(const EntryPtr &frame) {
    std::vector<std::shared_ptr<HttpConn>> polls;
    std::vector<std::shared_ptr<PushSession>> pushes;
    {
        std::lock_guard<std::mutex> lock(s_->m);
        polls.reserve(s_->waiters.size());
        for (auto &[key, w] : s_->waiters)
            if (auto c = w.lock()) polls.push_back(std::move(c));
        pushes.reserve(s_->sessions.size());
        for (auto &[key, w] : s_->sessions)
            if (auto c = w.lock()) pushes.push_back(std::move(c));
    }
    for (auto &c : polls) asio::post(c->executor(), [c] { c->wake(); });
    for (auto &p : pushes) asio::post(p->executor(), [p, frame] { p->deliver(frame); });
}

ViewServer::Load Net::load() const {
    std::lock_guard<std::mutex> lock(s_->m);
    ViewServer::Load l;
    l.connections = s_->connections;
    l.pushClients = static_cast<int>(s_->sessions.size());
    l.waiting = static_cast<int>(s_->waiters.size());
    l.refused = s_->refused;
    l.pushed = s_->pushed;
    l.skipped = s_->skipped;
    return l;
}

} // namespace qzrad::view
