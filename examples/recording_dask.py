"""A recording on a Dask cluster, notebook style: open it, look at it, compute
temperatures with another emissivity on a local cluster of worker processes.

Run from a build tree with PYTHONPATH=<build>/python, or after installing:
    qzrad simulate --scenario warm-up --out sim
    python3 examples/recording_dask.py sim/recording.nc --workers 2

On a real cluster, connect the Client to its scheduler instead of starting a
LocalCluster: the tasks open the file themselves, so it must be on a path
every worker sees.
"""

import argparse

import dask
import numpy as np
from distributed import Client, LocalCluster

import qzrad


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("recording", help="a recording (qzrad record, qzrad simulate)")
    ap.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster")
    ap.add_argument("--emissivity", type=float, default=None, help="emissivity (default: the recorded one)")
    args = ap.parse_args()

    # In [1]: what the recording holds.
    rec = qzrad.open_recording(args.recording)
    print(rec)
    print(f"{len(rec)} frames over {rec.times[-1]:.0f} s from {rec.start_time}; source: {rec.source}")
    for p in rec.host_params:
        print(f"  runtime parameter {p.id} {p.name}: {p.scaled.min():g} .. {p.scaled.max():g} {p.unit}")

    # In [2]: temperatures, lazily: nothing is read yet.
    t = rec.temperature(emissivity=args.emissivity)
    print(t)

    # In [3]: computed on the cluster. Its workers keep HDF5's buffers on the
    # heap (distributed's own malloc setting maps each one afresh).
    with dask.config.set({"distributed.nanny.pre-spawn-environ.MALLOC_MMAP_THRESHOLD_": 16 << 20}), \
            LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None) as cluster, Client(cluster):
        hottest = t.max(("y", "x")).compute()          # one value per frame
        mean_map = t.mean("time").compute()            # one map for the recording
        last = t.isel(time=-1).compute()               # one frame, converted alone

    print(f"hottest pixel per frame: {float(hottest.min()):.3f} .. {float(hottest.max()):.3f} {t.units}")
    print(f"mean map {mean_map.shape}: {float(mean_map.min()):.3f} .. {float(mean_map.max()):.3f} {t.units}")
    print(f"hottest pixel of the last frame: {float(np.nanmax(last.values)):.3f} {t.units}")


if __name__ == "__main__":
    main()
