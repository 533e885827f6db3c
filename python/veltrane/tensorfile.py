"""Tensor files: a stream of tensor sets in one zip archive of numpy arrays and JSON metadata.

Members, for the set of identifier <ident> and its tensor at position <k>:

    tensorset_<ident>_metadata.json     the set's metadata
    tensor_<ident>_<k>_metadata.json    the tensor's metadata
    tensor_<ident>_<k>_array.npy        the tensor's elements, C order; absent for a
                                        metadata-only tensor
    tensorfile_index.json               {"format": "tensorfile", "version": 1,
                                        "sets": [{"ident": <ident>, "tensors": [<code>, ...]}]}

open() reads the index only; each set's and tensor's members are read when first asked for,
and a tensor's shape from its npy header alone. Malformed input raises TensorFileError (a
ValueError) naming the file and the member; no allocation exceeds what the member's bytes
can hold. Failed I/O raises OSError.
"""

import errno
import os
import stat
import struct
import zipfile
import zlib

import numpy as np

from . import _json, _npy

INDEX_MEMBER = "tensorfile_index.json"
FORMAT = "tensorfile"
VERSION = 1
# Deflate expands at most about 1032 to 1; a member claiming more is corrupt.
MAX_DEFLATE_RATIO = 1032
_CHUNK = 1 << 22
_MAX_BYTES = (1 << 64) - 1

# What zipfile and its decompressors raise on malformed archives.
_ZIP_ERRORS = (zipfile.BadZipFile, zlib.error, EOFError, NotImplementedError, struct.error,
               UnicodeError, OverflowError, RuntimeError, KeyError, IndexError, ValueError)
try:
    import lzma
    _ZIP_ERRORS += (lzma.LZMAError,)
except ImportError:  # pragma: no cover
    pass


class TensorFileError(ValueError):
    """A malformed tensor file; the message names the file and the member."""


def set_metadata_member(ident):
    return f"tensorset_{ident}_metadata.json"


def tensor_metadata_member(ident, k):
    return f"tensor_{ident}_{k}_metadata.json"


def tensor_array_member(ident, k):
    return f"tensor_{ident}_{k}_array.npy"


def _malformed_os_error(err):
    # Decompressors and seeks past the start report corrupt data as OSError without errno
    # or with EINVAL; other OSErrors are failed I/O.
    return isinstance(err, OSError) and err.errno in (None, errno.EINVAL)


class _Member:
    """One member opened for reading, with the checks of its declared sizes."""

    def __init__(self, tfile, name):
        self.tfile = tfile
        self.name = name
        info = tfile._zip.NameToInfo.get(name)
        if info is None:
            self.fail("missing")
        stored = info.compress_type == zipfile.ZIP_STORED
        if info.compress_size > tfile._file_size or (
                info.file_size != info.compress_size if stored
                else info.file_size > info.compress_size * MAX_DEFLATE_RATIO + 1024):
            self.fail(f"declared size {info.file_size} does not fit the member's "
                      f"{info.compress_size} stored bytes")
        self.size = info.file_size
        self.file = self.call(tfile._zip.open, info)

    def fail(self, what):
        raise TensorFileError(f"tensor file {self.tfile.path}, member {self.name}: {what}")

    def call(self, func, *args):
        try:
            return func(*args)
        except TensorFileError:
            raise
        except OSError as err:
            if not _malformed_os_error(err):
                raise
            self.fail(err)
        except _ZIP_ERRORS as err:
            self.fail(f"{type(err).__name__}: {err}" if not str(err) else err)

    def read(self, count):
        """Up to count bytes, in a buffer that grows with the bytes really there."""
        buf = bytearray()
        while len(buf) < count:
            chunk = self.call(self.file.read, min(_CHUNK, count - len(buf)))
            if not chunk:
                break
            buf += chunk
        return buf

    def read_exactly(self, count):
        buf = self.read(count)
        if len(buf) != count:
            self.fail(f"truncated at {len(buf)} of {count} bytes")
        return buf

    def check_end(self):
        # The checksum is verified by the read that finds the end of the member.
        if self.call(self.file.read, 1):
            self.fail("longer than declared")

    def close(self):
        self.file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Tensor:
    """One tensor of a set: its element-type code ("" for a metadata-only tensor), metadata
    (a JSON value, normally a dict) and array (numpy, or None), each read when first used."""

    def __init__(self, tfile, set_ident, position, dtype):
        self._file = tfile
        self.set_ident = set_ident
        self.position = position
        self.dtype = dtype
        self.metadata_member = tensor_metadata_member(set_ident, position)
        self.array_member = tensor_array_member(set_ident, position) if dtype else None
        self._metadata = self._array = self._header = None
        self._have_metadata = self._have_array = False

    def __repr__(self):
        return (f"<Tensor {self.set_ident}/{self.position} {self.datatype or '-'} "
                f"{self.dtype or '-'} {self.datapath!r}>")

    @property
    def metadata(self):
        if not self._have_metadata:
            self._metadata = self._file._read_json(self.metadata_member)
            self._have_metadata = True
        return self._metadata

    def _md_text(self, key):
        md = self.metadata
        value = md.get(key) if isinstance(md, dict) else None
        return value if isinstance(value, str) else ""

    @property
    def datatype(self):
        return self._md_text("datatype")

    @property
    def datapath(self):
        return self._md_text("datapath")

    @property
    def shape(self):
        """The shape its npy header declares, read without the elements; () when
        metadata-only."""
        if not self.dtype:
            return ()
        if self._header is None:
            with _Member(self._file, self.array_member) as member:
                self._header = self._file._read_npy_header(member, self.dtype)
        return self._header[1]

    @property
    def array(self):
        if not self._have_array:
            self._array = self._file._read_array(self)
            self._have_array = True
        return self._array

    @property
    def nbytes(self):
        """Bytes of the elements, from the header."""
        return int(np.prod(self.shape, dtype=object)) * _npy.ITEMSIZE[self.dtype] \
            if self.dtype else 0


class TensorSet:
    """One set: ident, metadata and tensors, in file order."""

    def __init__(self, tfile, position, ident, dtypes):
        self._file = tfile
        self.position = position
        self.ident = ident
        self.metadata_member = set_metadata_member(ident)
        self.tensors = [Tensor(tfile, ident, k, code) for k, code in enumerate(dtypes)]
        self._metadata = None
        self._have_metadata = False
        self._index = None

    def __repr__(self):
        return f"<TensorSet {self.ident}: {len(self.tensors)} tensors>"

    @property
    def metadata(self):
        if not self._have_metadata:
            self._metadata = self._file._read_json(self.metadata_member)
            self._have_metadata = True
        return self._metadata

    @property
    def index(self):
        """The tensors by datapath and datatype (see TensorIndex)."""
        if self._index is None:
            self._index = TensorIndex(self)
        return self._index

    def of_type(self, datatype):
        """Every tensor whose metadata names the datatype, in set order; reads metadata
        only."""
        return [ten for ten in self.tensors
                if isinstance(ten.metadata, dict) and ten.metadata.get("datatype") == datatype]

    def load(self):
        """Read every member of the set, as the C++ reader does; returns the set."""
        _ = self.metadata
        for ten in self.tensors:
            _ = ten.metadata
            _ = ten.array
        return self


class TensorIndex:
    """Tensors of a set by datapath (a later tensor of the same datapath wins) and by
    datatype (the first tensor of a datatype)."""

    def __init__(self, tset):
        self.tset = tset
        self.by_path = {}
        self.by_type = {}
        for pos, ten in enumerate(tset.tensors):
            md = ten.metadata
            if md is not None and not isinstance(md, dict):
                raise ValueError(f"set {tset.ident}: tensor {pos} has metadata that is not an "
                                 f"object: {_json.excerpt(md)}")
            path = dtype = ""
            if md is not None:
                path = self._key(md, "datapath", pos)
                dtype = self._key(md, "datatype", pos)
            self.by_path[path] = pos
            self.by_type.setdefault(dtype, pos)

    def _key(self, md, key, pos):
        value = md.get(key)
        if isinstance(value, (list, dict)):
            raise ValueError(f"set {self.tset.ident}: tensor {pos} (datapath "
                             f"{_json.excerpt(md.get('datapath'))}) has a \"{key}\" that is not "
                             f"a string: {_json.excerpt(value)}")
        return _json.as_text(value)

    def find(self, datapath):
        pos = self.by_path.get(datapath)
        return None if pos is None else self.tset.tensors[pos]

    def at(self, datapath, datatype=None):
        """The tensor at a datapath (the first of the datatype when the datapath is empty);
        ValueError when there is none or it is of another datatype."""
        if datatype is not None and not datapath:
            pos = self.by_type.get(datatype)
            if pos is None:
                raise ValueError(f"set {self.tset.ident}: no tensor of datatype \"{datatype}\"")
            return self.tset.tensors[pos]
        pos = self.by_path.get(datapath)
        if pos is None:
            raise ValueError(f"set {self.tset.ident}: no tensor at datapath \"{datapath}\"")
        ten = self.tset.tensors[pos]
        if datatype is not None and self._key(ten.metadata or {}, "datatype", pos) != datatype:
            raise ValueError(f"set {self.tset.ident}: tensor at datapath \"{datapath}\" is not "
                             f"of datatype \"{datatype}\"")
        return ten


class TensorFile:
    """An open tensor file: its sets in file order (iterate it, index it by position, or
    set(ident)). Close it, or use it in a with statement."""

    def __init__(self, path):
        self.path = os.fspath(path)
        fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        try:
            st = os.fstat(fd)
            if not stat.S_ISREG(st.st_mode):
                raise OSError(errno.EISDIR if stat.S_ISDIR(st.st_mode) else errno.EINVAL,
                              "not a regular file", self.path)
            self._fp = os.fdopen(fd, "rb")
        except BaseException:
            os.close(fd)
            raise
        self._file_size = st.st_size
        self._zip = None
        try:
            try:
                self._zip = zipfile.ZipFile(self._fp)
            except OSError as err:
                if not _malformed_os_error(err):
                    raise
                self._not_zip(err)
            except _ZIP_ERRORS as err:
                self._not_zip(err)
            self.sets = self._read_index()
        except BaseException:
            self.close()
            raise
        self._idents = {one.ident: one for one in self.sets}

    def _not_zip(self, err):
        raise TensorFileError(f"tensor file {self.path} is not a readable zip archive: {err}")

    def _bad_index(self, what):
        raise TensorFileError(f"tensor file {self.path}, member {INDEX_MEMBER}: {what}")

    def _read_index(self):
        if INDEX_MEMBER not in self._zip.NameToInfo:
            self._bad_index("missing, the file is incomplete")
        index = self._read_json(INDEX_MEMBER)
        if not isinstance(index, dict) or index.get("format") != FORMAT:
            self._bad_index("not a tensor file index")
        if _json.as_int(index.get("version")) != VERSION:
            self._bad_index("unsupported version")
        entries = index.get("sets")
        if not isinstance(entries, list):
            self._bad_index("\"sets\" is not an array")
        nentries = len(self._zip.infolist())
        nmembers = 0
        sets, seen = [], set()
        for one in entries:
            ident = _json.as_int(one.get("ident")) if isinstance(one, dict) else None
            if ident is None or not isinstance(one.get("tensors"), list):
                self._bad_index("a set entry lacks an integer \"ident\" or a \"tensors\" array")
            nmembers += 1 + len(one["tensors"])
            if nmembers > nentries:
                self._bad_index("lists more members than the archive holds")
            for code in one["tensors"]:
                if not isinstance(code, str) or (code and code not in _npy.DESCR):
                    self._bad_index(f"unknown element type {_json.excerpt(code)} in set {ident}")
            if ident in seen:
                self._bad_index(f"set ident {ident} appears twice")
            seen.add(ident)
            sets.append(TensorSet(self, len(sets), ident, one["tensors"]))
        return sets

    def _read_json(self, name):
        with _Member(self, name) as member:
            text = member.read(member.size)
            if len(text) != member.size:
                member.fail(f"truncated, {len(text)} of {member.size} bytes")
            member.check_end()
            try:
                return _json.parse(text)
            except ValueError as err:
                member.fail(f"not JSON: {err}")

    def _read_npy_header(self, member, dtype):
        """(header size, shape) of an array member, checked against the index's code."""
        nprefix = min(_npy.PREFIX_SIZE, member.size)
        prefix = member.read_exactly(nprefix)
        try:
            hsize = _npy.header_size(prefix)
            if hsize > member.size:
                member.fail(f"npy header of {hsize} bytes in a member of {member.size}")
            text = prefix[:hsize] if hsize <= nprefix else \
                prefix + member.read_exactly(hsize - nprefix)
            descr, fortran, shape = _npy.parse_header(text)
        except TensorFileError:
            raise
        except ValueError as err:
            member.fail(err)
        got = _npy.code_of(descr)
        if got is None:
            member.fail(f"unknown dtype '{descr}'")
        if got != dtype:
            member.fail(f"dtype '{descr}' where the index says \"{dtype}\"")
        if fortran:
            member.fail("Fortran order where the layout is C order")
        nbytes = _npy.ITEMSIZE[dtype]
        for extent in shape:
            nbytes *= extent
        if nbytes > _MAX_BYTES:
            member.fail("shape overflows")
        if nbytes != member.size - hsize:
            member.fail(f"shape needs {nbytes} data bytes, member holds {member.size - hsize}")
        return hsize, shape

    def _read_array(self, ten):
        if not ten.dtype:
            name = tensor_array_member(ten.set_ident, ten.position)
            if name in self._zip.NameToInfo:
                raise TensorFileError(f"tensor file {self.path}, member {name}: array of a "
                                      f"metadata-only tensor")
            return None
        with _Member(self, ten.array_member) as member:
            hsize, shape = self._read_npy_header(member, ten.dtype)
            ten._header = (hsize, shape)
            data = member.read_exactly(member.size - hsize)
            member.check_end()
        return np.frombuffer(data, dtype=np.dtype(_npy.DESCR[ten.dtype])).reshape(shape)

    def __len__(self):
        return len(self.sets)

    def __iter__(self):
        return iter(self.sets)

    def __getitem__(self, pos):
        return self.sets[pos]

    @property
    def idents(self):
        return [one.ident for one in self.sets]

    def set(self, ident):
        """The set of an identifier; KeyError when the file has none."""
        try:
            return self._idents[ident]
        except KeyError:
            raise KeyError(f"tensor file {self.path}: no set of ident {ident}") from None

    def close(self):
        if self._zip is not None:
            self._zip.close()
            self._zip = None
        if self._fp is not None:
            self._fp.close()
            self._fp = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return f"<TensorFile {self.path}: {len(self.sets)} sets>"


def open(path):  # pylint: disable=redefined-builtin
    """The tensor file at path, its index read and checked."""
    return TensorFile(path)
