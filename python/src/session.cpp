// qzrad.Session: the streaming core of the host library for Python. Each
// push runs the frame through the camera and measures the whole frame, the
// regions, the isotherm bands and the alarm rules with the GIL released;
// the events then go to the callback (with the GIL held) and into the
// session's record.
#include "binding.hpp"
#include "session_history.hpp"

#include "qzrad/camera.hpp"
#include "qzrad/counted.hpp"
#include "qzrad/session.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <deque>
#include <memory>

namespace qzpy {

namespace {

} // namespace

// The returned struct mixes raw pointers into the PyCamera with a Python reference to it, so
// copying or destroying it changes a reference count and needs the GIL. An object of another type
// is refused before the cast, with the caller's argument name in the message.
CameraRef cameraRef(const py::handle &obj, const char *what) {
    if (!py::isinstance<PyCamera>(obj)) throw py::type_error(std::string(what) + " must be a qzrad.Camera, not " + pyTypeName(obj));
    PyCamera &c = py::cast<PyCamera &>(obj);
    CameraRef ref;
    ref.camera = &c.cam;
    ref.mutex = &c.mu;
    // This reference keeps the Python camera alive, and with it the camera, mutex and python
    // pointers set around it. Dropping it could leave them dangling once Python code lets go of
    // its camera.
    ref.owner = py::reinterpret_borrow<py::object>(obj);
    ref.python = &c;
    return ref;
}

namespace {

// A frame from Python for a camera: uint16, (height + 2, width) or flat.
py::array frameFor(const qzrad::Camera &cam, const py::handle &frame) {
    // The checks run from type to dtype to shape, so each message can rely on what was already
    // established. For a 384x288 camera the two-dimensional form is (290, 384): 288 image rows and
    // two more.
    const int w = cam.width(), h = cam.height();
    const std::string expected = "shape (" + std::to_string(h + 2) + ", " + std::to_string(w) + ") or (" +
                                 std::to_string(cam.frameWords()) + ",)";
    if (!py::isinstance<py::array>(frame))
        throw py::type_error("frame must be a numpy.ndarray of dtype uint16 and " + expected + ", not " + pyTypeName(frame));
    py::array a = py::reinterpret_borrow<py::array>(frame);
    // The dtype is compared before the conversion at the end, because that conversion would
    // quietly widen a uint8 array to uint16 and let a wrong frame through.
    if (!a.dtype().equal(py::dtype::of<uint16_t>()))
        throw py::type_error("frame must have dtype uint16 (native byte order), not " + dtypeName(a.dtype()));
    // The number of dimensions is tested first in each branch, since asking a one-dimensional
    // array for shape(1) raises an index error instead of giving the message below.
    const bool ok = (a.ndim() == 2 && a.shape(0) == h + 2 && a.shape(1) == w) ||
                    (a.ndim() == 1 && static_cast<size_t>(a.shape(0)) == cam.frameWords());
    if (!ok) {
        // Spells the shape the way Python prints a tuple: (100,) with its trailing comma for one
        // dimension, (290, 384) for two, and () for a zero-dimensional array, where the loop adds
        // nothing.
        std::string shape = "(";
        for (py::ssize_t k = 0; k < a.ndim(); ++k) shape += (k ? ", " : "") + std::to_string(a.shape(k));
        shape += a.ndim() == 1 ? ",)" : ")";
        throw py::value_error("a " + std::to_string(w) + "x" + std::to_string(h) + " camera takes frames of " + expected +
                              " (image and two information rows), not " + shape);
    }
    // A C-contiguous array comes through sharing the caller's memory, while a strided one, such as
    // a slice with every second column, is copied into contiguous form. The push reads the data as
    // one flat run of words, so skipping this step would feed it the wrong pixels for such slices.
    return py::array_t<uint16_t, py::array::c_style>(a);  // a copy numpy cannot allocate raises MemoryError
}

// Holds the summary by value, so a FrameSummary taken from a FrameResult stays usable after that
// result is gone.
struct PySummary {
    qzrad::FrameSummary s;
};

// A copy of one frame's result (the session's own lives until the next push).
struct PyFrameResult {
    qzrad::FrameResult r;
};

// Member order matters here: members are destroyed in reverse, so the session goes first while cam
// still holds the Python camera it was built on. The Python references in it (cam.owner and
// onEvent) belong to the GIL, the measuring state to the mutexes.
struct PySession {
    CameraRef cam;
    std::unique_ptr<qzrad::Session> session;
    std::mutex mu;   // taken after the GIL is released, before the camera's
    // Guarded by the GIL and not by mu: it is read and replaced only in code that runs with the
    // GIL held, never inside locked(). It holds None, not a null handle, when there is no
    // callback.
    py::object onEvent;
    SessionHistory history;   // under `mu`

    // Runs f(session) without the GIL, with the session's and the camera's locks.
    template <class F>
    auto locked(F &&f) {
        // The GIL goes before either mutex is waited for. Otherwise one thread could hold the GIL
        // while waiting for mu, and the owner of mu could be waiting for the GIL. On return or
        // exception the guards unwind in reverse, so both mutexes are free before the GIL is taken
        // back. Consequently f must not touch Python objects.
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> a(mu);
        // The session's own mutex is not enough, because the camera is a Python object of its own
        // and can be used directly or by another session at the same time.
        std::lock_guard<std::mutex> b(*cam.mutex);
        // The plain auto return type makes the result a value, so whatever f refers to is copied
        // while both locks are still held.
        return f(*session);
    }
};

// The session is kept as a Python object so that it outlives the caller's own variable for as long
// as the iterator is in use. Since a frame is pulled only when pending is empty, the queue holds
// the events of one frame at most.
struct PyEventIterator {
    py::object session;
    py::object frames;   // the iterator; None at its end
    std::deque<qzrad::AlarmEvent> pending;
};

// Python dicts keep insertion order, so the keys follow the order of the statistics. Should two
// entries carry the same name, the later one would replace the earlier.
py::dict regionsOf(const qzrad::FrameStats &s) {
    py::dict d;
    for (const auto &r : s.regions) d[py::str(r.name)] = regionStatsObject(r);
    return d;
}

// Builds a fresh list at each call, so a caller who changes the returned list does not alter the
// stored result.
py::list eventsOf(const std::vector<qzrad::AlarmEvent> &events) {
    py::list l;
    for (const auto &e : events) l.append(alarmEventObject(e));
    return l;
}

// NaN is the one value that differs from itself, so v == v is false just for it. JSON has no NaN,
// which is why the dict form uses None.
py::object nanToNone(double v) { return v == v ? py::object(py::float_(v)) : py::object(py::none()); }

// Shared by FrameSummary.to_dict and FrameResult.to_dict, so both give the same keys. The stored
// values are in Celsius and are converted on the way out, so 25.0 becomes 77.0 in Fahrenheit; the
// NaN test is made on the converted value. Positions and pixel counts do not depend on the unit.
py::dict summaryDict(const qzrad::FrameSummary &s, qzrad::Unit u) {
    py::dict d;
    d["min"] = nanToNone(qzrad::fromCelsius(s.minC, u));
    d["max"] = nanToNone(qzrad::fromCelsius(s.maxC, u));
    d["mean"] = nanToNone(qzrad::fromCelsius(s.meanC, u));
    d["min_at"] = py::make_tuple(s.minAt.x, s.minAt.y);
    d["max_at"] = py::make_tuple(s.maxAt.x, s.maxAt.y);
    d["pixels"] = s.pixels;
    d["below_range"] = s.belowRange;
    d["above_range"] = s.aboveRange;
    d["unit"] = qzrad::unitSymbol(u);
    return d;
}

} // namespace

// The result types are registered before the classes whose methods return them, because pybind11
// writes the signatures into the docstrings at definition time and would show raw C++ names for
// types it does not know yet.
void bindSession(py::module_ &m) {
    py::class_<PySummary>(m, "FrameSummary", "The whole frame on the camera's own map: extremes, mean and out-of-range pixel counts.")
        .def_property_readonly("min", [](const PySummary &p) { return p.s.minC; }, "Lowest temperature, degC (float; NaN when held).")
        .def_property_readonly("max", [](const PySummary &p) { return p.s.maxC; }, "Highest temperature, degC (float; NaN when held).")
        .def_property_readonly("mean", [](const PySummary &p) { return p.s.meanC; }, "Mean temperature, degC (float; NaN when held).")
        .def_property_readonly("min_at", [](const PySummary &p) { return py::make_tuple(p.s.minAt.x, p.s.minAt.y); },
                               "(x, y) of the minimum (tuple).")
        .def_property_readonly("max_at", [](const PySummary &p) { return py::make_tuple(p.s.maxAt.x, p.s.maxAt.y); },
                               "(x, y) of the maximum (tuple).")
        .def_property_readonly("pixels", [](const PySummary &p) { return p.s.pixels; }, "Pixels of the frame (int).")
        .def_property_readonly("below_range", [](const PySummary &p) { return p.s.belowRange; },
                               "Pixels whose gray lies below the calibrated range (int).")
        .def_property_readonly("above_range", [](const PySummary &p) { return p.s.aboveRange; },
                               "Pixels whose gray lies above the calibrated range (saturated included) (int).")
        .def("to_dict", [](const PySummary &p, const py::handle &unit) { return summaryDict(p.s, unitArgument(unit)); },
             py::arg("unit") = "C", "The summary as a dict, temperatures in `unit` (NaN as None).")
        .def("__repr__", [](const PySummary &p) {
            // snprintf stops at 199 characters and a terminator, so an extremely large temperature
            // shortens the text instead of running past the buffer.
            char buf[200];
            std::snprintf(buf, sizeof buf, "<qzrad.FrameSummary min %.3f, max %.3f, mean %.3f degC, %zu below, %zu above range>",
                          p.s.minC, p.s.maxC, p.s.meanC, p.s.belowRange, p.s.aboveRange);
            return std::string(buf);
        });

    py::class_<PyFrameResult>(m, "FrameResult", "What a Session measured on one frame (a copy: it stays valid).")
        .def_property_readonly("frame", [](const PyFrameResult &p) { return p.r.frame; }, "Frame index from 0 (int).")
        .def_property_readonly("time_s", [](const PyFrameResult &p) { return p.r.timeS; },
                               "frame / frame_rate, s (float; 0 without a frame rate).")
        .def_property_readonly("held", [](const PyFrameResult &p) { return p.r.held; },
                               "The camera held the frame: no region statistics, no rule fed (bool).")
        .def_property_readonly("whole", [](const PyFrameResult &p) { return PySummary{p.r.whole}; }, "The whole frame (FrameSummary).")
        .def_property_readonly("regions", [](const PyFrameResult &p) { return regionsOf(p.r.regions); },
                               "{name: RegionStats} in the order of the regions; empty for a held frame (dict).")
        .def_property_readonly("stats", [](const PyFrameResult &p) { return frameStatsObject(p.r.regions); },
                               "The region statistics as a FrameStats (what an AlarmEngine is fed).")
        .def_property_readonly("events", [](const PyFrameResult &p) { return eventsOf(p.r.events); },
                               "The alarm events of this frame (list[AlarmEvent]).")
        .def(
            "to_dict",
            [](const PyFrameResult &p, const py::handle &unit) {
                const qzrad::Unit u = unitArgument(unit);
                py::dict d;
                d["frame"] = p.r.frame;
                d["time_s"] = p.r.timeS;
                d["held"] = p.r.held;
                d["whole"] = summaryDict(p.r.whole, u);
                py::list regions, events;
                // Regions and events take the library's own JSON form, converted to Python
                // objects, with the unit applied there. Here regions is a list in measuring order,
                // unlike the regions property, which is a dict keyed by name.
                for (const auto &r : p.r.regions.regions) regions.append(jsonToPython(qzrad::toJson(r, u)));
                for (const auto &e : p.r.events) events.append(jsonToPython(qzrad::toJson(e, u)));
                d["regions"] = regions;
                d["events"] = events;
                return d;
            },
            py::arg("unit") = "C", "The result as a JSON-ready dict, temperatures in `unit`.")
        .def("__repr__", [](const PyFrameResult &p) {
            // Frame 7 with two regions and no events reads "<qzrad.FrameResult frame 7, 2 regions,
            // 0 events>"; a held frame has " (held)" after its number.
            return "<qzrad.FrameResult frame " + std::to_string(p.r.frame) + (p.r.held ? " (held)" : "") + ", " +
                   std::to_string(p.r.regions.regions.size()) + " regions, " + std::to_string(p.r.events.size()) + " events>";
        });

    py::class_<PySession> session(m, "Session", R"doc(A measurement session: frames in, statistics and alarm events out.

Session(camera, regions=[], isotherms=[], rules=[], percentiles=(),
        frame_rate=0.0, on_event=None)

camera: the qzrad.Camera the frames go through (the session pushes them; the
camera's map and settings are the camera's as usual). regions: Region objects
or texts; isotherms: Isotherm objects or "LO:HI[:COLOUR]" texts; rules:
AlarmRule objects or texts (they may read only these regions); percentiles:
reported for every region (the rules add the ones they read); frame_rate:
frames per second for the frame times rates of change use (rules with a rate
need one). A region with its own object parameters is measured on a map
built for them.

on_event: a callable called with each AlarmEvent, with the GIL held, after
the frame has been measured; an exception it raises propagates out of push
(the frame stays measured and its events recorded). Without a callback,
iter_events(frames) yields the events of a run as they happen, and
take_events() hands over the events not taken yet (the newest 1024 at most:
older ones are dropped, events_dropped counts them, so a long run with
flapping alarms stays in constant memory).

history: the frames whose statistics the session keeps for to_dataframe():
None (the default) every frame, an int n the newest n (0: none), for a long
run in constant memory.

Thread safety: push releases the GIL; calls on one session (and on its
camera) from several threads are taken in turn.)doc");
    // Arguments are checked and converted to C++ values while the GIL is held, and only then is
    // the session built without it. The unique_ptr frees the half-filled object when any check
    // throws, so Python never sees a PySession whose session pointer is null.
    auto newSession = [](const py::handle &camera, const py::handle &regions, const py::handle &isotherms, const py::handle &rules,
                         const py::handle &percentiles, double frameRate, const py::handle &onEvent, const py::handle &history) {
        auto s = std::make_unique<PySession>();
        if (!history.is_none()) {
            // In Python bool is a subclass of int, so history=True would otherwise pass as a limit
            // of one frame.
            if (!py::isinstance<py::int_>(history) || py::isinstance<py::bool_>(history))
                throw py::type_error("history must be an int (frames kept) or None (every frame), not " + pyTypeName(history));
            // A signed type is needed here: read as size_t, -1 could turn into a huge limit,
            // whereas now it stays negative and is refused on the next line.
            const long long n = history.cast<long long>();
            if (n < 0) throw py::value_error("history must be 0 or more frames, not " + std::to_string(n));
            s->history = SessionHistory(static_cast<size_t>(n));
        }
        s->cam = cameraRef(camera, "camera");
        // Checking now makes a wrong callback fail at construction, and not at the first alarm,
        // which may come long into a run.
        if (!onEvent.is_none() && !PyCallable_Check(onEvent.ptr()))
            throw py::type_error("on_event must be a callable taking an AlarmEvent, or None, not " + pyTypeName(onEvent));
        s->onEvent = py::reinterpret_borrow<py::object>(onEvent);
        qzrad::SessionSetup setup;
        setup.regions = regionList(regions, "regions");
        setup.isotherms = isothermList(isotherms);
        setup.rules = ruleList(rules, "rules");
        setup.percentiles = percentilesArgument(percentiles);
        setup.frameRate = frameRate;
        {
            // Same order as in locked(): GIL released first, then the mutex. The session's own
            // mutex is not needed, since no other thread can reach s yet. The setup holds
            // converted C++ values by this point, so no Python object is touched inside.
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(*s->cam.mutex);
            s->session = std::make_unique<qzrad::Session>(*s->cam.camera, std::move(setup));
        }
        return s;
    };
    // The single path by which frames enter the session, used by both push and the event iterator,
    // so the two validate, lock and record alike. It does not call the callback; the caller
    // follows up with notify.
    auto pushOne = [](PySession &s, const py::handle &frame) {
        py::array a = frameFor(*s.cam.camera, frame);
        // The pointer and size are fetched here because the inner lambda runs without the GIL and
        // must not query the numpy array itself.
        const uint16_t *data = static_cast<const uint16_t *>(a.data());
        const size_t words = static_cast<size_t>(a.size());
        // The session reads the array in place until the next push (see Camera.push).
        PyFrameResult out{pushInPlace(*s.cam.python, a, [&](auto &&f) { return s.locked(f); },
                                      [&](qzrad::Session &k) {
                                          // The reference points at the session's own result,
                                          // which the next push overwrites. The lambda returns by
                                          // value, so the copy is made while the locks still keep
                                          // other threads from pushing.
                                          const qzrad::FrameResult &r = k.pushBorrowed(data, words);
                                          s.history.record(r);   // in frame order, whatever the threads
                                          return r;
                                      })};
        return out;
    };
    // Runs after pushOne has returned, with the GIL held and the guards of locked() gone, so a
    // callback can call methods of the same session without waiting on itself. It walks the copied
    // result, which a nested push cannot change. If the callback raises on the first of three
    // events, the other two are not passed to it.
    auto notify = [](PySession &s, const PyFrameResult &r) {
        if (s.onEvent.is_none()) return;
        for (const auto &e : r.r.events) s.onEvent(alarmEventObject(e));
    };

    py::class_<PyEventIterator>(m, "_EventIterator", "Alarm events of a run of frames, pushed one frame at a time.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", [pushOne, notify](PyEventIterator &it) {
            // Frames without events are pushed in the same call until one yields something or the
            // source ends. If frames 0 to 4 are quiet and frame 5 gives two events, the first call
            // pushes six frames and returns one event; the second returns the other without
            // reading a frame.
            while (it.pending.empty()) {
                py::object frame;
                if (!it.frames) throw py::stop_iteration();
                // A null result means either the end of the iteration or an exception from the
                // source. Only the Python error indicator tells them apart, hence the check below
                // before stop_iteration is thrown.
                PyObject *f = PyIter_Next(it.frames.ptr());
                if (!f) {
                    // Cleared before throwing, so after an end or an error every later call stops
                    // at once and does not ask the source again.
                    it.frames = py::object();
                    if (PyErr_Occurred()) throw py::error_already_set();
                    throw py::stop_iteration();
                }
                frame = py::reinterpret_steal<py::object>(f);
                PySession &s = it.session.cast<PySession &>();
                PyFrameResult r = pushOne(s, frame);
                // The events are queued before the callback runs. If it raises, the exception
                // leaves this call, but the events are still handed out by the following ones.
                for (const auto &e : r.r.events) it.pending.push_back(e);
                notify(s, r);
            }
            // Copied out, because pop_front destroys the element that front refers to.
            qzrad::AlarmEvent e = it.pending.front();
            it.pending.pop_front();
            return alarmEventObject(e);
        });

    // The class object was created earlier, but its methods are added only here, once the lambdas
    // they share exist and the iterator type is registered for the signature of iter_events. The
    // history argument follows kw_only, so it can be given by name only.
    session
        .def(py::init(newSession), py::arg("camera"), py::arg("regions") = py::list(), py::arg("isotherms") = py::list(),
             py::arg("rules") = py::list(), py::arg("percentiles") = py::tuple(), py::arg("frame_rate") = 0.0,
             py::arg("on_event") = py::none(), py::kw_only(), py::arg("history") = py::none())
        .def(
            "push",
            [pushOne, notify](PySession &s, const py::handle &frame) {
                // The result is complete and recorded before any callback runs. When a callback
                // raises, the caller gets the exception in place of r, but the frame has been
                // measured and must not be pushed again.
                PyFrameResult r = pushOne(s, frame);
                notify(s, r);
                return r;
            },
            py::arg("frame"), R"doc(Measures one raw frame (FrameResult).

frame: numpy.ndarray uint16 of shape (height + 2, width) or flat, as
Camera.push takes it (TypeError for another dtype, ValueError for another
shape); like Camera.push, the camera reads a contiguous array in place until
the next push. Raises qzrad.Error when the library refuses the frame.)doc")
        .def(
            "iter_events",
            [](py::object self, const py::handle &frames) {
                // Frames are pulled and pushed one at a time, each frame's
                // events handed out before the next frame is read.
                if (!py::isinstance<py::iterable>(frames) ||
                    (py::isinstance<py::array>(frames) && py::reinterpret_borrow<py::array>(frames).ndim() < 2))
                    throw py::type_error("frames must be an iterable of uint16 frames (e.g. a (n, height + 2, width) array or "
                                         "qzrad.read_frames(...)), not " + pyTypeName(frames));
                // Nothing is pushed here; the first frame is read when the iterator is first
                // advanced. Holding self keeps the session alive even in a loop written directly
                // over Session(...).iter_events(frames).
                PyEventIterator it;
                it.session = self;
                // PyObject_GetIter returns a new reference, so it is taken over without adding a
                // count. For a generator it returns the generator itself, so frames consumed here
                // are gone for other readers of it.
                it.frames = py::reinterpret_steal<py::object>(PyObject_GetIter(frames.ptr()));
                if (!it.frames) throw py::error_already_set();
                return it;
            },
            py::arg("frames"),
            "Pushes each frame of an iterable of frames and yields its alarm events as they happen (an iterator of "
            "AlarmEvent); the callback, when set, is called as well.")
        .def(
            "to_dataframe",
            [](PySession &s, const py::handle &unit) {
                const qzrad::Unit u = unitArgument(unit);
                // Imported before the locks are taken, because importing runs Python code and
                // needs the GIL; it also lets a missing pandas fail before the table is built.
                py::object pandas = importPandas();
                // The table is made under the same lock as history.record, so it never sees a
                // half-recorded frame. It is a separate C++ value, which lets the slower DataFrame
                // construction run afterwards with the GIL and without blocking pushes from other
                // threads.
                HistoryTable t = s.locked([&](qzrad::Session &) { return s.history.table(u); });
                return dataFrameOf(pandas, t);
            },
            py::arg("unit") = "C", R"doc(The statistics of the frames measured so far as a pandas.DataFrame.

One row per frame (index "frame"; the newest `history` frames when the
session was made with a limit). Columns, units in the names: "time [s]",
"held", the whole frame's "min [degC]", "max [degC]", "mean [degC]",
"below_range [px]", "above_range [px]"; then per region, in the order the
regions first appeared, "NAME.count [px]", "NAME.value", "NAME.min",
"NAME.max", "NAME.mean", "NAME.median" and "NAME.pP" per percentile (each
"[degC]"), "NAME.std [K]", "NAME.below_range [fraction]",
"NAME.above_range [fraction]" and "NAME.isothermK [fraction]" per isotherm
band. unit: "C", "K" or "F" (or a qzrad.Unit) for the temperatures (std in
K, or degF for "F"). What a frame lacks (a held frame, a region added later
by set_regions) is NaN. pandas is imported on the first call: ImportError
when it is not installed (Debian: python3-pandas).)doc")
        .def_property_readonly("history", [](const PySession &s) -> py::object {
            // An absent limit means every frame and becomes None. A limit of 0 is a value of its
            // own and is reported as 0.
            if (!s.history.limit()) return py::none();
            return py::int_(*s.history.limit());
        }, "The frames kept for to_dataframe() (int; None: every frame).")
        .def(
            "take_events",
            [](PySession &s) { return eventsOf(s.locked([](qzrad::Session &k) { return k.takeEvents(); })); },
            "The alarm events not taken yet, in order (list[AlarmEvent]); the next call returns only later ones.")
        .def_property_readonly(
            "events_dropped", [](PySession &s) { return s.locked([](qzrad::Session &k) { return k.eventsDropped(); }); },
            "Events that fell out of the window of 1024 before they were taken (int).")
        .def_property_readonly(
            "active_alarms", [](PySession &s) { return s.locked([](qzrad::Session &k) { return k.activeAlarms(); }); },
            "Names of the rules in alarm now (list[str]).")
        .def(
            "set_regions",
            [](PySession &s, const py::handle &regions) {
                // The Python objects are read into C++ regions while the GIL is held, since the
                // locked part below may not touch them. A conversion error therefore leaves the
                // session as it was.
                std::vector<qzrad::Region> rs = regionList(regions, "regions");
                // Taking both locks means the change falls between two frames: a push running on
                // another thread finishes with the old regions first.
                s.locked([&](qzrad::Session &k) { k.setRegions(std::move(rs)); });
            },
            py::arg("regions"),
            "Replaces the regions, keeping the rules (which start afresh); ValueError, and nothing changes, when a rule's "
            "region goes away or a region does not fit the frame.")
        .def(
            "set_isotherms",
            [](PySession &s, const py::handle &isotherms) {
                // Converted ahead of the locks for the same reason as in set_regions.
                std::vector<qzrad::Isotherm> is = isothermList(isotherms);
                s.locked([&](qzrad::Session &k) { k.setIsotherms(std::move(is)); });
            },
            py::arg("isotherms"), "Replaces the isotherm bands.")
        .def_property_readonly(
            "regions", [](PySession &s) { return s.locked([](qzrad::Session &k) { return k.setup().regions; }); },
            "The regions (list[Region]).")
        .def_property_readonly(
            "rules", [](PySession &s) { return s.locked([](qzrad::Session &k) { return k.setup().rules; }); },
            "The alarm rules (list[AlarmRule]).")
        .def_property_readonly("camera", [](PySession &s) { return s.cam.owner; }, "The camera (Camera).")
        .def_property_readonly("frame_rate", [](PySession &s) { return s.locked([](qzrad::Session &k) { return k.setup().frameRate; }); },
                               "Frames per second (float; 0 when none).")
        .def_property(
            "on_event", [](PySession &s) { return s.onEvent; },
            [](PySession &s, const py::handle &f) {
                // The check comes before the assignment, so a refused value leaves the previous
                // callback in place.
                if (!f.is_none() && !PyCallable_Check(f.ptr()))
                    throw py::type_error("on_event must be a callable taking an AlarmEvent, or None, not " + pyTypeName(f));
                // The GIL alone covers this change. A push still measuring on another thread reads
                // onEvent only afterwards, so its events already go to the new callback.
                s.onEvent = py::reinterpret_borrow<py::object>(f);
            },
            "The callback called with each AlarmEvent after each push (callable | None).")
        .def("__repr__", [](PySession &s) {
            // Both counts come from one locked call, so they describe the same moment even if
            // another thread replaces the regions. As a consequence, printing a session waits for
            // a push in progress.
            const auto n = s.locked([](qzrad::Session &k) { return std::make_pair(k.setup().regions.size(), k.setup().rules.size()); });
            return "<qzrad.Session " + qzrad::counted(n.first, "region") + ", " + qzrad::counted(n.second, "rule") + ">";
        });
}

} // namespace qzpy
