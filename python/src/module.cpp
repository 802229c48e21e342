// qzrad._qzrad: the host library's calibration, camera session and the
// simulated camera core for Python. The package qzrad re-exports it.
#include "binding.hpp"

PYBIND11_MODULE(_qzrad, m) {
    m.doc() = "Radiometric temperature measurement for thermal camera cores (the C++ host library).";
    qzpy::bindErrors(m);
    qzpy::bindCalibration(m);
    qzpy::bindCorrection(m);
    qzpy::bindCamera(m);
    qzpy::bindSimulator(m);
    qzpy::bindImage(m);
    qzpy::bindNpy(m);
    qzpy::bindRegions(m);
    qzpy::bindAlarms(m);
    qzpy::bindSession(m);
    qzpy::bindUncertainty(m);
    qzpy::bindRecording(m);
    qzpy::bindSource(m);
    qzpy::bindOutputs(m);
}
