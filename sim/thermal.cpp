// The camera's internal temperatures over its history, the drift of the
// detector output they cause, and what a host hands the library of them.
#include <algorithm>
#include <cmath>

#include "qzsim.h"
#include "qzsim_detail.h"

namespace qzsim {

namespace {

double response(const CameraModel &cam, int range, double kelvin) { return detectorGray(cam, range, kelvin); }

// Rise of the calibration (cavity minus the rise reference) and the
// reference of the current form: the HEP reference sensor for the
// quadratic form, the air for the two-slope form.
bool quadraticHep(const CameraModel &cam) { return cam.version > 1028; }

double calibRise(const CameraModel &cam) {
    return cam.calibCavTemp - (quadraticHep(cam) ? cam.calibHepRefTemp : cam.calibAtmTemp);
}

// The two-slope rise response: the integral of slope s2 at or below the
// knee and s3 above it, from the calibration rise to the current one.
double twoSlope(double cur, double cal, double knee, double s2, double s3) {
    auto integral = [&](double x) { return x <= knee ? x * s2 : knee * s2 + (x - knee) * s3; };
    return integral(cur) - integral(cal);
}

double fourthRoot(double x) { return std::sqrt(std::sqrt(x)); }
double pow4(double t) { return (t * t) * (t * t); }

} // namespace

double calibOpticsTemp(const CameraModel &cam) { return cam.calibCavTemp - 0.5 * calibRise(cam); }

InternalTemps calibrationTemps(const CameraModel &cam) {
    return InternalTemps{cam.calibCavTemp, cam.calibSensorTemp, cam.calibHepRefTemp, calibOpticsTemp(cam), cam.calibCavTemp,
                         cam.calibAtmTemp};
}

DriftTerms driftTerms(const CameraModel &cam, int range, const InternalTemps &it) {
    DriftTerms t{};
    const double tb = cam.calibCavTemp + kZeroCelsius;
    const double d = it.cavity - cam.calibCavTemp;
    // The readout regulates the detector bias to hold its responsivity while
    // the cavity is at or below its calibration temperature; above it the
    // responsivity follows the cavity.
    t.rate = d > 0 ? 1.0 + cam.respRate[0] * d + cam.respRate[1] * d * d : 1.0;
    // The detector exchanges radiation with the cavity around it: its
    // offset moves with the cavity's response change, by a share that
    // grows with the drift.
    const double cavGray = response(cam, range, it.cavity + kZeroCelsius) - response(cam, range, tb);
    t.selfEmission = -(cam.selfEmission + cam.selfEmissionPerK * d) * t.rate * cavGray;
    // Heat flowing from the electronics through the housing front: the rise
    // of the cavity over its reference.
    if (quadraticHep(cam)) {
        const double x = (it.cavity - it.hepRef) - calibRise(cam);
        t.hep = -t.rate * (cam.hepLinear * x + cam.hepQuadratic * x * x);
    } else {
        t.hep = -twoSlope(it.cavity - it.air, calibRise(cam), cam.hepKnee, cam.hepLinear, cam.hepQuadratic);
    }
    // The offset set at the last zero set ages as the cavity moves on.
    t.zeroSet = -cam.zeroSetCoeff * (it.cavity - it.zeroSet);
    // The optics emit (1 - tau) at their own temperature: a base-temperature
    // scene seen through them has an effective temperature of the T^4 mix,
    // referred to the scene through 1 / tau.
    const double tau = std::clamp(cam.opticsTransmit, 0.01, 1.0);
    if (tau < 1.0) {
        const double tb4 = tau * pow4(tb);
        const double t1 = fourthRoot((1.0 - tau) * pow4(calibOpticsTemp(cam) + kZeroCelsius) + tb4);
        const double t2 = fourthRoot((1.0 - tau) * pow4(it.optics + kZeroCelsius) + tb4);
        t.optics = t.rate * (response(cam, range, t2) - response(cam, range, t1)) / tau;
    }
    t.residual = cam.residualGrayPerK2 * d * d;
    return t;
}

double driftingGray(const CameraModel &cam, int range, const InternalTemps &it, double bbKelvin) {
    const DriftTerms t = driftTerms(cam, range, it);
    const double g = detectorGray(cam, range, bbKelvin);
    const double gain = t.rate == 1.0 ? 0.0 : (t.rate - 1.0) * (g - detectorGray(cam, range, cam.calibCavTemp + kZeroCelsius));
    return g + gain + (t.selfEmission + t.hep + t.zeroSet + t.optics + t.residual);
}

InternalTemps internalTemps(const CameraModel &cam, const Scene &s, double t) {
    const ThermalDesign &th = cam.thermal;
    const SceneParams &p = s.params;
    auto state = [&](int i, double at) {
        double w = 1.0;
        if (p.coldStart)
            w = at <= 0 ? 0.0
                        : 1.0 - th.fastShare[i] * std::exp(-at / th.tauFast) - (1.0 - th.fastShare[i]) * std::exp(-at / th.tauSlow);
        const double air = p.airTemp + p.airStep * detail::lagRamp(p, at, th.tauAir[i]);
        return air + th.rise[i] * w;
    };
    InternalTemps it;
    it.cavity = state(0, t);
    it.sensor = state(1, t);
    it.hepRef = state(2, t);
    it.optics = state(3, t);
    it.zeroSet = state(0, std::floor(t / kZeroSetPeriodS) * kZeroSetPeriodS);
    it.air = airTemperature(s, t);
    return it;
}

Telemetry telemetryAt(const CameraModel &cam, const Scene &s, int frame) {
    const InternalTemps it = internalTemps(cam, s, frameTime(s.params, frame));
    Telemetry tm;
    tm.sensorTemp = it.sensor;
    tm.cavTemp = it.cavity;
    tm.auxTemp = it.optics;
    tm.zeroSetTemp = it.zeroSet;
    tm.hepRefTemp = it.hepRef;
    tm.rangeIndex = s.params.range;
    tm.airTemp = it.air;
    tm.humidity = s.params.humidity;
    return tm;
}

Telemetry frozenTelemetry(const CameraModel &cam, const Telemetry &tm, unsigned off) {
    Telemetry f = tm;
    if (off & kCompCavityDrift) {
        const double shift = cam.calibCavTemp - tm.cavTemp;
        f.cavTemp = cam.calibCavTemp;
        f.zeroSetTemp = tm.zeroSetTemp + shift;
        f.hepRefTemp = tm.hepRefTemp + shift;
    }
    if (off & kCompRiseHep) {
        if (quadraticHep(cam))
            f.hepRefTemp = f.cavTemp - calibRise(cam);
        else
            f.airTemp = f.cavTemp - calibRise(cam);
    }
    if (off & kCompZeroSet) f.zeroSetTemp = f.cavTemp;
    return f;
}

void freezeInfoRows(const CameraModel &cam, int width, int height, unsigned off, uint16_t *raw) {
    uint16_t *rows = raw + static_cast<size_t>(width) * height;
    const Telemetry tm = decodeInfoRows(cam, rows, width);
    encodeInfoRows(cam, frozenTelemetry(cam, tm, off), width, rows);
}

std::vector<HostParam> hostParams(const CameraModel &cam, const Telemetry &tm, unsigned off) {
    std::vector<HostParam> v;
    if (cam.opticsTransmit < 1.0) {
        v.push_back({20, static_cast<int32_t>(std::lround(cam.opticsTransmit * 1000.0))});
        const double optics = (off & kCompOptics) ? calibOpticsTemp(cam) : tm.auxTemp;
        v.push_back({21, static_cast<int32_t>(std::lround(optics * 1000.0))});
    }
    v.push_back({45, (off & kCompZeroSet) ? 1 : 0});
    return v;
}

} // namespace qzsim
