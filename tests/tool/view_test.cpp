// `qzrad view` at start-up: it refuses to serve off loopback without a
// token, refuses listen addresses it cannot use and ports another viewer
// listens on, and with a token prints the
// page's address as its one line of standard output and stops cleanly on
// SIGTERM. The page itself is tested in a real browser (tests/view).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string. The polling loops below rely on this, as
// they may read before the child has created its output file.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Gives each test its own new folder for tokens and captured output, and removes it with its
// contents afterwards.
class ViewCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/qzrad-view-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(ViewCommandTest, RefusesToStartOffLoopbackWithoutATokenAndBadListenAddresses) {
    // Each pair holds the arguments and a piece of text the error must contain. 65536 is one above
    // the highest port, 65535, and the last case checks an unknown palette rather than an address.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--listen 0.0.0.0:0", "needs a token: --token FILE"},
        {"--listen 192.0.2.1", "needs a token"},
        {"--listen 127.0.0.1:65536", "port must be a number"},
        {"--listen 127.0.0.1:http", "port must be a number"},
        {"--listen :8080", "address is empty"},
        {"--listen ::1", "brackets"},
        {"--listen 127.0.0.1:0 --token " + dir_ + "/none", "none"},
        {"--palette sepia", "iron"},
    };
    for (const auto &[args, needle] : cases) {
        // Output and errors go to separate files, because a refusal must put its one line on
        // standard error and leave standard output empty.
        const std::string cmd = std::string("'") + QZRAD_TOOL_PATH + "' view --simulate " + args + " >'" + path("out.txt") +
                                "' 2>'" + path("err.txt") + "' </dev/null";
        const int st = std::system(cmd.c_str());
        const std::string err = slurp(path("err.txt"));
        // system returns a wait status, not the exit code, so the code is read only after
        // WIFEXITED confirms a normal exit; a death by signal fails here too.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << args << "\n" << err;
        EXPECT_EQ(err.rfind("qzrad: error: ", 0), 0u) << args << "\n" << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << args << "\n" << err;
        EXPECT_NE(err.find(needle), std::string::npos) << args << "\n" << err;
        EXPECT_EQ(slurp(path("out.txt")), "") << "no address printed: " << args;
    }
}

TEST_F(ViewCommandTest, WithATokenOffLoopbackItPrintsTheAddressAndStopsOnSigterm) {
    // The file ends in a newline, yet the printed address must hold the token followed by just the
    // line's own newline.
    std::ofstream(path("token")) << "s3cret-token\n";
    const pid_t pid = fork();
    // The child redirects its streams before the exec, which keeps them. _exit is reached only if
    // execl fails, and it ends the child without running the test program's exit handlers or
    // flushing its copied buffers.
    if (pid == 0) {
        freopen(path("out.txt").c_str(), "w", stdout);
        freopen(path("err.txt").c_str(), "w", stderr);
        execl(QZRAD_TOOL_PATH, QZRAD_TOOL_PATH, "view", "--simulate", "--fps", "20", "--listen", "0.0.0.0:0", "--token",
              path("token").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string out;
    // Waits at most 200 times 50 ms, about 10 s, for a whole line; a newline shows that the
    // address is complete.
    for (int i = 0; i < 200 && out.find('\n') == std::string::npos; ++i) {
        usleep(50000);
        out = slurp(path("out.txt"));
    }
    // The viewer is stopped and reaped before any check, so a failed assertion cannot leave it
    // running.
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << slurp(path("err.txt"));
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.rfind("http://", 0), 0u) << out;
    EXPECT_NE(out.find("/?token=s3cret-token\n"), std::string::npos) << out;
    EXPECT_NE(slurp(path("err.txt")).find("stopped by SIGTERM"), std::string::npos) << slurp(path("err.txt"));
}

TEST_F(ViewCommandTest, ASecondViewerOnAPortInUseFailsAtStart) {
    std::ofstream(path("token")) << "s3cret-token\n";
    const pid_t pid = fork();
    if (pid == 0) {
        freopen(path("first.txt").c_str(), "w", stdout);
        freopen(path("first-err.txt").c_str(), "w", stderr);
        execl(QZRAD_TOOL_PATH, QZRAD_TOOL_PATH, "view", "--simulate", "--fps", "5", "--listen", "127.0.0.1:0",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string out;
    for (int i = 0; i < 400 && out.find('\n') == std::string::npos; ++i) {
        usleep(50000);
        out = slurp(path("first.txt"));
    }
    const size_t colon = out.rfind(':');
    ASSERT_NE(colon, std::string::npos) << out << slurp(path("first-err.txt"));
    const std::string port = std::to_string(std::atoi(out.c_str() + colon + 1));
    // The viewer was asked for port 0 but must print the one it really got; with 0 the second
    // viewer would just be given another free port and no conflict would arise.
    ASSERT_NE(port, "0") << out;
    // The same address, and the wildcard address over it (with a token, as
    // off loopback it needs one).
    for (const std::string &args : {"--listen 127.0.0.1:" + port, "--listen 0.0.0.0:" + port + " --token " + path("token")}) {
        // Bounded: a second viewer that started would serve until stopped.
        const std::string cmd = std::string("timeout 60 '") + QZRAD_TOOL_PATH + "' view --simulate " + args + " >'" + path("out.txt") +
                                "' 2>'" + path("err.txt") + "' </dev/null";
        const int st = std::system(cmd.c_str());
        const std::string err = slurp(path("err.txt"));
        // If timeout has to end the second viewer it exits with 124, so a viewer that wrongly
        // started fails this check.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << args << "\n" << err;
        EXPECT_EQ(err.rfind("qzrad: error: cannot listen on ", 0), 0u) << args << "\n" << err;
        EXPECT_NE(err.find("in use"), std::string::npos) << args << "\n" << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << args << "\n" << err;
        EXPECT_EQ(slurp(path("out.txt")), "") << "no address printed: " << args;
    }
    // The first one still serves and stops as usual.
    int st = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended, so
    // this shows that the refused viewers did not bring the first one down.
    EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0) << "the first viewer ended";
    kill(pid, SIGTERM);
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << slurp(path("first-err.txt"));
}

} // namespace
