/*
 * Carries out the demo, measure, info and simulate commands of a thermal camera tool. Each command
 * validates its options first and then reads or synthesises a calibration block and raw frames;
 * demo and measure pass them through one camera object, while info and simulate never create one.
 * The camera is configured once before the first frame, and frames must then go in one by one in
 * order, because the camera carries state between them. Refused input leaves as a ToolError,
 * whereas errors of the camera library pass through as their own type. Results go to the terminal
 * and to PNG, TIFF, CSV, JSON or raw files.
 */
#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "image.h"
#include "json.h"
#include "qzrad/camera.hpp"
#include "qzrad/error.hpp"
#include "qzrad/version.hpp"
#include "qzsim.h"
#include "tool_error.h"

// Frames and truth maps are copied between memory and disk as raw uint16_t and float bytes without
// any swapping, so a big-endian build has to stop here instead of producing garbled numbers.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "frame and calibration files are little-endian");

namespace qztool {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCalibMax = 14336;

// An input file must be a file: a folder opens but cannot be read.
void checkInputFile(const std::string &path) {
    // The error code is ignored on purpose of the flow: a path that does not exist counts as no
    // folder and passes, and the open that follows reports it.
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw ToolError("cannot read " + path + ": it is a folder, not a file");
}

// An output file goes into a folder that exists; checked before the
// frames are measured, so that a mistyped path costs no work.
void checkOutputPath(const char *option, const std::string &path) {
    // An empty path means the option was not given, so there is nothing to check.
    if (path.empty()) return;
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw ToolError(std::string(option) + " " + path + " is a folder, not a file");
    // A bare name such as "out.png" has an empty parent path, which is_directory would reject; it
    // is replaced by "." so that the current folder is tested. For "a/b/out.png" the folder tested
    // is "a/b".
    fs::path dir = fs::path(path).parent_path();
    if (dir.empty()) dir = ".";
    if (!fs::is_directory(dir, ec))
        throw ToolError(std::string(option) + " " + path + ": folder " + dir.string() + " does not exist");
}


// A path as one shell word, quoted only when it needs it.
std::string shellWord(const std::string &s) {
    // An empty string must still be quoted, or it would vanish from the command line instead of
    // counting as a word.
    if (!s.empty() && s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+-=:,@%") == std::string::npos)
        return s;
    // Inside single quotes the shell takes everything literally except the single quote itself.
    // Each one therefore closes the quoting, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Replaces the whole file with the given bytes. Binary mode keeps them unchanged, and a failure to
// create or to write is raised as a ToolError naming the path.
void writeFile(const std::string &path, const void *data, size_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw ToolError("cannot create " + path + ": " + std::strerror(errno));
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(bytes));
    if (!out) throw ToolError("cannot write " + path);
}

void writeText(const std::string &path, const std::string &text) { writeFile(path, text.data(), text.size()); }

// Missing parent folders are created too, and a folder that already exists is no error, so a
// command can be run again into the same place.
void makeDir(const std::string &dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw ToolError("cannot create folder " + dir + ": " + ec.message());
}

// Point status of a spot the camera held (no library code: the library
// writes nothing then).
constexpr int32_t kHeld = 1;

// Builds a request record: the fields not set here, among them gray, temp and status, start at
// zero and are filled in by FrameProcessor::process. The coordinates must already be known to be
// non-negative, since they are cast to unsigned.
QZ_MeasPoint makePoint(int x, int y, double emiss, double refTemp, double distanceM) {
    QZ_MeasPoint p{};
    p.x = static_cast<uint32_t>(x);
    p.y = static_cast<uint32_t>(y);
    p.emiss = static_cast<float>(emiss);
    p.refTemp = static_cast<float>(refTemp);
    p.distance = static_cast<float>(distanceM);
    return p;
}

// A calibration file, checked before it reaches the library (bounded read,
// size, form and what its size word claims); a refusal is a ToolError.
qzrad::Calibration readCalibration(const std::string &path) {
    checkInputFile(path);
    // Bad content and file trouble arrive as two different exception types; both are turned into a
    // ToolError with the same message, so callers have one type to expect for a refused
    // calibration.
    try {
        return qzrad::Calibration::fromFile(path);
    } catch (const std::invalid_argument &e) {
        throw ToolError(e.what());
    } catch (const qzrad::FileError &e) {
        throw ToolError(e.what());
    }
}

// The texts start with a space so that they can be appended straight after a temperature, and a
// spot in range adds nothing. The codes are those that FrameProcessor::process stores.
const char *pointStatusText(int32_t s) {
    switch (s) {
    case 0: return "";
    case QZ_ERR_ABOVE_RANGE: return " (above range)";
    case QZ_ERR_BELOW_RANGE: return " (below range)";
    case kHeld: return " (held)";
    default: return " (failed)";
    }
}

// The air temperature counts only when hostAtm is set, and the reference position and temperature
// only when refBB is set; otherwise configure leaves them unused.
struct Settings {
    double emissivity = 1.0, reflected = 23.0, distance = 2.0;
    bool hostAtm = false;
    double atmTemp = 23.0;
    bool refBB = false;
    int refX = 0, refY = 0;
    double refTemp = 40.0;
};

// The measurement settings before the first frame: air temperature from
// the camera's information rows (or from the host), and the emissivity,
// reflected temperature and distance that the tables and the reference
// blackbody use.
void configure(qzrad::Camera &camera, const Settings &s) {
    // Must run before the first FrameProcessor::process call, as the object values feed the tables
    // built while frames are pushed.
    camera.setObject({s.emissivity, s.reflected, s.distance});
    if (s.hostAtm) camera.setAirTemperature(s.atmTemp);
    // The reference blackbody shares the emissivity and distance of the measured objects; only its
    // position and temperature are its own.
    if (s.refBB) camera.setReferenceBlackbody({1, s.refX, s.refY, s.refTemp, s.emissivity, s.distance});
}

// Per frame: the frame into the camera (telemetry, base gray, a table when
// its inputs changed), the map and the spots as point records (the
// smoothing services take them as they are).
class FrameProcessor {
public:
    // Keeps a reference and not a copy, so the camera must outlive the processor. Settings changed
    // on the camera from outside apply here as well.
    explicit FrameProcessor(qzrad::Camera &camera) : camera_(camera) {}
    // The buffer behind raw must hold frameWords() words, information rows included. The map is
    // replaced on each call, while the spots keep their positions and settings and get new
    // readings.
    void process(const uint16_t *raw, std::vector<float> &map, std::vector<QZ_MeasPoint> &spots) {
        // The push comes first, because the map and the point readings below are taken from the
        // frame the camera received last.
        camera_.push(raw, camera_.frameWords());
        map = camera_.temperatureMap();
        if (spots.empty()) return;
        std::vector<int> xs, ys;
        for (const QZ_MeasPoint &p : spots) {
            xs.push_back(static_cast<int>(p.x));
            ys.push_back(static_cast<int>(p.y));
        }
        // One set of emissivity, reflected temperature and distance is used for the whole list,
        // taken from the first spot. The spots must therefore agree in these values, as they do
        // when a command builds them all from the same options.
        const QZ_MeasPoint &first = spots[0];
        const std::vector<qzrad::Reading> r = camera_.points(xs, ys, {first.emiss, first.refTemp, first.distance});
        for (size_t i = 0; i < spots.size(); ++i) {
            QZ_MeasPoint &p = spots[i];
            p.gray = r[i].gray;
            p.temp = static_cast<float>(r[i].temperatureC);
            // A fixed-point copy of the temperature in steps of 0.0001 degC, cut towards zero:
            // 36.5 degC becomes 365000.
            p.tempInt = static_cast<int32_t>(p.temp * 10000.0f);
            // The readings come back in the order of the request, so r[i] belongs to spots[i].
            // Their status is translated to the integer codes that the point records,
            // pointStatusText and the JSON output share.
            switch (r[i].status) {
            case qzrad::RangeStatus::InRange: p.status = 0; break;
            case qzrad::RangeStatus::AboveRange: p.status = QZ_ERR_ABOVE_RANGE; break;
            case qzrad::RangeStatus::BelowRange: p.status = QZ_ERR_BELOW_RANGE; break;
            case qzrad::RangeStatus::Held: p.status = kHeld; break;
            }
        }
    }
    int tableBuilds() const { return static_cast<int>(camera_.tableBuilds()); }

private:
    qzrad::Camera &camera_;
};

// The format must hold exactly one conversion for a double. Text beyond 63 characters is cut off,
// not written past the buffer.
std::string fmt(const char *f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Repeats the limits of the command line checks, so that they also hold for options filled in by
// other code. Later steps rely on them, for instance on there being at least one frame.
void checkScene(const SceneOptions &s) {
    if (s.width < 32 || s.height < 32 || s.width > 4096 || s.height > 4096)
        throw ToolError("frame size must be 32..4096 pixels each way");
    if (s.frames < 1 || s.frames > 10000) throw ToolError("--frames must be 1..10000");
    // The ranges of doubles are tested as "not inside" instead of "outside": every comparison with
    // NaN is false, so this form refuses NaN, while the opposite one would let it through.
    if (!(s.emissivity >= 0.01 && s.emissivity <= 1.0)) throw ToolError("--emissivity must be 0.01..1");
    if (!(s.reflected >= -273.0 && s.reflected <= 2000.0)) throw ToolError("--reflected must be -273..2000 degC");
    if (!(s.distance >= 0.0 && s.distance <= 100000.0)) throw ToolError("--distance must be 0..100000 m");
    if (!(s.noise >= 0.0 && s.noise <= 1000.0)) throw ToolError("--noise must be 0..1000 gray");
    if (s.range != 0 && s.range != 1) throw ToolError("--range must be 0 or 1");
}

qzsim::SceneParams sceneParams(const SceneOptions &o) {
    qzsim::SceneParams p;
    p.width = o.width;
    p.height = o.height;
    p.emissivity = o.emissivity;
    p.reflectedTemp = o.reflected;
    p.distance = o.distance;
    p.range = o.range;
    p.noiseSigma = o.noise;
    p.seed = o.seed;
    p.frames = o.frames;
    return p;
}

// A background pixel near the top middle of the frame.
void backgroundSpot(const qzsim::Scene &s, int &x, int &y) {
    // The search starts at row h/12 and column w/2 and goes right, then down, each row beginning
    // again at the middle. In a 640x480 frame the first pixel tried is (320,40). A negative owner
    // marks background; if no such pixel turns up, the corner (0,0) is used.
    const int w = s.params.width, h = s.params.height;
    for (int yy = h / 12; yy < h; ++yy)
        for (int xx = w / 2; xx < w; ++xx)
            if (s.owner[static_cast<size_t>(yy) * w + xx] < 0) {
                x = xx;
                y = yy;
                return;
            }
    x = 0;
    y = 0;
}

} // namespace

void parsePoint(const std::string &text, int width, int height, int &x, int &y) {
    long a = 0, b = 0;
    char tail = 0;
    // The extra %c catches trailing text: "12,34" converts two items and passes, "12,34x" converts
    // three and "12" only one, so both are refused.
    if (std::sscanf(text.c_str(), "%ld,%ld%c", &a, &b, &tail) != 2)
        throw ToolError("--point must be X,Y (two whole numbers), not \"" + text + "\"");
    // Positions count from 0, so in a 640x480 frame the last one allowed is 639,479. The upper
    // limits are checked while the values are still long, before they are narrowed to int.
    if (a < 0 || b < 0 || a >= width || b >= height)
        throw ToolError("--point " + text + " lies outside the " + std::to_string(width) + "x" + std::to_string(height) + " frame");
    x = static_cast<int>(a);
    y = static_cast<int>(b);
}

// ---- demo -----------------------------------------------------------------

int runDemo(const DemoOptions &o) {
    checkScene(o.scene);
    // This limit depends on two options together, so it cannot be part of the range check of
    // either one.
    if (o.refBlackbody && o.scene.distance > 10.0) throw ToolError("--ref-bb needs --distance of at most 10 m");
    makeDir(o.outDir);
    // The paths are fixed ahead of the try block because its handler writes to jsonPath as well.
    const std::string jsonPath = (fs::path(o.outDir) / "summary.json").string();
    const std::string pngPath = (fs::path(o.outDir) / "map.png").string();
    const std::string truthPath = (fs::path(o.outDir) / "truth.png").string();

    const qzsim::CameraModel cam;
    const qzsim::Scene scene = qzsim::makeScene(cam, sceneParams(o.scene));
    const int w = o.scene.width, h = o.scene.height;
    const int nObj = static_cast<int>(scene.objects.size());

    // Spots: the background first, then every object's centre.
    std::vector<std::string> names{"background"};
    // names and spots run in parallel: index 0 is the background and object i sits at i + 1. The
    // loops below depend on this shift.
    std::vector<QZ_MeasPoint> spots;
    int bx, by;
    backgroundSpot(scene, bx, by);
    // All spots get the same settings, which FrameProcessor::process requires.
    auto addSpot = [&](int x, int y) {
        spots.push_back(makePoint(x, y, o.scene.emissivity, o.scene.reflected, o.scene.distance));
    };
    addSpot(bx, by);
    for (const qzsim::SceneObject &ob : scene.objects) {
        names.push_back(ob.name);
        addSpot(ob.spotX, ob.spotY);
    }
    // The last object of the scene serves as the reference patch, so its position and true
    // temperature are known to the demo. The reference stays valid because the scene is not
    // changed afterwards.
    const qzsim::SceneObject &refPatch = scene.objects.back();

    // Lives outside the try block so that the handler can finish the same object. Until the camera
    // work is over it holds just the command name with no array open; camera calls that may throw
    // have to stay ahead of the later fields, or the failure record would be malformed.
    Json js;
    js.beginObject().field("command", "demo");
    try {
        // The calibration is built in memory from the same camera model that renders the frames,
        // so measured and true temperatures can be compared.
        qzrad::Camera inst(qzrad::Calibration::fromBytes(qzsim::buildCalibration(cam)), w, h);
        Settings st;
        st.emissivity = o.scene.emissivity;
        st.reflected = o.scene.reflected;
        st.distance = o.scene.distance;
        st.refBB = o.refBlackbody;
        st.refX = refPatch.spotX;
        st.refY = refPatch.spotY;
        st.refTemp = refPatch.temp;
        configure(inst, st);

        FrameProcessor proc(inst);
        std::vector<float> map;
        qzsim::Frame frame;
        // Kept outside the frame loop because the smoothing carries its results from one frame to
        // the next in these records.
        QZ_PointTempInput smooth{};
        smooth.rec[0].x = static_cast<uint32_t>(scene.objects[0].spotX);
        smooth.rec[0].y = static_cast<uint32_t>(scene.objects[0].spotY);
        smooth.rec[1].x = static_cast<uint32_t>(scene.objects[1].spotX);
        smooth.rec[1].y = static_cast<uint32_t>(scene.objects[1].spotY);
        // Temporal smoothing of the four object spots (frame service 7):
        // a running mean over 4 frames that lets changes of 2 degC through.
        QZ_TDSmoothInput td{};
        td.diffTempTh = 2.0f;
        td.tempTimeSmoothLength = 4;
        std::vector<MapStats> stats;
        std::vector<int32_t> gains;
        for (int f = 0; f < o.scene.frames; ++f) {
            // The variable outlives the loop, so afterwards it still holds the last frame, whose
            // truth map is compared and drawn below. Its buffer may change with each assignment,
            // which is why the pointer in smooth is set again every time.
            frame = qzsim::renderFrame(cam, scene, f);
            proc.process(frame.raw.data(), map, spots);
            stats.push_back(mapStats(map, w, h));
            gains.push_back(inst.gainLevel());
            // Smoothed spot grays across frames (frame service 3): the face
            // and the mug, and the reference patch's gray given by the host.
            smooth.frame = frame.raw.data();
            // Picture rows come first in the raw data, each w words long: with w = 640 the pixel
            // (100,50) is word 50 * 640 + 100 = 32100.
            smooth.rec[2].gray = frame.raw[static_cast<size_t>(refPatch.spotY) * w + refPatch.spotX];
            // The second argument is 0 for the first frame and 1 for later ones, which tells a
            // fresh start from a continued series.
            inst.smoothedSpots(smooth, f == 0 ? 0u : 1u);
            // Takes the first four objects and skips the background at index 0, so the scene must
            // have at least four objects.
            for (int k = 0; k < 4; ++k) {
                td.cur[k] = spots[static_cast<size_t>(k + 1)];
                // In the first frame there is no earlier mean, so the smoothed records start from
                // the current readings and not from zero temperatures.
                if (f == 0) td.smooth[k] = td.cur[k];
            }
            inst.smoothTemperatures(td);
        }
        // The spots, the map and the frame all hold the state after the final pass, so the truth
        // must be asked for at this same index; objects may change temperature over time.
        const int last = o.scene.frames - 1;

        // Compare with the ground truth of the last frame.
        struct Row {
            std::string name;
            double truth, spot, mapMean, truthMean;
            int32_t status;
        };
        std::vector<Row> rows;
        double worst = 0;
        // Index -1 stands for the background, both in the owner map and in objectTemp, so one loop
        // covers it together with the objects.
        for (int i = -1; i < nObj; ++i) {
            Row r;
            r.name = names[static_cast<size_t>(i + 1)];
            r.truth = qzsim::objectTemp(scene, i, last);
            const QZ_MeasPoint &p = spots[static_cast<size_t>(i + 1)];
            r.spot = p.temp;
            r.status = p.status;
            // The map mean is compared with the mean truth over exactly the same pixels, not with
            // the single object temperature, so that differences within an area do not count as
            // measuring errors.
            double sum = 0, tsum = 0;
            size_t n = 0;
            for (size_t k = 0; k < map.size(); ++k)
                if (scene.owner[k] == i) {
                    sum += map[k];
                    tsum += frame.truth[k];
                    ++n;
                }
            // An object that owns no pixel has no mean and gets NaN instead of a division by zero.
            r.mapMean = n ? sum / static_cast<double>(n) : std::nan("");
            r.truthMean = n ? tsum / static_cast<double>(n) : std::nan("");
            // Collects the larger of spot error and area error over all rows. A NaN area error
            // loses its comparison and leaves the running maximum as it was.
            worst = std::max({worst, std::fabs(r.spot - r.truth), std::fabs(r.mapMean - r.truthMean)});
            rows.push_back(r);
        }
        // The verdict goes into the printed report and the JSON; the return value stays 0 either
        // way.
        const bool within = worst <= o.tolerance;

        std::vector<Marker> marks;
        for (size_t i = 1; i < spots.size(); ++i)
            if (names[i] == "face") marks.push_back({static_cast<int>(spots[i].x), static_cast<int>(spots[i].y), spots[i].temp, "SPOT"});
        writeFalseColourPng(pngPath, map, w, h, marks);
        writeFalseColourPng(truthPath, frame.truth, w, h, {});

        std::printf("qzrad demo: simulated %dx%d camera core, %d frame%s, emissivity %.2f, reflected %.1f degC, distance %.1f m, noise %s%s\n",
                    w, h, o.scene.frames, o.scene.frames == 1 ? "" : "s", o.scene.emissivity, o.scene.reflected, o.scene.distance,
                    o.scene.noise > 0 ? fmt("%.1f gray", o.scene.noise).c_str() : "off",
                    o.refBlackbody ? ", base gray from the reference blackbody" : "");
        std::printf("\n%-22s %10s %10s %8s %10s %8s\n", "object", "true degC", "spot degC", "error", "map mean", "error");
        for (const Row &r : rows)
            std::printf("%-22s %10.2f %10.2f %+8.2f %10.2f %+8.2f%s\n", r.name.c_str(), r.truth, r.spot, r.spot - r.truth, r.mapMean,
                        r.mapMean - r.truthMean, pointStatusText(r.status));
        std::printf("\nlargest error %.3f degC: %s %.2f degC of the truth\n", worst,
                    within ? "every object within" : "NOT every object within", o.tolerance);
        // There is at least one entry, since checkScene refuses fewer than one frame.
        const MapStats &ls = stats.back();
        std::printf("last frame: min %.2f  max %.2f  mean %.2f degC; gain level %d; %d table build%s\n", ls.min, ls.max, ls.mean,
                    gains.back(), proc.tableBuilds(), proc.tableBuilds() == 1 ? "" : "s");
        std::printf("smoothed spot grays: face %.2f, hot mug %.2f, reference gray %u -> %.2f degC\n", smooth.rec[0].temp,
                    smooth.rec[1].temp, static_cast<unsigned>(smooth.rec[2].gray), smooth.rec[2].temp);
        std::printf("temporally smoothed spots:");
        for (int k = 0; k < 4; ++k)
            std::printf("%s %s %.2f", k ? "," : "", scene.objects[static_cast<size_t>(k)].name.c_str(), static_cast<double>(td.smooth[k].temp));
        std::printf("\n");
        std::printf("wrote %s, %s, %s\n", pngPath.c_str(), truthPath.c_str(), jsonPath.c_str());

        js.field("status", 0).field("status_name", "QZ_OK").field("library_version", qzrad::libraryVersion());
        js.field("width", w).field("height", h).field("frames", o.scene.frames);
        js.field("emissivity", o.scene.emissivity).field("reflected", o.scene.reflected).field("distance", o.scene.distance);
        js.field("noise", o.scene.noise).field("seed", static_cast<long long>(o.scene.seed)).field("ref_blackbody", o.refBlackbody);
        js.field("tolerance", o.tolerance).field("max_abs_error", worst).field("within_tolerance", within);
        js.key("objects").beginArray();
        for (const Row &r : rows) {
            js.beginObject().field("name", r.name).field("true", r.truth).field("spot", r.spot).field("spot_status", r.status);
            js.field("spot_error", r.spot - r.truth).field("map_mean", r.mapMean).field("map_error", r.mapMean - r.truthMean);
            js.endObject();
        }
        js.endArray();
        js.key("frame_stats").beginArray();
        // stats and gains received one entry per frame in the same loop, so a single index serves
        // both.
        for (size_t f = 0; f < stats.size(); ++f)
            js.beginObject().field("frame", static_cast<int>(f)).field("min", stats[f].min).field("max", stats[f].max)
                .field("mean", stats[f].mean).field("gain_level", gains[f]).endObject();
        js.endArray();
        js.key("smoothed").beginArray();
        for (const QZ_GrayTempRec &r : smooth.rec)
            js.beginObject().field("gray", static_cast<int>(r.gray)).field("temp", r.temp).field("status", r.status).endObject();
        js.endArray();
        js.key("td_smoothed").beginArray();
        for (int k = 0; k < 4; ++k)
            js.beginObject().field("name", scene.objects[static_cast<size_t>(k)].name).field("temp", td.smooth[k].temp).endObject();
        js.endArray();
        js.field("png", pngPath).field("truth_png", truthPath).endObject();
        writeText(jsonPath, js.text() + "\n");
        return 0;
    } catch (const qzrad::Error &e) {
        // Keep a machine-readable trace of the failure beside the report.
        js.field("status", e.status()).field("status_name", qzrad::describeStatus(e.status()));
        js.field("failed_call", e.call()).field("message", e.what()).endObject();
        // A failure to write this record is swallowed, so that the camera error stays the one
        // reported. Once the inner handler has ended, the bare throw passes on the original
        // exception with its own type.
        try {
            writeText(jsonPath, js.text() + "\n");
        } catch (const ToolError &) {
        }
        throw;
    }
}

// ---- measure --------------------------------------------------------------

int runMeasure(const MeasureOptions &o) {
    const int w = o.width, h = o.height;
    if (w < 32 || h < 32 || w > 65535 || h > 65535) throw ToolError("--width and --height must be 32..65535");
    // A frame is the picture plus two information rows: 640x480 gives 640 * 482 = 308480 words or
    // 616960 bytes. The product is taken in size_t because 65535 * 65537 does not fit a 32-bit
    // int.
    const size_t frameWords = static_cast<size_t>(w) * (static_cast<size_t>(h) + 2);
    if (frameWords * 2 > 0x7FFFFFFFu) throw ToolError("frame of " + std::to_string(w) + "x" + std::to_string(h) + " is too large");
    if (!(o.emissivity >= 0.01 && o.emissivity <= 1.0)) throw ToolError("--emissivity must be 0.01..1");
    if (!(o.reflected >= -273.0 && o.reflected <= 2000.0)) throw ToolError("--reflected must be -273..2000 degC");
    if (!(o.distance >= 0.0 && o.distance <= 100000.0)) throw ToolError("--distance must be 0..100000 m");
    if (o.hostAtm && !(o.atmTemp >= -273.0 && o.atmTemp <= 100.0)) throw ToolError("--atm-temp must be -273..100 degC");
    // Points are parsed before any file is opened, so a mistyped one is reported at once.
    std::vector<std::pair<int, int>> pts;
    for (const std::string &p : o.points) {
        int x, y;
        parsePoint(p, w, h, x, y);
        pts.emplace_back(x, y);
    }

    checkOutputPath("--png", o.pngPath);
    checkOutputPath("--tiff", o.tiffPath);
    checkOutputPath("--csv", o.csvPath);
    checkOutputPath("--json", o.jsonPath);

    const qzrad::Calibration calib = readCalibration(o.calibPath);
    checkInputFile(o.framesPath);
    std::ifstream frames(o.framesPath, std::ios::binary);
    if (!frames) throw ToolError("cannot open " + o.framesPath + ": " + std::strerror(errno));
    std::error_code ec;
    const auto fileBytes = fs::file_size(o.framesPath, ec);
    if (ec) throw ToolError("cannot read the size of " + o.framesPath + ": " + ec.message());
    const size_t frameBytes = frameWords * 2;
    // An empty file is refused too, which guarantees at least one frame: the map is then filled by
    // the time the PNG is drawn. A remainder usually means that width or height do not match the
    // recording.
    if (fileBytes == 0 || fileBytes % frameBytes != 0)
        throw ToolError("frames file " + o.framesPath + " has " + std::to_string(fileBytes) + " bytes, not a whole number of " +
                        std::to_string(w) + " x (" + std::to_string(h) + " + 2) x 2 = " + std::to_string(frameBytes) + "-byte frames");
    // Exact after the check above: 1850880 bytes at 616960 bytes per frame are 3 frames.
    const size_t count = fileBytes / frameBytes;

    qzrad::Camera inst(calib, w, h);
    Settings st;
    st.emissivity = o.emissivity;
    st.reflected = o.reflected;
    st.distance = o.distance;
    st.hostAtm = o.hostAtm;
    st.atmTemp = o.atmTemp;
    configure(inst, st);

    std::vector<QZ_MeasPoint> spots;
    for (auto &p : pts)
        spots.push_back(makePoint(p.first, p.second, o.emissivity, o.reflected, o.distance));

    // Stays null when no TIFF was asked for. The writer is told the number of pages up front, so
    // exactly one page must follow per frame.
    std::unique_ptr<FloatTiffWriter> tiff;
    if (!o.tiffPath.empty()) tiff = std::make_unique<FloatTiffWriter>(o.tiffPath, w, h, static_cast<int>(count));
    // CSV and JSON are collected in memory and written after the loop, so a run that fails midway
    // writes neither. The column order set here must match the rows added per frame.
    std::ostringstream csv;
    csv << "frame,min_degC,max_degC,mean_degC";
    for (auto &p : pts) csv << ",spot_" << p.first << "_" << p.second << "_degC";
    csv << "\n";
    Json js;
    js.beginObject().field("command", "measure").field("width", w).field("height", h).field("frames", static_cast<long long>(count));
    js.field("emissivity", o.emissivity).field("reflected", o.reflected).field("distance", o.distance);
    // This array stays open through the whole loop and is closed after it, before the summary
    // fields are added.
    js.key("frame_stats").beginArray();

    // The bar appears only for ten frames or more and only on a terminal, so that logs do not fill
    // up with control characters.
    const bool bar = o.progress && count >= 10 && isatty(STDERR_FILENO);
    const bool stdoutTty = isatty(STDOUT_FILENO);
    std::vector<uint16_t> raw(frameWords);
    std::vector<float> map;
    FrameProcessor proc(inst);
    bool barShown = false;
    try {
        for (size_t f = 0; f < count; ++f) {
            frames.read(reinterpret_cast<char *>(raw.data()), static_cast<std::streamsize>(frameBytes));
            // A short read also sets the fail state, so a file that shrinks after its size was
            // taken ends here and not with a half-filled frame.
            if (!frames) throw ToolError("cannot read frame " + std::to_string(f) + " of " + o.framesPath);
            proc.process(raw.data(), map, spots);
            const MapStats s = mapStats(map, w, h);
            // With both streams on the terminal the bar occupies the current line; the cursor goes
            // back to its start and the line is erased before the report is printed over it.
            if (bar && stdoutTty) std::fputs("\r\033[K", stderr);
            std::printf("frame %zu: min %.2f  max %.2f  mean %.2f degC", f, static_cast<double>(s.min), static_cast<double>(s.max),
                        static_cast<double>(s.mean));
            for (const QZ_MeasPoint &p : spots)
                std::printf("  (%u,%u) %.2f%s", p.x, p.y, static_cast<double>(p.temp), pointStatusText(p.status));
            std::printf("\n");
            // Standard output may be buffered while the bar goes out directly; without the flush
            // the report lines and the bar could appear in the wrong order.
            std::fflush(stdout);
            csv << f << "," << fmt("%.4f", s.min) << "," << fmt("%.4f", s.max) << "," << fmt("%.4f", s.mean);
            for (const QZ_MeasPoint &p : spots) csv << "," << fmt("%.4f", p.temp);
            csv << "\n";
            js.beginObject().field("frame", static_cast<long long>(f)).field("min", s.min).field("max", s.max).field("mean", s.mean);
            js.key("spots").beginArray();
            for (const QZ_MeasPoint &p : spots)
                js.beginObject().field("x", p.x).field("y", p.y).field("temp", p.temp).field("status", p.status).endObject();
            js.endArray().endObject();
            if (tiff) tiff->page(map);
            if (bar) {
                // Multiplying before dividing keeps the fraction: frame index 24 of 100 gives 25 *
                // 40 / 100 = 10 marks and 30 dots, and the last frame fills all 40.
                const int width = 40, done = static_cast<int>((f + 1) * width / count);
                std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(static_cast<size_t>(done), '#').c_str(),
                             std::string(static_cast<size_t>(width - done), '.').c_str(), f + 1, count);
                std::fflush(stderr);
                barShown = true;
            }
        }
    } catch (const std::exception &) {
        // The error line starts on a line of its own, not behind the bar.
        if (barShown) std::fputs("\n", stderr);
        throw;
    }
    if (bar) std::fputs("\n", stderr);
    js.endArray().field("gain_level", inst.gainLevel()).field("table_builds", proc.tableBuilds()).endObject();
    // Closed once every page is in, and before the other output files are written.
    if (tiff) tiff->close();
    // The map still holds the last frame, so the picture and its spot markers show that one.
    if (!o.pngPath.empty()) {
        std::vector<Marker> marks;
        for (const QZ_MeasPoint &p : spots) marks.push_back({static_cast<int>(p.x), static_cast<int>(p.y), p.temp, "SPOT"});
        writeFalseColourPng(o.pngPath, map, w, h, marks);
    }
    if (!o.csvPath.empty()) writeText(o.csvPath, csv.str());
    if (!o.jsonPath.empty()) writeText(o.jsonPath, js.text() + "\n");
    return 0;
}

// ---- info -----------------------------------------------------------------

int runInfo(const std::string &path, bool json) {
    const qzrad::Calibration calib = readCalibration(path);
    const qzrad::CalibrationInfo &info = calib.info();
    const char *form = qzrad::calibFormName(info.form);
    // These names refer into calib without copying; it stays alive until the function returns.
    const std::string &verText = info.versionText, &model = info.model;
    const uint32_t version = info.version, detector = info.detectorType;
    const bool highTemp = info.highTempRange, lensRecords = info.lensRecords;
    // Zero entries in the lens list name no lens and are left out of both kinds of output.
    std::vector<int> lenses;
    for (int L : info.lenses)
        if (L != 0) lenses.push_back(L);
    const std::vector<uint8_t> &file = calib.bytes();

    // In JSON mode the object is the only thing printed, so another program can parse the output
    // directly.
    if (json) {
        Json js;
        js.beginObject().field("file", path).field("bytes", static_cast<long long>(file.size())).field("form", form);
        js.field("version", version).field("version_text", verText).field("model", model).field("detector_type", detector);
        js.key("ranges").beginArray();
        for (const qzrad::TemperatureRange &r : info.ranges)
            js.beginObject().field("index", r.index).field("min", r.minC).field("max", r.maxC).endObject();
        js.endArray().field("high_temp_range", highTemp).field("lens_records", lensRecords);
        js.key("calibrated_lenses").beginArray();
        for (int L : lenses) js.value(L);
        js.endArray().endObject();
        std::printf("%s\n", js.text().c_str());
        return 0;
    }
    std::printf("calibration block   %s (%zu bytes)\n", path.c_str(), file.size());
    std::printf("form                %s, version %u\n", form, version);
    std::printf("version text        %s\n", verText.c_str());
    std::printf("model               %s\n", model.c_str());
    std::printf("detector type       %u\n", detector);
    // Does two jobs: the label is printed on the first range only, with later ones aligned under
    // it, and if it is still true after the loop there were no ranges.
    bool first = true;
    for (const qzrad::TemperatureRange &r : info.ranges) {
        std::printf("%-20s%d: %.1f .. %.1f degC\n", first ? "ranges" : "", r.index, r.minC, r.maxC);
        first = false;
    }
    if (first) std::printf("ranges              none\n");
    std::printf("high-temp range     %s\n", highTemp ? "yes" : "no");
    // The standard lens is always listed and the others are appended, so lenses 1 and 2 give
    // "standard lens, lens 1, lens 2".
    std::string ls = "standard lens";
    for (int L : lenses) ls += ", lens " + std::to_string(L);
    std::printf("calibrated lenses   %s%s\n", ls.c_str(), lensRecords ? " (per-lens records in use)" : "");
    return 0;
}

// ---- simulate -------------------------------------------------------------

int runSimulate(const SimulateOptions &o) {
    checkScene(o.scene);
    makeDir(o.outDir);
    const qzsim::CameraModel cam;
    const qzsim::Scene scene = qzsim::makeScene(cam, sceneParams(o.scene));
    const fs::path dir(o.outDir);
    // Built from the same model that renders the frames below; the two files belong together and
    // should not be mixed with those of another run.
    const std::vector<uint8_t> calib = qzsim::buildCalibration(cam);
    writeFile((dir / "calib.bin").string(), calib.data(), calib.size());
    std::ofstream frames((dir / "frames.raw").string(), std::ios::binary | std::ios::trunc);
    std::ofstream truth((dir / "truth.f32").string(), std::ios::binary | std::ios::trunc);
    // Both files are opened before anything is rendered, so an unwritable folder costs no
    // rendering time.
    if (!frames || !truth) throw ToolError("cannot create the frame files in " + o.outDir);
    Json js;
    js.beginObject().field("width", o.scene.width).field("height", o.scene.height).field("frames", o.scene.frames);
    js.field("emissivity", o.scene.emissivity).field("reflected", o.scene.reflected).field("distance", o.scene.distance);
    js.field("air_temp", cam.calibAtmTemp).field("noise", o.scene.noise).field("seed", static_cast<long long>(o.scene.seed));
    js.field("range", o.scene.range).field("frame_file", "frames.raw").field("truth_file", "truth.f32");
    js.key("objects").beginArray();
    js.beginObject().field("name", "background").key("temps").beginArray();
    // Each temps array has one value per frame, in frame order, with the background listed ahead
    // of the objects.
    for (int f = 0; f < o.scene.frames; ++f) js.value(qzsim::objectTemp(scene, -1, f));
    js.endArray().endObject();
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        const qzsim::SceneObject &ob = scene.objects[i];
        js.beginObject().field("name", ob.name).field("shape", ob.ellipse ? "ellipse" : "rectangle");
        js.key("box").beginArray().value(ob.x0).value(ob.y0).value(ob.x1).value(ob.y1).endArray();
        js.key("spot").beginArray().value(ob.spotX).value(ob.spotY).endArray();
        js.key("temps").beginArray();
        for (int f = 0; f < o.scene.frames; ++f) js.value(qzsim::objectTemp(scene, static_cast<int>(i), f));
        js.endArray().endObject();
    }
    js.endArray().endObject();
    // Frames are rendered and written one at a time, so memory use does not grow with their
    // number. Both files receive the same frames in the same order, without headers between them.
    for (int f = 0; f < o.scene.frames; ++f) {
        const qzsim::Frame fr = qzsim::renderFrame(cam, scene, f);
        // Sizes are in bytes: two per raw word here and four per float in the truth map.
        frames.write(reinterpret_cast<const char *>(fr.raw.data()), static_cast<std::streamsize>(fr.raw.size() * 2));
        truth.write(reinterpret_cast<const char *>(fr.truth.data()), static_cast<std::streamsize>(fr.truth.size() * 4));
    }
    // A stream that has failed stays failed, so this one check after the loop covers every write
    // before it.
    if (!frames || !truth) throw ToolError("cannot write the frame files in " + o.outDir);
    writeText((dir / "scene.json").string(), js.text() + "\n");
    // Repeats the object spots as --point options, in scene order, so that the suggested measure
    // command reads the places described in scene.json.
    std::string pointArgs;
    for (const qzsim::SceneObject &ob : scene.objects) pointArgs += " --point " + std::to_string(ob.spotX) + "," + std::to_string(ob.spotY);
    std::printf("wrote %s: calib.bin, frames.raw (%d frame%s of %dx(%d+2) words), truth.f32, scene.json\n", o.outDir.c_str(),
                o.scene.frames, o.scene.frames == 1 ? "" : "s", o.scene.width, o.scene.height);
    // Only the two paths can hold characters special to the shell, so only they are quoted; the
    // other arguments are plain numbers.
    std::printf("measure them with:\n  qzrad measure --calib %s --frames %s --width %d --height %d --emissivity %g --reflected %g --distance %g%s\n",
                shellWord((dir / "calib.bin").string()).c_str(), shellWord((dir / "frames.raw").string()).c_str(), o.scene.width, o.scene.height, o.scene.emissivity,
                o.scene.reflected, o.scene.distance, pointArgs.c_str());
    return 0;
}

} // namespace qztool
