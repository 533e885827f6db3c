"""The example jobs run through veltrane-aux run at small sizes, and their files are checked
with numpy and the Python reader: what goes in comes back, whatever the threads."""

import filecmp
import json
import os
import subprocess

import numpy as np
import pytest

import veltrane

AUX = os.environ.get("VELTRANE_AUX", "")
JOBS = os.path.join(os.environ.get("VELTRANE_SOURCE_DIR", ""), "jobs")


def run(job, *args, check=True):
    """Run a job of jobs/ with -V name=value arguments; returns the finished process."""
    cmd = [AUX, "run", os.path.join(JOBS, job)]
    for arg in args:
        cmd += arg if isinstance(arg, list) else ["-V", arg]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if check:
        assert proc.returncode == 0, proc.stderr
    return proc


def frames_of(path):
    with np.load(path) as npz:  # numpy opens every member
        for name in npz.files:
            npz[name]
    return veltrane.frames(path)


@pytest.fixture(scope="module")
def noise_file(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("noise") / "noise.zip")
    run("noise-to-file.jsonnet", "channels=16", "ticks=64", "count=3", "mode=tagged",
        "output=" + path)
    return path


def dry_run_args(job, noise_file):
    """The variables a job needs to check: input files that exist."""
    return {"reframe.jsonnet": ["input=" + noise_file]}.get(job, [])


def test_every_example_job_checks(noise_file):
    for job in sorted(os.listdir(JOBS)):
        if not job.endswith(".jsonnet"):
            continue
        proc = run(job, ["--dry-run"], *dry_run_args(job, noise_file))
        resolved = json.loads(proc.stdout)
        assert resolved["graph"], job


def test_noise_to_file_writes_the_frames_of_the_noise_command(noise_file, tmp_path):
    frames = frames_of(noise_file)
    assert [f.ident for f in frames] == [0, 1, 2]
    assert all(f.samples.shape == (16, 64) for f in frames)
    assert not np.array_equal(frames[0].samples, frames[1].samples)
    # The source's frame 0 is the frame the noise command generates for the same settings.
    saved = str(tmp_path / "command.zip")
    subprocess.run([AUX, "noise", "--channels", "16", "--ticks", "64", "--mode", "tagged",
                    "--save", saved], check=True, capture_output=True)
    generated = veltrane.frames(saved)[0]
    assert np.array_equal(generated.samples, frames[0].samples)
    assert generated.channels.tolist() == frames[0].channels.tolist()


@pytest.mark.parametrize("mode", ["unified", "tagged", "sparse"])
def test_reframe_gives_back_the_frames_it_read(noise_file, tmp_path, mode):
    out = str(tmp_path / f"reframed-{mode}.zip")
    run("reframe.jsonnet", "input=" + noise_file, "mode=" + mode, "output=" + out)
    before, after = frames_of(noise_file), frames_of(out)
    assert [f.ident for f in after] == [f.ident for f in before]
    for one, two in zip(before, after):
        assert one.channels.tolist() == two.channels.tolist()
        assert np.array_equal(one.samples, two.samples)


def test_reframe_of_files_with_the_same_idents_fails_and_writes_nothing(noise_file, tmp_path):
    out = str(tmp_path / "twice.zip")
    proc = run("reframe.jsonnet", ["--ext-code", f'input=["{noise_file}", "{noise_file}"]'],
               "output=" + out, check=False)
    assert proc.returncode == 1
    assert "tensor set ident 0 is already written" in proc.stderr
    assert not os.path.exists(out)


def test_outputs_are_byte_identical_at_one_and_eight_threads(tmp_path):
    paths = []
    for threads in (1, 8):
        paths.append(str(tmp_path / f"t{threads}.zip"))
        run("noise-to-file.jsonnet", "channels=32", "ticks=128", "count=6",
            "output=" + paths[-1], ["--threads", str(threads)])
    assert filecmp.cmp(paths[0], paths[1], shallow=False)


def test_noise_round_trip_estimates_the_spectrum(tmp_path):
    out = str(tmp_path / "estimate.json")
    proc = run("noise.jsonnet", "channels=64", "ticks=256", "count=2", "output=" + out)
    assert "relative deviation from the spectrum" in proc.stderr
    with open(out) as est:
        waves = json.load(est)
    assert waves and all("samples" in w or "name" in w for w in waves)


def test_a_variable_the_job_does_not_take_is_an_error(tmp_path):
    proc = run("noise.jsonnet", "chanels=64", check=False)
    assert proc.returncode == 2
    assert "function has no parameter chanels" in proc.stderr


def test_a_malformed_input_fails_naming_the_file(tmp_path, noise_file):
    bad = tmp_path / "bad.zip"
    with open(noise_file, "rb") as good:
        bad.write_bytes(good.read()[:300])
    out = str(tmp_path / "never.zip")
    proc = run("reframe.jsonnet", "input=" + str(bad), "output=" + out, check=False)
    assert proc.returncode in (1, 2)
    assert str(bad) in proc.stderr
    assert not os.path.exists(out)
