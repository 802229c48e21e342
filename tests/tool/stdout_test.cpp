// Every command's standard output, when it cannot be written: a full disk
// (/dev/full) and a pipe whose reader has gone. The command fails with one
// line on standard error and a non-zero exit, instead of exiting 0 or dying
// of SIGPIPE without a word.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_fixture.h"

extern char **environ;

namespace {

using qztooltest::RunResult;
using qztooltest::slurp;

class StandardOutput : public qztooltest::ToolRun {
protected:
    // The tool with the given arguments, standard output the write end of a
    // pipe whose read end is closed before the tool starts: every write to
    // it fails (EPIPE), however quickly the tool writes.
    RunResult toolIntoClosedPipe(const std::vector<std::string> &args) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        close(fds[0]);
        const std::string errPath = path("err.txt");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::vector<std::string> all = {QZRAD_TOOL_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, QZRAD_TOOL_PATH, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        RunResult r;
        if (rc != 0) {
            ADD_FAILURE() << "cannot start the tool";
            return r;
        }
        int st = 0;
        waitpid(pid, &st, 0);
        r.signalled = WIFSIGNALED(st);
        r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.err = slurp(errPath);
        return r;
    }
};

std::string quoted(const std::vector<std::string> &args) {
    std::string s;
    for (const std::string &a : args) s += " '" + a + "'";
    return s;
}

void expectReported(const RunResult &r, const std::string &what) {
    EXPECT_FALSE(r.signalled) << what << ": ended by a signal";
    EXPECT_EQ(r.exitCode, 1) << what << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("qzrad: error: ", 0), 0u) << what << "\n" << r.err;
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << what << "\n" << r.err;
    EXPECT_EQ(qztooltest::lineCount(r.err), 1) << what << "\n" << r.err;
}

} // namespace

TEST_F(StandardOutput, EveryCommandReportsAFailedWrite) {
    ASSERT_EQ(tool("simulate --out '" + path("sim") + "' --frames 3 --width 64 --height 48").exitCode, 0);
    const std::string calib = path("sim/calib.bin"), frames = path("sim/frames.raw");
    const std::vector<std::vector<std::string>> commands = {
        {"info", calib},
        {"info", "--json", calib},
        {"measure", "--calib", calib, "--frames", frames, "--width", "64", "--height", "48"},
        {"simulate", "--out", path("sim2"), "--frames", "2", "--width", "64", "--height", "48"},
        {"demo", "--out", path("demo"), "--frames", "2"},
        {"watch", "--simulate", "--fps", "50", "--frames-limit", "3"},
        {"watch", "--calib", calib, "--frames", frames, "--width", "64", "--height", "48", "--out", "-"},
        {"--help"},
        {"measure", "--help"},
        {"--version"},
    };
    for (const std::vector<std::string> &args : commands) {
        const std::string what = quoted(args);
        // The command works with a working output: the failure below is the output's.
        const RunResult ok = tool(what);
        ASSERT_EQ(ok.exitCode, 0) << what << "\n" << ok.err;
        ASSERT_FALSE(ok.out.empty()) << what << ": writes nothing to standard output";

        const RunResult full = shell(std::string("('") + QZRAD_TOOL_PATH + "'" + what + " >/dev/full)");
        expectReported(full, what + " >/dev/full");
        EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << what << "\n" << full.err;

        const RunResult closed = toolIntoClosedPipe(args);
        expectReported(closed, what + " | (closed)");
        EXPECT_NE(closed.err.find("Broken pipe"), std::string::npos) << what << "\n" << closed.err;
    }
}

// A command that failed already keeps its own exit code and its one line:
// the output's failure adds nothing.
TEST_F(StandardOutput, AnEarlierErrorKeepsItsLineAndCode) {
    const RunResult r = shell(std::string("('") + QZRAD_TOOL_PATH + "' info '" + path("missing.bin") + "' >/dev/full)");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(qztooltest::lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("missing.bin"), std::string::npos) << r.err;
}
