/*
 * Runs a real mosquitto process as a child of the test and collects what it delivers through a
 * libmosquitto client. The broker's constructor only prepares a folder, a port and a configuration
 * file; start() forks the process and polls until the port answers, and stop() ends and reaps it,
 * after which start() may bring it back on the same port and folder. On the client side, callbacks
 * on the library's network thread append to a list that the test thread reads or waits on, with
 * one mutex and one condition variable between them.
 */
#include "mosquitto_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qztest {

namespace {

constexpr const char *kBroker = "/usr/sbin/mosquitto";
constexpr const char *kPasswd = "/usr/bin/mosquitto_passwd";

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// No shell is involved, so arguments with spaces or quotes arrive unchanged, and args[0] must be a
// full path because execv does not search PATH. Returns 127 when the program cannot be executed
// and -1 when a signal ended it.
int run(const std::vector<std::string> &args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit, not exit: the child must not run the test process's exit handlers or flush its
        // copied stdio buffers.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// sin_port stays 0, so the kernel picks an unused port at bind and getsockname reads it back.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

MosquittoBroker::MosquittoBroker(Config config) : config_(std::move(config)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-mqtt-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    port_ = freePort();

    std::ofstream conf(dir_ + "/mosquitto.conf");
    conf << "listener " << port_ << " 127.0.0.1\n";
    if (!config_.certFile.empty())
        conf << "cafile " << config_.caFile << "\ncertfile " << config_.certFile << "\nkeyfile "
             << config_.keyFile << "\n";
    if (config_.users.empty()) {
        conf << "allow_anonymous true\n";
    } else {
        const std::string passwd = dir_ + "/passwd";
        // Without its create option mosquitto_passwd updates an existing file, so an empty one has
        // to be there before the first user is added.
        std::ofstream(passwd).close();
        for (const auto &[user, password] : config_.users)
            if (run({kPasswd, "-b", passwd, user, password}) != 0)
                throw std::runtime_error("mosquitto_passwd failed");
        conf << "allow_anonymous false\npassword_file " << passwd << "\n";
    }
    if (config_.persistence)
        conf << "persistence true\npersistence_location " << dir_ << "/\n";
    else
        conf << "persistence false\n";
    // Past this limit mosquitto drops messages queued for a client, which a test would see as
    // loss.
    conf << "max_queued_messages 100000\n";
    conf << "max_inflight_messages " << kInflightToSubscriber << "\n";
    conf << "log_dest file " << dir_ << "/mosquitto.log\n";
    conf << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    // Started as root the broker would switch to a "mosquitto" user that
    // cannot write here.
    if (geteuid() == 0) conf << "user root\n";
}

// The broker has to be gone before its folder is removed, or it could still write there. The
// error_code overload keeps a failed removal from throwing out of the destructor.
MosquittoBroker::~MosquittoBroker() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void MosquittoBroker::start() {
    if (pid_ > 0) return;
    const std::string conf = dir_ + "/mosquitto.conf";
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The broker's own start-up lines go to its log folder, not into the
        // test output.
        const std::string out = dir_ + "/mosquitto.out";
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execl(kBroker, kBroker, "-c", conf.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child lives. Getting the pid back means it has
        // ended and is already reaped, for example with 127 after a failed execl, so pid_ is
        // cleared before stop() could signal a number that is no longer ours.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("mosquitto exited at start: " + log());
        }
        if (accepts(port_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    throw std::runtime_error("mosquitto does not accept connections on port " +
                             std::to_string(port_));
}

void MosquittoBroker::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // A process halted by freeze() keeps SIGTERM pending until it is continued; without this the
    // waitpid below would never return.
    kill(pid_, SIGCONT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// pid_ is kept, so running() stays true and start() does nothing on a frozen broker; stop() is the
// way out.
void MosquittoBroker::freeze() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

std::string MosquittoBroker::log() const {
    std::ifstream in(dir_ + "/mosquitto.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- subscriber ---------------------------------------------------------------

Subscriber::Subscriber(int port, std::string clientId, bool cleanSession, std::string topicFilter,
                       std::string user, std::string password)
    : filter_(std::move(topicFilter)) {
    mosquitto_lib_init();
    // The library hands this pointer back to every callback as obj.
    mosq_ = mosquitto_new(clientId.c_str(), cleanSession, this);
    if (!mosq_) throw std::runtime_error("mosquitto_new failed");
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(mosq_, 100);
    if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    // The callbacks are in place before the network thread starts, so the first acknowledgement
    // cannot be missed.
    mosquitto_connect_callback_set(mosq_, &Subscriber::onConnect);
    mosquitto_subscribe_callback_set(mosq_, &Subscriber::onSubscribe);
    mosquitto_message_callback_set(mosq_, &Subscriber::onMessage);
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("subscriber cannot connect to port " + std::to_string(port));
    mosquitto_loop_start(mosq_);
}

void Subscriber::stop() {
    // Disconnect comes first: loop_stop without force joins the thread, which ends only after a
    // disconnect.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
}

Subscriber::~Subscriber() {
    stop();
    mosquitto_destroy(mosq_);
}

void Subscriber::onConnect(mosquitto *mosq, void *obj, int rc) {
    auto *self = static_cast<Subscriber *>(obj);
    // Subscribing here rather than in the constructor repeats it after each automatic reconnect,
    // when a clean session has lost its subscription.
    if (rc == 0) mosquitto_subscribe(mosq, nullptr, self->filter_.c_str(), 1);
}

void Subscriber::onSubscribe(mosquitto *, void *obj, int, int, const int *) {
    auto *self = static_cast<Subscriber *>(obj);
    std::lock_guard<std::mutex> lock(self->m_);
    self->subscribed_ = true;
    self->cv_.notify_all();
}

void Subscriber::onMessage(mosquitto *, void *obj, const mosquitto_message *msg) {
    auto *self = static_cast<Subscriber *>(obj);
    std::lock_guard<std::mutex> lock(self->m_);
    // The library frees the message after the callback, so topic and payload are copied. A QoS 1
    // message delivered again becomes a second entry.
    self->messages_.push_back({msg->topic,
                               std::string(static_cast<const char *>(msg->payload),
                                           static_cast<std::size_t>(msg->payloadlen)),
                               msg->retain});
    self->cv_.notify_all();
}

bool Subscriber::ready(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, timeout, [this] { return subscribed_; });
}

std::vector<ReceivedMessage> Subscriber::messages() const {
    std::lock_guard<std::mutex> lock(m_);
    return messages_;
}

// pred sees the whole history, first before any waiting and then after each notification. It runs
// with m_ held, so calling messages() of the same subscriber inside it would deadlock.
bool Subscriber::waitFor(const std::function<bool(const std::vector<ReceivedMessage> &)> &pred,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return pred(messages_); });
}

} // namespace qztest
