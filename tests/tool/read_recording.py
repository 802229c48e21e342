"""Reads a qzrad recording with readers that are not qzrad's (xarray and
h5py) and prints what they saw as one JSON line. With a raw frames file it
also compares the recorded grays and information rows with it word for word.

usage: read_recording.py RECORDING [FRAMES.raw]
"""
import json
import sys

import h5py
import numpy as np
import xarray as xr

path = sys.argv[1]
out = {}
with xr.open_dataset(path) as ds:
    raw = ds["raw"]
    out["dims"] = list(raw.dims)
    out["frames"] = int(raw.shape[0])
    out["height"], out["width"] = int(raw.shape[1]), int(raw.shape[2])
    out["dtype"] = str(raw.dtype)
    out["conventions"] = ds.attrs["Conventions"]
    out["state"] = ds.attrs["recording_state"]
    out["time_units"] = ds["time"].encoding.get("units", "")
    out["times_increase"] = bool(out["frames"] < 2 or (np.diff(ds["time"].values).astype("int64") > 0).all())
    out["units_everywhere"] = all("units" in ds[v].attrs or "units" in ds[v].encoding for v in ds.variables)
    out["host_params"] = [int(v) for v in ds["host_param"].values] if "host_param" in ds else []
    if out["frames"]:
        last = raw.isel(time=out["frames"] - 1).values
        out["last_frame_max"] = int(last.max())
    if len(sys.argv) > 2:
        w, h = out["width"], out["height"]
        words = np.fromfile(sys.argv[2], dtype="<u2").reshape(-1, h + 2, w)
        n = out["frames"]
        out["raw_frames"] = int(words.shape[0])
        out["grays_equal"] = bool(n <= words.shape[0] and (raw.values == words[:n, :h]).all()
                                  and (ds["info_rows"].values == words[:n, h:]).all())
with h5py.File(path, "r") as f:
    out["h5py_raw_shape"] = list(f["raw"].shape)
    out["h5py_chunks"] = list(f["raw"].chunks)
    out["h5py_filters"] = sorted(k for k in ("shuffle", "compression") if getattr(f["raw"], k))
print(json.dumps(out))
