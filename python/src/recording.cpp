// qzrad._qzrad.RecordingFile and the conversion steps of the lazy
// temperature arrays (qzrad/recording.py builds the Dask graphs from them).
//
// The NetCDF C library is not thread-safe, so every call into it from this
// module takes one process-wide lock (with the GIL released); the camera
// work between the reads runs outside that lock, so threads that convert
// different chunks overlap their measurement with each other's reading.
//
// A chunk of frames converted on its own must give the bits the serial
// conversion gives. The camera carries state from frame to frame in exactly
// one way that a chunk cannot see from its own frames: the gray-to-
// temperature table was built at some earlier frame, and the map of every
// later frame looks its grays up in that table shifted by the drift of the
// base gray since then. Everything else the library computes from a frame
// comes from that frame's information rows and the runtime parameters in
// force (set again before every frame from the recording). So a chunk that
// starts at frame k first replays what the serial run did: frame 0 (whose
// table build also takes in the camera's setup) and the frame j <= k at
// which the serial run built its table last, with a build forced there, and
// then goes on from frame k as the serial run did. Which frames build is
// found by a cheap pass over the information rows alone (buildFrames).
//
// Runtime parameters that give the library state of its own across frames
// (the automatic air temperature and its warm-up estimate, the smoothing
// length of the reference blackbody, the detector type with its sub-range
// hysteresis) break that argument; a recording that sets one of them is
// converted by replaying every frame before the chunk instead
// (replayAll), slower but exact. The warm-up estimate itself is one per
// process in the library: a recording that turns it on is refused by the
// lazy conversion (usesWarmupEstimate).
#include "binding.hpp"

#include <H5Epublic.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qzrad/counted.hpp"
#include "qzrad/error.hpp"
#include "qzrad/recording.hpp"

namespace qzpy {

namespace {

std::mutex &netcdfMutex() {
    static std::mutex m;
    return m;
}

// The lock of every NetCDF call. HDF5 keeps its error-printing setting per
// thread, and the NetCDF library turns the printing off only in the thread
// that first used it: a Dask worker thread would print HDF5's diagnostics of
// the attributes NetCDF merely probes for. Off in every thread that reads.
struct NetcdfLock {
    std::lock_guard<std::mutex> lock{netcdfMutex()};
    NetcdfLock() {
        thread_local bool quiet = false;
        if (!quiet) {
            H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
            quiet = true;
        }
    }
};

using RecordingPtr = std::shared_ptr<const qzrad::Recording>;

// Opened and closed under the lock (the reader closes its file when it goes).
// The tasks of a lazy array open a file that open_recording() has checked in
// a child process already, unchanged since (same size and modification
// time): they skip that check (a fork per task) and open it in-process.
RecordingPtr openRecording(const std::string &path, qzrad::RecordingCheck check = qzrad::RecordingCheck::Isolated) {
    py::gil_scoped_release nogil;
    NetcdfLock lock;
    return RecordingPtr(new qzrad::Recording(path, check), [](const qzrad::Recording *r) {
        NetcdfLock closing;
        delete r;
    });
}

// Runtime parameters that carry library state across frames (see above).
bool statefulParam(uint32_t id) {
    return id == 14 /* automatic air temperature */ || id == 15 /* detector type */ || id == 29 /* warm-up period */ ||
           id == 30 /* reference blackbody smoothing */;
}

bool needsFullReplay(const qzrad::Recording &r) {
    // Detector type 178 picks its sub-range from the sensor reading with
    // hysteresis: the sub-range of a frame depends on the frames before.
    if (r.calibration().info().detectorType == 178) return true;
    // A correction's offsets are refreshed by the frames with the shutter
    // closed and by the uniform scene at the start: a frame's correction
    // depends on the frames before.
    if (r.correction()) return true;
    for (uint32_t id : r.setup().hostParams)
        if (statefulParam(id)) return true;
    return false;
}

// The library's warm-up estimate of the automatic air temperature runs
// when a frame has parameter 14 (automatic air temperature) on and 29 (its
// period) above 0. It is one per process, shared by every camera, and only
// moves forward: no conversion in parts can reproduce it.
bool usesWarmupEstimate(const qzrad::Recording &r) {
    const std::vector<uint32_t> &ids = r.setup().hostParams;
    const auto auto14 = std::find(ids.begin(), ids.end(), 14u), period29 = std::find(ids.begin(), ids.end(), 29u);
    if (auto14 == ids.end() || period29 == ids.end()) return false;
    for (uint64_t i = 0; i < r.frames(); ++i) {
        const std::vector<qzrad::HostParamValue> v = r.hostParams(i);
        if (v[static_cast<size_t>(auto14 - ids.begin())].value != 0 && v[static_cast<size_t>(period29 - ids.begin())].value > 0)
            return true;
    }
    return false;
}

struct PyRecording {
    RecordingPtr rec;
};

void readFrame(const qzrad::Recording &r, uint64_t i, std::vector<uint16_t> &words) {
    NetcdfLock lock;
    r.frame(i, words);
}

// The camera as the recording says, with the object parameters given.
std::unique_ptr<qzrad::Camera> recordingCamera(const qzrad::Recording &r, const qzrad::ObjectParams &object) {
    auto cam = std::make_unique<qzrad::Camera>(r.calibration(), r.width(), r.height());
    qzrad::RecordingSetup s = r.setup();
    s.object = object;
    qzrad::configureCamera(*cam, s);
    return cam;
}


// Marks the camera's tables for a rebuild without changing what the library
// holds: the emissivity is moved away and back (the same runtime parameter
// values in the end, no transmittance refresh: the distance stays).
void forceRebuild(qzrad::Camera &cam) {
    const qzrad::ObjectParams o = cam.object();
    qzrad::ObjectParams other = o;
    other.emissivity = o.emissivity > 0.5 ? 0.5 : 0.9;
    cam.setObject(other);
    cam.setObject(o);
}

qzrad::ObjectParams objectOf(const qzrad::Recording &r, std::optional<double> e, std::optional<double> refl, std::optional<double> d) {
    qzrad::ObjectParams o = r.setup().object;
    if (e) o.emissivity = *e;
    if (refl) o.reflectedC = *refl;
    if (d) o.distanceM = *d;
    return o;
}

// The frames at which the serial conversion builds its table: every frame
// goes through a camera with its own information rows and runtime
// parameters and an image of one flat gray (the image does not take part in
// the decision: it depends on the temperature range, the internal
// temperatures and the parameters alone), and a table is asked for after
// each, as the serial conversion asks for a map.
std::vector<uint64_t> buildFrames(const RecordingPtr &rec, const qzrad::ObjectParams &object) {
    const qzrad::Recording &r = *rec;
    const qzrad::RecordingSource source(rec);   // sets each frame's runtime parameters
    const std::string &path = r.path();
    const size_t w = static_cast<size_t>(r.width()), h = static_cast<size_t>(r.height());
    std::unique_ptr<qzrad::Camera> cam = recordingCamera(r, object);
    std::vector<uint16_t> frame(r.frameWords(), 8192);
    std::vector<uint16_t> rows;
    std::vector<uint64_t> builds;
    const uint64_t n = r.frames();
    const size_t batch = 256;
    int ncid = -1;
    {
        NetcdfLock lock;
        int st = nc_open(path.c_str(), NC_NOWRITE, &ncid);
        if (st != NC_NOERR) throw qzrad::RecordingError(path + ": cannot be opened: " + nc_strerror(st));
    }
    struct Closer {
        int id;
        ~Closer() {
            NetcdfLock lock;
            nc_close(id);
        }
    } closer{ncid};
    int vRows = -1;
    {
        NetcdfLock lock;
        const int st = nc_inq_varid(ncid, "info_rows", &vRows);
        if (st != NC_NOERR) throw qzrad::RecordingError(path + ": variable info_rows: " + nc_strerror(st));
    }
    for (uint64_t b = 0; b < n; b += batch) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(batch, n - b));
        rows.resize(count * 2 * w);
        {
            NetcdfLock lock;
            const size_t start[3] = {static_cast<size_t>(b), 0, 0}, cnt[3] = {count, 2, w};
            const int st = nc_get_vara_ushort(ncid, vRows, start, cnt, rows.data());
            if (st != NC_NOERR)
                throw qzrad::RecordingError(path + ": information rows of frames " + std::to_string(b) + ".. cannot be read: " +
                                            nc_strerror(st));
        }
        for (size_t k = 0; k < count; ++k) {
            const uint64_t i = b + k;
            std::copy(rows.begin() + static_cast<std::ptrdiff_t>(k * 2 * w), rows.begin() + static_cast<std::ptrdiff_t>((k + 1) * 2 * w),
                      frame.begin() + static_cast<std::ptrdiff_t>(w * h));
            source.apply(*cam, i);
            cam->push(frame);
            const uint64_t before = cam->tableBuilds();
            cam->table();
            if (cam->tableBuilds() != before) builds.push_back(i);
        }
    }
    return builds;
}

// Frames start..stop-1 converted as the serial conversion converts them
// (see the top of this file), into out (stop - start maps of w x h floats).
void convertChunk(const RecordingPtr &rec, uint64_t start, uint64_t stop, const std::vector<uint64_t> &builds,
                  const qzrad::ObjectParams &object, bool replayAll, float *out) {
    const qzrad::Recording &r = *rec;
    const qzrad::RecordingSource source(rec);
    std::unique_ptr<qzrad::Camera> cam = recordingCamera(r, object);
    std::vector<uint16_t> frame;
    // The frames to go through before `start`, and the one frame (if any)
    // whose build is forced.
    std::vector<uint64_t> replay;
    uint64_t forced = UINT64_MAX;
    if (start > 0) {
        if (replayAll) {
            for (uint64_t i = 0; i < start; ++i) replay.push_back(i);
        } else {
            auto it = std::upper_bound(builds.begin(), builds.end(), start);
            const uint64_t anchor = it == builds.begin() ? 0 : *(it - 1);
            replay.push_back(0);
            if (anchor > 0) {
                forced = anchor;
                if (anchor < start) replay.push_back(anchor);
            }
        }
    }
    auto step = [&](uint64_t i) {
        readFrame(r, i, frame);
        source.apply(*cam, i);
        cam->pushSwap(frame);
        if (i == forced) forceRebuild(*cam);
    };
    for (uint64_t i : replay) {
        step(i);
        cam->table();
    }
    const size_t pixels = static_cast<size_t>(r.width()) * static_cast<size_t>(r.height());
    for (uint64_t i = start; i < stop; ++i) {
        step(i);
        cam->temperatureMapInto(out + (i - start) * pixels, pixels);
    }
}

py::dict hostParamInfoDict(uint32_t id) {
    const qzrad::HostParamInfo info = qzrad::hostParamInfo(id);
    py::dict d;
    d["id"] = info.id;
    d["name"] = info.name;
    d["unit"] = info.unit;
    d["scale"] = info.scale;
    return d;
}

uint64_t frameIndex(const PyRecording &p, int64_t i) {
    const int64_t n = static_cast<int64_t>(p.rec->frames());
    const int64_t k = i < 0 ? i + n : i;
    if (k < 0 || k >= n) throw py::index_error("frame " + std::to_string(i) + " of a recording of " + qzrad::counted(n, "frame"));
    return static_cast<uint64_t>(k);
}

} // namespace

void bindRecording(py::module_ &m) {
    py::register_exception<qzrad::RecordingError>(m, "RecordingError", PyExc_ValueError);

    py::class_<PyRecording>(m, "RecordingFile", R"doc(A recording opened for reading (the host library's reader).

RecordingFile(path) checks the file whole and raises qzrad.RecordingError
(a ValueError) naming what is wrong with a damaged or foreign file, or
OSError when it cannot be read. The check runs in a child process (the
HDF5 library can crash on damaged metadata); checked=True skips that for a
file that passed it already. qzrad.open_recording() wraps it in a
qzrad.RadiometricRecording; use that.)doc")
        .def(py::init([](const py::handle &path, bool checked) {
                 return PyRecording{openRecording(pathArgument(path, "path"),
                                                  checked ? qzrad::RecordingCheck::InProcess : qzrad::RecordingCheck::Isolated)};
             }),
             py::arg("path"), py::kw_only(), py::arg("checked") = false)
        .def_property_readonly("path", [](const PyRecording &p) { return p.rec->path(); }, "The file (str).")
        .def("__len__", [](const PyRecording &p) { return p.rec->frames(); })
        .def_property_readonly("width", [](const PyRecording &p) { return p.rec->width(); }, "Image width (int).")
        .def_property_readonly("height", [](const PyRecording &p) { return p.rec->height(); }, "Image height without the information rows (int).")
        .def_property_readonly("calibration", [](const PyRecording &p) { return p.rec->calibration(); },
                               "The calibration block the recording was made with (Calibration), checked against its SHA-256.")
        .def_property_readonly(
            "correction",
            [](const PyRecording &p) -> std::optional<qzrad::Correction> {
                if (const qzrad::Correction *c = p.rec->correction()) return *c;
                return std::nullopt;
            },
            "The unit's correction the frames were measured with (Correction, checked against its SHA-256), or None.")
        .def_property_readonly("uniform_scene_frames", [](const PyRecording &p) { return p.rec->setup().uniformSceneFrames; },
                               "Frames of a uniform scene at the start that refreshed the correction's offsets, 0 for none (int).")
        .def_property_readonly(
            "times",
            [](const PyRecording &p) {
                const std::vector<double> &t = p.rec->times();
                py::array_t<double> a(static_cast<py::ssize_t>(t.size()));
                std::copy(t.begin(), t.end(), a.mutable_data());
                return a;
            },
            "Frame times, seconds since start_time (float64 array).")
        .def_property_readonly("start_time", [](const PyRecording &p) { return p.rec->setup().startTime; },
                               "ISO 8601 UTC time of the first frame (str).")
        .def_property_readonly("frame_rate", [](const PyRecording &p) { return p.rec->setup().frameRate; },
                               "Frames per second the source stated, 0 when none (float).")
        .def_property_readonly("object", [](const PyRecording &p) { return p.rec->setup().object; },
                               "The object parameters the recording was made with (ObjectParams).")
        .def_property_readonly("air_temperature", [](const PyRecording &p) { return p.rec->setup().airTemperatureC; },
                               "Air temperature the host set, degC, or None (from the information rows).")
        .def_property_readonly("humidity", [](const PyRecording &p) { return p.rec->setup().humidity; },
                               "Relative humidity the host set, 0..1, or None.")
        .def_property_readonly("reference_blackbody", [](const PyRecording &p) { return p.rec->setup().referenceBlackbody; },
                               "The reference blackbody (ReferenceBlackbody; mode 0: not in use).")
        .def_property_readonly("measurement_setup", [](const PyRecording &p) { return p.rec->setup().measurementSetup; },
                               "Regions, isotherms and rules, JSON text (a list of documents as a --rois file).")
        .def_property_readonly("source", [](const PyRecording &p) { return p.rec->setup().source; }, "Where the frames came from (str).")
        .def_property_readonly("history", [](const PyRecording &p) { return p.rec->setup().history; }, "What wrote it (str).")
        .def_property_readonly(
            "provenance",
            [](const PyRecording &p) {
                py::dict d;
                for (const auto &kv : p.rec->setup().provenance) d[py::str(kv.key)] = jsonToPython(kv.value.json());
                return d;
            },
            "Provenance of the recording (dict: str, numbers, lists and dicts as written).")
        .def_property_readonly("closed", [](const PyRecording &p) { return p.rec->closed(); },
                               "False when the writer did not close it (it was killed or is still writing).")
        .def_property_readonly("has_temperature", [](const PyRecording &p) { return p.rec->hasTemperature(); },
                               "Whether it holds the recorded temperature maps.")
        .def_property_readonly(
            "host_param_info",
            [](const PyRecording &p) {
                py::list l;
                for (uint32_t id : p.rec->setup().hostParams) l.append(hostParamInfoDict(id));
                return l;
            },
            "The runtime parameters set per frame: a list of dicts with id, name, unit and scale.")
        .def_property_readonly(
            "host_param_values",
            [](const PyRecording &p) {
                const size_t n = static_cast<size_t>(p.rec->frames()), k = p.rec->setup().hostParams.size();
                py::array_t<int32_t> a({n, k});
                int32_t *d = a.mutable_data();
                for (size_t i = 0; i < n; ++i) {
                    const std::vector<qzrad::HostParamValue> v = p.rec->hostParams(i);
                    for (size_t j = 0; j < k; ++j) d[i * k + j] = v[j].value;
                }
                return a;
            },
            "The integers set per frame (int32 array of shape (frames, parameters)).")
        .def(
            "frame",
            [](const PyRecording &p, int64_t i) {
                const uint64_t k = frameIndex(p, i);
                py::array_t<uint16_t> a({static_cast<size_t>(p.rec->height() + 2), static_cast<size_t>(p.rec->width())});
                std::vector<uint16_t> words;
                {
                    py::gil_scoped_release nogil;
                    readFrame(*p.rec, k, words);
                }
                std::copy(words.begin(), words.end(), a.mutable_data());
                return a;
            },
            py::arg("index"), "Raw frame `index` (uint16 array (height + 2, width): the image, then the two information rows).")
        .def(
            "frames",
            [](const PyRecording &p, uint64_t start, uint64_t stop) {
                if (start > stop || stop > p.rec->frames())
                    throw py::index_error("frames " + std::to_string(start) + ":" + std::to_string(stop) + " of a recording of " +
                                          std::to_string(p.rec->frames()) + " frames");
                const size_t words = p.rec->frameWords();
                py::array_t<uint16_t> a({static_cast<size_t>(stop - start), static_cast<size_t>(p.rec->height() + 2),
                                         static_cast<size_t>(p.rec->width())});
                uint16_t *d = a.mutable_data();
                {
                    py::gil_scoped_release nogil;
                    std::vector<uint16_t> f;
                    for (uint64_t i = start; i < stop; ++i) {
                        readFrame(*p.rec, i, f);
                        std::copy(f.begin(), f.end(), d + (i - start) * words);
                    }
                }
                return a;
            },
            py::arg("start"), py::arg("stop"), "Raw frames start..stop-1 (uint16 array (n, height + 2, width)).")
        .def(
            "recorded_temperature",
            [](const PyRecording &p, int64_t i) {
                const uint64_t k = frameIndex(p, i);
                std::vector<float> t;
                {
                    py::gil_scoped_release nogil;
                    NetcdfLock lock;
                    t = p.rec->temperature(k);
                }
                py::array_t<float> a({static_cast<size_t>(p.rec->height()), static_cast<size_t>(p.rec->width())});
                std::copy(t.begin(), t.end(), a.mutable_data());
                return a;
            },
            py::arg("index"), "The temperature map stored with frame `index` (float32, degC); ValueError when none is stored.")
        .def(
            "camera",
            [](const PyRecording &p, std::optional<double> e, std::optional<double> refl, std::optional<double> d) {
                const qzrad::ObjectParams o = objectOf(*p.rec, e, refl, d);
                auto c = std::make_unique<PyCamera>(p.rec->calibration(), p.rec->width(), p.rec->height(), qzrad::CameraOptions{});
                qzrad::RecordingSetup s = p.rec->setup();
                s.object = o;
                qzrad::configureCamera(c->cam, s);
                return c;
            },
            py::kw_only(), py::arg("emissivity") = py::none(), py::arg("reflected") = py::none(), py::arg("distance") = py::none(),
            "A new Camera set up as the recording says (see RadiometricRecording.camera).")
        .def(
            "apply_host_params",
            [](const PyRecording &p, const py::handle &camera, int64_t i) {
                CameraRef ref = cameraRef(camera, "camera");
                const uint64_t k = frameIndex(p, i);
                py::gil_scoped_release nogil;
                std::lock_guard<std::mutex> lock(*ref.mutex);
                qzrad::RecordingSource(p.rec).apply(*ref.camera, k);
            },
            py::arg("camera"), py::arg("index"),
            "Sets on `camera` the runtime parameters frame `index` was recorded with (those that differ).")
        .def_property_readonly("uses_warmup_estimate", [](const PyRecording &p) { return usesWarmupEstimate(*p.rec); },
                               "Whether a frame turns on the library's process-wide warm-up estimate (parameters 14 and 29).")
        .def_property_readonly("full_replay", [](const PyRecording &p) { return needsFullReplay(*p.rec); },
                               "Whether a chunk of frames needs every frame before it replayed (state-carrying runtime parameters).");

    m.def(
        "_recording_build_frames",
        [](const py::handle &path, std::optional<double> e, std::optional<double> refl, std::optional<double> d, bool checked) {
            const std::string p = pathArgument(path, "path");
            const RecordingPtr rec = openRecording(p, checked ? qzrad::RecordingCheck::InProcess : qzrad::RecordingCheck::Isolated);
            std::vector<uint64_t> b;
            {
                py::gil_scoped_release nogil;
                b = buildFrames(rec, objectOf(*rec, e, refl, d));
            }
            py::array_t<int64_t> a(static_cast<py::ssize_t>(b.size()));
            std::copy(b.begin(), b.end(), a.mutable_data());
            return a;
        },
        py::arg("path"), py::arg("emissivity") = py::none(), py::arg("reflected") = py::none(), py::arg("distance") = py::none(),
        py::arg("checked") = false,
        "The frames at which the serial conversion builds its table (int64 array).");

    m.def(
        "_recording_convert",
        [](const py::handle &path, uint64_t start, uint64_t stop, const py::handle &builds, std::optional<double> e,
           std::optional<double> refl, std::optional<double> d, bool replayAll, bool checked) {
            const std::string p = pathArgument(path, "path");
            std::vector<uint64_t> b;
            if (!builds.is_none()) {
                // An array that came through pickle (a Dask worker) can be
                // misaligned: numpy.require gives an aligned copy then.
                py::object np = py::module_::import("numpy");
                py::array_t<int64_t> a = np.attr("require")(builds, "int64", py::make_tuple("C", "A"));
                for (py::ssize_t i = 0; i < a.size(); ++i) {
                    if (a.data()[i] < 0) throw py::value_error("builds holds a negative frame number");
                    b.push_back(static_cast<uint64_t>(a.data()[i]));
                }
                std::sort(b.begin(), b.end());
            }
            const RecordingPtr rec = openRecording(p, checked ? qzrad::RecordingCheck::InProcess : qzrad::RecordingCheck::Isolated);
            if (stop < start || stop > rec->frames())
                throw py::index_error("frames " + std::to_string(start) + ":" + std::to_string(stop) + " of a recording of " +
                                      std::to_string(rec->frames()) + " frames");
            const qzrad::ObjectParams o = objectOf(*rec, e, refl, d);
            py::array_t<float> out({static_cast<size_t>(stop - start), static_cast<size_t>(rec->height()), static_cast<size_t>(rec->width())});
            float *dst = out.mutable_data();
            {
                py::gil_scoped_release nogil;
                convertChunk(rec, start, stop, b, o, replayAll, dst);
            }
            return out;
        },
        py::arg("path"), py::arg("start"), py::arg("stop"), py::arg("builds"), py::arg("emissivity") = py::none(),
        py::arg("reflected") = py::none(), py::arg("distance") = py::none(), py::arg("replay_all") = false,
        py::arg("checked") = false,
        "Temperature maps of frames start..stop-1 (float32 (n, height, width), degC), bit for bit as the serial conversion.");
}

} // namespace qzpy
