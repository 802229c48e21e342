"""Quick start: measure a simulated camera core from Python.

Run from a build tree with PYTHONPATH=<build>/python, or after installing:
    python3 examples/quick_start.py
"""

import numpy as np

import qzrad

# A simulated camera core: calibration, raw frames and the true temperatures.
sim = qzrad.simulate(frames=4, width=256, height=192, emissivity=1.0, reflected=23.0, distance=2.0)
print(f"calibration: {sim.calibration.info.model}, sha256 {sim.calibration.sha256[:16]}...")

cam = qzrad.Camera(sim.calibration, sim.width, sim.height)
cam.emissivity, cam.reflected_temperature_c, cam.distance_m = sim.emissivity, sim.reflected, sim.distance

for frame in sim.frames:            # (194, 256) uint16 each: image and two information rows
    cam.push(frame)
t = cam.temperature_map()           # (192, 256) float32, degC
print(f"map {t.shape} {t.dtype}: min {np.nanmin(t):.2f}  max {np.nanmax(t):.2f}  mean {np.nanmean(t):.2f} degC")

worst = 0.0
for obj in sim.objects:
    spot = cam.spot(*obj.spot)      # the exact conversion of one pixel
    truth = obj.temps[-1]
    worst = max(worst, abs(spot.temperature_c - truth))
    print(f"{obj.name:20s} true {truth:7.2f}  spot {spot.temperature_c:7.2f}  ({spot.status.text})")

print(f"largest spot error {worst:.3f} degC")
assert worst < 0.2, "the spots should lie within 0.2 degC of the truth"
