#!/usr/bin/python3
"""Time the noise round trip of `veltrane-aux noise` against the same job written with
numpy and scipy.fft in single precision, and print our time over theirs.

The scipy job: per-frequency normal draws from numpy's default_rng scaled by the sigma
spectrum, the inverse real transform of every channel, the frame copied into a tensor and
back, and the mean amplitude spectrum turned back into sigmas. Both run one thread, with
the built-in spectrum, 2560 channels of 6000 ticks. Each is timed as a whole process, in
turn, several times; the medians and their ratio are printed.

Run with Debian's python (/usr/bin/python3) and python3-scipy installed:
    /usr/bin/python3 bench/compare_noise.py [--app build/bin/veltrane-aux] [--runs 5]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

NCHAN, NTICK, TICK_NS = 2560, 6000, 500.0


def need_scipy():
    try:
        import numpy  # noqa: F401
        import scipy.fft  # noqa: F401
    except ImportError as err:
        sys.stderr.write(
            "compare_noise: scipy is missing (%s).\n"
            "  Install Debian's python3-scipy, e.g. VELTRANE_WITH_SCIPY=1 scripts/install-deps,\n"
            "  and run this script with /usr/bin/python3.\n" % err)
        sys.exit(2)


def scipy_job(nchan=NCHAN, ntick=NTICK, seed=12345):
    """The round trip; returns the median relative deviation of the estimated sigmas."""
    import numpy as np
    import scipy.fft as sf
    nhalf = ntick // 2
    mode = nhalf + (1 if ntick % 2 == 0 else 0)
    freq = np.arange(nhalf + 1) * (1e3 / (ntick * TICK_NS))
    f0 = 0.08
    sig = (1.0 + 4.0 * (freq / f0) * np.exp(1.0 - freq / f0)).astype(np.float32)
    rng = np.random.default_rng(seed)
    draw = rng.standard_normal((nchan, 2 * mode + 1), dtype=np.float32)
    spec = np.empty((nchan, nhalf + 1), dtype=np.complex64)
    spec.real = sig * draw[:, :nhalf + 1]
    spec.imag = sig * draw[:, nhalf:2 * nhalf + 1]
    spec[:, 0] = np.abs(spec[:, 0])
    if ntick % 2 == 0:
        spec[:, nhalf] = np.abs(spec[:, nhalf])
    waves = sf.irfft(spec, n=ntick, axis=1, workers=1)
    del spec, draw
    assert waves.dtype == np.float32
    tensor = waves.copy()  # frame to tensors
    del waves
    back = tensor.copy()  # and back
    del tensor
    amp = np.abs(sf.rfft(back, axis=1, workers=1))
    est = amp.mean(axis=0, dtype=np.float64) * np.sqrt(2.0 / 3.14159265)
    dev = np.abs(est - sig) / sig
    return float(np.median(dev))


def time_process(cmd):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", default=os.path.join(here, "..", "build", "bin",
                                                      "veltrane-aux"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--job", action="store_true", help="run the scipy job once and exit")
    args = parser.parse_args()
    need_scipy()
    if args.job:
        print("median relative deviation %.4f" % scipy_job())
        return
    if not os.access(args.app, os.X_OK):
        sys.stderr.write("compare_noise: no program at %s\n" % args.app)
        sys.exit(2)
    ours_cmd = [args.app, "noise", "--json"]
    theirs_cmd = [sys.executable, os.path.abspath(__file__), "--job"]
    time_process(ours_cmd)  # warm up caches and the page cache
    time_process(theirs_cmd)
    ours, theirs = [], []
    for _ in range(args.runs):
        ours.append(time_process(ours_cmd))
        theirs.append(time_process(theirs_cmd))
    ratios = [a / b for a, b in zip(ours, theirs)]
    print("noise round trip, %d x %d, whole process, %d runs each in turn" %
          (NCHAN, NTICK, args.runs))
    print("  scipy float32   median %7.3f s" % statistics.median(theirs))
    print("  veltrane-aux    median %7.3f s" % statistics.median(ours))
    print("  ratio ours/scipy: median %.3f (min %.3f, max %.3f); goal 0.7 or less" %
          (statistics.median(ratios), min(ratios), max(ratios)))


if __name__ == "__main__":
    main()
