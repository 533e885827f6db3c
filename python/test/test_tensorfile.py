"""veltrane.tensorfile against the C++ writer and reader: the same sets, tensors and numpy
names as `veltrane-aux tensors --json`, lazy reading, and ValueError (never another
exception) for malformed files, on the same members as the C++ reader."""

import json
import os
import random
import struct
import zipfile

import numpy as np
import pytest

import veltrane
from veltrane import tensorfile

from conftest import (MODES, corpus_files, cpp_tensors, member_of, members_of, read_members,
                      replace_member, tensor, write_members)


@pytest.fixture(params=[f"corpus:{os.path.basename(p)}" for p in corpus_files()]
                + ["written"] + [f"noise:{m}" for m in MODES])
def cpp_file(request, written, noise_files):
    kind, _, name = request.param.partition(":")
    if kind == "corpus":
        return os.path.join(os.path.dirname(corpus_files()[0]), name)
    return written if kind == "written" else noise_files[name]


def test_sets_and_numpy_names_are_those_of_the_cpp_listing(cpp_file):
    listing = cpp_tensors(cpp_file)
    npz = np.load(cpp_file)
    with tensorfile.open(cpp_file) as tfile:
        assert tfile.idents == [one["ident"] for one in listing]
        for tset, want in zip(tfile, listing):
            assert tset.metadata == want["metadata"]
            assert json.loads(npz[want["numpy"]["metadata"]]) == tset.metadata
            assert len(tset.tensors) == len(want["tensors"])
            for ten, one in zip(tset.tensors, want["tensors"]):
                assert (ten.datatype, ten.datapath, ten.dtype, list(ten.shape)) == \
                    (one["datatype"], one["datapath"], one["dtype"], one["shape"])
                assert ten.metadata_member == one["numpy"]["metadata"]
                assert json.loads(npz[one["numpy"]["metadata"]]) == ten.metadata
                if ten.dtype:
                    got = npz[one["numpy"]["array"]]
                    assert got.dtype == ten.array.dtype and np.array_equal(got, ten.array)
                else:
                    assert "array" not in one["numpy"] and ten.array is None


@pytest.mark.parametrize("name", ["sample.zip", "sample-deflated.zip"])
def test_every_element_type_reads_as_written(name):
    # One (2, 3) tensor of each element type in set 3, element i made from i.
    i = np.arange(6)
    want = {"c": np.array([bytes([97 + k]) for k in i]), "B": (i % 2).astype(bool),
            "f4": i * 0.5 - 1, "f8": i * 0.5 - 1, "c8": i - 2j * i, "c16": i - 2j * i}
    with tensorfile.open(os.path.join(os.path.dirname(corpus_files()[0]), name)) as tfile:
        codes = []
        for ten in tfile.set(3).tensors:
            code = ten.dtype
            codes.append(code)
            expect = want.get(code, i - 3 if code.startswith("i") else i + 250)
            assert np.array_equal(ten.array, np.asarray(expect).reshape(2, 3)), code
        assert sorted(codes) == sorted(tensorfile._npy.DESCR)


class Reads:
    """Counts the bytes read from members and the members opened."""

    def __init__(self, monkeypatch):
        self.bytes = 0
        self.opened = []
        real_read, real_open = zipfile.ZipExtFile.read, zipfile.ZipFile.open

        def read(zef, *args):
            data = real_read(zef, *args)
            self.bytes += len(data)
            return data

        def open_(zf, name, *args, **kwargs):
            self.opened.append(getattr(name, "filename", name))
            return real_open(zf, name, *args, **kwargs)

        monkeypatch.setattr(zipfile.ZipExtFile, "read", read)
        monkeypatch.setattr(zipfile.ZipFile, "open", open_)


def test_members_are_read_when_asked_for_and_shapes_from_headers(tmp_path, monkeypatch):
    big = np.arange(1 << 20, dtype=np.float32).reshape(1024, 1024)
    path = write_members(tmp_path / "big.zip", members_of(
        [(5, {"a": 1}, [tensor({"datapath": "x"}, big), tensor({"datapath": "y"})])]))
    reads = Reads(monkeypatch)
    with tensorfile.open(path) as tfile:
        assert reads.opened == ["tensorfile_index.json"]
        ten = tfile.set(5).tensors[0]
        assert ten.shape == (1024, 1024) and ten.dtype == "f4"
        assert reads.bytes < 4096, "the header alone is read for the shape"
        assert np.array_equal(ten.array, big)
        assert tfile.set(5).tensors[1].array is None
        assert "tensorset_5_metadata.json" not in reads.opened


@pytest.mark.parametrize("path", corpus_files(), ids=os.path.basename)
def test_truncated_files_raise_value_error(path, tmp_path):
    data = open(path, "rb").read()
    cut = tmp_path / "cut.zip"
    offsets = sorted(set(range(0, len(data), max(1, len(data) // 120)))
                     | set(range(max(0, len(data) - 48), len(data))))
    for size in offsets:
        cut.write_bytes(data[:size])
        with pytest.raises(ValueError):
            with tensorfile.open(cut) as tfile:
                for tset in tfile:
                    tset.load()


def load_everything(path):
    with tensorfile.open(path) as tfile:
        for tset in tfile:
            tset.load()
        veltrane.frames(tfile)
        veltrane.clusters(tfile)


@pytest.mark.parametrize("path", corpus_files(), ids=os.path.basename)
def test_corrupted_bytes_raise_only_value_error(path, tmp_path):
    data = open(path, "rb").read()
    rng = random.Random(len(data))
    bad = tmp_path / "bad.zip"
    for _ in range(150):
        mutated = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            pos = rng.randrange(len(data))
            mutated[pos:pos + rng.randint(1, 3)] = bytes(rng.randrange(256) for _ in range(2))
        bad.write_bytes(bytes(mutated))
        try:
            load_everything(bad)
        except ValueError:
            pass


def _npy_member(header, data=b"\0" * 24):
    return header + data


def _v1(dict_text, data=b"\0" * 24):
    text = dict_text.encode()
    pad = 64 - (10 + len(text) + 1) % 64
    return b"\x93NUMPY\x01\x00" + struct.pack("<H", len(text) + pad + 1) + text + \
        b" " * pad + b"\n" + data


GOOD = "{'descr': '<i4', 'fortran_order': False, 'shape': (2, 3), }"
A = "tensor_3_4_array.npy"  # the i4 tensor of sample.zip
MALFORMED = {
    "bad-magic": (A, lambda m: replace_member(m, A, b"\x00NUMPY" + dict(m)[A][6:])),
    "npy-version": (A, lambda m: replace_member(m, A, b"\x93NUMPY\x09" + dict(m)[A][7:])),
    "npy-short-header": (A, lambda m: replace_member(m, A, b"\x93NUMPY\x01\x00\x00\x00" +
                                                     b"x" * 64)),
    "header-beyond-member": (A, lambda m: replace_member(m, A, b"\x93NUMPY\x01\x00\xff\xff" +
                                                         b" " * 40)),
    "unknown-key": (A, lambda m: replace_member(m, A, _v1(GOOD[:-1] + "'x': 1}"))),
    "fortran-order": (A, lambda m: replace_member(m, A, _v1(GOOD.replace("False", "True")))),
    "dtype-mismatch": (A, lambda m: replace_member(m, A, _v1(GOOD.replace("<i4", "<u4")))),
    "unknown-dtype": (A, lambda m: replace_member(m, A, _v1(GOOD.replace("<i4", ">i4")))),
    "shape-mismatch": (A, lambda m: replace_member(m, A, _v1(GOOD.replace("(2, 3)", "(3, 3)")))),
    "text-after-dict": (A, lambda m: replace_member(m, A, _v1(GOOD + " x"))),
    "array-missing": (A, lambda m: replace_member(m, A, None)),
    "metadata-not-json": ("tensor_3_0_metadata.json",
                          lambda m: replace_member(m, "tensor_3_0_metadata.json", b"{")),
    "metadata-nan": ("tensor_3_0_metadata.json",
                     lambda m: replace_member(m, "tensor_3_0_metadata.json", b'{"x": NaN}')),
    "metadata-deep": ("tensor_3_0_metadata.json",
                      lambda m: replace_member(m, "tensor_3_0_metadata.json",
                                               b"[" * 5000 + b"]" * 5000)),
    "set-metadata-missing": ("tensorset_3_metadata.json",
                             lambda m: replace_member(m, "tensorset_3_metadata.json", None)),
    "array-of-metadata-only": ("tensor_4_0_array.npy",
                               lambda m: m + [("tensor_4_0_array.npy", dict(m)[A])]),
}
I = "tensorfile_index.json"


def _index(change):
    def make(members):
        index = json.loads(dict(members)[I])
        change(index)
        return replace_member(members, I, json.dumps(index).encode())
    return I, make


MALFORMED.update({
    "index-missing": (I, lambda m: replace_member(m, I, None)),
    "index-not-json": (I, lambda m: replace_member(m, I, b"[1,")),
    "index-format": _index(lambda ix: ix.update(format="zip")),
    "index-version": _index(lambda ix: ix.update(version=2)),
    "index-sets": _index(lambda ix: ix.update(sets={})),
    "index-ident-twice": _index(lambda ix: ix["sets"][1].update(ident=3)),
    "index-ident-real": _index(lambda ix: ix["sets"][1].update(ident=4.5)),
    "index-unknown-code": _index(lambda ix: ix["sets"][0]["tensors"].__setitem__(0, "f2")),
    "index-more-members": _index(lambda ix: ix["sets"][0]["tensors"].extend([""] * 40)),
})


def _central_entries(data):
    """(offset of the central header, offset of the local header) per member name."""
    eocd = data.rfind(b"PK\x05\x06")
    count, _, start = struct.unpack("<HII", data[eocd + 10:eocd + 20])
    ret, pos = {}, start
    for _ in range(count):
        nlen, elen, clen = struct.unpack("<HHH", data[pos + 28:pos + 34])
        local = struct.unpack("<I", data[pos + 42:pos + 46])[0]
        ret[data[pos + 46:pos + 46 + nlen].decode()] = (pos, local)
        pos += 46 + nlen + elen + clen
    return ret


def test_crafted_malformations_raise_on_the_member_the_cpp_reader_names(tmp_path, account):
    base = read_members(os.path.join(os.path.dirname(corpus_files()[0]), "sample.zip"))
    paths, expect = [], []
    for name, (member, make) in MALFORMED.items():
        paths.append(write_members(tmp_path / f"{name}.zip", make(base)))
        expect.append((name, member))
    # Raw edits: a deflated member declaring far more bytes than deflate can make, and a
    # stored member whose bytes no longer match their checksum.
    path = write_members(tmp_path / "lying-size.zip", base, zipfile.ZIP_DEFLATED)
    data = bytearray(open(path, "rb").read())
    central, local = _central_entries(bytes(data))[A]
    data[central + 24:central + 28] = struct.pack("<I", 1 << 30)
    data[local + 22:local + 26] = struct.pack("<I", 1 << 30)
    open(path, "wb").write(data)
    paths.append(path)
    expect.append(("lying-size", A))
    path = write_members(tmp_path / "bad-crc.zip", base)
    data = bytearray(open(path, "rb").read())
    _, local = _central_entries(bytes(data))[A]
    data[local + 30 + len(A) + 130] ^= 0xFF
    open(path, "wb").write(data)
    paths.append(path)
    expect.append(("bad-crc", A))

    for path, (name, member), cpp in zip(paths, expect, account(*paths)):
        with pytest.raises(tensorfile.TensorFileError) as err:
            load_everything(path)
        assert path in str(err.value) and member_of(str(err.value)) == member, (name, err.value)
        assert "error" in cpp, (name, "the C++ reader took it")
        assert member_of(cpp["error"]) == member, (name, cpp["error"])


def test_paths_that_are_not_files_raise_os_error(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    for path in (tmp_path / "absent.zip", tmp_path, tmp_path / "fifo"):
        with pytest.raises(OSError):
            tensorfile.open(path)
