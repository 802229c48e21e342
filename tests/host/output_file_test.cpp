/*
 * Checks that an output file shows up complete or not at all, that a failure names the path and
 * the reason, and that provenance text keeps its form. The folder tests write through OutputFile
 * and then list the folder, which reveals a leftover temporary file as well as the target. Full
 * disks are imitated by a process-wide file size limit held for a scope, and by /dev/full. Devices
 * are written in place, so their tests need no folder. Results of a commit or a discard are read
 * after the OutputFile's scope has closed, because its destructor does the cleaning up.
 */
#include "qzrad/error.hpp"
#include "qzrad/image.hpp"
#include "qzrad/output_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qzrad::FileError;
using qzrad::OutputFile;

// A fresh folder per test, removed with everything in it afterwards.
class OutputFolder : public ::testing::Test {
protected:
    // mkdtemp writes the final name into its argument, so the template must be a writable array. A
    // failed assertion here makes the framework skip the test body.
    void SetUp() override {
        char templ[] = "/tmp/qz-output-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    // unlink does not remove folders and rmdir needs an empty one, so a test that makes a
    // subfolder would leave dir_ behind.
    void TearDown() override {
        for (const std::string &e : entries()) unlink((dir_ + "/" + e).c_str());
        rmdir(dir_.c_str());
    }
    // Hidden names are listed too, so a temporary file starting with a dot would still be noticed.
    // readdir gives no fixed order, hence the sort.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        if (DIR *d = opendir(dir_.c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    static std::string contents(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_;
};

// Writes to regular files fail with EFBIG beyond the limit, as on a full disk.
class FileSizeLimit {
public:
    // With its default action SIGXFSZ would kill the process at the limit; when ignored, the write
    // returns EFBIG instead. The hard limit stays as it was, so the destructor can raise the soft
    // one again without privileges.
    explicit FileSizeLimit(rlim_t bytes) {
        old_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit r = saved_;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        // The limit goes back first: restoring the signal first would leave a moment in which a
        // long write could kill the process.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_);
    }

private:
    rlimit saved_;
    sighandler_t old_;
};

void expectFileError(const std::function<void()> &f, const std::string &path, const std::string &reason) {
    try {
        f();
        ADD_FAILURE() << "no FileError for " << path;
    } catch (const FileError &e) {
        const std::string m = e.what();
        EXPECT_NE(m.find(path), std::string::npos) << m;
        EXPECT_NE(m.find(reason), std::string::npos) << m;
    }
}

TEST_F(OutputFolder, TargetAppearsOnlyOnCommitWithEverythingWritten) {
    const std::string target = path("out.csv");
    std::string expected;
    {
        OutputFile f(target);
        for (int i = 0; i < 20000; ++i) {
            const std::string line = "frame," + std::to_string(i) + "\n";
            f.write(line);
            expected += line;
        }
        f.write(std::string(200000, 'x')); // larger than the buffer
        expected += std::string(200000, 'x');
        EXPECT_FALSE(f.direct());
        // One entry, and not the target: the temporary file lives in the target's own folder.
        ASSERT_EQ(entries().size(), 1u);
        EXPECT_NE(entries()[0], "out.csv"); // only the temporary file so far
        f.commit();
        EXPECT_TRUE(f.committed());
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(contents(target), expected);
}

TEST_F(OutputFolder, WithoutCommitNothingIsLeftAndAnOldFileIsKept) {
    {
        OutputFile f(path("new.csv"));
        f.write("partial");
        // Flushing is not committing: the data may have left the buffer, yet the destructor must
        // still discard it.
        f.flush();
    }
    EXPECT_TRUE(entries().empty());

    std::ofstream(path("old.csv")) << "previous run";
    {
        OutputFile f(path("old.csv"));
        f.write("half of the new run");
        f.flush();
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"old.csv"});
    EXPECT_EQ(contents(path("old.csv")), "previous run");
}

TEST_F(OutputFolder, FailedWriteLeavesNoPartialFileNorTemporary) {
    const std::string target = path("big.csv");
    {
        FileSizeLimit limit(4096);
        expectFileError(
            [&] {
                OutputFile f(target);
                for (int i = 0; i < 10000; ++i) f.write("0123456789\n");
                f.commit();
            },
            target, "File too large");
        // Noise: the PNG cannot compress below the limit.
        qzrad::RgbImage noise{200, 200, std::vector<uint8_t>(200 * 200 * 3)};
        uint32_t seed = 1;
        // The multiplication wraps modulo 2^32, and the top byte is taken because the low bits of
        // such a generator repeat after short periods. The first byte is (1664525 + 1013904223) >>
        // 24 = 60. The fixed seed gives the same 120000 bytes on each run.
        for (uint8_t &b : noise.rgb) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        expectFileError([&] { qzrad::writePng(path("big.png"), noise); }, path("big.png"), "File too large");
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(OutputFolder, WritesAfterAFailureAreRefused) {
    FileSizeLimit limit(1024);
    OutputFile f(path("x"));
    EXPECT_THROW(f.write(std::string(100000, 'a')), FileError);
    // Two words would fit under the limit, so this error has to come from the remembered failure.
    expectFileError([&] { f.write("more"); }, path("x"), "earlier write failed");
    EXPECT_THROW(f.commit(), FileError);
}

TEST(OutputDevice, DevFullFailsOnCommitForText) {
    OutputFile f("/dev/full");
    EXPECT_TRUE(f.direct());
    // Six bytes stay in the buffer without an error, so commit() must push them out and report the
    // result.
    f.write("a,b,c\n");
    expectFileError([&] { f.commit(); }, "/dev/full", "No space left on device");
}

TEST(OutputDevice, DevNullIsWrittenInPlace) {
    OutputFile f("/dev/null");
    f.write(std::string(1 << 20, 'z'));
    EXPECT_NO_THROW(f.commit());
}

TEST_F(OutputFolder, PermissionsOfANewFileFollowTheUmaskAndAReplacedFileKeepsItsOwn) {
    // An ordinary new file gets 0666 & ~027 = 0640. The mask belongs to the whole process, so it
    // is put back before the next file is made.
    const mode_t old = umask(027);
    {
        OutputFile f(path("new"));
        f.commit();
    }
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    std::ofstream(path("private")) << "x";
    chmod(path("private").c_str(), 0600);
    {
        OutputFile f(path("private"));
        f.write("y");
        f.commit();
    }
    ASSERT_EQ(stat(path("private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(OutputFolder, SymbolicLinkIsFollowedAndKept) {
    std::ofstream(path("real")) << "old";
    ASSERT_EQ(symlink(path("real").c_str(), path("link").c_str()), 0);
    {
        OutputFile f(path("link"));
        f.write("new");
        f.commit();
    }
    struct stat st;
    // lstat looks at the link itself, where stat would report the file behind it.
    ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(contents(path("real")), "new");
}

TEST_F(OutputFolder, UnwritablePathsAreRefusedBeforeTheRun) {
    struct Case {
        std::string path, reason;
    } cases[] = {
        {dir_, "is a folder"},
        {path("missing/out.csv"), "folder " + path("missing") + " does not exist"},
        {"", "empty file name"},
    };
    for (const Case &c : cases) {
        expectFileError([&] { qzrad::checkWritable(c.path); }, c.path, c.reason);
        expectFileError([&] { OutputFile f(c.path); }, c.path, c.reason);
    }
    std::ofstream(path("plain")) << "x";
    expectFileError([&] { qzrad::checkWritable(path("plain/out.csv")); }, path("plain/out.csv"), "is not a folder");

    EXPECT_NO_THROW(qzrad::checkWritable(path("out.csv")));
    EXPECT_NO_THROW(qzrad::checkWritable("/dev/full")); // the device takes writes; the failure comes when writing
    EXPECT_NO_THROW(qzrad::checkWritable("-"));
    EXPECT_EQ(entries(), std::vector<std::string>{"plain"}); // the probe file is gone
}

TEST(Provenance, JsonKeepsTheOrderAndRefusesRepeatedKeys) {
    const qzrad::Provenance p{{"library_version", "136720014"}, {"calibration_sha256", "ab12"}, {"emissivity", "0.95"}, {"unit", "degC"}};
    EXPECT_EQ(qzrad::provenanceJson(p),
              R"({"library_version":"136720014","calibration_sha256":"ab12","emissivity":"0.95","unit":"degC"})");
    EXPECT_THROW(qzrad::provenanceJson({{"a", "1"}, {"a", "2"}}), std::invalid_argument);
    // The line break in the value is written as a backslash and n; a real one would start a line
    // without the # mark.
    EXPECT_EQ(qzrad::provenanceComments({{"model", "QZ\n640"}, {"unit", "K"}}), "# model: QZ\\n640\n# unit: K\n");
}

} // namespace
