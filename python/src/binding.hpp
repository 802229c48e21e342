// Shared pieces of the Python module: the registration functions of each
// part and the conversions the parts share.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qzrad/alarms.hpp"
#include "qzrad/regions.hpp"

namespace qzrad {
class Camera;
struct Region;
struct RegionStats;
struct AlarmRule;
struct AlarmEvent;
struct FrameStats;
struct Isotherm;
struct ObjectParams;
enum class Unit;
enum class RangeStatus;
} // namespace qzrad

#include "qzrad/camera.hpp"

namespace qzpy {

namespace py = pybind11;

void bindErrors(py::module_ &m);
void bindCalibration(py::module_ &m);
void bindCamera(py::module_ &m);
void bindCorrection(py::module_ &m);
void bindSimulator(py::module_ &m);
void bindImage(py::module_ &m);
void bindNpy(py::module_ &m);
void bindRegions(py::module_ &m);
void bindAlarms(py::module_ &m);
void bindSession(py::module_ &m);
void bindUncertainty(py::module_ &m);
void bindRecording(py::module_ &m);
void bindSource(py::module_ &m);
void bindOutputs(py::module_ &m);

// A path argument: str, bytes or any os.PathLike, as Python's open() takes it.
std::string pathArgument(const py::handle &path, const char *what);

// A numpy dtype as the user would write it ("uint16", ">u2", "float64").
std::string dtypeName(const py::dtype &dt);

// Helpers of the measurement tools (regions.cpp, alarms.cpp, session.cpp,
// uncertainty.cpp).

// The Python type name of an object ("list", "numpy.ndarray" as "ndarray").
std::string pyTypeName(const py::handle &o);
// "C", "K", "F" (or "degC" ...) or a qzrad.Unit.
qzrad::Unit unitArgument(const py::handle &u);
// A Python dict/list from JSON text (json.loads), for the to_dict() methods.
py::object jsonToPython(const std::string &text);
// The RangeStatus IntEnum member of a status.
py::object rangeStatusOf(qzrad::RangeStatus s);

// A region argument: a qzrad.Region or its command-line text.
qzrad::Region regionArgument(const py::handle &obj, const char *what);
std::vector<qzrad::Region> regionList(const py::handle &obj, const char *what);
// An alarm-rule argument: a qzrad.AlarmRule or its text.
qzrad::AlarmRule ruleArgument(const py::handle &obj, const char *what);
std::vector<qzrad::AlarmRule> ruleList(const py::handle &obj, const char *what);
// Isotherms (qzrad.Isotherm or "LO:HI[:COLOUR]") and percentiles (0..100).
std::vector<qzrad::Isotherm> isothermList(const py::handle &obj);
std::vector<double> percentilesArgument(const py::handle &obj);
// An alarm event as the Python object qzrad.AlarmEvent (a copy).
py::object alarmEventObject(const qzrad::AlarmEvent &e);
// Frame statistics as the Python object qzrad.FrameStats (a copy).
py::object frameStatsObject(const qzrad::FrameStats &s);
// The Python wrappers of statistics (qzrad.RegionStats, qzrad.FrameStats):
// copies of the host library's values.
struct PyRegionStats {
    qzrad::RegionStats s;
};
struct PyFrameStats {
    qzrad::FrameStats s;
};
// Region statistics as the Python object qzrad.RegionStats (a copy).
py::object regionStatsObject(const qzrad::RegionStats &s);

// What a qzrad.Camera holds: the C++ camera and its lock (camera.cpp).
struct PyCamera {
    PyCamera(const qzrad::Calibration &cal, int w, int h, const qzrad::CameraOptions &o) : cam(cal, w, h, o) {}
    ~PyCamera() { Py_XDECREF(frameArray); }   // destroyed with the GIL held
    PyCamera(const PyCamera &) = delete;
    PyCamera &operator=(const PyCamera &) = delete;
    qzrad::Camera cam;
    std::mutex mu;
    // The array of the last frame, which the camera reads in place: one
    // reference, exchanged under `mu` together with the push.
    PyObject *frameArray = nullptr;
};

// Pushes the contiguous uint16 array `a` into the camera without a copy:
// `push(camera)` runs with the GIL released and the camera's lock held, and
// must push a.data() with Camera::pushBorrowed (or Session::pushBorrowed)
// first; `a` then stays alive until the next push. Returns what push returns.
template <typename Lock, typename Push>
auto pushInPlace(PyCamera &c, const py::array &a, Lock &&locked, Push &&push) {
    PyObject *keep = a.ptr();
    Py_INCREF(keep);
    PyObject *old = nullptr;
    bool taken = false;
    try {
        auto result = locked([&](auto &k) {
            auto r = push(k);
            old = c.frameArray;
            c.frameArray = keep;
            taken = true;
            return r;
        });
        Py_XDECREF(old);
        return result;
    } catch (...) {
        if (taken) Py_XDECREF(old);
        else Py_DECREF(keep);
        throw;
    }
}

// The C++ camera inside a qzrad.Camera and the lock that serialises calls
// on it (taken after the GIL is released, never the other way round).
// Raises TypeError naming `what` for anything else.
struct CameraRef {
    qzrad::Camera *camera = nullptr;
    std::mutex *mutex = nullptr;
    py::object owner;   // the Python camera, kept alive by whoever holds the ref
    PyCamera *python = nullptr;
};
CameraRef cameraRef(const py::handle &obj, const char *what);

} // namespace qzpy
