#!/usr/bin/python3
"""Time numpy beside our tensor files: numpy.savez_compressed and numpy.load of the frame
array against our deflated writer and reader (two frames: 12-bit "adc" counts and "noise"),
and numpy.load of the stored file against our reader.

Our times and files come from the bench program (it keeps its files with --keep DIR), run
first; numpy is then timed on the same arrays in the same directory. Arguments after "--"
go to the bench program (for example --level 1).

Run with Debian's python (/usr/bin/python3) and python3-numpy installed, pinned to one core
for single-core figures:
    taskset -c 2 /usr/bin/python3 bench/compare_tensor_file.py \\
        [--bench build-bench/bin/bench_tensor_file] [-- --level 6]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

KINDS = ("adc", "noise")
MEMBER = "tensor_1_1_array"


def best_time(func, budget=3.0, least=3):
    """Smallest of repeated wall times, in seconds; a first call of over a second counts."""
    t0 = time.perf_counter()
    func()
    first = time.perf_counter() - t0
    times = [first] if first > 1.0 else []
    start = time.perf_counter()
    while len(times) < least or time.perf_counter() - start < budget:
        t0 = time.perf_counter()
        func()
        times.append(time.perf_counter() - t0)
    return min(times)


def run_bench(bench, tmp, extra):
    out = os.path.join(tmp, "bench.json")
    subprocess.run([bench, "--keep", tmp, "--dir", tmp, "--benchmark_out=" + out,
                    "--benchmark_out_format=json"] + extra, check=True, stdout=sys.stderr)
    ours = {}
    with open(out) as fp:
        for b in json.load(fp)["benchmarks"]:
            for key, value in b.items():
                if key.endswith("_best_ms"):  # best times, as numpy's are taken
                    ours[key[:-8]] = value * 1e-3  # ms -> s
    return ours


def time_numpy(np, tmp):
    """numpy's times and the file sizes, per kind."""
    ret = {}
    for kind in KINDS:
        ours = os.path.join(tmp, kind + "-deflated.zip")
        theirs = os.path.join(tmp, "numpy-" + kind + ".npz")
        with np.load(ours) as npz:
            arr = npz[MEMBER]
        assert arr.shape == (2560, 6000) and arr.dtype == np.float32, (arr.shape, arr.dtype)

        def load(path):
            with np.load(path) as npz:
                return npz[MEMBER]

        save = best_time(lambda: np.savez_compressed(theirs, **{MEMBER: arr}))
        assert np.array_equal(load(theirs), arr)
        ret[kind] = {
            "save": save,
            "load_own": best_time(lambda: load(theirs)),
            "load_ours": best_time(lambda: load(ours)),
            "size_ours": os.path.getsize(ours),
            "size_numpy": os.path.getsize(theirs),
            "nbytes": arr.nbytes,
        }
    stored = os.path.join(tmp, "adc.zip")
    ret["stored_load"] = best_time(lambda: load(stored))
    return ret


def report(ours, theirs):
    print("\n2560 x 6000 unified frame tensor sets (%.1f MB), ratios measured in this run:"
          % (theirs["adc"]["nbytes"] / 1e6))
    for kind in KINDS:
        t = theirs[kind]
        write, read = ours["deflated_write_" + kind], ours["deflated_read_" + kind]
        load = min(t["load_own"], t["load_ours"])
        print("  %-5s deflated: ours write %8.1f ms, read %7.1f ms, %5.1f MB" %
              (kind, 1e3 * write, 1e3 * read, t["size_ours"] / 1e6))
        print("  %-5s numpy:    savez_compressed %8.1f ms, load %7.1f ms (its own file), "
              "%7.1f ms (ours), %5.1f MB" % (kind, 1e3 * t["save"], 1e3 * t["load_own"],
                                              1e3 * t["load_ours"], t["size_numpy"] / 1e6))
        print("  %-5s write %5.2fx numpy.savez_compressed  [goal <= 0.33x]" %
              (kind, write / t["save"]))
        print("  %-5s read  %5.2fx numpy.load (the faster of its file and ours)  "
              "[goal <= 0.7x]" % (kind, read / load))
    print("  stored:  C++ reader %7.1f ms, numpy.load %7.1f ms: reader %5.2fx numpy.load" %
          (1e3 * ours["tensor_file_read"], 1e3 * theirs["stored_load"],
           ours["tensor_file_read"] / theirs["stored_load"]))


def main():
    try:
        import numpy as np
    except ImportError as err:
        sys.stderr.write("compare_tensor_file: numpy is missing (%s).\n"
                         "  Install it with scripts/install-deps and run this script with "
                         "/usr/bin/python3.\n" % err)
        sys.exit(2)
    argv = sys.argv[1:]
    extra = argv[argv.index("--") + 1:] if "--" in argv else []
    argv = argv[:argv.index("--")] if "--" in argv else argv
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bench", default="build-bench/bin/bench_tensor_file")
    args = ap.parse_args(argv)

    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(args.bench))) as tmp:
        ours = run_bench(args.bench, tmp, extra)
        theirs = time_numpy(np, tmp)
    report(ours, theirs)


if __name__ == "__main__":
    main()
