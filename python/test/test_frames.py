"""veltrane.frames against the C++ frame readers: every frame layout the C++ writers make,
read back equal to what the C++ readers give, and malformed frames refused by both."""

import copy
import os
import random

import numpy as np
import pytest

import veltrane

from conftest import MODES, corpus_files, members_of, tensor, write_members

# The masks of tensor_account's fixture frame, which the C++ reader of the tagged tensor-set
# layout does not read back.
FIXTURE_MASKS = {"bad": {3: [(0, 2), (5, 6)]}, "noisy": {5: [(1, 3)]}}


def masks_json(masks):
    return {name: {str(chan): [list(r) for r in ranges] for chan, ranges in cms.items()}
            for name, cms in masks.items()}


def assert_frame_equal(frame, cpp, set_ident, tagged_masks=None):
    if "datapath" in cpp:
        assert (frame.ident, frame.datapath) == (cpp["ident"], cpp["datapath"])
        assert masks_json(frame.masks) == cpp["masks"]
    else:  # the tagged tensor-set layout: the set's ident, the masks of the mask tensors
        assert frame.ident == set_ident and cpp["ident"] == 0
        assert cpp["masks"] == {}
        if tagged_masks is not None:
            assert frame.masks == tagged_masks
    assert (frame.time, frame.tick, frame.tags) == (cpp["time"], cpp["tick"], cpp["tags"])
    assert {tag: (tt.index.tolist(), tt.summary.tolist())
            for tag, tt in frame.trace_tags.items()} == \
        {tag: (tt["index"], tt["summary"]) for tag, tt in cpp["trace_tags"].items()}
    assert list(frame.trace_tags) == sorted(cpp["trace_tags"])
    assert frame.channels.tolist() == [tr["channel"] for tr in cpp["traces"]]
    assert frame.tbins.tolist() == [tr["tbin"] for tr in cpp["traces"]]
    for trace, want in zip(frame.traces, cpp["traces"]):
        assert trace.samples.dtype == np.float32
        assert np.array_equal(trace.samples, np.float32(want["samples"]))


def assert_dense(frame):
    dense = frame.samples
    assert dense.dtype == np.float32 and dense.shape == (len(frame.traces), frame.nticks)
    for row, trace in zip(dense, frame.traces):
        start = trace.tbin - frame.tbin
        assert np.array_equal(row[start:start + len(trace.samples)], trace.samples)
        assert not row[:start].any() and not row[start + len(trace.samples):].any()


def check_file(path, account):
    frames = veltrane.frames(path)
    cpp = [(one["ident"], f) for one in account(path)[0]["sets"] for f in one["frames"]]
    assert len(frames) == len(cpp) and frames
    for frame, (set_ident, want) in zip(frames, cpp):
        assert frame.set_ident == set_ident
        assert_frame_equal(frame, want, set_ident, FIXTURE_MASKS)
        assert_dense(frame)
    return frames


def test_every_layout_of_the_fixture_frame_reads_as_the_cpp_readers_give(written, account):
    frames = check_file(written, account)
    layouts = [(f.set_ident, f.datapath) for f in frames]
    assert layouts == [(0, "frames/7"), (1, "frames/7"), (2, "frames/7"), (3, "frames/7"),
                       (4, "frames/7"), (4, "more/8"), (7, None)]
    # The tagged frame layout holds each tag's traces (a trace in two tags twice), the
    # tagged tensor-set layout one row per channel and tag spanning the tag's ticks.
    assert [len(f.traces) for f in frames] == [4, 5, 4, 4, 4, 4, 5]
    assert frames[6].trace_tags["wiener"].index.tolist() == [3, 4]


@pytest.mark.parametrize("mode", MODES)
def test_noise_frames_read_as_the_cpp_reader_gives(mode, noise_files, account):
    frames = check_file(noise_files[mode], account)
    assert [f.set_ident for f in frames] == [0, 1]
    generated, restored = frames
    assert generated.samples.shape == (5, 24)
    assert np.allclose(generated.samples, restored.samples, atol=1e-3)


@pytest.mark.parametrize("path", corpus_files(), ids=os.path.basename)
def test_corpus_frames_read_as_the_cpp_reader_gives(path, account):
    check_file(path, account)


def md(datatype, datapath, **more):
    return dict(datatype=datatype, datapath=datapath, **more)


def frame_set():
    """A frame of two traces in the unified layout and a tagged dataset."""
    return [
        tensor(md("frame", "f", ident=1, time=0.0, tick=500.0, tags=["x"], masks={},
                  traces=["f/traces"], tracedata=["f/td/_", "f/td/t"])),
        tensor(md("trace", "f/traces", tbin=3), np.arange(8, dtype=np.float32).reshape(2, 4)),
        tensor(md("pcdataset", "f/td/_", arrays={"chid": "f/td/_/chid"})),
        tensor(md("pcarray", "f/td/_/chid"), np.array([10, 11], dtype=np.int32)),
        tensor(md("pcdataset", "f/td/t", tag="t", arrays={"index": "f/td/t/index",
                                                          "summary": "f/td/t/summary"})),
        tensor(md("pcarray", "f/td/t/index"), np.array([1], dtype=np.uint64)),
        tensor(md("pcarray", "f/td/t/summary"), np.array([2.5])),
    ]


def tagged_set():
    """The tagged tensor-set layout: one tag of two channels x three ticks, with a mask."""
    return [  # the waveform's elements in column-major order: channel r, tick t at r + 2 t
        tensor({"tag": "t", "type": "waveform", "tbin": 4, "pad": 0.0},
               np.arange(6, dtype=np.float32).reshape(2, 3)),
        tensor({"tag": "t", "type": "channels"}, np.array([5, 6], dtype=np.int32)),
        tensor({"tag": "t", "type": "summary"}, np.array([1.0, 2.0])),
        tensor({"tag": "t", "type": "bad:cmm_range"}, np.array([[0.0, 4.0]])),
        tensor({"tag": "t", "type": "bad:cmm_channel"}, np.array([5.0])),
    ]


TAGGED_MD = {"time": 1.0, "tick": 500.0, "tags": ["t"]}


def test_crafted_frames_read_as_the_cpp_readers_give(tmp_path, account):
    path = write_members(tmp_path / "good.zip", members_of(
        [(0, {}, frame_set()), (1, TAGGED_MD, tagged_set())]))
    frames = veltrane.frames(path)
    assert frames[0].channels.tolist() == [10, 11] and frames[0].tbins.tolist() == [3, 3]
    assert frames[1].channels.tolist() == [5, 6] and frames[1].tbins.tolist() == [4, 4]
    # Column-major: channel row r at tick t is element r + 2 t.
    assert frames[1].samples.tolist() == [[0, 2, 4], [1, 3, 5]]
    assert frames[1].masks == {"bad": {5: [(0, 4)]}}
    cpp = account(path)[0]["sets"]
    assert_frame_equal(frames[0], cpp[0]["frames"][0], 0)
    for got, want in zip(frames[1].traces, cpp[1]["frames"][0]["traces"]):
        assert (got.channel, got.tbin, got.samples.tolist()) == \
            (want["channel"], want["tbin"], want["samples"])


def test_dense_samples_are_bounded_and_traces_still_read(tmp_path, account):
    # Two one-sample traces two billion ticks apart: 8 GB of padding if made dense.
    tens = [
        tensor(md("frame", "f", traces=["f/t/0", "f/t/1"], tracedata=["f/td"])),
        tensor(md("trace", "f/t/0", tbin=0), np.ones(1, dtype=np.float32)),
        tensor(md("trace", "f/t/1", tbin=2_000_000_000), np.ones(1, dtype=np.float32)),
        tensor(md("pcdataset", "f/td", arrays={"chid": "f/td/chid"})),
        tensor(md("pcarray", "f/td/chid"), np.array([1, 2], dtype=np.int32)),
    ]
    path = write_members(tmp_path / "far.zip", members_of([(0, {}, tens)]))
    (frame,) = veltrane.frames(path)
    assert frame.tbins.tolist() == [0, 2_000_000_000] and frame.nticks == 2_000_000_001
    with pytest.raises(ValueError, match="dense samples"):
        frame.samples  # pylint: disable=pointless-statement
    assert "error" not in account(path)[0]


def _edit(make, pos, **changes):
    def apply(tens):
        tmd, arr, code = tens[pos]
        tmd = copy.deepcopy(tmd)
        for key, value in changes.items():
            if key == "array":
                arr, code = value, tensor({}, value)[2]
            elif value is None:
                tmd.pop(key, None)
            else:
                tmd[key] = value
        tens[pos] = (tmd, arr, code)
        return tens
    return make, apply


MALFORMED = {
    "traces-not-a-list": _edit(frame_set, 0, traces="f/traces"),
    "trace-path-missing": _edit(frame_set, 0, traces=["f/nothere"]),
    "trace-listed-twice": _edit(frame_set, 0, traces=["f/traces", "f/traces"]),
    "trace-float64": _edit(frame_set, 1, array=np.zeros((2, 4))),
    "trace-3d": _edit(frame_set, 1, array=np.zeros((1, 2, 4), dtype=np.float32)),
    "tbin-string": _edit(frame_set, 1, tbin="3"),
    "tbin-beyond-int": _edit(frame_set, 1, tbin=2**31 - 3),
    "rows-without-samples": _edit(frame_set, 1, array=np.zeros((1000, 0), dtype=np.float32)),
    "ident-real": _edit(frame_set, 0, ident=1.5),
    "tags-not-strings": _edit(frame_set, 0, tags=[1]),
    "tracedata-not-string": _edit(frame_set, 0, tracedata=[1]),
    "tracedata-twice": _edit(frame_set, 0, tracedata=["f/td/_", "f/td/_"]),
    "tracedata-missing": _edit(frame_set, 0, tracedata=["f/td/none"]),
    "masks-bad-channel": _edit(frame_set, 0, masks={"bad": {"x": [[1, 2]]}}),
    "masks-bad-range": _edit(frame_set, 0, masks={"bad": {"3": [[1]]}}),
    "tagless-chid-short": _edit(frame_set, 3, array=np.array([10], dtype=np.int32)),
    "tagless-chid-int64": _edit(frame_set, 3, array=np.array([10, 11], dtype=np.int64)),
    "tagless-no-chid": _edit(frame_set, 2, arrays={}),
    "arrays-not-object": _edit(frame_set, 2, arrays=["f/td/_/chid"]),
    "array-not-pcarray": _edit(frame_set, 3, datatype="trace"),
    "array-metadata-only": (frame_set, lambda tens: tens[:3] + [tensor(tens[3][0])] + tens[4:]),
    "tagged-no-index": _edit(frame_set, 4, arrays={"summary": "f/td/t/summary"}),
    "tagged-index-beyond": _edit(frame_set, 5, array=np.array([2], dtype=np.uint64)),
    "tagged-index-int32": _edit(frame_set, 5, array=np.array([1], dtype=np.int32)),
    "tagged-summary-float32": _edit(frame_set, 6, array=np.array([2.5], dtype=np.float32)),
    "tagged-chid-mismatch": (frame_set, lambda tens: _edit(frame_set, 6, array=np.array(
        [1, 2], dtype=np.int32))[1](_edit(frame_set, 4, arrays={
            "index": "f/td/t/index", "chid": "f/td/t/summary"})[1](tens))),
    "shared-array": _edit(frame_set, 4, arrays={"index": "f/td/t/index",
                                                "summary": "f/td/_/chid"}),
    "waveform-1d": _edit(tagged_set, 0, array=np.zeros(6, dtype=np.float32)),
    "waveform-float64": _edit(tagged_set, 0, array=np.zeros((2, 3))),
    "waveform-tbin-beyond": _edit(tagged_set, 0, tbin=2**31 - 2),
    "channels-short": _edit(tagged_set, 1, array=np.array([5], dtype=np.int32)),
    "summary-short": _edit(tagged_set, 2, array=np.array([1.0])),
}


def test_malformed_frames_raise_value_error_where_the_cpp_readers_refuse(tmp_path, account):
    paths = []
    for name, (make, apply) in MALFORMED.items():
        set_md = TAGGED_MD if make is tagged_set else {}
        paths.append(write_members(tmp_path / f"{name}.zip",
                                   members_of([(0, set_md, apply(make()))])))
    for name, path, cpp in zip(MALFORMED, paths, account(*paths)):
        with pytest.raises(ValueError) as err:
            veltrane.frames(path)
        assert str(err.value).startswith(f"tensor file {path}, set 0"), (name, err.value)
        assert "error" in cpp, (name, "the C++ reader took it", err.value)
        # The same reason, in the same words.
        if name != "array-metadata-only":
            assert cpp["error"].removeprefix("TaggedTensorSetFrame: ") in str(err.value), name


def test_malformed_mask_tensors_raise_value_error(tmp_path):
    _, apply = _edit(tagged_set, 3, array=np.array([[0.5, 4.0]]))
    path = write_members(tmp_path / "mask.zip", members_of([(0, TAGGED_MD, apply(tagged_set()))]))
    with pytest.raises(ValueError, match="not integral"):
        veltrane.frames(path)


def test_random_metadata_is_read_or_refused_as_the_cpp_readers_do(tmp_path, account):
    rng = random.Random(7)
    values = [None, -1, 2**40, 1.5, "x", "t", "f/traces", "f/td/_", [], [1], ["f/td/t"], {},
              {"a": "b"}, True, "waveform", "channels"]
    paths = []
    for num in range(300):
        make, set_md = rng.choice([(frame_set, {}), (tagged_set, TAGGED_MD)])
        # Not the mask tensors of the tagged layout, which the C++ reader does not read.
        tens, set_md = make(), copy.deepcopy(set_md)
        for _ in range(rng.randint(1, 2)):
            target = set_md if set_md and rng.random() < 0.2 else \
                tens[rng.randrange(len(tens) if make is frame_set else 3)][0]
            key = rng.choice(sorted(target) + ["tbin", "tag", "arrays", "cmm"])
            target[key] = copy.deepcopy(rng.choice(values))
        paths.append(write_members(tmp_path / f"{num}.zip", members_of([(0, set_md, tens)])))
    both = 0
    for path, cpp in zip(paths, account(*paths)):
        try:
            frames = veltrane.frames(path)
        except ValueError as err:
            assert "error" in cpp, (path, err)
            both += 1
            continue
        assert "error" not in cpp, (path, cpp["error"])
        want = [f for one in cpp["sets"] for f in one["frames"]]
        assert len(frames) == len(want)
        for frame, one in zip(frames, want):
            assert_frame_equal(frame, one, 0)
            assert_dense(frame)
    assert 0 < both < len(paths)
