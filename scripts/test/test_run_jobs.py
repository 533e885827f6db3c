"""scripts/run-jobs: one reframe job per tensor file, one input malformed.

Environment: VELTRANE_AUX (the program), VELTRANE_SOURCE_DIR, and the plug-in and data paths
of the test suite. Exits 77 (skipped) without GNU parallel.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE = os.environ["VELTRANE_SOURCE_DIR"]
AUX = os.environ["VELTRANE_AUX"]
RUN_JOBS = os.path.join(SOURCE, "scripts", "run-jobs")
REFRAME = os.path.join(SOURCE, "jobs", "reframe.jsonnet")
NOISE = os.path.join(SOURCE, "jobs", "noise-to-file.jsonnet")


def have_gnu_parallel():
    try:
        out = subprocess.run(["parallel", "--version"], capture_output=True, text=True)
    except OSError:
        return False
    return out.stdout.startswith("GNU parallel")


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=60)


def noise_file(path, channels, ticks, count, seed):
    made = run([AUX, "run", NOISE, "-V", f"channels={channels}", "-V", f"ticks={ticks}",
                "-V", f"count={count}", "-V", f"seed={seed}", "-V", f"output={path}"], "/")
    assert made.returncode == 0, made.stderr
    return path


def tensors_json(path):
    out = run([AUX, "tensors", path, "--json"], "/")
    assert out.returncode == 0, out.stderr
    return out.stdout


class RunJobs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        ind = os.path.join(cls.dir, "in")
        os.makedirs(os.path.join(ind, "sub"))
        cls.one = noise_file(os.path.join(ind, "one.zip"), 4, 32, 2, 1)
        cls.two = noise_file(os.path.join(ind, "two.zip"), 3, 20, 1, 2)
        whole = noise_file(os.path.join(ind, "whole.zip"), 4, 32, 1, 3)
        with open(whole, "rb") as f:
            data = f.read()
        cls.bad = os.path.join(ind, "bad.zip")
        with open(cls.bad, "wb") as f:
            f.write(data[: len(data) // 2])
        os.remove(whole)
        shutil.copy(cls.one, os.path.join(ind, "sub", "one.zip"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def outdir(self, name):
        path = os.path.join(self.dir, name)
        os.mkdir(path)
        return path

    def test_a_malformed_input_fails_its_job_alone(self):
        out = self.outdir("out")
        res = run([RUN_JOBS, "--jobs", "2", "--outdir", "out", REFRAME, "in/one.zip",
                   "in/bad.zip", "in/two.zip"], self.dir)
        self.assertEqual(res.returncode, 1, res.stderr)
        self.assertIn("run-jobs: 1 of 3 jobs failed:\n"
                      "  in/bad.zip (exit status 1; log out/bad.zip.log)\n", res.stderr)
        for good, sets in ((self.one, 2), (self.two, 1)):
            name = os.path.basename(good)
            made = os.path.join(out, name)
            with zipfile.ZipFile(good) as a, zipfile.ZipFile(made) as b:
                self.assertIsNone(b.testzip())
                self.assertEqual(a.namelist(), b.namelist())
                for member in a.namelist():
                    self.assertEqual(a.read(member), b.read(member), member)
            self.assertEqual(tensors_json(good), tensors_json(made))
            with open(made + ".log") as f:
                log = f.read()
            # The sink's calls: each set, then the end of stream.
            self.assertRegex(log, rf"\nTensorFileSink:out +{sets + 1} .*\nbottleneck: ")
            self.assertTrue(log.endswith("run-jobs: exit status 0\n"), log)
        self.assertFalse(os.path.exists(os.path.join(out, "bad.zip")))
        with open(os.path.join(out, "bad.zip.log")) as f:
            log = f.read()
        self.assertIn("veltrane-aux run: error: TensorFileSource:in: tensor file in/bad.zip", log)
        self.assertTrue(log.endswith("run-jobs: exit status 1\n"), log)

    def test_variables_reach_every_job(self):
        out = self.outdir("bogus")
        res = run([RUN_JOBS, "-o", "bogus", "-V", "bogus=1", REFRAME, "in/one.zip",
                   "in/two.zip"], self.dir)
        self.assertEqual(res.returncode, 1, res.stderr)
        self.assertIn("run-jobs: 2 of 2 jobs failed:\n"
                      "  in/one.zip (exit status 2; log bogus/one.zip.log)\n"
                      "  in/two.zip (exit status 2; log bogus/two.zip.log)\n", res.stderr)
        for name in ("one.zip", "two.zip"):
            with open(os.path.join(out, name + ".log")) as f:
                self.assertIn("function has no parameter bogus", f.read())

    def test_refused_before_anything_runs(self):
        os.mkdir(os.path.join(self.dir, "refused"))
        os.mkdir(os.path.join(self.dir, "refused-log"))
        os.mkdir(os.path.join(self.dir, "refused-log", "one.zip.log"))
        cases = [
            (["-o", "refused", REFRAME, "in/one.zip", "in/sub/one.zip"],
             "run-jobs: refused/one.zip, made for input in/sub/one.zip, would overwrite the "
             "output of input in/one.zip"),
            ([REFRAME, "one.zip"],  # run in in/: the output would be the input
             "run-jobs: ./one.zip, made for input one.zip, would overwrite the input one.zip"),
            (["-o", "refused-log", REFRAME, "in/two.zip", "in/one.zip"],
             "run-jobs: cannot write refused-log/one.zip.log (the log of in/one.zip): not a "
             "regular file"),
            (["--outdir", "missing", REFRAME, "in/one.zip"],
             "run-jobs: --outdir missing is not a writable directory"),
            (["--outdir", "in/one.zip", REFRAME, "in/one.zip"],
             "run-jobs: --outdir in/one.zip is not a writable directory"),
            (["-V", "output=x.zip", REFRAME, "in/one.zip"],
             "run-jobs: -V output: input and output are set for each file (see run-jobs --help)"),
            (["--jobs", "0", REFRAME, "in/one.zip"],
             'run-jobs: --jobs takes a positive integer, not "0" (see run-jobs --help)'),
            ([REFRAME], "run-jobs: a job file and at least one input file are needed "
             "(see run-jobs --help)"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                cwd = os.path.join(self.dir, "in") if args[0] == REFRAME else self.dir
                res = run([RUN_JOBS] + args, cwd)
                self.assertEqual((res.returncode, res.stdout, res.stderr), (2, "", line + "\n"))
        self.assertEqual(os.listdir(os.path.join(self.dir, "refused")), [])
        self.assertEqual(os.listdir(os.path.join(self.dir, "refused-log")), ["one.zip.log"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "in"))),
                         ["bad.zip", "one.zip", "sub", "two.zip"])

    def test_help(self):
        res = run([RUN_JOBS, "--help"], self.dir)
        self.assertEqual(res.returncode, 0)
        self.assertTrue(res.stdout.startswith("Usage: run-jobs [options] JOB.jsonnet FILE..."))


if __name__ == "__main__":
    if not have_gnu_parallel():
        print("GNU parallel is missing: skipped")
        sys.exit(77)
    unittest.main(verbosity=2)
