#!/usr/bin/env python3
"""Open the tensor file that tensorfile_sample writes with numpy.load alone and check its
arrays and metadata. Exits 77 (skipped) when numpy is missing."""
import json
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    print("numpy is not installed: skipping (VELTRANE_WITH_NUMPY=1 scripts/install-deps)")
    sys.exit(77)

TYPES = {
    "c": "S1", "B": "bool", "i1": "int8", "i2": "<i2", "i4": "<i4", "i8": "<i8",
    "u1": "uint8", "u2": "<u2", "u4": "<u4", "u8": "<u8", "f4": "<f4", "f8": "<f8",
    "c8": "<c8", "c16": "<c16",
}


def expected(code):
    i = np.arange(6)
    if code == "c":
        return np.array([bytes([ord("a") + k]) for k in i], dtype="S1")
    if code == "B":
        return (i % 2).astype(bool)
    if code in ("f4", "f8"):
        return i * 0.5 - 1
    if code in ("c8", "c16"):
        return i - 2j * i
    if code.startswith("i"):
        return i - 3
    return i + 250


def check(sample, tmp, flags):
    path = os.path.join(tmp, "sample.zip")
    subprocess.run([sample, path] + flags, check=True)
    npz = np.load(path)
    index = json.loads(npz["tensorfile_index.json"])
    assert [s["ident"] for s in index["sets"]] == [3, 4, 5], index
    assert json.loads(npz["tensorset_3_metadata.json"]) == {"name": "sample"}
    for k, code in enumerate(index["sets"][0]["tensors"]):
        arr = npz[f"tensor_3_{k}_array"]
        md = json.loads(npz[f"tensor_3_{k}_metadata.json"])
        assert md == {"datatype": "pcarray", "datapath": "types/" + code}, md
        assert arr.dtype == np.dtype(TYPES[code]), (code, arr.dtype)
        assert arr.shape == (2, 3) and arr.flags.c_contiguous, (code, arr.shape)
        want = expected(code).reshape(2, 3)
        assert np.array_equal(arr, want), (code, arr, want)
    # The frame: its metadata names the trace tensor, whose rows are the traces.
    frame = json.loads(npz["tensor_4_0_metadata.json"])
    assert frame["datatype"] == "frame" and frame["ident"] == 4, frame
    assert frame["traces"] == ["frames/4/traces"], frame
    trace_md = json.loads(npz["tensor_4_1_metadata.json"])
    assert trace_md["datapath"] == "frames/4/traces" and trace_md["tbin"] == 7, trace_md
    samples = npz["tensor_4_1_array"]
    assert samples.dtype == np.float32 and samples.shape == (4, 5), samples
    assert np.array_equal(samples, 10 * np.arange(4)[:, None] + np.arange(5)[None, :])
    assert "tensor_4_0_array" not in npz.files  # metadata-only
    large = npz["tensor_5_0_array"]
    assert large.dtype == np.float32 and large.shape == (1024, 512), large
    assert np.array_equal(large.ravel(), np.arange(1024 * 512) % 1000)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for flags in ([], ["--deflate"], ["--deflate", "6"], ["--deflate", "12"]):
            check(sys.argv[1], tmp, flags)
    print("numpy reads every array and metadata member as written, stored and deflated at "
          "levels 1, 6 and 12")


if __name__ == "__main__":
    main()
