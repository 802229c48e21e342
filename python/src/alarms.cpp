// qzrad.AlarmRule, qzrad.AlarmEngine, qzrad.AlarmEvent and qzrad.FrameStats:
// the alarm rules of the host library on region statistics.
#include "binding.hpp"

#include "qzrad/alarms.hpp"
#include "qzrad/regions.hpp"
#include "qzrad/units.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>

namespace qzpy {

// Exposes alarm rules, frame statistics and alarm events to Python. Rules given as objects or text
// become library rules when an AlarmEngine is built; the caller then feeds it one FrameStats per
// frame, with increasing times, and gets back that frame's events. The engine is the state that
// lasts between calls, and its mutex guards feed as well as the getters. feed gives up the GIL
// before it takes the mutex and builds its Python result after the GIL is back. A rule argument is
// tried as an object first, then as text, and anything else raises a TypeError that names the
// argument.
qzrad::AlarmRule ruleArgument(const py::handle &obj, const char *what) {
    if (py::isinstance<qzrad::AlarmRule>(obj)) return obj.cast<qzrad::AlarmRule>();
    if (py::isinstance<py::str>(obj)) return qzrad::parseRule(obj.cast<std::string>());
    throw py::type_error(std::string(what) + " must be a qzrad.AlarmRule or its text (e.g. \"box1.max > 60 for 3\"), not " +
                         pyTypeName(obj));
}

// A bare string has to be refused by name because a Python str is itself iterable: "box1.max > 60"
// would be walked letter by letter and fail on a rule called "b". A lone AlarmRule gets the same
// message, which tells the caller to wrap it in a list. Other iterables, such as tuples and
// generators, are accepted.
std::vector<qzrad::AlarmRule> ruleList(const py::handle &obj, const char *what) {
    if (py::isinstance<py::str>(obj) || py::isinstance<qzrad::AlarmRule>(obj) || !py::isinstance<py::iterable>(obj))
        throw py::type_error(std::string(what) + " must be a list of qzrad.AlarmRule (or rule texts), not " + pyTypeName(obj));
    std::vector<qzrad::AlarmRule> out;
    size_t i = 0;
    for (py::handle item : obj) {
        // The position goes into the name, so a wrong third entry is reported as rules[2]. The
        // string is a local because ruleArgument takes a plain pointer, which has to stay valid
        // for the whole call.
        const std::string name = std::string(what) + "[" + std::to_string(i++) + "]";
        out.push_back(ruleArgument(item, name.c_str()));
    }
    return out;
}

py::object alarmEventObject(const qzrad::AlarmEvent &e) { return py::cast(e); }

// The library struct is wrapped first because PyFrameStats, not qzrad::FrameStats, is the type
// registered with Python.
py::object frameStatsObject(const qzrad::FrameStats &s) { return py::cast(PyFrameStats{s}); }

namespace {

// The engine carries state from frame to frame: one lock per engine, taken
// after the GIL is released.
struct PyAlarmEngine {
    qzrad::AlarmEngine engine;
    // The mutex makes the struct neither copyable nor movable, so an engine is created on the heap
    // and handed to Python by pointer.
    std::mutex mu;
};

// A rule without a rate gives an empty string here; the rate property tests for Rate::None
// beforehand and returns None to Python instead.
const char *rateName(qzrad::Rate r) {
    switch (r) {
    case qzrad::Rate::Rise: return "rise";
    case qzrad::Rate::Fall: return "fall";
    default: return "";
    }
}

// A Python dict keeps insertion order, which is how the order of the regions survives. Two regions
// with one name would collapse into a single entry, which the FrameStats constructor prevents by
// refusing duplicates.
py::dict regionsDict(const qzrad::FrameStats &s) {
    py::dict d;
    for (const auto &r : s.regions) d[py::str(r.name)] = regionStatsObject(r);
    return d;
}

} // namespace

// FrameStats and AlarmEngine are registered through wrapper structs of this module, AlarmRule and
// AlarmEvent directly on the library types. The fields are exposed without setters, so Python code
// cannot alter statistics while an engine reads them with the GIL released.
void bindAlarms(py::module_ &m) {
    py::class_<PyFrameStats>(m, "FrameStats", R"doc(The statistics of every region of one frame, with its index and time.

FrameStats(frame, time_s, regions): regions is a list of RegionStats (from
region_stats), in the order the rules should see them; names must be unique.
A Session makes one per frame (FrameResult.stats).)doc")
        .def(py::init([](uint64_t frame, double timeS, const py::handle &regions) {
                 // An engine needs frame times that increase, and NaN has no order against any
                 // number, so a non-finite time is refused when the statistics are made, not later
                 // in feed.
                 if (!std::isfinite(timeS)) throw py::value_error("time_s must be finite");
                 if (py::isinstance<py::str>(regions) || !py::isinstance<py::iterable>(regions))
                     throw py::type_error("regions must be a list of qzrad.RegionStats, not " + pyTypeName(regions));
                 PyFrameStats f;
                 f.s.frame = frame;
                 f.s.timeS = timeS;
                 for (py::handle r : regions) {
                     // Testing the type before the cast gives the caller a TypeError in the
                     // module's own words instead of pybind11's general cast error.
                     if (!py::isinstance<PyRegionStats>(r))
                         throw py::type_error("regions must hold qzrad.RegionStats, not " + pyTypeName(r));
                     const qzrad::RegionStats &st = r.cast<const PyRegionStats &>().s;
                     // Looks the name up among the regions stored so far, so it must run before
                     // the push_back below; for the names a, b, a the third one is refused. Lookup
                     // by name and the regions dict both rely on names being unique.
                     if (f.s.find(st.name)) throw py::value_error("region \"" + st.name + "\" appears twice");
                     f.s.regions.push_back(st);
                 }
                 return f;
             }),
             py::arg("frame"), py::arg("time_s"), py::arg("regions"))
        .def_property_readonly("frame", [](const PyFrameStats &f) { return f.s.frame; }, "Frame index from 0 (int).")
        .def_property_readonly("time_s", [](const PyFrameStats &f) { return f.s.timeS; }, "Seconds from the first frame (float).")
        .def_property_readonly("regions", [](const PyFrameStats &f) { return regionsDict(f.s); },
                               "{name: RegionStats}, in the order of the regions (dict).")
        .def("__len__", [](const PyFrameStats &f) { return f.s.regions.size(); })
        .def("__getitem__", [](const PyFrameStats &f, const std::string &name) {
            // find() gives a null pointer for an unknown name, which becomes a KeyError as with a
            // dict. The returned object is a copy and does not depend on the life of this
            // FrameStats.
            const qzrad::RegionStats *r = f.s.find(name);
            if (!r) throw py::key_error(name);
            return regionStatsObject(*r);
        })
        .def("__repr__", [](const PyFrameStats &f) {
            return "<qzrad.FrameStats frame " + std::to_string(f.s.frame) + ", " + std::to_string(f.s.regions.size()) + " regions>";
        });

    py::class_<qzrad::AlarmRule>(m, "AlarmRule", R"doc(An alarm rule on region statistics.

  box1.max > 60                      a statistic against a threshold
  box1.max - spot2 >= 5 for 3        a difference, 3 frames before it starts
  spot1.rise > 2/s over 5s           a rate of change over a window
  box1.max.fall >= 0.5/s over 10s for 2 clear 4

Statistics: value (the bare name), min, max, mean, median, std, pN. At exact
equality > and < are not met, >= and <= are. `for N`: consecutive frames
the condition must hold before the alarm starts (and, unless `clear M`,
fail before it ends). Make one with AlarmRule.parse.)doc")
        .def_static(
            "parse",
            [](const std::string &text, const std::string &name, const py::handle &unit) {
                return qzrad::parseRule(text, name, unitArgument(unit));
            },
            py::arg("text"), py::kw_only(), py::arg("name") = "", py::arg("unit") = "C",
            "Parses a rule, its threshold in `unit` (\"C\", \"K\", \"F\"); the name defaults to the text. Raises ValueError "
            "with one line naming the rule.")
        .def_readonly("name", &qzrad::AlarmRule::name, "The rule's name (str; the text unless given).")
        .def_readonly("text", &qzrad::AlarmRule::text, "The rule as written (str).")
        .def_property_readonly("quantity", [](const qzrad::AlarmRule &r) { return r.quantity.text(); },
                               "The canonical quantity, e.g. \"box1.max - spot2.value\" (str).")
        .def_property_readonly("regions",
                               [](const qzrad::AlarmRule &r) {
                                   // The second operand exists only for a difference. The list
                                   // follows the text of the rule, first operand first, and is not
                                   // cleared of duplicates: a difference of two statistics of box1
                                   // lists box1 twice.
                                   py::list l;
                                   l.append(r.quantity.a.region);
                                   if (r.quantity.b) l.append(r.quantity.b->region);
                                   return l;
                               },
                               "The regions the rule reads (list[str]).")
        .def_property_readonly("rate", [](const qzrad::AlarmRule &r) -> py::object {
            if (r.rate == qzrad::Rate::None) return py::none();
            return py::str(rateName(r.rate));
        }, "\"rise\", \"fall\" or None (str | None).")
        .def_readonly("window_s", &qzrad::AlarmRule::windowS, "Window of a rate, s (float).")
        .def_property_readonly("op", [](const qzrad::AlarmRule &r) { return std::string(qzrad::compareText(r.op)); },
                               "\">\", \">=\", \"<\" or \"<=\" (str).")
        .def_readonly("threshold", &qzrad::AlarmRule::threshold, "Threshold in the rule's unit (per second for rates) (float).")
        .def_readonly("start_frames", &qzrad::AlarmRule::startFrames, "Consecutive frames before the alarm starts (int).")
        .def_readonly("end_frames", &qzrad::AlarmRule::endFrames, "Consecutive frames before it ends (int).")
        .def_readonly("unit", &qzrad::AlarmRule::unit, "Unit of the threshold (Unit).")
        .def("__repr__", [](const qzrad::AlarmRule &r) { return "<qzrad.AlarmRule " + r.name + ": " + r.text + ">"; });

    py::class_<qzrad::AlarmEvent>(m, "AlarmEvent", R"doc(An alarm starting or ending.

value and threshold are degC (a degC difference for differences and std,
degC per second for rates); frame is the frame index from 0, time_s its time.)doc")
        .def_property_readonly("kind", [](const qzrad::AlarmEvent &e) { return std::string(qzrad::alarmEventKindName(e.kind)); },
                               "\"start\" or \"end\" (str).")
        .def_readonly("rule", &qzrad::AlarmEvent::rule, "The rule's name (str).")
        .def_readonly("text", &qzrad::AlarmEvent::text, "The rule's text (str).")
        .def_readonly("region", &qzrad::AlarmEvent::region, "The (first) region of the rule (str).")
        .def_readonly("statistic", &qzrad::AlarmEvent::statistic, "The statistic, e.g. \"max\" or \"value.rise\" (str).")
        .def_readonly("value", &qzrad::AlarmEvent::value, "The quantity at that frame, degC (float).")
        .def_readonly("threshold", &qzrad::AlarmEvent::threshold, "The threshold, degC (float).")
        .def_readonly("difference", &qzrad::AlarmEvent::difference, "value and threshold are differences (bool).")
        .def_readonly("rate", &qzrad::AlarmEvent::rate, "value and threshold are per second (bool).")
        .def_readonly("frame", &qzrad::AlarmEvent::frame, "Frame index from 0 (int).")
        .def_readonly("time_s", &qzrad::AlarmEvent::timeS, "Time of the frame, s (float).")
        .def(
            "to_dict", [](const qzrad::AlarmEvent &e, const py::handle &unit) { return jsonToPython(qzrad::toJson(e, unitArgument(unit))); },
            py::arg("unit") = "C", "The event as a JSON-ready dict (value and threshold in `unit`), as the events stream writes it.")
        .def("__eq__",
             [](const qzrad::AlarmEvent &a, const qzrad::AlarmEvent &b) {
                 // NaN differs from itself, so a plain comparison would make an event with a NaN
                 // value unequal to its own copy. The term a.value != a.value is true only for
                 // NaN, and two NaN values therefore count as equal. The other numbers are
                 // compared exactly, without a tolerance.
                 return a.kind == b.kind && a.rule == b.rule && a.text == b.text && a.region == b.region && a.statistic == b.statistic &&
                        (a.value == b.value || (a.value != a.value && b.value != b.value)) && a.threshold == b.threshold &&
                        a.difference == b.difference && a.rate == b.rate && a.frame == b.frame && a.timeS == b.timeS;
             })
        .def("__repr__", [](const qzrad::AlarmEvent &e) {
            char buf[400];
            // snprintf stops at the size of the buffer, so a very long rule name shortens the text
            // instead of overrunning it. The cast of the frame index matches %llu on platforms
            // where uint64_t is another integer type.
            std::snprintf(buf, sizeof buf, "AlarmEvent(%s, rule=\"%s\", value=%.4f, threshold=%g, frame=%llu, time_s=%g)",
                          qzrad::alarmEventKindName(e.kind), e.rule.c_str(), e.value, e.threshold,
                          static_cast<unsigned long long>(e.frame), e.timeS);
            return std::string(buf);
        });

    py::class_<PyAlarmEngine>(m, "AlarmEngine", R"doc(Alarm rules compiled against a set of regions, fed once per frame.

AlarmEngine(rules, regions): rules are AlarmRule objects or texts, regions
Region objects or texts (the rules must read only these). Raises ValueError
naming the rule when a region it uses is missing.)doc")
        .def(py::init([](const py::handle &rules, const py::handle &regions) {
                 auto e = std::make_unique<PyAlarmEngine>();
                 // Both lists are converted before the engine is constructed, so a wrong argument
                 // raises and leaves no half-built AlarmEngine behind. The default-constructed
                 // engine is replaced as a whole.
                 e->engine = qzrad::AlarmEngine(ruleList(rules, "rules"), regionList(regions, "regions"));
                 return e;
             }),
             py::arg("rules"), py::arg("regions"))
        .def(
            "feed",
            [](PyAlarmEngine &e, const py::handle &stats) {
                if (!py::isinstance<PyFrameStats>(stats))
                    throw py::type_error("feed takes a qzrad.FrameStats (or a FrameResult's .stats), not " + pyTypeName(stats));
                // A reference into the Python object, not a copy. It stays valid while the GIL is
                // released because the caller's argument keeps the object alive until feed
                // returns.
                const qzrad::FrameStats &fs = stats.cast<const PyFrameStats &>().s;
                std::vector<qzrad::AlarmEvent> events;
                {
                    // The order of these two lines matters. Locals are destroyed in reverse, so
                    // the mutex is freed before the thread waits for the GIL again. The other way
                    // round, this thread could hold the mutex and wait for the GIL while a getter
                    // holds the GIL and waits for the mutex, and neither would go on.
                    py::gil_scoped_release nogil;
                    std::lock_guard<std::mutex> lock(e.mu);
                    // The engine carries state from frame to frame, so feeding the same frame
                    // twice is not a repeat of the first call. The result goes into a C++ vector
                    // declared outside the block, because Python objects may be created only after
                    // the GIL is back.
                    events = e.engine.feed(fs);
                }
                py::list out;
                for (const auto &ev : events) out.append(alarmEventObject(ev));
                return out;
            },
            py::arg("frame_stats"),
            "The events of this frame (list[AlarmEvent], in the order of the rules). Frame times must increase; a "
            "region a rule reads must be in the statistics (ValueError otherwise).")
        .def_property_readonly("rules",
                               [](PyAlarmEngine &e) {
                                   // Taken with the GIL held. A feed running on another thread can
                                   // still finish, since it frees the mutex before it asks for the
                                   // GIL. The lambda returns by value, so the rules are copied
                                   // while the lock is held, and pybind11 converts that copy.
                                   std::lock_guard<std::mutex> lock(e.mu);
                                   return e.engine.rules();
                               },
                               "The rules (list[AlarmRule]).")
        .def_property_readonly("percentiles_needed",
                               [](PyAlarmEngine &e) {
                                   std::lock_guard<std::mutex> lock(e.mu);
                                   return e.engine.percentilesNeeded();
                               },
                               "The percentiles the rules read (list[float]): request them in region_stats.")
        .def_property_readonly(
            "active",
            [](PyAlarmEngine &e) {
                // One lock spans the whole loop, so the names belong to the same frame; locking
                // per rule would let a feed in between. active(i) takes the index of the rule in
                // rules(), which also fixes the order of the names.
                std::lock_guard<std::mutex> lock(e.mu);
                py::list l;
                for (size_t i = 0; i < e.engine.rules().size(); ++i)
                    if (e.engine.active(i)) l.append(e.engine.rules()[i].name);
                return l;
            },
            "Names of the rules in alarm now (list[str]).");
}

} // namespace qzpy
