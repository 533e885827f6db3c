"""The example jobs run through veltrane-aux run at small sizes, and their files are checked
with numpy and the Python reader: what goes in comes back, whatever the threads."""

import filecmp
import json
import os
import re
import subprocess
import zipfile

import numpy as np
import pytest

import veltrane

AUX = os.environ.get("VELTRANE_AUX", "")
SOURCE = os.environ.get("VELTRANE_SOURCE_DIR", "")
JOBS = os.path.join(SOURCE, "jobs")

# The node components of the library, which the example jobs together run.
LIBRARY_NODES = {"FrameTensor", "TensorFrame", "TaggedFrameTensorSet", "TaggedTensorSetFrame",
                 "TensorPacker", "TensorSetFanin", "TensorSetUnpacker", "FrameSync",
                 "PlaneSelector", "ClusterTensor", "TensorCluster", "ClusterFlashDump"}


def run(job, *args, check=True, cwd=None, env=None):
    """Run a job of jobs/ with -V name=value arguments; returns the finished process."""
    cmd = [AUX, "run", os.path.join(JOBS, job)]
    for arg in args:
        cmd += arg if isinstance(arg, list) else ["-V", arg]
    proc = subprocess.run(cmd, capture_output=True, text=True, cwd=cwd,
                          env=None if env is None else {**os.environ, **env})
    if check:
        assert proc.returncode == 0, proc.stderr
    return proc


def open_with_numpy(path):
    with np.load(path) as npz:  # numpy opens every member
        for name in npz.files:
            npz[name]


def frames_of(path):
    open_with_numpy(path)
    return veltrane.frames(path)


@pytest.fixture(scope="module")
def noise_file(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("noise") / "noise.zip")
    run("noise-to-file.jsonnet", "channels=16", "ticks=64", "count=3", "mode=tagged",
        "output=" + path)
    return path


@pytest.fixture(scope="module")
def detector_frames(tmp_path_factory):
    """Frames whose channels 0..10045 hold those of toy-small's anode (10000..10045)."""
    path = str(tmp_path_factory.mktemp("detector") / "frames.zip")
    run("noise-to-file.jsonnet", "channels=10046", "ticks=8", "count=2", "mode=tagged",
        "output=" + path)
    return path


# Cluster i of the cluster job takes the seed CLUSTER_SEED + i.
CLUSTER_BLOBS, CLUSTER_SEED, CLUSTER_COUNT = 60, 3, 2
FLASH_LINE = re.compile(r"got pc-tree ident (\d+) with (\d+) L2 children \(clusters\) in "
                        r"(\d+) tensors")


@pytest.fixture(scope="module")
def cluster_run(tmp_path_factory):
    """The cluster job's files and log, its flash dump's lines shown."""
    where = tmp_path_factory.mktemp("cluster")
    proc = run("cluster.jsonnet", f"blobs={CLUSTER_BLOBS}", f"seed={CLUSTER_SEED}",
               f"count={CLUSTER_COUNT}", f"output={where / 'clusters.zip'}",
               f"json={where / 'cluster-%d.json'}",
               env={"SPDLOG_LEVEL": "info,aux/ClusterFlashDump/blobs=debug"})
    return where, proc.stderr


def dry_run_args(job, noise_file, cluster_file):
    """The variables a job needs to check: input files that exist."""
    return {"reframe.jsonnet": ["input=" + noise_file],
            "select-plane.jsonnet": ["input=" + noise_file],
            "cluster-from-file.jsonnet": ["input=" + cluster_file],
            "cluster-json.jsonnet": [
                "input=" + os.path.join(os.path.dirname(cluster_file), "cluster-0.json")]}.get(
                    job, [])


@pytest.fixture(scope="module")
def resolved_jobs(noise_file, cluster_run, tmp_path_factory):
    """Each example job's resolved form, checked by a dry run in a scratch directory."""
    cwd = str(tmp_path_factory.mktemp("dry-run"))
    cluster_file = str(cluster_run[0] / "clusters.zip")
    ret = {}
    for job in sorted(os.listdir(JOBS)):
        if job.endswith(".jsonnet"):
            proc = run(job, ["--dry-run"], *dry_run_args(job, noise_file, cluster_file),
                       cwd=cwd)
            ret[job] = json.loads(proc.stdout)
    # A dry run writes nothing, not even the temporary files the sinks open when configured.
    assert os.listdir(cwd) == []
    return ret


def test_every_example_job_checks(resolved_jobs):
    for job, resolved in resolved_jobs.items():
        assert resolved["graph"], job


def test_the_example_jobs_run_every_node_component_of_the_library(resolved_jobs):
    types = set()
    for resolved in resolved_jobs.values():
        types |= {comp["type"] for comp in resolved["configs"]}
        types |= {edge[end]["node"].split(":")[0] for edge in resolved["graph"]
                  for end in ("tail", "head")}
    assert LIBRARY_NODES <= types, LIBRARY_NODES - types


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


def test_the_noise_command_runs_the_noise_job(tmp_path):
    # The command is a shortcut of the job: the same estimate, byte for byte, and its report.
    by_job, by_command = str(tmp_path / "job.json"), str(tmp_path / "command.json")
    run("noise.jsonnet", "channels=48", "ticks=128", "mode=sparse", "generator=U",
        "output=" + by_job)
    proc = subprocess.run([AUX, "noise", "--channels", "48", "--ticks", "128", "--mode",
                           "sparse", "--generator", "U", "--out", by_command, "--json"],
                          check=True, capture_output=True, text=True)
    assert filecmp.cmp(by_job, by_command, shallow=False)
    report = json.loads(proc.stdout)
    assert report["waves_collected"] == 48
    assert [s["stage"] for s in report["stages"]] == [
        "configure", "generate", "frame to tensors", "tensors to frame", "collect"]
    assert report["input"] == report["restored"]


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


def noise_frames(tmp_path, name, *args):
    """The frames noise-to-file.jsonnet writes with the variables."""
    path = str(tmp_path / name)
    run("noise-to-file.jsonnet", *args, "output=" + path)
    return veltrane.frames(path)


def plane_channels(detector, anode, plane):
    """The channel idents of a plane of an anode, from the detector's wire file."""
    with open(os.path.join(SOURCE, "data", f"{detector}-wires.json")) as wfile:
        store = json.load(wfile)
    rec = next(one for one in store["anodes"] if one["ident"] == anode)
    chans = set()
    for face in rec["faces"]:
        pind = store["faces"][face]["planes"][plane]
        chans |= {store["wires"][wind][1] for wind in store["planes"][pind]["wires"]}
    return sorted(chans)


@pytest.mark.parametrize("plane", [0, 1, 2])
def test_select_plane_keeps_exactly_the_planes_channels(detector_frames, tmp_path, plane):
    out = str(tmp_path / "plane.zip")
    run("select-plane.jsonnet", "input=" + detector_frames, f"plane={plane}", "output=" + out)
    wanted = plane_channels("toy-small", 10, plane)
    assert len(wanted) in (12, 17)
    before, after = frames_of(detector_frames), frames_of(out)
    assert [f.ident for f in after] == [f.ident for f in before]
    for one, two in zip(before, after):
        assert two.channels.tolist() == wanted
        rows = {chan: row for row, chan in enumerate(one.channels.tolist())}
        assert np.array_equal(two.samples, one.samples[[rows[chan] for chan in wanted]])
        assert list(two.trace_tags) == [f"noise{plane}"]
        assert two.tags == [f"plane{plane}"]


def test_select_plane_of_another_tag_keeps_no_trace(detector_frames, tmp_path):
    out = str(tmp_path / "none.zip")
    run("select-plane.jsonnet", "input=" + detector_frames, "tag=signal", "output=" + out)
    assert [len(f.traces) for f in frames_of(out)] == [0, 0]


def test_sync_merges_the_two_streams_in_ident_order(tmp_path):
    sizes = ["channels=16", "ticks=64", "count=3"]
    out = str(tmp_path / "synced.zip")
    run("sync.jsonnet", *sizes, "seed0=5", "seed1=9", "output=" + out)
    streams = [noise_frames(tmp_path, f"s{seed}.zip", *sizes, f"seed={seed}")
               for seed in (5, 9)]
    merged = frames_of(out)
    assert [f.ident for f in merged] == list(range(6))  # in file order
    for ind, frame in enumerate(merged):
        want = streams[ind % 2][ind // 2]
        assert frame.channels.tolist() == want.channels.tolist()
        assert np.array_equal(frame.samples, want.samples)


def members(path):
    """The names and bytes of a tensor file's members, in order (not the archive's times)."""
    with zipfile.ZipFile(path) as archive:
        return [(info.filename, archive.read(info)) for info in archive.infolist()]


def test_sync_writes_the_same_members_at_one_and_eight_threads(tmp_path):
    paths = []
    for threads in (1, 8):
        paths.append(str(tmp_path / f"t{threads}.zip"))
        run("sync.jsonnet", "channels=8", "ticks=32", "count=5", "output=" + paths[-1],
            ["--threads", str(threads)])
    assert members(paths[0]) == members(paths[1])


@pytest.mark.parametrize("mode", ["unified", "tagged", "sparse"])
def test_pack_gives_back_the_frames_and_their_tagged_tensors(tmp_path, mode):
    sizes = ["channels=16", "ticks=64", "count=3", "seed=21"]
    out = str(tmp_path / "packed.zip")
    run("pack.jsonnet", *sizes, "mode=" + mode, "output=" + out)
    source = noise_frames(tmp_path, "source.zip", *sizes)
    restored = frames_of(out)
    assert [f.ident for f in restored] == [0, 1, 2]
    for one, two in zip(source, restored):
        assert two.channels.tolist() == one.channels.tolist()
        assert np.array_equal(two.samples, one.samples)
    with veltrane.tensorfile.open(out) as tfile:
        for tset, frame in zip(tfile, source):
            packed = [ten for ten in tset.tensors if "type" in ten.metadata]
            assert [(t.metadata["tag"], t.metadata["type"]) for t in packed] == [
                ("noise", "waveform"), ("noise", "channels")]
            waves = np.asarray(packed[0].array)
            nchans, nticks = waves.shape
            # The tagged layout stores the waveform column-major.
            assert np.array_equal(waves.reshape(-1).reshape(nticks, nchans).T, frame.samples)
            assert np.asarray(packed[1].array).tolist() == frame.channels.tolist()


def without_frame_idents(cluster):
    """Cluster JSON with its slices' frame idents left out."""
    for node in cluster["nodes"]:
        node.get("data", {}).pop("frameid", None)
    return cluster


def test_cluster_job_writes_the_clusters_of_the_cluster_command(cluster_run, tmp_path):
    where, _ = cluster_run
    open_with_numpy(str(where / "clusters.zip"))
    for ident in range(CLUSTER_COUNT):
        cmd_json = str(tmp_path / f"command-{ident}.json")
        subprocess.run([AUX, "cluster", "--detector", "toy-small", "--blobs",
                        str(CLUSTER_BLOBS), "--seed", str(CLUSTER_SEED + ident), "--json",
                        cmd_json], check=True, capture_output=True)
        with open(where / f"cluster-{ident}.json") as job, open(cmd_json) as command:
            # The command numbers its one cluster (and its slices' frame) 1, the job i.
            assert without_frame_idents(json.load(job)) == without_frame_idents(
                json.load(command))


def test_clusters_read_back_from_the_file_give_the_same_json(cluster_run, tmp_path):
    where, _ = cluster_run
    run("cluster-from-file.jsonnet", f"input={where / 'clusters.zip'}",
        f"json={tmp_path / 'reread-%d.json'}")
    for ident in range(CLUSTER_COUNT):
        assert filecmp.cmp(where / f"cluster-{ident}.json", tmp_path / f"reread-{ident}.json",
                           shallow=False)


def test_flash_dump_sees_one_tree_child_per_group_of_joined_blobs(cluster_run):
    import networkx as nx  # pylint: disable=import-outside-toplevel

    where, log = cluster_run
    seen = {int(m[1]): int(m[2]) for m in FLASH_LINE.finditer(log)}
    graphs = veltrane.clusters(str(where / "clusters.zip"))
    groups = {}
    for graph in graphs:
        blobs = [vtx for vtx, attrs in graph.nodes(data=True) if attrs["code"] == "b"]
        groups[graph.graph["ident"]] = nx.number_connected_components(graph.subgraph(blobs))
    assert seen == groups
    assert min(groups.values()) > 1


def node_types(cluster):
    """The node types of cluster JSON, sorted."""
    return sorted(node["type"] for node in cluster["nodes"])


def test_cluster_json_job_round_trips_and_compares_the_files_it_reads(cluster_run, tmp_path):
    where, _ = cluster_run
    inputs = [str(where / f"cluster-{ident}.json") for ident in range(CLUSTER_COUNT)]
    proc = run("cluster-json.jsonnet", ["--ext-code", "input=" + json.dumps(inputs)],
               f"json={tmp_path / 'again-%d.json'}",
               env={"SPDLOG_LEVEL": "info,jobs/ClusterCompare/check=debug"})
    # Each cluster's tensor and JSON round trips keep its counts.
    assert proc.stderr.count("(counts kept)") == 2 * CLUSTER_COUNT, proc.stderr
    assert "(counts differ)" not in proc.stderr
    for ident, path in enumerate(inputs):
        with open(path) as before, open(tmp_path / f"again-{ident}.json") as after:
            one, two = json.load(before), json.load(after)
        assert node_types(one) == node_types(two)
        assert len(one["edges"]) == len(two["edges"])
