// Recordings made and used as a user does: the drifting scenarios recorded
// by `qzrad simulate` and measured from the recording on the truth, the
// grays word for word, readers that are not ours (xarray, h5py, ncdump,
// gdalinfo) on every recording made here, `qzrad record` killed with
// SIGKILL, stopped with SIGTERM and out of disk space, options overriding
// the recording's own, `qzrad convert` both ways, and damaged files refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_fixture.h"

namespace {

using json = nlohmann::json;
using namespace qztooltest;
using namespace std::chrono_literals;

// Beside this file.
const std::string kReader = std::filesystem::path(__FILE__).parent_path().string() + "/read_recording.py";

// Adds two helpers to the shared tool runner. readers() hands a recording to programs that share
// no code with qzrad, checks what holds for the recordings made here, and returns the Python
// script's JSON so that a test can compare frame counts, state and grays itself. printedMeasure()
// takes the command line out of what `simulate` printed, so that the test runs what a user would
// copy. The tests after it run qzrad to its end, except the two that need a live process to
// signal, which use Recorder.
class RecordingTool : public ToolRun {
protected:
    // xarray and h5py (one JSON line), ncdump and gdalinfo on a recording.
    json readers(const std::string &rec, const std::string &framesRaw = "") {
        // The third argument is passed only when given; the tests that look at grays_equal are
        // those that name a frames.raw to compare with.
        const RunResult py = shell("/usr/bin/python3 '" + kReader + "' '" + rec + "'" + (framesRaw.empty() ? "" : " '" + framesRaw + "'"));
        // EXPECT and not ASSERT in this helper: a gtest ASSERT returns without a value, which does
        // not compile in a function that returns json.
        EXPECT_EQ(py.exitCode, 0) << py.err;
        json j;
        try {
            // A script that died prints no JSON and parse throws. The handler turns that into a
            // failure showing both outputs and returns a null json, on which a caller's at()
            // throws and ends the test.
            j = json::parse(py.out);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "reader output: " << py.out << py.err;
            return j;
        }
        EXPECT_EQ(j.at("dims"), json({"time", "y", "x"}));
        EXPECT_EQ(j.at("dtype"), "uint16");
        EXPECT_EQ(j.at("conventions"), "CF-1.10");
        EXPECT_TRUE(j.at("units_everywhere").get<bool>());
        EXPECT_TRUE(j.at("times_increase").get<bool>());
        // The order is time, rows, columns, the same as the dims above.
        EXPECT_EQ(j.at("h5py_raw_shape"), json({j.at("frames"), j.at("height"), j.at("width")}));
        // One chunk holds exactly one frame, so reading a frame decompresses no other.
        EXPECT_EQ(j.at("h5py_chunks"), json({1, j.at("height"), j.at("width")}));
        EXPECT_EQ(j.at("h5py_filters"), json({"compression", "shuffle"}));
        const RunResult nc = shell("ncdump -h '" + rec + "'");
        EXPECT_EQ(nc.exitCode, 0) << nc.err;
        // ushort is ncdump's name for the unsigned 16-bit type that Python reports as uint16.
        EXPECT_NE(nc.out.find("ushort raw(time, y, x)"), std::string::npos) << nc.out;
        EXPECT_NE(nc.out.find(":Conventions = \"CF-1.10\""), std::string::npos);
        // GDAL's syntax for one variable of a NetCDF file. The double quotes belong to the name
        // and reach gdalinfo because the single quotes keep the shell from removing them.
        const RunResult gd = shell("gdalinfo 'NETCDF:\"" + rec + "\":raw'");
        EXPECT_EQ(gd.exitCode, 0) << gd.err;
        // gdalinfo prints the width first, the reverse of the array shape above.
        EXPECT_NE(gd.out.find("Size is " + std::to_string(j.at("width").get<int>()) + ", " + std::to_string(j.at("height").get<int>())),
                  std::string::npos)
            << gd.out;
        return j;
    }
    // The command `simulate` printed after "measure the recording with:".
    static std::string printedMeasure(const std::string &out) {
        const size_t at = out.find("measure the recording with:\n  qzrad ");
        // The empty string makes the caller's search for "measure --recording" fail, and that
        // failure prints the whole output.
        if (at == std::string::npos) return "";
        // Skips the 6 characters of "qzrad ", so the result starts at the subcommand, which is
        // what tool() takes. The text ends before the next line break.
        const size_t start = out.find("qzrad ", at) + 6;
        return out.substr(start, out.find('\n', start) - start);
    }
};

// ---- Scenarios on the truth --------------------------------------------------

TEST_F(RecordingTool, DriftingScenariosMeasuredFromTheirRecordingStayOnTheTruth) {
    // The limits the demo prints: 0.1 degC + the stated residual, 0.15 for
    // the ambient step.
    const struct {
        const char *scenario;
        // The largest error in degC allowed for a spot in any frame, for example 0.113 for
        // warm-up.
        double limit;
    } cases[] = {{"warm-up", 0.1 + 0.013}, {"ambient-step", 0.15}, {"ref-bb", 0.1 + 0.013}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        const std::string dir = path(c.scenario);
        const RunResult sim = tool(std::string("simulate --scenario ") + c.scenario + " --out '" + dir + "'");
        ASSERT_EQ(sim.exitCode, 0) << sim.err;
        const std::string cmd = printedMeasure(sim.out);
        ASSERT_NE(cmd.find("measure --recording"), std::string::npos) << sim.out;
        EXPECT_EQ(cmd.find("--calib"), std::string::npos) << "the recording brings its calibration: " << cmd;
        // m.json is overwritten by the next scenario, so it has to be read within this turn of the
        // loop.
        const RunResult m = tool(cmd + " --no-progress --json '" + path("m.json") + "'");
        ASSERT_EQ(m.exitCode, 0) << m.err;
        const json scene = json::parse(slurp(dir + "/scene.json"));
        const json summary = json::parse(slurp(path("m.json")));
        const json &stats = summary.at("frame_stats");
        // An ASSERT, because the frame number f below also indexes the truth temperatures in
        // scene.json.
        ASSERT_EQ(stats.size(), 181u);
        // The spots are the objects' centres, in the scene's order.
        double worst = 0;
        for (size_t f = 0; f < stats.size(); ++f) {
            const json &spots = stats[f].at("spots");
            // Object 0 of the scene has no spot, so there is one spot fewer than objects and spot
            // i belongs to object i + 1.
            ASSERT_EQ(spots.size(), scene.at("objects").size() - 1);
            for (size_t i = 0; i < spots.size(); ++i) {
                // A spot without a temperature is written as null, and get<double> on it would
                // throw without saying which frame it was.
                ASSERT_FALSE(spots[i].at("temp").is_null()) << "frame " << f;
                const double truth = scene.at("objects")[i + 1].at("temps")[f].get<double>();
                // Keeps the largest error over the spots and frames, so the single check after the
                // loops covers the whole run.
                worst = std::max(worst, std::fabs(spots[i].at("temp").get<double>() - truth));
            }
        }
        EXPECT_LE(worst, c.limit);
        EXPECT_EQ(summary.at("provenance").at("recording"), dir + "/recording.nc");
        // --json and --no-progress do not count as overrides: the measurement took its settings
        // from the recording.
        EXPECT_EQ(summary.at("provenance").at("from_command_line"), "none");
        // Word for word the frames of frames.raw, and readable by others.
        const json r = readers(dir + "/recording.nc", dir + "/frames.raw");
        EXPECT_EQ(r.at("frames"), 181);
        EXPECT_TRUE(r.at("grays_equal").get<bool>());
        EXPECT_EQ(r.at("host_params"), json({20, 21, 45}));
        // A recording that was finished says "closed"; the one left by SIGKILL further down says
        // "open".
        EXPECT_EQ(r.at("state"), "closed");
    }
    // The raw frames measured alone miss the optics' drift that the
    // recording corrects: what the recording is for.
    const RunResult sim = tool("simulate --scenario warm-up --out '" + path("w") + "'");
    ASSERT_EQ(sim.exitCode, 0);
    // The second command that `simulate` prints works on the raw frames and therefore has to name
    // the calibration file.
    const size_t at = sim.out.find("  qzrad measure --calib");
    ASSERT_NE(at, std::string::npos) << sim.out;
    // The 8 characters skipped are the two leading spaces and "qzrad "; the length subtracts them
    // again so that the text stops before the line break.
    const std::string rawCmd = sim.out.substr(at + 8, sim.out.find('\n', at) - at - 8);
    const RunResult m = tool(rawCmd + " --no-progress --json '" + path("raw.json") + "'");
    ASSERT_EQ(m.exitCode, 0) << m.err;
    const json scene = json::parse(slurp(path("w/scene.json")));
    const json stats = json::parse(slurp(path("raw.json"))).at("frame_stats");
    double worst = 0;
    // Same pairing as above, spot i with object i + 1. With no frames or spots worst would stay 0
    // and the check below would fail, so an empty result cannot pass.
    for (size_t f = 0; f < stats.size(); ++f)
        for (size_t i = 0; i < stats[f].at("spots").size(); ++i)
            worst = std::max(worst, std::fabs(stats[f].at("spots")[i].at("temp").get<double>() -
                                              scene.at("objects")[i + 1].at("temps")[f].get<double>()));
    // More than four times the 0.113 allowed with the recording. If this fails, the scenario no
    // longer drifts enough for the test above to prove that the correction works.
    EXPECT_GT(worst, 0.5);
}

// ---- qzrad record --------------------------------------------------------------

// A `qzrad record` child process, its standard error in a file.
class Recorder {
public:
    // Starts the tool with fork and execv rather than through a shell, so pid_ is the recorder
    // itself and a signal sent to it does not stop at a shell in between. `args` starts with the
    // subcommand; the program path is put before it here.
    Recorder(const std::vector<std::string> &args, const std::string &errFile) : errFile_(errFile) {
        pid_ = fork();
        if (pid_ == 0) {
            // O_TRUNC empties a file of that name left from before, whose progress lines
            // waitFrames() would otherwise take for this run's.
            const int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY),
                      err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            // execv wants pointers to writable characters, so the arguments are copied. argv
            // points into these strings, which is why the loop below goes by reference: a by-value
            // loop variable would leave dangling pointers.
            std::vector<std::string> copy = args;
            std::string tool = QZRAD_TOOL_PATH;
            std::vector<char *> argv{tool.data()};
            for (std::string &a : copy) argv.push_back(a.data());
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv failed. _exit ends the child without running the exit
            // handlers or flushing the stdio buffers it inherited from the test process, which
            // would otherwise print twice. 127 is the shell's code for a command that could not be
            // run.
            _exit(127);
        }
    }
    // A failed ASSERT leaves the test before wait(), and without this the recorder would run on.
    // waitpid then collects the dead child so that no zombie remains. pid_ is -1 once wait() has
    // collected it, and kill() with -1 would address every process the user may signal, hence the
    // check.
    ~Recorder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The frame count of the first progress line reporting at least `n`
    // frames, waiting up to `timeout`; -1 when none came.
    long waitFrames(long n, std::chrono::seconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // The word after the number matters: the file is read while the recorder writes it, and a
        // number cut short must not match.
        const std::regex line("recorded ([0-9]+) frames");
        while (std::chrono::steady_clock::now() < end) {
            const std::string err = slurp(errFile_);
            // The whole file is searched again at every poll, from its start. The count returned
            // can exceed n: at 40 frames per second and a line every 0.2 s the counts grow by
            // about 8, so asking for 20 may return 24.
            for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it)
                if (std::stol((*it)[1]) >= n) return std::stol((*it)[1]);
            std::this_thread::sleep_for(50ms);
        }
        // The callers assert a count above 0, so -1 fails there with the recorder's error output
        // shown.
        return -1;
    }
    // Call it before wait(), which forgets the pid once the child has ended.
    void signal(int sig) { kill(pid_, sig); }
    // The wait status once it ended (killed after `timeout`).
    int wait(std::chrono::seconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        int st = 0;
        while (std::chrono::steady_clock::now() < end) {
            // WNOHANG makes waitpid return 0 while the child still runs, so the timeout can be
            // kept. Once collected, the pid may be given to another process, so it is dropped at
            // once.
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return st;
            }
            std::this_thread::sleep_for(20ms);
        }
        // pid_ stays set here, so it is the destructor that kills the child. On Linux -1 counts
        // neither as an exit nor as a death by signal, so the callers' WIFEXITED and WIFSIGNALED
        // checks both fail on it.
        return -1;
    }

private:
    // Written by the child through its standard error and polled by waitFrames().
    std::string errFile_;
    pid_t pid_ = -1;
};

TEST_F(RecordingTool, KilledRecorderLosesAtMostTheLastSecond) {
    const std::string rec = path("killed.nc");
    // No --frames-limit: the recorder is meant to be still running when the signal comes.
    Recorder r({"record", "--simulate", "--scenario", "live", "--fps", "40", "--noise", "2", "--out", rec, "--progress-every", "0.2"},
               path("err.txt"));
    // Every frame a progress line reported was written at least 1.5 s
    // before the kill: the writer syncs at least once a second.
    const long reported = r.waitFrames(20, 60s);
    ASSERT_GT(reported, 0) << slurp(path("err.txt"));
    std::this_thread::sleep_for(1500ms);
    r.signal(SIGKILL);
    const int st = r.wait(30s);
    // Rules out a recorder that had already ended by itself, which would have closed its file and
    // proved nothing about a kill.
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
    const json j = readers(rec);
    // At least, not exactly: frames written after that progress line may have reached the file
    // too.
    EXPECT_GE(j.at("frames").get<long>(), reported);
    EXPECT_EQ(j.at("state"), "open");
    EXPECT_EQ(j.at("host_params"), json({20, 21, 45}));
    // And qzrad measures it.
    const RunResult m = tool("measure --recording '" + rec + "' --no-progress --json '" + path("m.json") + "'");
    ASSERT_EQ(m.exitCode, 0) << m.err;
    EXPECT_EQ(json::parse(slurp(path("m.json"))).at("frames"), j.at("frames"));
}

TEST_F(RecordingTool, SigtermClosesTheRecordingCleanly) {
    const std::string rec = path("stopped.nc");
    Recorder r({"record", "--simulate", "--fps", "30", "--out", rec, "--roi", "box:door:55,75,12,12", "--progress-every", "0.2"},
               path("err.txt"));
    // Waiting for three frames makes sure that the recorder is at work, and not still starting up,
    // when SIGTERM arrives.
    ASSERT_GT(r.waitFrames(3, 60s), 0) << slurp(path("err.txt"));
    r.signal(SIGTERM);
    const int st = r.wait(30s);
    // A process that did not handle SIGTERM would die of it and show as signalled, not as exited.
    ASSERT_TRUE(WIFEXITED(st)) << slurp(path("err.txt"));
    EXPECT_EQ(WEXITSTATUS(st), 0) << slurp(path("err.txt"));
    EXPECT_NE(slurp(path("err.txt")).find("stopped by SIGTERM"), std::string::npos);
    const json j = readers(rec);
    EXPECT_EQ(j.at("state"), "closed");
    // The region recorded with it is measured again without being given.
    const RunResult m = tool("measure --recording '" + rec + "' --no-progress --json '" + path("m.json") + "'");
    ASSERT_EQ(m.exitCode, 0) << m.err;
    const json s = json::parse(slurp(path("m.json")));
    EXPECT_EQ(s.at("frames"), j.at("frames"));
    ASSERT_EQ(s.at("frame_stats")[0].at("regions").size(), 1u);
    EXPECT_EQ(s.at("frame_stats")[0].at("regions")[0].at("name"), "door");
}

TEST_F(RecordingTool, RecordsRawFramesFromAFileAndFromStandardInput) {
    const RunResult sim = tool("simulate --scenario steady --frames 6 --noise 3 --out '" + path("s") + "'");
    ASSERT_EQ(sim.exitCode, 0) << sim.err;
    // The height is that of the image. A frame in the file has 194 rows, the last two beyond the
    // image being information rows, and qzrad is given 192.
    const std::string raw = path("s/frames.raw"), calib = " --calib '" + path("s/calib.bin") + "' --width 256 --height 192";
    // A capture program's pipe: --fps states the rate of the frame times.
    const RunResult piped = tool("record --frames -" + calib + " --fps 4 --no-progress --out '" + path("pipe.nc") + "'", raw);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_NE(piped.err.find("6 frames to "), std::string::npos) << piped.err;
    const json j = readers(path("pipe.nc"), raw);
    EXPECT_EQ(j.at("frames"), 6);
    EXPECT_TRUE(j.at("grays_equal").get<bool>());
    const RunResult file = tool("record --frames '" + raw + "'" + calib + " --frames-limit 4 --no-progress --out '" + path("file.nc") + "'");
    ASSERT_EQ(file.exitCode, 0) << file.err;
    // Only the count is checked here: four of the file's six frames.
    EXPECT_EQ(readers(path("file.nc"), raw).at("frames"), 4);
    EXPECT_NE(file.err.find("stopped by --frames-limit"), std::string::npos) << file.err;
    // A looping file ends by the limit it is given, and only with one.
    const RunResult looped = tool("record --frames '" + raw + "'" + calib + " --loop --frames-limit 15 --no-progress --out '" +
                                  path("loop.nc") + "'");
    ASSERT_EQ(looped.exitCode, 0) << looped.err;
    // 15 frames are two full passes over the six frames and three more, so the loop has to start
    // over twice.
    EXPECT_EQ(readers(path("loop.nc")).at("frames"), 15);
    const RunResult endless = tool("record --frames '" + raw + "'" + calib + " --loop --no-progress --out '" + path("endless.nc") + "'");
    EXPECT_NE(endless.exitCode, 0);
    EXPECT_NE(endless.err.find("--loop: a recording ends"), std::string::npos) << endless.err;
    // Frame times of the pipe: frame / rate.
    const RunResult nc = shell("ncdump -v time '" + path("pipe.nc") + "'");
    // At 4 frames per second frame 5 lies at 5 / 4 = 1.25 s.
    EXPECT_NE(nc.out.find("time = 0, 0.25, 0.5, 0.75, 1, 1.25 ;"), std::string::npos) << nc.out;

    // With the maps: the recorded temperatures are those a later conversion
    // of the recording computes, bit for bit, and the uncertainty is in K.
    const RunResult maps = tool("record --frames '" + raw + "'" + calib +
                                " --emissivity 1 --reflected 23 --distance 2 --temperature --uncertainty --no-progress --out '" +
                                path("maps.nc") + "'");
    ASSERT_EQ(maps.exitCode, 0) << maps.err;
    readers(path("maps.nc"));
    // convert is given neither emissivity, reflected temperature nor distance, so equal results
    // also show that it took them from the recording.
    ASSERT_EQ(tool("convert --recording '" + path("maps.nc") + "' --out '" + path("maps.npy") + "'").exitCode, 0);
    const RunResult same = shell("/usr/bin/python3 -c \"import xarray as x, numpy as n; d = x.open_dataset('" + path("maps.nc") +
                                 "'); a = n.load('" + path("maps.npy") + "'); print(n.array_equal(d.temperature.values, a), "
                                 "d.temperature.attrs['units'], d.uncertainty.attrs['units'], bool((d.uncertainty.values > 0).all()))\"");
    // array_equal is false for a NaN even against a NaN, so True also means that no pixel lacks a
    // temperature.
    EXPECT_EQ(same.out, "True degC K True\n") << same.out << same.err;
}

TEST_F(RecordingTool, FullDiskAndUnwritableFolderAreOneLineErrors) {
    // A file size limit stands in for a full disk: writes past it fail
    // with EFBIG (SIGXFSZ ignored, as a daemon would have it).
    const std::string rec = path("full.nc");
    // The limit holds for this shell and what it starts, so the readers below are not affected. An
    // ignored signal stays ignored across exec, so the recorder sees a failed write instead of
    // being killed. The frame limit only bounds the run should the file size limit not take
    // effect.
    const RunResult r = shell("ulimit -f 20000; trap '' XFSZ; '" + std::string(QZRAD_TOOL_PATH) +
                              "' record --simulate --fps 1000 --noise 20 --frames-limit 100000 --no-progress --out '" + rec + "'");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Progress is off, so the error is the only line expected.
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("qzrad: error: cannot "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(rec + ": File too large (the recording is closed with the "), std::string::npos) << r.err;
    // Every frame before the failure is there, in a closed recording.
    const json j = readers(rec);
    EXPECT_EQ(j.at("state"), "closed");
    // A shell may count ulimit blocks as 512 bytes, which gives 10,240,000 bytes. At 256 x 192
    // words of 2 bytes a frame takes 98,304, so about 104 fit even uncompressed.
    EXPECT_GT(j.at("frames").get<int>(), 50);
    // The number in the message must be the number other programs can read, not the number of
    // frames attempted.
    EXPECT_NE(r.err.find("closed with the " + std::to_string(j.at("frames").get<int>()) + " frames before"), std::string::npos) << r.err;
    const RunResult m = tool("measure --recording '" + rec + "' --no-progress --json '" + path("m.json") + "'");
    ASSERT_EQ(m.exitCode, 0) << m.err;
    EXPECT_EQ(json::parse(slurp(path("m.json"))).at("frames"), j.at("frames"));

    // The first path lies in folders that do not exist: the recorder reports that rather than
    // creating them.
    for (const std::string &out : {path("no/such/folder/r.nc"), dir_}) {
        const RunResult u = tool("record --simulate --frames-limit 3 --out '" + out + "'");
        EXPECT_EQ(u.exitCode, 1) << u.err;
        EXPECT_EQ(lineCount(u.err), 1) << u.err;
        EXPECT_NE(u.err.find("qzrad: error: "), std::string::npos);
    }
}

// ---- Overrides, replay and conversion ----------------------------------------

TEST_F(RecordingTool, CommandLineOptionsOverrideTheRecordingsOwn) {
    const RunResult sim = tool("simulate --scenario steady --frames 3 --out '" + path("s") + "'");
    ASSERT_EQ(sim.exitCode, 0) << sim.err;
    const std::string rec = path("s/recording.nc");
    EXPECT_TRUE(readers(rec, path("s/frames.raw")).at("grays_equal").get<bool>());
    const RunResult a = tool("measure --recording '" + rec + "' --point 61,81 --no-progress --json '" + path("a.json") + "'");
    const RunResult b = tool("measure --recording '" + rec + "' --point 61,81 --emissivity 0.9 --calib '" + path("s/calib.bin") +
                             "' --roi spot:sp:61,81 --no-progress --json '" + path("b.json") + "'");
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    const json ja = json::parse(slurp(path("a.json"))), jb = json::parse(slurp(path("b.json")));
    EXPECT_EQ(ja.at("emissivity"), 1.0);
    EXPECT_EQ(jb.at("emissivity"), 0.9);
    // The list does not follow the command line, where --emissivity came before --calib, and
    // --point is not in it although it was given.
    EXPECT_EQ(jb.at("provenance").at("from_command_line"), "--calib, --emissivity, --roi");
    EXPECT_EQ(jb.at("provenance").at("emissivity"), 0.9);
    // A lower emissivity reads a warmer face.
    EXPECT_GT(jb.at("frame_stats")[2].at("spots")[0].at("temp").get<double>(),
              ja.at("frame_stats")[2].at("spots")[0].at("temp").get<double>() + 0.5);
    EXPECT_EQ(jb.at("frame_stats")[2].at("regions")[0].at("name"), "sp");

    // watch replays it with the same numbers.
    const RunResult w = tool("watch --recording '" + rec + "' --reflected 20 --out '" + path("w.jsonl") + "'");
    ASSERT_EQ(w.exitCode, 0) << w.err;
    const std::string lines = slurp(path("w.jsonl"));
    // Three frames give three lines, and the output has two more besides them.
    EXPECT_EQ(lineCount(lines), 1 + 3 + 1);
    EXPECT_NE(lines.find("\"from_command_line\":\"--reflected\""), std::string::npos) << lines.substr(0, 600);
    // Options that contradict the recording are refused.
    const RunResult bad = tool("measure --recording '" + rec + "' --width 100");
    EXPECT_EQ(bad.exitCode, 1);
    // The width given is 100 and the recording's is 256; the message names the size the recording
    // has.
    EXPECT_NE(bad.err.find("the recording's frames are 256x192"), std::string::npos) << bad.err;
}

TEST_F(RecordingTool, ConvertRawToRecordingAndBackAndToTemperatures) {
    const RunResult sim = tool("simulate --scenario warm-up --frames 5 --out '" + path("s") + "'");
    ASSERT_EQ(sim.exitCode, 0) << sim.err;
    const std::string raw = path("s/frames.raw");
    const RunResult toRec = tool("convert --frames '" + raw + "' --calib '" + path("s/calib.bin") +
                                 "' --width 256 --height 192 --fps 0.1 --emissivity 0.95 --out '" + path("c.nc") + "'");
    ASSERT_EQ(toRec.exitCode, 0) << toRec.err;
    const json j = readers(path("c.nc"), raw);
    EXPECT_TRUE(j.at("grays_equal").get<bool>());
    EXPECT_EQ(j.at("host_params"), json::array());   // raw frames carry none
    const RunResult back = tool("convert --recording '" + path("c.nc") + "' --out '" + path("back.raw") + "' --calib-out '" +
                                path("back.bin") + "'");
    ASSERT_EQ(back.exitCode, 0) << back.err;
    // Byte for byte, so the information rows below each image must survive the round trip as well.
    EXPECT_EQ(slurp(path("back.raw")), slurp(raw));
    // The recording holds the calibration file itself and not just values read from it, or these
    // bytes could not come back.
    EXPECT_EQ(slurp(path("back.bin")), slurp(path("s/calib.bin")));

    // Temperatures of the simulator's recording (with its runtime
    // parameters): .npy, CSV and TIFF agree with each other and the truth.
    const std::string rec = path("s/recording.nc");
    EXPECT_TRUE(readers(rec, raw).at("grays_equal").get<bool>());
    // The extension of --out alone selects the format.
    for (const char *ext : {"npy", "csv", "tiff"}) {
        const RunResult t = tool("convert --recording '" + rec + "' --out '" + path(std::string("t.") + ext) + "'");
        ASSERT_EQ(t.exitCode, 0) << ext << ": " << t.err;
    }
    // reshape fails when the truth file has another number of values than the .npy, and the script
    // then exits with an error that the next check reports.
    const RunResult py = shell("/usr/bin/python3 -c \"import numpy as n, sys; a = n.load('" + path("t.npy") +
                               "'); t = n.fromfile('" + path("s/truth.f32") + "', '<f4').reshape(a.shape);"
                               " print(a.shape, a.dtype, float(abs(a - t).max()))\"");
    ASSERT_EQ(py.exitCode, 0) << py.err;
    // Frames, rows, columns: 192 rows, so the two information rows are not converted.
    EXPECT_NE(py.out.find("(5, 192, 256) float32"), std::string::npos) << py.out;
    // The largest error is the last word printed, so it starts at the last space; stod skips that
    // space and stops at the line break. A NaN pixel would print nan, which is not below 0.2, and
    // fail too.
    EXPECT_LT(std::stod(py.out.substr(py.out.rfind(' '))), 0.2) << py.out;
    // The CSV's first data row is frame 0, row 0 of the .npy.
    const std::string csv = slurp(path("t.csv"));
    // The line break in front ties the match to the start of a line; otherwise a row such as 10,0
    // would match as well.
    const size_t row = csv.find("\n0,0,");
    ASSERT_NE(row, std::string::npos);
    const RunResult first = shell("/usr/bin/python3 -c \"import numpy as n; print('%.4f' % n.load('" + path("t.npy") + "')[0, 0, 0])\"");
    // Skips the 5 characters of the match and reads up to the next comma, which is column 0.
    // Python's output loses its line break. The texts are compared, so the CSV has to print four
    // decimals.
    EXPECT_EQ(csv.substr(row + 5, csv.find(',', row + 5) - row - 5), first.out.substr(0, first.out.size() - 1));
    // The pixels alone take 5 x 256 x 192 x 4 = 983,040 bytes, so the file must hold every frame
    // as uncompressed 32-bit values plus its headers.
    EXPECT_GT(std::filesystem::file_size(path("t.tiff")), 5u * 256 * 192 * 4);
    const RunResult unknown = tool("convert --recording '" + rec + "' --out '" + path("t.bmp") + "'");
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("the extension says what to write"), std::string::npos) << unknown.err;
}

TEST_F(RecordingTool, DamagedRecordingsAreOneLineErrors) {
    const RunResult sim = tool("simulate --scenario steady --frames 3 --out '" + path("s") + "'");
    ASSERT_EQ(sim.exitCode, 0) << sim.err;
    EXPECT_EQ(readers(path("s/recording.nc")).at("frames"), 3);
    const std::string good = slurp(path("s/recording.nc"));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it. The first half keeps the start of the file, so it still looks
    // like a recording and gets another message than the files that are something else.
    std::ofstream(path("half.nc"), std::ios::binary).write(good.data(), static_cast<std::streamsize>(good.size() / 2));
    const struct {
        std::string file, message;
    } cases[] = {{path("half.nc"), "cannot be opened as NetCDF-4"},
                 {path("s/scene.json"), "not a NetCDF-4 file"},
                 {path("s/frames.raw"), "not a NetCDF-4 file"},
                 {path("missing.nc"), "missing.nc"}};
    for (const auto &c : cases)
        for (const char *command : {"measure", "watch", "convert --out"}) {
            // convert also needs somewhere to write, and its path has to follow --out directly.
            // The other two commands get nothing extra.
            const std::string out = std::string(command) == "convert --out" ? " '" + path("x.npy") + "'" : "";
            const RunResult r = tool(std::string(command) + out + " --recording '" + c.file + "'");
            EXPECT_EQ(r.exitCode, 1) << command << " " << c.file << ": " << r.err;
            EXPECT_EQ(lineCount(r.err), 1) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            // A damaged file must end in an error exit, not in a crash inside the file library.
            EXPECT_FALSE(r.signalled);
        }
}

TEST_F(RecordingTool, RecordsAGstreamerPipelineWordForWord) {
    const RunResult sim = tool("simulate --frames 6 --out '" + path("s") + "'");
    ASSERT_EQ(sim.exitCode, 0) << sim.err;
    const std::string raw = path("s/frames.raw"), calib = path("s/calib.bin");
    // The pipeline is told 194 rows because its buffers carry the information rows too, while
    // qzrad gets the image height of 192 below. With 192 here the buffers would not line up with
    // the frames.
    const std::string pipeline = "filesrc location=" + raw + " ! rawvideoparse format=gray16-le width=256 height=194 framerate=9/1";
    const RunResult rec = tool("record --calib '" + calib + "' --source 'gst:" + pipeline + "' --width 256 --height 192 --out '" +
                               path("g.nc") + "' --no-progress");
    ASSERT_EQ(rec.exitCode, 0) << rec.err;
    EXPECT_NE(rec.err.find("6 frames to"), std::string::npos) << rec.err;
    EXPECT_NE(rec.err.find("stopped by end of gst:filesrc"), std::string::npos) << rec.err;
    const json j = readers(path("g.nc"), raw);
    EXPECT_TRUE(j.at("grays_equal").get<bool>());
    const RunResult back = tool("convert --recording '" + path("g.nc") + "' --out '" + path("back.raw") + "'");
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(slurp(path("back.raw")), slurp(raw));
    // The caps' rate gives the frame times.
    const RunResult dump = shell("ncdump -v time '" + path("g.nc") + "'");
    // At 9 frames per second the times are 0, 1/9 and 2/9 s; --fps was not given.
    EXPECT_NE(dump.out.find("0, 0.111111111111111, 0.222222222222222"), std::string::npos) << dump.out;

    // A pipeline that fails after two frames: those two are recorded and
    // the recording closed; the source's exit code and a one-line error.
    const RunResult failed = tool("record --calib '" + calib + "' --source 'gst:" + pipeline +
                                  " ! identity error-after=3' --width 256 --height 192 --out '" + path("f.nc") + "' --no-progress");
    EXPECT_EQ(failed.exitCode, 6) << failed.err;
    EXPECT_NE(failed.err.find("qzrad: error: "), std::string::npos) << failed.err;
    // identity with error-after=3 raises its error at the third buffer, so two get through.
    EXPECT_NE(failed.err.find("2 frames to"), std::string::npos) << failed.err;
    const RunResult two = tool("convert --recording '" + path("f.nc") + "' --out '" + path("two.raw") + "'");
    ASSERT_EQ(two.exitCode, 0) << two.err;
    // Two frames of 256 x 194 words of 2 bytes, 198,656 bytes from the start of the raw file.
    EXPECT_EQ(slurp(path("two.raw")), slurp(raw).substr(0, 2 * 256 * 194 * 2));
    EXPECT_NE(shell("ncdump -h '" + path("f.nc") + "'").out.find("recording_state = \"closed\""), std::string::npos);

    // A pipeline that cannot be built leaves no file.
    const RunResult refused = tool("record --calib '" + calib + "' --source 'gst:videotestsrc ! fakesink' --width 256 --height 192 --out '" +
                                   path("r.nc") + "' --no-progress");
    // A different code from the 6 above, where the pipeline had started and failed while running.
    EXPECT_EQ(refused.exitCode, 4) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(path("r.nc")));
}

TEST_F(RecordingTool, NoRecordingWhenTheFirstFrameIsRefused) {
    // 256 x 194 words a frame read as 128 x 388: the byte count fits, the
    // information rows do not. From a pipe and from a pipeline, the first
    // frame is refused and nothing is left at --out. (Failures after frames
    // keep them, in RecordsAGstreamerPipelineWordForWord.)
    const RunResult sim = tool("simulate --frames 3 --out '" + path("s") + "'");
    ASSERT_EQ(sim.exitCode, 0) << sim.err;
    const std::string raw = path("s/frames.raw"), calib = " --calib '" + path("s/calib.bin") + "'";
    // qzrad adds the two information rows itself: 386 + 2 = 388 rows of 128 words are 49,664
    // words, just as many as 256 x 194. The size check therefore passes and only the content of
    // the rows can give the mistake away.
    const std::string wrong = " --width 128 --height 386";
    const std::string refusal = "qzrad: error: the first frame's information rows do not look like a camera's (every internal "
                                "temperature code is 0) with" + wrong + ": are --width and --height right?\n";
    const std::string parse = "filesrc location=" + raw + " ! rawvideoparse format=gray16-le width=128 height=388 framerate=9/1";
    struct Case {
        // The options naming the source, and the file given to the tool as standard input.
        std::string source, input;
    };
    const std::vector<Case> cases = {
        {" --frames -" + wrong, raw},
        {" --source 'gst:" + parse + "'" + wrong, "/dev/null"},
    };
    // The index gives each case an output name of its own, so a file left by the first cannot be
    // mistaken for one left by the second.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.source);
        const std::string out = path("r" + std::to_string(i) + ".nc");
        const RunResult r = tool("record" + calib + c.source + " --out '" + out + "' --no-progress", c.input);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        // rfind with position 0 looks only at the start of the text, so the refusal must be the
        // first thing printed.
        EXPECT_EQ(r.err.rfind(refusal, 0), 0u) << r.err;
        // The reason after "stopped by" is left open, since the two sources may word it
        // differently.
        EXPECT_NE(r.err.find("qzrad record: 0 frames, no recording written to " + out + "; stopped by "), std::string::npos) << r.err;
        // The refusal and the closing summary, and nothing else.
        EXPECT_EQ(lineCount(r.err), 2) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << "an empty recording left behind";
    }
}

} // namespace
