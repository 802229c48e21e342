#!/usr/bin/python3
"""Writes the golden values of the point conversion: tests/golden/golden.json
with its fixture files calib.bin and frame.raw.

    PYTHONPATH=<build>/python /usr/bin/python3 tests/golden/generate.py

The fixture is the simulated camera core: its calibration block (the
simulator's qzsim::buildCalibration(qzsim::CameraModel{})) and the first raw
frame of its standard scene at 32 x 32 pixels without noise, which sets the
measurement state (base gray and internal temperatures from the information
rows). The table holds, for each raw gray and set of object parameters, the
temperature and range status of the exact point conversion after that frame,
computed in order on one camera session with the air temperature taken from
the information rows. Temperatures are float32 and compared bit for bit: the
C interface, the C++ host library and Python must all give these numbers.

Run it only when a change of the numerics is intended and understood; the
diff of golden.json then shows what moved.
"""

import hashlib
import json
import os
import struct
import sys

import qzrad

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 32, 32

# Object parameters: the library's defaults, the simulated scene's, a low
# emissivity with a hot surrounding, a very low one in a cold room at zero
# distance and a far, hot reflection.
OBJECTS = [
    (0.97, 20.0, 10.0),
    (1.0, 23.0, 2.0),
    (0.5, 40.0, 5.0),
    (0.3, -10.0, 0.0),
    (0.95, 100.0, 50.0),
]


def float_bits(v: float) -> str:
    return "0x%08x" % struct.unpack("<I", struct.pack("<f", v))[0]


def main() -> int:
    sim = qzrad.simulate(frames=1, width=WIDTH, height=HEIGHT, noise=0.0)
    calib = sim.calibration.data
    frame = sim.frames[0].astype("<u2").tobytes()
    cam = qzrad.Camera(sim.calibration, WIDTH, HEIGHT)
    cam.push(sim.frames[0])
    first, last = cam.in_range_grays()
    # Grays across the whole word: both ends, the edges of the camera's
    # in-range span (one either side) and a spread inside it.
    grays = sorted({0, 400, first - 1, first, 1000, 2000, 4000, 6000, 8000, 10000, 12000, last, last + 1, 16000, 16383})
    cases = []
    for e, refl, dist in OBJECTS:
        for g in grays:
            case = {"gray": g, "emissivity": e, "reflected_c": refl, "distance_m": dist}
            try:
                r = cam.gray_to_temperature(g, emissivity=e, reflected=refl, distance=dist)
            except qzrad.Error as err:
                case.update(status="error", library_status=err.status)
            else:
                case.update(
                    status=r.status.text,
                    library_status={"in range": 0, "above range": -300, "below range": -301}[r.status.text],
                    temperature_c=float("%.9g" % r.temperature_c),
                    temperature_bits=float_bits(r.temperature_c),
                )
            cases.append(case)
    doc = {
        "about": "Golden values of the exact point conversion (gray -> temperature): see generate.py",
        "library_version": qzrad.library_version(),
        "calibration": {
            "file": "calib.bin",
            "source": "qzsim::buildCalibration(qzsim::CameraModel{})",
            "bytes": len(calib),
            "sha256": hashlib.sha256(calib).hexdigest(),
        },
        "frame": {
            "file": "frame.raw",
            "source": "frame 0 of the simulated core's standard scene, 32 x 32, no noise (qzrad.simulate)",
            "width": WIDTH,
            "height": HEIGHT,
            "format": "width x (height + 2) little-endian uint16: the image, then two information rows",
            "sha256": hashlib.sha256(frame).hexdigest(),
        },
        "setup": "air temperature from the information rows (runtime parameter 14 = 0); cases converted in order",
        "cases": cases,
    }
    with open(os.path.join(HERE, "calib.bin"), "wb") as f:
        f.write(calib)
    with open(os.path.join(HERE, "frame.raw"), "wb") as f:
        f.write(frame)
    # One case a line, so that a diff shows which conversions moved.
    head = json.dumps({k: v for k, v in doc.items() if k != "cases"}, indent=1)
    body = ",\n".join("  " + json.dumps(c) for c in cases)
    with open(os.path.join(HERE, "golden.json"), "w") as f:
        f.write(head[:-2] + ',\n "cases": [\n' + body + "\n ]\n}\n")
    statuses = {}
    for c in cases:
        statuses[c["status"]] = statuses.get(c["status"], 0) + 1
    print(f"{len(cases)} cases: {statuses}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
