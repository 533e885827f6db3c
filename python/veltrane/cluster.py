"""Clusters rebuilt from the cluster tensor layout as networkx graphs.

A cluster at datapath P is a metadata-only "cluster" tensor ("ident", "nodes": code ->
datapath, "edges": two-letter name -> datapath), float64 node arrays (one row per node,
column 0 the vertex, column 1 the identifier) and int32 edge arrays (sequence number, row in
the first code's array, row in the second's). Activity rows ('a': one per slice and active
channel) become one channel node per vertex and each slice's "activity"; the "as" edges fill
the activities and are not graph edges. The checks are those of the C++ reader."""

import math

import numpy as np

from . import _json
from .frame import in_file
from . import tensorfile

#: Columns of each node array.
NODE_COLUMNS = {"a": 6, "w": 12, "b": 39, "s": 7, "m": 5}
#: Node code -> type name of the graph nodes.
NODE_TYPES = {"c": "channel", "w": "wire", "b": "blob", "s": "slice", "m": "measure"}
REQUIRED_NODES = "wasb"
EDGE_COLUMNS = 3


def edge_name(name):
    """The two-letter edge name in code order: the smaller letter first ("sa" -> "as")."""
    first, second = name[0], name[1]
    return first + second if _signed(first) <= _signed(second) else second + first


def _signed(char):
    code = ord(char) & 0xFF
    return code - 256 if code > 127 else code


class _Rows:
    """The rows of one node array, with checked integer reads."""

    def __init__(self, code, arr, where):
        self.code, self.where = code, where
        self.arr = arr
        need = NODE_COLUMNS.get(code, 0)
        if len(arr) and arr.shape[1] < need:
            raise ValueError(f"{where}: cluster node array '{code}' has {arr.shape[1]} "
                             f"columns, needs {need}")
        self.vertex = None

    def __len__(self):
        return len(self.arr)

    def integer(self, row, col):
        value = float(self.arr[row, col])
        if not -2147483649.0 < value < 2147483648.0:
            raise ValueError(f"{self.where}: cluster node array '{self.code}' row {row} "
                             f"column {col}: {value:g} is not an int")
        return int(value)

    def integers(self, col):
        return [self.integer(row, col) for row in range(len(self))]


def _number(value):
    """An integral value as an int, else the float."""
    value = float(value)
    return int(value) if value.is_integer() else value


def _array(index, path, dtype, where):
    """A two-dimensional array tensor of a code, checked."""
    ten = index.at(path)
    if ten.dtype != dtype:
        raise ValueError(f"{where}: cluster array tensor at datapath \"{path}\" has element "
                         f"type \"{ten.dtype}\", not \"{dtype}\"")
    arr = ten.array
    if arr.ndim != 2:
        raise ValueError(f"{where}: cluster array tensor at datapath \"{path}\" has "
                         f"{arr.ndim} dimensions, not 2")
    return arr


def _members(md, key, where):
    obj = md.get(key)
    if obj is None:
        return []
    if not isinstance(obj, dict):
        raise ValueError(f"{where}: \"{key}\" is not an object")
    for name, value in obj.items():
        if not isinstance(value, str):
            raise ValueError(f"{where}: \"{key}\" member \"{name}\" is not a datapath string")
    # The C++ reader takes members in sorted name order and keeps the first of a code.
    return sorted(obj.items())


def read_arrays(tset, datapath=""):
    """(metadata, node arrays by code, edge arrays by two-letter name) of the cluster whose
    parent is at datapath (the first "cluster" when empty)."""
    index = tset.index
    parent = index.at(datapath, "cluster")
    md = _json.md_object(parent.metadata, datapath or "cluster")
    where = (f"set {tset.ident}, cluster at datapath "
             f"\"{datapath or _json.as_text(md.get('datapath'))}\"")
    nodes, edges = {}, {}
    for name, path in _members(md, "nodes", where):
        if name[:1] and name[0] not in nodes:
            nodes[name[0]] = _array(index, path, "f8", where)
    for name, path in _members(md, "edges", where):
        if len(name) < 2:
            raise ValueError(f"{where}: edge array name \"{name}\" does not have two letters")
        code = edge_name(name)
        if code not in edges:
            edges[code] = _array(index, path, "i4", where)
    return md, nodes, edges, where


def _vertices(rows, edge_rows, nedges, where):
    """Check column 0 of every row (arrays in the C++ reader's order: the required ones, the
    measures, then the others); returns the vertex count the C++ reader makes. Descriptors are
    kept while the gaps between them are no more than the rows; past that they close up in
    order, as the C++ reader renumbers them."""
    most = _json.INT_MAX
    owner = {}
    order = [c for c in "wasbm" if c in rows] + sorted(c for c in rows if c not in "wasbm")
    for code in order:
        one = rows[code]
        col = one.arr[:, 0] if len(one) else np.zeros(0)
        bad = np.nonzero(~((col > -1.0) & (col < most)))[0]
        if len(bad):
            raise ValueError(f"{where}: cluster node array '{code}' row {bad[0]}: vertex "
                             f"{col[bad[0]]:g} is not a descriptor below {most}")
        one.vertex = col.astype(np.int64)
        for row, desc in enumerate(one.vertex.tolist()):
            if owner.setdefault(desc, code) != code:
                raise ValueError(f"{where}: cluster node array '{code}' row {row}: vertex "
                                 f"{desc} is also a '{owner[desc]}' node")
    for name, arr in edge_rows.items():
        for col in (1, 2):
            first = rows[name[col - 1]]
            ind = arr[:, col] if len(arr) else np.zeros(0, dtype=np.int32)
            bad = np.nonzero((ind < 0) | (ind >= len(first)))[0]
            if len(bad):
                raise ValueError(f"{where}: cluster edge array \"{name}\" row {bad[0]}: row "
                                 f"{ind[bad[0]]} is outside node array '{name[col - 1]}' of "
                                 f"{len(first)} rows")
    if not owner:
        return 0
    distinct = sorted(owner)
    nrows = sum(len(r) for r in rows.values()) + nedges
    if distinct[-1] < len(distinct) + nrows:
        return distinct[-1] + 1
    position = {desc: ind for ind, desc in enumerate(distinct)}
    for one in rows.values():
        one.vertex = np.array([position[v] for v in one.vertex.tolist()], dtype=np.int64)
    return len(distinct)


def _check_arrays(nodes, edges, where):
    for code in REQUIRED_NODES:
        if code not in nodes:
            raise ValueError(f"{where}: cluster arrays lack the node array '{code}'")
    if "as" not in edges:
        raise ValueError(f"{where}: cluster arrays lack the edge array \"as\"")
    rows = {code: _Rows(code, arr, where) for code, arr in nodes.items()}
    graph_edges = {}
    for name, arr in edges.items():
        if len(arr) and arr.shape[1] < EDGE_COLUMNS:
            raise ValueError(f"{where}: cluster edge array \"{name}\" has {arr.shape[1]} "
                             f"columns, needs {EDGE_COLUMNS}")
        for char in name:
            if char not in rows:
                raise ValueError(f"{where}: cluster arrays lack the node array '{char}' that "
                                 f"an edge array names")
        graph_edges[name] = arr
    return rows, graph_edges


def _add_nodes(graph, rows):
    """The wire, channel, slice, measure and blob nodes with their row attributes."""
    wrows = rows["w"]
    for row in range(len(wrows)):
        ints = [wrows.integer(row, col) for col in (1, 2, 3, 4, 5)]
        graph.add_node(int(wrows.vertex[row]), code="w", type="wire", row=row, ident=ints[0],
                       index=ints[1], segment=ints[2], channel=ints[3], wpid=ints[4],
                       tail=tuple(wrows.arr[row, 6:9].tolist()),
                       head=tuple(wrows.arr[row, 9:12].tolist()))
    arows = rows["a"]
    for row in range(len(arows)):
        vtx = int(arows.vertex[row])
        if graph.nodes.get(vtx, {}).get("code") == "c":
            continue
        graph.add_node(vtx, code="c", type="channel", row=row, ident=arows.integer(row, 1),
                       index=arows.integer(row, 4), wpid=_number(arows.arr[row, 5]))
    srows = rows["s"]
    for row in range(len(srows)):
        graph.add_node(int(srows.vertex[row]), code="s", type="slice", row=row,
                       ident=srows.integer(row, 1), frame=srows.integer(row, 4),
                       start=float(srows.arr[row, 5]), span=float(srows.arr[row, 6]),
                       charge=float(srows.arr[row, 2]), uncertainty=float(srows.arr[row, 3]),
                       activity={})
    if "m" in rows:
        mrows = rows["m"]
        for row in range(len(mrows)):
            graph.add_node(int(mrows.vertex[row]), code="m", type="measure", row=row,
                           ident=mrows.integer(row, 1), value=float(mrows.arr[row, 2]),
                           uncertainty=abs(float(mrows.arr[row, 3])),
                           wpid=mrows.integer(row, 4))
    brows = rows["b"]
    for row in range(len(brows)):
        arr = brows.arr[row]
        ncorners = max(0, min(int(arr[14]) if math.isfinite(arr[14]) else 0, 12))
        graph.add_node(int(brows.vertex[row]), code="b", type="blob", row=row,
                       ident=brows.integer(row, 1), value=float(arr[2]),
                       uncertainty=float(arr[3]), face=brows.integer(row, 4),
                       slice=_number(arr[5]), start=float(arr[6]), span=float(arr[7]),
                       bounds=arr[8:14].reshape(3, 2).copy(),
                       corners=arr[15:15 + 2 * ncorners].reshape(ncorners, 2).copy())
    for code, one in rows.items():
        if code not in NODE_COLUMNS:
            for row in range(len(one)):
                graph.add_node(int(one.vertex[row]), code=code, type=None, row=row)


def _add_activity(graph, rows, asrows, where):
    arows, srows = rows["a"], rows["s"]
    chans = {attrs["ident"] for _, attrs in graph.nodes(data=True) if attrs["code"] == "c"}
    for row, (_, aind, sind) in enumerate(asrows[:, :3].tolist() if len(asrows) else []):
        if not 0 <= aind < len(arows):
            raise ValueError(f"{where}: cluster array data is corrupt: edge to activity "
                             f"index {aind} out of total {len(arows)}")
        if not 0 <= sind < len(srows):
            raise ValueError(f"{where}: cluster edge array \"as\" row {row}: row {sind} is "
                             f"outside node array 's' of {len(srows)} rows")
        chid = arows.integer(aind, 1)
        if chid not in chans:
            raise ValueError(f"{where}: activity channel {chid} has no channel node")
        charge, unc = float(arows.arr[aind, 2]), abs(float(arows.arr[aind, 3]))
        graph.nodes[int(srows.vertex[sind])]["activity"][chid] = (charge, unc)


def to_graph(nodes, edges, where="cluster", ident=0):
    """The networkx graph of node arrays (code -> float64 rows) and edge arrays (two-letter
    name -> int32 rows). Nodes are the vertices the rows name, with "code" ('c', 'w', 'b',
    's', 'm'), "type", "row" and the row's values by name; edges carry "code" (the two-letter
    name) and "seq" (the sequence number); each slice's "activity" maps channel ident to
    (charge, uncertainty)."""
    import networkx as nx  # pylint: disable=import-outside-toplevel

    rows, graph_edges = _check_arrays(nodes, edges, where)
    plain = {name: arr for name, arr in graph_edges.items() if name != "as"}
    nvertices = _vertices(rows, plain, sum(len(arr) for arr in edges.values()), where)
    graph = nx.Graph(ident=ident, vertices=nvertices)
    _add_nodes(graph, rows)
    for name in sorted(plain, key=lambda n: (_signed(n[0]) << 8) | (ord(n[1]) & 0xFF)):
        arr = plain[name]
        first, second = rows[name[0]], rows[name[1]]
        for seq, ind1, ind2 in (arr[:, :3].tolist() if len(arr) else []):
            v1, v2 = int(first.vertex[ind1]), int(second.vertex[ind2])
            if not graph.has_edge(v1, v2):
                graph.add_edge(v1, v2, code=name, seq=seq)
    _add_activity(graph, rows, graph_edges["as"], where)
    for _, attrs in graph.nodes(data=True):
        if attrs.get("code") == "s":
            attrs["activity"] = dict(sorted(attrs["activity"].items()))
    return graph


def set_clusters(tset):
    """The clusters of one set, one graph per "cluster" tensor; graph attributes "ident",
    "datapath", "set" and "vertices" (the vertex count of the C++ reader's graph, which also
    counts vertices that hold nothing)."""
    ret = []
    paths = list(dict.fromkeys(ten.datapath for ten in tset.of_type("cluster")))
    for path in paths:
        md, nodes, edges, where = read_arrays(tset, path)
        ident = _json.md_int(md, "ident", path, 0)
        graph = to_graph(nodes, edges, where, ident)
        graph.graph.update(datapath=path, set=tset.ident)
        ret.append(graph)
    return ret


def clusters(path):
    """Every cluster of a tensor file (a path or an open TensorFile), in file order."""
    if not isinstance(path, tensorfile.TensorFile):
        with tensorfile.open(path) as tfile:
            return clusters(tfile)
    ret = []
    for tset in path:
        with in_file(path, tset):
            ret += set_clusters(tset)
    return ret
