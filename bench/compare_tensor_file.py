#!/usr/bin/python3
"""Time numpy.load of the frame array of a tensor file beside our reader's time for the
whole tensor set, and a plain read of the file in both languages.

The file and our times come from the bench program (it keeps its tensor file with --keep).

Run with Debian's python (/usr/bin/python3) and python3-numpy installed:
    /usr/bin/python3 bench/compare_tensor_file.py [--bench build-bench/bin/bench_tensor_file]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time


def best_time(func, budget=3.0, least=3):
    """Smallest of repeated wall times, in seconds."""
    func()  # warm up
    times = []
    start = time.perf_counter()
    while len(times) < least or time.perf_counter() - start < budget:
        t0 = time.perf_counter()
        func()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    try:
        import numpy as np
    except ImportError as err:
        sys.stderr.write("compare_tensor_file: numpy is missing (%s).\n"
                         "  Install it with VELTRANE_WITH_NUMPY=1 scripts/install-deps and run\n"
                         "  this script with /usr/bin/python3.\n" % err)
        sys.exit(2)
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bench", default="build-bench/bin/bench_tensor_file")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(args.bench))) as tmp:
        path = os.path.join(tmp, "frame.zip")
        out = os.path.join(tmp, "bench.json")
        subprocess.run([args.bench, "--keep", path, "--dir", tmp, "--benchmark_out=" + out,
                        "--benchmark_out_format=json"], check=True, stdout=sys.stderr)
        with open(out) as fp:
            ours = {}
            for b in json.load(fp)["benchmarks"]:
                for key, value in b.items():
                    if key.endswith("_ms"):
                        ours[key[:-3]] = value * 1e-3  # ms -> s

        def load():
            with np.load(path) as npz:
                return npz["tensor_1_1_array"]

        arr = load()
        assert arr.shape == (2560, 6000) and arr.dtype == np.float32, (arr.shape, arr.dtype)

        def plain():
            with open(path, "rb") as fp:
                return fp.read()

        t_numpy = best_time(load)
        t_plain = best_time(plain)

    print("\n2560 x 6000 unified frame tensor set (%.1f MB):" % (arr.nbytes / 1e6))
    print("  C++ TensorFile::Reader, whole set   %8.2f ms" % (1e3 * ours["tensor_file_read"]))
    print("  C++ plain read of the same bytes    %8.2f ms" % (1e3 * ours["plain_read"]))
    print("  numpy.load of the frame array       %8.2f ms" % (1e3 * t_numpy))
    print("  Python plain read of the file       %8.2f ms" % (1e3 * t_plain))
    print("  numpy.load / C++ reader             %8.2fx" % (t_numpy / ours["tensor_file_read"]))


if __name__ == "__main__":
    main()
