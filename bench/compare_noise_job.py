#!/usr/bin/python3
"""Time the noise job through the host against the same steps as plain calls, and its
throughput on several threads against one.

Each command runs as a whole process, in turn with its reference (A B A B ...), several
times; the best wall times, their ratio and the median of the pairwise ratios are printed with
the goal each ratio is held to (the best times are the steadier figure: a run's first touches
of fresh memory cost the kernel a varying time):

  noise command / plain calls       veltrane-aux noise (a job through the host) against
                                    bench/noise_direct, the same steps without the host
  noise job / plain calls           veltrane-aux run jobs/noise.jsonnet --threads 1 against
                                    the same (it also evaluates the Jsonnet job file)
  threads 4 / threads 1 throughput  the job making COUNT frames at --threads 4 against
                                    --threads 1

The default size is the noise command's: 2560 channels of 6000 ticks.
    /usr/bin/python3 bench/compare_noise_job.py [--build build-bench] [--runs 7] [--count 8]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def wall(cmd, env):
    start = time.perf_counter()
    proc = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        sys.stderr.write("compare_noise_job: %s failed (%d):\n%s" %
                         (" ".join(cmd), proc.returncode, proc.stderr.decode(errors="replace")))
        sys.exit(1)
    return seconds


def pair(cmd, ref, runs, env):
    """Best times of both, their ratio and the median ratio cmd/ref, pairs run in turn after a
    warm-up."""
    wall(cmd, env), wall(ref, env)
    times, refs = [], []
    for _ in range(runs):
        times.append(wall(cmd, env))
        refs.append(wall(ref, env))
    ratios = [one / two for one, two in zip(times, refs)]
    return min(times), min(refs), min(times) / min(refs), statistics.median(ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build-bench"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--count", type=int, default=8, help="frames of the threads' job")
    parser.add_argument("--channels", default="2560")
    parser.add_argument("--ticks", default="6000")
    args = parser.parse_args()
    app = os.path.join(args.build, "bin", "veltrane-aux")
    direct = os.path.join(args.build, "bin", "noise_direct")
    for exe in (app, direct):
        if not os.access(exe, os.X_OK):
            sys.stderr.write("compare_noise_job: %s is missing; build it first\n" % exe)
            sys.exit(2)
    env = dict(os.environ)
    env["VELTRANE_PATH"] = os.pathsep.join(
        p for p in (env.get("VELTRANE_PATH", ""), os.path.join(SOURCE, "data")) if p)
    job = [app, "run", os.path.join(SOURCE, "jobs", "noise.jsonnet"),
           "-V", "channels=" + args.channels, "-V", "ticks=" + args.ticks]
    ref = [direct, args.channels, args.ticks, "1"]
    rows = [
        ("noise command / plain calls",
         pair([app, "noise", "--channels", args.channels, "--ticks", args.ticks], ref,
              args.runs, env), "<= 1.05"),
        ("noise job / plain calls", pair(job + ["--threads", "1"], ref, args.runs, env),
         "<= 1.05"),
    ]
    many = job + ["-V", "count=%d" % args.count]
    four, one, best, median = pair(many + ["--threads", "4"], many + ["--threads", "1"],
                                   args.runs, env)
    rows.append(("threads 4 / threads 1 throughput", (four, one, 1 / best, 1 / median), ">= 2"))
    print("%-34s %10s %10s %8s %8s  %s" % ("", "A [s]", "B [s]", "ratio", "median", "goal"))
    for name, (one, two, best, median), goal in rows:
        print("%-34s %10.3f %10.3f %8.3f %8.3f  %s" % (name, one, two, best, median, goal))


if __name__ == "__main__":
    main()
