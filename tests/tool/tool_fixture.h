// Runs the built qzrad tool as a user does, in a scratch folder of its own:
// exit code, standard output and standard error of each run.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qztooltest {

struct RunResult {
    int exitCode = -1;
    bool signalled = false;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, so to callers empty text means a missing
// output as well as an empty one.
inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool exists(const std::string &path) { return std::ifstream(path).good(); }

// Counts newlines, so text without a final newline gives one less than its lines: "a\nb" gives 1.
inline int lineCount(const std::string &s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

class ToolRun : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/qzrad-tool-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    }
    // args go into the shell line as they are, so callers quote their own paths; the tool's path
    // is quoted here.
    RunResult tool(const std::string &args, const std::string &stdinFrom = "/dev/null") {
        return shell(std::string("'") + QZRAD_TOOL_PATH + "' " + args, stdinFrom);
    }
    RunResult shell(const std::string &command, const std::string &stdinFrom = "/dev/null") {
        RunResult r;
        const std::string cmd = command + " >'" + dir_ + "/out.txt' 2>'" + dir_ + "/err.txt' <'" + stdinFrom + "'";
        const int st = std::system(cmd.c_str());
        // A shell reports a child killed by signal n as exit code 128 + n, so a segmentation fault
        // (11) can arrive as 139 and still counts as signalled.
        r.signalled = WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) >= 128);
        r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = slurp(dir_ + "/out.txt");
        r.err = slurp(dir_ + "/err.txt");
        return r;
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string dir_;
};

} // namespace qztooltest
