"""scripts/show-frame: one-line errors (no traceback) checked before matplotlib is imported,
a bounded image, the file's frames listed, panels by wire plane of a detector."""

import importlib.machinery
import importlib.util
import os
import resource
import subprocess
import sys

import numpy as np
import pytest

from conftest import SOURCE_DIR, members_of, tensor, tool_env, write_members

SCRIPT = os.path.join(SOURCE_DIR, "scripts", "show-frame")


@pytest.fixture(scope="module")
def no_matplotlib(tmp_path_factory):
    """A PYTHONPATH entry on which matplotlib cannot be imported."""
    block = tmp_path_factory.mktemp("block")
    (block / "matplotlib").mkdir()
    (block / "matplotlib" / "__init__.py").write_text(
        "raise ImportError(\"No module named 'matplotlib'\")\n")
    return str(block)


def show(args, block=None, cwd=None, memory=None):
    env = tool_env()
    if block:
        env["PYTHONPATH"] = block + os.pathsep + env.get("PYTHONPATH", "")

    def limit():
        if memory:
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))

    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True,
                          env=env, cwd=cwd, preexec_fn=limit, check=False)


def md(datatype, datapath, **more):
    return dict(datatype=datatype, datapath=datapath, **more)


def frame_file(path, channels, tbins, tick=500.0):
    """A sparse-layout frame of one-sample traces."""
    tens = [tensor(md("frame", "f", tick=tick, traces=[f"f/t/{k}" for k in range(len(tbins))],
                      tracedata=["f/td"]))]
    tens += [tensor(md("trace", f"f/t/{k}", tbin=tb), np.ones(3, dtype=np.float32))
             for k, tb in enumerate(tbins)]
    tens += [tensor(md("pcdataset", "f/td", arrays={"chid": "f/td/chid"})),
             tensor(md("pcarray", "f/td/chid"), np.array(channels, dtype=np.int32))]
    return write_members(path, members_of([(0, {}, tens)]))


@pytest.fixture(scope="module")
def files(tmp_path_factory, written):
    tmp = tmp_path_factory.mktemp("show")
    data = open(written, "rb").read()
    (tmp / "truncated.zip").write_bytes(data[:len(data) // 2])
    (tmp / "text.zip").write_text("not a tensor file\n")
    write_members(tmp / "noframe.zip", members_of(
        [(0, {}, [tensor(md("pcarray", "x"), np.arange(3))])]))
    (tmp / "adir-image.png").mkdir()
    return {"dir": str(tmp), "written": written,
            "small": frame_file(tmp / "small.zip", [10000, 10017, 10034], [0, 2, 4]),
            "far": frame_file(tmp / "far.zip", [1, 2], [0, 2_000_000_000])}


ERRORS = [  # (args, status, words of the message)
    (["{dir}/absent.zip"], 1, "No such file"),
    (["{dir}/truncated.zip"], 1, "not a readable zip archive"),
    (["{dir}/text.zip"], 1, "not a readable zip archive"),
    (["{dir}/noframe.zip"], 1, "holds no frames"),
    (["{small}", "--planes", "abc"], 2, "--planes takes positive channel counts"),
    (["{small}", "--planes", "2,0"], 2, "--planes takes positive channel counts"),
    (["{small}", "--planes", "1,1"], 2, "--planes counts 2 channels, the frame has 3"),
    (["{small}", "--ticks", "5:2"], 2, "--ticks takes FIRST:LAST"),
    (["{small}", "--out", "{dir}/none/x"], 2, "no directory"),
    (["{small}", "--out", "{dir}/adir"], 2, "not a regular file"),
    (["{small}", "--detector", "nope"], 2, "detectors: toy-large, toy-small"),
    (["{small}", "--detector", "toy-small", "--planes", "3"], 2, "give one"),
    (["{written}", "--detector", "toy-small", "--out", "{dir}/w"], 1,
     "are not channels of detector toy-small"),
    (["{written}", "--ident", "99"], 1, "no frame of set 99"),
    (["{small}", "--out", "{dir}/s"], 1, "No module named 'matplotlib'"),
]


@pytest.mark.parametrize("args,status,words", ERRORS, ids=[" ".join(e[0]) for e in ERRORS])
def test_errors_are_one_line_before_matplotlib(args, status, words, files, no_matplotlib):
    run = show([a.format(**files) for a in args], block=no_matplotlib, cwd=files["dir"])
    lines = run.stderr.splitlines()
    assert run.returncode == status, run.stderr
    assert len(lines) == 1 and lines[0].startswith("show-frame: ") and words in lines[0], lines


def test_the_frames_of_a_file_are_listed(files, no_matplotlib):
    run = show([files["written"], "--ident", "4", "--frame", "more/8", "--out",
                os.path.join(files["dir"], "w")], block=no_matplotlib)
    listed = [line.split() for line in run.stdout.splitlines()[1:]]
    assert run.stdout.startswith(f"{files['written']} holds 7 frames:")
    assert [line[-1] for line in listed] == ["frames/7"] * 5 + ["more/8", "layout)"]
    assert [line[0] for line in listed].count("*") == 1 and listed[5][0] == "*"


def test_a_far_trace_is_shown_in_a_bounded_window(files, no_matplotlib):
    # Under a 1 GiB address-space limit: the whole span would need 8 GB.
    run = show([files["far"], "--out", os.path.join(files["dir"], "far")],
               block=no_matplotlib, memory=1 << 30)
    assert "spans ticks 0..2000000003; showing ticks 0..65536" in run.stderr
    assert "Traceback" not in run.stderr and run.returncode == 1


def load_script():
    loader = importlib.machinery.SourceFileLoader("show_frame", SCRIPT)
    spec = importlib.util.spec_from_loader("show_frame", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def test_panels_follow_the_planes_of_the_detector(monkeypatch):
    monkeypatch.setenv("VELTRANE_PATH", os.path.join(SOURCE_DIR, "data"))
    script = load_script()
    layers = script.load_detector("toy-small")
    assert sorted(set(layers.values())) == [0, 1, 2] and len(layers) == 46
    panels = script.plane_panels(np.array([10034, 10000, 10017, 10001]), layers,
                                 detector="toy-small")
    assert [(t, c.tolist()) for t, c in panels] == \
        [("plane u", [10000, 10001]), ("plane v", [10017]), ("plane w", [10034])]
    counted = script.plane_panels(np.array([5, 3, 4]), counts=[1, 2])
    assert [c.tolist() for _, c in counted] == [[3], [4, 5]]


@pytest.mark.parametrize("name,args", [("small", ["--detector", "toy-small"]),
                                       ("far", []), ("written", ["--ident", "7"])])
def test_pictures_are_written_with_bounded_memory(name, args, files):
    pytest.importorskip("matplotlib")
    prefix = os.path.join(files["dir"], f"out-{name}")
    run = show([files[name], *args, "--out", prefix], memory=2 << 30)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[-1] == f"wrote {prefix}-image.png and {prefix}-spectrum.png"
    for suffix in ("-image.png", "-spectrum.png"):
        assert open(prefix + suffix, "rb").read(8) == b"\x89PNG\r\n\x1a\n"
    assert not [n for n in os.listdir(files["dir"]) if n.endswith(".tmp")]
