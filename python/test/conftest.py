"""Fixtures of the Python reader's tests: files written by the C++ writers (the noise command
and tensor_account), the C++ readers' account of a file, and a small writer of crafted
tensor files."""

import io
import json
import os
import re
import subprocess
import zipfile

import numpy as np
import pytest

SOURCE_DIR = os.environ.get("VELTRANE_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(
                                os.path.abspath(__file__)))))
BUILD_BIN = os.path.join(SOURCE_DIR, "build", "bin")
CORPUS = os.path.join(SOURCE_DIR, "fuzz", "corpus", "TensorFile")
MODES = ("unified", "tagged", "sparse")


def tool(var, name):
    path = os.environ.get(var, os.path.join(BUILD_BIN, name))
    if not os.access(path, os.X_OK):
        pytest.skip(f"{name} is not built ({var} unset)")
    return path


def tool_env():
    env = dict(os.environ)
    env.setdefault("VELTRANE_PATH", os.path.join(SOURCE_DIR, "data"))
    env.setdefault("VELTRANE_PLUGIN_PATH", os.path.join(os.path.dirname(BUILD_BIN), "lib"))
    return env


def corpus_files():
    return sorted(os.path.join(CORPUS, name) for name in os.listdir(CORPUS))


@pytest.fixture(scope="session")
def written(tmp_path_factory):
    """The tensor_account fixture file: every frame layout and toy clusters."""
    path = str(tmp_path_factory.mktemp("written") / "layouts.zip")
    subprocess.run([tool("VELTRANE_ACCOUNT", "tensor_account"), "write", path], check=True,
                   env=tool_env())
    return path


@pytest.fixture(scope="session")
def noise_files(tmp_path_factory):
    """Files of the noise command, one per frame layout, at a small size."""
    tmp = tmp_path_factory.mktemp("noise")
    ret = {}
    for mode in MODES:
        ret[mode] = str(tmp / f"noise-{mode}.zip")
        subprocess.run([tool("VELTRANE_AUX", "veltrane-aux"), "noise", "--channels", "5",
                        "--ticks", "24", "--mode", mode, "--save", ret[mode]], check=True,
                       stdout=subprocess.DEVNULL, env=tool_env())
    return ret


@pytest.fixture(scope="session")
def account():
    """What the C++ readers make of files: a list of one account per path, each with
    "sets" or "error"."""
    exe = tool("VELTRANE_ACCOUNT", "tensor_account")

    def run(*paths):
        out = subprocess.run([exe, "account", *paths], check=True, capture_output=True,
                             env=tool_env())
        return json.loads(out.stdout)

    return run


def cpp_tensors(path):
    """veltrane-aux tensors FILE --json."""
    out = subprocess.run([tool("VELTRANE_AUX", "veltrane-aux"), "tensors", path, "--json"],
                         check=True, capture_output=True, env=tool_env())
    return json.loads(out.stdout)


def member_of(message):
    """The member a reader's message names ("tensor file X, member M: ...")."""
    found = re.search(r"member (\S+?):", message)
    return found.group(1) if found else None


# ---------------------------------------------------------------- crafted files

def npy(array):
    buf = io.BytesIO()
    np.lib.format.write_array(buf, np.ascontiguousarray(array), allow_pickle=False)
    return buf.getvalue()


def members_of(sets):
    """The members of a tensor file of sets [(ident, metadata, [(metadata, array or None,
    code)])], index last."""
    members, index = [], []
    for ident, md, tensors in sets:
        members.append((f"tensorset_{ident}_metadata.json", json.dumps(md).encode()))
        codes = []
        for k, (tmd, arr, code) in enumerate(tensors):
            members.append((f"tensor_{ident}_{k}_metadata.json", json.dumps(tmd).encode()))
            if arr is not None:
                members.append((f"tensor_{ident}_{k}_array.npy", npy(arr)))
            codes.append(code)
        index.append({"ident": ident, "tensors": codes})
    members.append(("tensorfile_index.json", json.dumps(
        {"format": "tensorfile", "version": 1, "sets": index}).encode()))
    return members


def write_members(path, members, compress=zipfile.ZIP_STORED):
    with zipfile.ZipFile(path, "w", compress) as zf:
        for name, data in members:
            zf.writestr(name, data)
    return str(path)


def read_members(path):
    with zipfile.ZipFile(path) as zf:
        return [(info.filename, zf.read(info)) for info in zf.infolist()]


def replace_member(members, name, data):
    """The members with one replaced (data None removes it)."""
    assert name in [n for n, _ in members], name
    return [(n, data if n == name else d) for n, d in members if n != name or data is not None]


def code_of(array):
    return {"S1": "c", "bool": "B", "int8": "i1", "int16": "i2", "int32": "i4", "int64": "i8",
            "uint8": "u1", "uint16": "u2", "uint32": "u4", "uint64": "u8", "float32": "f4",
            "float64": "f8", "complex64": "c8", "complex128": "c16"}[array.dtype.name]


def tensor(md, array=None):
    return (md, array, code_of(array) if array is not None else "")
