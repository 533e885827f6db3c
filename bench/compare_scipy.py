#!/usr/bin/python3
"""Time scipy.fft (single precision, one worker) on the transforms of bench_dft and print
our time over scipy's for each, without and with FFTW wisdom.

Our times come from the bench program (--benchmark_format=json). Its BM_wisdom_*
benchmarks run with FFTW_MEASURE wisdom in the process; the others with estimate plans.

Run with Debian's python (/usr/bin/python3) and python3-scipy installed:
    /usr/bin/python3 bench/compare_scipy.py [--bench build-bench/bin/bench_dft] [--cpu N] \
        [-- --benchmark_filter=BM_tools]
"""
import argparse
import json
import os
import subprocess
import sys
import time

NCHAN, NTICK = 2560, 6000


def need_scipy():
    try:
        import numpy  # noqa: F401
        import scipy.fft  # noqa: F401
    except ImportError as err:
        sys.stderr.write(
            "compare_scipy: scipy is missing (%s).\n"
            "  Install Debian's python3-scipy, e.g. VELTRANE_WITH_SCIPY=1 scripts/install-deps,\n"
            "  and run this script with /usr/bin/python3.\n" % err)
        sys.exit(2)


def best_time(func, budget=3.0, least=3):
    """Smallest of repeated wall times, in seconds."""
    func()  # warm up
    times = []
    start = time.perf_counter()
    while len(times) < least or time.perf_counter() - start < budget:
        t0 = time.perf_counter()
        func()
        times.append(time.perf_counter() - t0)
        if len(times) >= 200:
            break
    return min(times)


def scipy_times():
    import numpy as np
    import scipy.fft as sf
    rng = np.random.default_rng(1)

    def cplx(*shape):
        return (rng.standard_normal(shape) + 1j * rng.standard_normal(shape)).astype(np.complex64)

    one = cplx(NTICK)
    frame = cplx(NCHAN, NTICK)
    wave = rng.standard_normal((NCHAN, NTICK)).astype(np.float32)
    assert sf.fft(one, workers=1).dtype == np.complex64
    assert sf.fft(wave, axis=1, workers=1).dtype == np.complex64
    assert sf.irfft(frame, n=NTICK, axis=1, workers=1).dtype == np.float32
    # The same channels x ticks array in numpy's own (C) order: axis 1 is contiguous here
    # and strided in ours, axis 0 the other way round. Like for like: fwd_r2c gives the full
    # spectrum (fft of the real array); inv_c2r reads the lower half of a full one.
    full = {ax: sf.fft(wave, axis=ax, workers=1) for ax in (0, 1)}
    times = {
        "fwd1d_6000": best_time(lambda: sf.fft(one, workers=1)),
        "fwd1b_2560x6000_axis1": best_time(lambda: sf.fft(frame, axis=1, workers=1)),
        "fwd2d_2560x6000": best_time(lambda: sf.fft2(frame, workers=1)),
    }
    for ax in (0, 1):
        times["tools_fwd_r2c_2560x6000_axis%d" % ax] = best_time(
            lambda ax=ax: sf.fft(wave, axis=ax, workers=1))
        times["tools_inv_c2r_2560x6000_axis%d" % ax] = best_time(
            lambda ax=ax: sf.irfft(full[ax], n=wave.shape[ax], axis=ax, workers=1))
        times["tools_fwd_2560x6000_axis%d" % ax] = best_time(
            lambda ax=ax: sf.fft(frame, axis=ax, workers=1))
        times["tools_inv_2560x6000_axis%d" % ax] = best_time(
            lambda ax=ax: sf.ifft(frame, axis=ax, workers=1))
    times["tools_fwd2d_2560x6000"] = best_time(lambda: sf.fft2(frame, workers=1))
    times["tools_inv2d_2560x6000"] = best_time(lambda: sf.ifft2(frame, workers=1))
    return times


def our_times(bench, extra):
    out = subprocess.run([bench, "--benchmark_format=json"] + extra, check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    times = {}
    for row in json.loads(out)["benchmarks"]:
        # The DftTools calls are one benchmark whose label names the call.
        name = row.get("label") or row["name"].split("/")[0][3:]
        # The best time of a side-by-side benchmark, as scipy's is its best.
        if "best_ms" in row:
            times[name] = row["best_ms"] * 1e-3
        else:
            times[name] = row["real_time"] * scale[row["time_unit"]]
    return times


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", default=os.path.join(here, "..", "build-bench", "bin",
                                                        "bench_dft"))
    parser.add_argument("--cpu", type=int, help="pin both sides to this core (taskset)")
    parser.add_argument("bench_args", nargs="*",
                        help="passed to the bench program, e.g. --benchmark_filter=BM_tools")
    args = parser.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    need_scipy()
    if not os.access(args.bench, os.X_OK):
        sys.stderr.write("compare_scipy: no bench program at %s (make bench builds it)\n"
                         % args.bench)
        sys.exit(2)

    # scipy before and after ours, its best time of both, so that both sides see the same
    # state of the machine.
    sys.stderr.write("compare_scipy: timing scipy.fft ...\n")
    theirs = scipy_times()
    sys.stderr.write("compare_scipy: running %s ...\n" % args.bench)
    ours = our_times(args.bench, args.bench_args)
    sys.stderr.write("compare_scipy: timing scipy.fft again ...\n")
    theirs = {name: min(t, theirs[name]) for name, t in scipy_times().items()}

    print("%-32s %12s %12s %9s %12s %9s" % ("transform", "scipy ms", "ours ms", "ratio",
                                           "wisdom ms", "ratio"))
    for name, tsci in theirs.items():
        plain = ours.get(name)
        wise = ours.get("wisdom_" + name)
        cells = ["%-32s %12.3f" % (name, tsci * 1e3)]
        cells.append("%12.3f %9.3f" % (plain * 1e3, plain / tsci) if plain else "%22s" % "-")
        cells.append("%12.3f %9.3f" % (wise * 1e3, wise / tsci) if wise else "%22s" % "-")
        print(" ".join(cells))
    print("ratio = ours / scipy (below 1: ours faster); goals: 0.67 or less for the plain "
          "transforms, 1.3 or less for the tools_ (DftTools array) calls")


if __name__ == "__main__":
    main()
