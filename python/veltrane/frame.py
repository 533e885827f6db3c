"""Frames rebuilt from tensor sets, from the frame tensor layouts (one "frame" tensor listing
"trace" tensors, in the unified, tagged or sparse form, and "tracedata" datasets) and from the
tagged tensor-set layout (per trace tag a column-major "waveform", its "channels", an optional
"summary" and the channel masks), with the checks of the C++ readers."""

from collections import namedtuple

import numpy as np

from . import _json
from . import tensorfile

INT_MAX = _json.INT_MAX
#: The dense samples array may pad the traces with zeros up to this many elements in all, or
#: beyond it up to MAX_DENSE_PADDING times the samples the traces hold.
MAX_DENSE_PADDED_SAMPLES = 1 << 24
MAX_DENSE_PADDING = 16
#: A tag listed more often than this in a tagged-layout set is refused.
MAX_TAG_LISTINGS = 16

#: One trace: its channel, the tick of its first sample and its samples (float32).
Trace = namedtuple("Trace", "channel tbin samples")
#: The traces of a trace tag, as positions in Frame.traces, and its summary (may be empty).
TraceTag = namedtuple("TraceTag", "index summary")


class Frame:
    """A frame: ident, time, tick (sampling period, ns), tags (the frame tags), trace_tags
    (tag -> TraceTag, in ascending tag order), traces (Trace per trace), channels and tbins
    (numpy arrays, one entry per trace), masks (mask name -> {channel: [(first, end), ...]})
    and samples, the traces on one tick axis: a float32 array of (traces, ticks) whose column
    j is tick tbin + j, zero where a trace has no sample. Frames with one trace per channel
    (what the dense layouts hold) give a channel x tick array. set_ident and datapath say
    where the frame was found (datapath None for the tagged tensor-set layout)."""

    def __init__(self, ident, time, tick, traces, tags=(), trace_tags=None, masks=None,
                 set_ident=None, datapath=None):
        self.ident = ident
        self.time = time
        self.tick = tick
        self.traces = list(traces)
        self.tags = list(tags)
        self.trace_tags = dict(sorted((trace_tags or {}).items()))
        self.masks = masks or {}
        self.set_ident = set_ident
        self.datapath = datapath
        self.channels = np.array([tr.channel for tr in self.traces], dtype=np.int32)
        self.tbins = np.array([tr.tbin for tr in self.traces], dtype=np.int64)
        self._samples = None

    def __repr__(self):
        where = f"set {self.set_ident}" + (f" {self.datapath}" if self.datapath else "")
        return (f"<Frame {self.ident} ({where}): {len(self.traces)} traces, ticks "
                f"{self.tbin}..{self.tbin + self.nticks}, tick {self.tick}>")

    @property
    def tbin(self):
        """The tick of the first column of samples (0 without traces)."""
        return int(self.tbins.min()) if len(self.traces) else 0

    @property
    def nticks(self):
        """Columns of samples: from the earliest start to the latest end of the traces."""
        if not self.traces:
            return 0
        return max(tr.tbin + len(tr.samples) for tr in self.traces) - self.tbin

    @property
    def samples(self):
        """The dense (traces, ticks) float32 array, made on first use. ValueError when it
        would pad the traces beyond the limits above (use traces then)."""
        if self._samples is None:
            held = sum(len(tr.samples) for tr in self.traces)
            cells = len(self.traces) * self.nticks
            if cells > max(MAX_DENSE_PADDED_SAMPLES, MAX_DENSE_PADDING * held):
                raise ValueError(
                    f"frame {self.ident}: dense samples of {len(self.traces)} traces x "
                    f"{self.nticks} ticks would pad the {held} samples held beyond "
                    f"{MAX_DENSE_PADDING} times; use the frame's traces")
            dense = np.zeros((len(self.traces), self.nticks), dtype=np.float32)
            t0 = self.tbin
            for row, tr in enumerate(self.traces):
                dense[row, tr.tbin - t0:tr.tbin - t0 + len(tr.samples)] = tr.samples
            self._samples = dense
        return self._samples


def _fail(where, what):
    raise ValueError(f"{where}: {what}")


def _elements(arr, itemsize, where, dtype):
    """The elements of a point-cloud array reinterpreted as dtype after checking the element
    size, as the C++ reader does."""
    if arr.dtype.itemsize != itemsize:
        _fail(where, f"element size mismatch {itemsize} != {arr.dtype.itemsize}")
    return np.ascontiguousarray(arr).reshape(-1).view(dtype)


def read_dataset(index, datapath, where):
    """(metadata, {name: array}) of the "pcdataset" tensor at datapath."""
    top = index.at(datapath, "pcdataset")
    md = _json.md_object(top.metadata, _json.excerpt(datapath))
    arrays = md.get("arrays")
    ret = {}
    if arrays is None:
        return md, ret
    if not isinstance(arrays, dict):
        _fail(where, f"malformed \"arrays\" of pcdataset at datapath \"{datapath}\": "
                     f"{_json.excerpt(arrays)}")
    major = None
    for name, path in sorted(arrays.items()):
        if not isinstance(path, str):
            _fail(where, f"malformed datapath of array \"{name}\" in pcdataset at datapath "
                         f"\"{datapath}\": {_json.excerpt(path)}")
        arr = index.at(path, "pcarray").array
        if arr is None:
            _fail(where, f"array \"{name}\" at datapath \"{path}\" has no elements")
        size = arr.shape[0] if arr.ndim else 0
        if major is not None and size != major:
            _fail(where, f"array \"{name}\" has major size {size}, the dataset's arrays have "
                         f"{major}")
        major = size if major is None else major
        ret[name] = arr
    return md, ret


class _FrameReader:
    """Reads the frame whose "frame" tensor is at a datapath of a set."""

    def __init__(self, tset, datapath):
        self.tset = tset
        self.index = tset.index
        ften = self.index.at(datapath, "frame")
        self.fmd = ften.metadata
        self.datapath = datapath or _json.md_string(self.fmd, "datapath", "frame")
        self.where = f"set {tset.ident}, frame \"{self.datapath}\""

    def _paths(self, key, malformed_list, malformed_entry):
        value = self.fmd.get(key)
        if value is None:
            return []
        if not isinstance(value, list):
            _fail(self.where, malformed_list)
        if not all(isinstance(one, str) for one in value):
            _fail(self.where, malformed_entry)
        if len(set(value)) != len(value):
            twice = next(one for one in value if value.count(one) > 1)
            _fail(self.where, f"frame tensor lists \"{twice}\" twice in \"{key}\"")
        return value

    def _backed_entries(self, dspaths):
        """Entries of the tracedata "chid" and "index" arrays, each array counted once: what
        backs trace rows without samples."""
        counted, total = set(), 0
        for dspath in dspaths:
            top = self.index.find(dspath)
            md = top.metadata if top is not None else None
            if not isinstance(md, dict) or not isinstance(md.get("arrays"), dict):
                continue
            for name in ("chid", "index"):
                path = md["arrays"].get(name)
                pos = self.index.by_path.get(path) if isinstance(path, str) else None
                if pos is None or pos in counted:
                    continue
                counted.add(pos)
                arr = self.tset.tensors[pos].array
                total += arr.size if arr is not None else 0
        return total

    def _trace_rows(self, path, dspaths, state):
        ten = self.index.tset.tensors[self.index.by_path[path]]
        tbin = _json.md_int(_json.md_object(ten.metadata, path), "tbin", path, 0)
        arr = ten.array
        if arr is None or arr.ndim not in (1, 2):
            _fail(self.where, "bad trace array shape")
        ncols = arr.shape[-1]
        if ncols > INT_MAX or tbin + ncols > INT_MAX:
            _fail(self.where, f"trace tensor at \"{path}\" with \"tbin\" {tbin} and {ncols} "
                              f"ticks ends beyond the int range of ticks")
        rows = arr.reshape(1, ncols) if arr.ndim == 1 else arr
        if not ncols and arr.ndim == 2 and len(rows):
            if state.get("backing") is None:
                state["backing"] = self._backed_entries(dspaths)
            state["unbacked"] = state.get("unbacked", 0) + len(rows)
            if state["unbacked"] > state["backing"]:
                _fail(self.where, f"trace tensor at \"{path}\" declares {len(rows)} traces "
                                  f"without samples, more than its frame's tracedata holds "
                                  f"({state['backing']})")
        if ten.dtype == "i2":
            rows = rows.astype(np.float32)
        elif ten.dtype != "f4":
            _fail(self.where, "bad numeric type for trace")
        return [[-1, tbin, row] for row in rows]

    def _traces(self, dspaths):
        jtraces = self.fmd.get("traces")
        if jtraces is not None and not isinstance(jtraces, list):
            _fail(self.where, "malformed traces in frame tensor")
        traces, seen, state = [], set(), {}
        for path in jtraces or []:
            if not isinstance(path, str):
                _fail(self.where, "malformed trace datapath in frame tensor")
            if path not in self.index.by_path:
                _fail(self.where, f"no tensor at datapath \"{path}\"")
            if path in seen:
                _fail(self.where, f"frame tensor lists \"{path}\" twice in \"traces\"")
            seen.add(path)
            traces += self._trace_rows(path, dspaths, state)
        return traces

    def _claim(self, dspath, claimed):
        top = self.index.find(dspath)
        md = top.metadata if top is not None else None
        if not isinstance(md, dict) or not isinstance(md.get("arrays"), dict):
            return
        for path in md["arrays"].values():
            pos = self.index.by_path.get(path) if isinstance(path, str) else None
            if pos is not None:
                if pos in claimed:
                    _fail(self.where, f"tracedata at \"{dspath}\" shares the array at "
                                      f"\"{path}\" with another dataset")
                claimed.add(pos)

    def _apply_tagged(self, arrays, dspath, tag, traces, trace_tags):
        if "index" not in arrays:
            _fail(self.where, f"tagged tracedata has no index for tag {tag}")
        index = _elements(arrays["index"], 8, self.where, "<u8")
        bad = index[index >= len(traces)]
        if len(bad):
            _fail(self.where, f"tagged tracedata at \"{dspath}\": index {bad[0]} for tag "
                              f"\"{tag}\" is out of range of {len(traces)} traces")
        summary = np.zeros(0)
        if "summary" in arrays:
            summary = _elements(arrays["summary"], 8, self.where, "<f8").copy()
        if "chid" in arrays:
            chans = _elements(arrays["chid"], 4, self.where, "<i4")
            if len(chans) != len(index):
                _fail(self.where, "tagged tracedata chid array size mismatch")
            for ind, chan in zip(index, chans):
                traces[ind][0] = int(chan)
        trace_tags[tag] = TraceTag(index.astype(np.int64), summary)

    def _apply_tagless(self, arrays, dspath, traces):
        if "chid" not in arrays:
            _fail(self.where, f"tagless tracedata at \"{dspath}\" has no chid array")
        chans = _elements(arrays["chid"], 4, self.where, "<i4")
        if len(chans) != len(traces):
            _fail(self.where, f"tagless tracedata chid array size={len(chans)} mismatch with "
                              f"traces={len(traces)}")
        for trace, chan in zip(traces, chans):
            trace[0] = int(chan)

    def read(self):
        fmd = self.fmd = _json.md_object(self.fmd, self.datapath)
        ident = _json.md_int(fmd, "ident", self.datapath, 0)
        time = _json.md_real(fmd, "time", self.datapath, 0.0)
        tick = _json.md_real(fmd, "tick", self.datapath, 0.0)
        tags = _json.md_strings(fmd, "tags", self.datapath)
        dspaths = self._paths("tracedata", "malformed tracedata in frame tensor",
                              "malformed tracedata datapath in frame tensor")
        masks = as_masks(fmd["cmm"] if fmd.get("cmm") is not None else fmd.get("masks"),
                         self.where)
        traces = self._traces(dspaths)
        trace_tags, claimed = {}, set()
        for dspath in dspaths:
            self._claim(dspath, claimed)
            md, arrays = read_dataset(self.index, dspath, self.where)
            if md.get("tag") is not None:
                tag = _json.md_string(md, "tag", dspath)
                self._apply_tagged(arrays, dspath, tag, traces, trace_tags)
            else:
                self._apply_tagless(arrays, dspath, traces)
        return Frame(ident, time, tick, [Trace(*tr) for tr in traces], tags, trace_tags, masks,
                     self.tset.ident, self.datapath)


def as_masks(jcmm, where):
    """The channel-mask map of its JSON form: {name: {channel: [[first, end], ...]}}."""
    ret = {}
    if jcmm is None:
        return ret
    if not isinstance(jcmm, dict):
        _fail(where, "malformed channel mask map")
    for name, jcms in jcmm.items():
        if not isinstance(jcms, dict):
            _fail(where, f"malformed channel masks of mask \"{name}\"")
        cms = ret.setdefault(name, {})
        for chkey, jranges in jcms.items():
            chan = _leading_int(chkey)
            if chan is None:
                _fail(where, f"malformed channel \"{chkey}\" of mask \"{name}\"")
            if not isinstance(jranges, list):
                _fail(where, f"malformed mask ranges of mask \"{name}\" channel {chkey}: "
                             f"{_json.excerpt(jranges)}")
            ranges = cms.setdefault(chan, [])
            for jrange in jranges:
                pair = [_json.as_int(v) for v in jrange[:2]] if isinstance(jrange, list) else []
                if len(pair) < 2 or None in pair:
                    _fail(where, f"malformed mask range of mask \"{name}\" channel {chkey}")
                ranges.append(tuple(pair))
    return ret


def _leading_int(text):
    """The base-10 integer at the start of text (after blanks, with a sign), in int range."""
    body = text.lstrip(" \t\n\v\f\r")
    digits = body[1:] if body[:1] in "+-" else body
    count = len(digits) - len(digits.lstrip("0123456789"))
    if not count or len(digits[:count].lstrip("0")) > 10:
        return None
    value = int(body[:len(body) - len(digits) + count])
    return value if _json.INT_MIN <= value <= INT_MAX else None


def _get_tens(tset, tag, type_):
    for ten in tset.tensors:
        md = ten.metadata
        if isinstance(md, dict) and md.get("tag") == tag and md.get("type") == type_:
            return ten
    return None


def _tag_arrays(tset, tag, where):
    """(waveform rows, channels, summary or None, tbin) of a tag, or None when its waveform
    or channels tensor is missing."""
    wten, cten = _get_tens(tset, tag, "waveform"), _get_tens(tset, tag, "channels")
    if wten is None or cten is None:
        return None
    sten = _get_tens(tset, tag, "summary")
    shape = wten.shape
    if len(shape) != 2:
        _fail(where, f"waveform tensor for tag '{tag}' has {len(shape)} dimensions, want 2")
    nchans, nticks = shape
    if nticks > INT_MAX:
        _fail(where, f"waveform tensor for tag '{tag}' of {nchans} x {nticks} is too large")

    def elements(ten, itemsize, what, dtype, want):
        arr = ten.array
        size = 0 if arr is None else arr.dtype.itemsize
        if size != itemsize:
            _fail(where, f"{what} tensor for tag '{tag}' has {size}-byte elements, want "
                         f"{itemsize}")
        flat = np.ascontiguousarray(arr).reshape(-1).view(dtype)
        if len(flat) < want:
            _fail(where, f"{what} tensor for tag '{tag}' has {len(flat)} elements, want "
                         f"{want}")
        return flat[:want]

    wave = elements(wten, 4, "waveform", "<f4", nchans * nticks)
    chans = elements(cten, 4, "channels", "<i4", nchans)
    summary = elements(sten, 8, "summary", "<f8", nchans) if sten is not None else None
    tbin = _json.md_int(wten.metadata, "tbin", f"waveform of tag '{tag}'", 0)
    if tbin + nticks > INT_MAX:
        _fail(where, f"waveform tensor for tag '{tag}' with \"tbin\" {tbin} and {nticks} "
                     f"ticks ends beyond the int range of ticks")
    # Column-major: cell (row r, tick t) is element r + t * nchans.
    return wave.reshape(nticks, nchans).T.copy(), chans, summary, tbin


def _tagged_masks(tset, tag, where):
    """The channel masks of a tag's group: M:cmm_range (n, 2) column-major first and end
    ticks, M:cmm_channel (n) channels, both float64."""
    ret = {}
    for ten in tset.tensors:
        md = ten.metadata
        if not isinstance(md, dict) or md.get("tag") != tag:
            continue
        type_ = md.get("type")
        if not isinstance(type_, str) or not type_.endswith(":cmm_range"):
            continue
        name = type_[:-len(":cmm_range")]
        chten = _get_tens(tset, tag, name + ":cmm_channel")
        ranges = ten.array
        chans = chten.array if chten is not None else None
        if ranges is None or chans is None or ranges.dtype.itemsize != 8 \
                or chans.dtype.itemsize != 8 or ranges.size != 2 * chans.size:
            _fail(where, f"malformed channel mask tensors of mask \"{name}\" for tag '{tag}'")
        nranges = chans.size
        flat = np.ascontiguousarray(ranges).reshape(-1).view("<f8")
        cms = ret.setdefault(name, {})
        for chan, first, end in zip(chans.reshape(-1).view("<f8"), flat[:nranges],
                                    flat[nranges:]):
            vals = [_json.as_int(float(v)) for v in (chan, first, end)]
            if None in vals:
                _fail(where, f"channel mask of mask \"{name}\" for tag '{tag}' is not integral")
            cms.setdefault(vals[0], []).append((vals[1], vals[2]))
    return ret


def read_tagged_set(tset):
    """The frame of a set in the tagged tensor-set layout. Every tag the set lists is read;
    a tag listed again adds its traces again and replaces its entry. The frame ident is the
    metadata's "ident", else the set's ident."""
    where = f"set {tset.ident}"
    md = _json.md_object(tset.metadata, "tensor set")
    ident = _json.md_int(md, "ident", "tensor set", tset.ident)
    time = _json.md_real(md, "time", "tensor set", 0.0)
    tick = _json.md_real(md, "tick", "tensor set", 500.0)
    traces, trace_tags, listings, masks = [], {}, {}, None
    for tag in _json.md_strings(md, "tags", "tensor set"):
        listings[tag] = listings.get(tag, 0) + 1
        if listings[tag] > MAX_TAG_LISTINGS:
            _fail(where, f"tensor set lists tag '{tag}' more than {MAX_TAG_LISTINGS} times")
        got = _tag_arrays(tset, tag, where)
        if got is None:
            continue
        wave, chans, summary, tbin = got
        first = len(traces)
        traces += [Trace(int(chan), tbin, row) for chan, row in zip(chans, wave)]
        trace_tags[tag] = TraceTag(np.arange(first, len(traces), dtype=np.int64),
                                   summary.copy() if summary is not None else np.zeros(0))
        if masks is None:
            masks = _tagged_masks(tset, tag, where)
    return Frame(ident, time, tick, traces, (), trace_tags, masks, tset.ident, None)


def is_tagged_set(tset):
    """Whether a set holds a frame in the tagged tensor-set layout: metadata with "tick"
    and no tensor of a datatype."""
    md = tset.metadata
    return isinstance(md, dict) and "tick" in md and all(
        not (isinstance(ten.metadata, dict) and ten.metadata.get("datatype"))
        for ten in tset.tensors)


def set_frames(tset):
    """The frames of one set: one per "frame" tensor, or the set's tagged-layout frame."""
    paths = list(dict.fromkeys(ten.datapath for ten in tset.of_type("frame")))
    if paths:
        return [_FrameReader(tset, path).read() for path in paths]
    if is_tagged_set(tset):
        return [read_tagged_set(tset)]
    return []


def frame_list(tfile):
    """(set ident, datapath) of each frame of an open TensorFile, from metadata alone;
    datapath None for a set in the tagged tensor-set layout."""
    ret = []
    for tset in tfile:
        with in_file(tfile, tset):
            paths = list(dict.fromkeys(ten.datapath for ten in tset.of_type("frame")))
            if not paths and is_tagged_set(tset):
                paths = [None]
        ret += [(tset.ident, path) for path in paths]
    return ret


def read_frame(tfile, set_ident, datapath):
    """One frame of an open TensorFile, as frame_list() names it."""
    tset = tfile.set(set_ident)
    with in_file(tfile, tset):
        if datapath is None:
            return read_tagged_set(tset)
        return _FrameReader(tset, datapath).read()


def frames(path):
    """Every frame of a tensor file (a path or an open TensorFile), in file order."""
    if not isinstance(path, tensorfile.TensorFile):
        with tensorfile.open(path) as tfile:
            return frames(tfile)
    ret = []
    for tset in path:
        with in_file(path, tset):
            ret += set_frames(tset)
    return ret


class in_file:  # pylint: disable=invalid-name
    """Names the file and set in the ValueErrors of reading a set's contents."""

    def __init__(self, tfile, tset):
        self.tfile, self.tset = tfile, tset

    def __enter__(self):
        return self

    def __exit__(self, kind, err, trace):
        if kind is None or not issubclass(kind, ValueError) \
                or isinstance(err, tensorfile.TensorFileError):
            return False
        text = str(err)
        if not text.startswith("set "):
            text = f"set {self.tset.ident}: {text}"
        raise ValueError(f"tensor file {self.tfile.path}, {text}") from None
