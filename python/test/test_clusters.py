"""veltrane.clusters against the C++ cluster reader: the toy clusters tensor_account writes
read back as the same graph (vertices, node objects, edges, slice activities), and malformed
cluster arrays refused by both."""

import copy
import random

import numpy as np
import pytest

import veltrane
from veltrane import cluster, tensorfile

from conftest import members_of, write_members

nx = pytest.importorskip("networkx")


def f32(value):
    return float(np.float32(value))


def node_account(attrs):
    """A graph node as the C++ account describes its object."""
    code = attrs["code"]
    keys = {"c": ("ident", "index", "wpid"),
            "w": ("ident", "index", "segment", "channel", "wpid"),
            "b": ("ident", "face", "slice"),
            "s": ("ident", "start", "span", "frame"),
            "m": ("ident", "wpid")}[code]
    ret = {"code": code, **{key: attrs[key] for key in keys}}
    if code == "w":
        ret.update(tail=list(attrs["tail"]), head=list(attrs["head"]))
    if code in "bm":  # the C++ objects hold single precision
        ret.update(value=f32(attrs["value"]), uncertainty=f32(attrs["uncertainty"]))
    if code == "s":
        ret["activity"] = {str(chan): [f32(q), f32(dq)]
                           for chan, (q, dq) in attrs["activity"].items()}
    return ret


def assert_graph_equal(graph, cpp):
    assert graph.graph["ident"] == cpp["ident"]
    assert graph.graph["vertices"] == cpp["vertices"]
    assert {str(v): node_account(a) for v, a in graph.nodes(data=True)} == cpp["nodes"]
    assert {frozenset(e) for e in graph.edges()} == {frozenset(e) for e in cpp["edges"]}
    assert graph.number_of_edges() == len(cpp["edges"])


def test_toy_clusters_read_as_the_cpp_reader_gives(written, account):
    graphs = veltrane.clusters(written)
    cpp = [c for one in account(written)[0]["sets"] for c in one["clusters"]]
    assert [g.graph["datapath"] for g in graphs] == ["clusters/20", "clusters/21"]
    assert len(graphs) == len(cpp)
    for graph, want in zip(graphs, cpp):
        assert_graph_equal(graph, want)
    with_measures, without = graphs
    codes = [{a["code"] for _, a in g.nodes(data=True)} for g in graphs]
    assert codes == [set("cwbsm"), set("cwbs")]
    # Each blob lies in its slice, and every activity names a channel of the graph.
    for graph in graphs:
        chans = {a["ident"] for _, a in graph.nodes(data=True) if a["code"] == "c"}
        for vtx, attrs in graph.nodes(data=True):
            if attrs["code"] == "b":
                slices = [graph.nodes[n]["ident"] for n in graph[vtx]
                          if graph.nodes[n]["code"] == "s"]
                assert slices == [attrs["slice"]]
            if attrs["code"] == "s":
                assert attrs["activity"] and set(attrs["activity"]) <= chans
    assert without.number_of_edges() < with_measures.number_of_edges()


def set_tensors(path, ident):
    """The tensors of a set as the crafted-file writer takes them."""
    with tensorfile.open(path) as tfile:
        return [(copy.deepcopy(t.metadata), t.array, t.dtype) for t in tfile.set(ident).tensors]


def _by_path(tens, path):
    return next(k for k, (md, _, _) in enumerate(tens) if md.get("datapath") == path)


def _parent(change):
    def apply(tens):
        change(tens[0][0])
        return tens
    return apply


def _cell(path, row, col, value):
    """Set one element; a callable value is given the tensors."""
    def apply(tens):
        k = _by_path(tens, path)
        md, arr, code = tens[k]
        arr = arr.copy()
        arr[row, col] = value(tens) if callable(value) else value
        tens[k] = (md, arr, code)
        return tens
    return apply


def _array(path, arr, code):
    def apply(tens):
        k = _by_path(tens, path)
        tens[k] = (tens[k][0], arr(tens[k][1]), code)
        return tens
    return apply


P = "clusters/20"
MALFORMED = {
    "no-wire-array": _parent(lambda md: md["nodes"].pop("w")),
    "no-as-edges": _parent(lambda md: md["edges"].pop("as")),
    "nodes-not-object": _parent(lambda md: md.update(nodes=[])),
    "array-path-absent": _parent(lambda md: md["nodes"].update(w=P + "/nodes/none")),
    "edge-name-one-letter": _parent(lambda md: md["edges"].update(b=P + "/edges/bw")),
    "edge-names-no-array": _parent(lambda md: md["edges"].update(bq=P + "/edges/bw")),
    "blob-columns": _array(P + "/nodes/b", lambda a: a[:, :10].copy(), "f8"),
    "wire-float32": _array(P + "/nodes/w", lambda a: a.astype(np.float32), "f4"),
    "edges-1d": _array(P + "/edges/bw", lambda a: a.reshape(-1).copy(), "i4"),
    "edge-row-beyond": _cell(P + "/edges/bw", 0, 1, 10**6),
    "vertex-negative": _cell(P + "/nodes/w", 0, 0, -5.0),
    "vertex-huge": _cell(P + "/nodes/w", 0, 0, 1e12),
    "vertex-shared": _cell(P + "/nodes/w", 0, 0,
                           lambda tens: tens[_by_path(tens, P + "/nodes/b")][1][0, 0]),
    "ident-not-int": _cell(P + "/nodes/w", 0, 1, float("nan")),
    "activity-beyond": _cell(P + "/edges/as", 0, 1, 10**6),
    "slice-beyond": _cell(P + "/edges/as", 0, 2, 10**6),
}


def test_malformed_clusters_raise_value_error_where_the_cpp_reader_refuses(written, tmp_path,
                                                                            account):
    base = set_tensors(written, 20)
    paths = [write_members(tmp_path / f"{name}.zip",
                           members_of([(20, {}, apply(copy.deepcopy(base)))]))
             for name, apply in MALFORMED.items()]
    for name, path, cpp in zip(MALFORMED, paths, account(*paths)):
        with pytest.raises(ValueError) as err:
            veltrane.clusters(path)
        assert str(err.value).startswith(f"tensor file {path}, set 20"), (name, err.value)
        assert "error" in cpp, (name, "the C++ reader took it", err.value)
        assert cpp["error"].splitlines()[0] in str(err.value), (name, cpp["error"])


def test_an_edge_name_in_either_order_is_one_edge_type(written, tmp_path, account):
    tens = _parent(lambda md: md["edges"].update(sa=md["edges"].pop("as")))(
        set_tensors(written, 20))
    path = write_members(tmp_path / "sa.zip", members_of([(20, {}, tens)]))
    (graph,) = veltrane.clusters(path)
    assert_graph_equal(graph, account(path)[0]["sets"][0]["clusters"][0])


def test_perturbed_arrays_give_a_graph_or_value_error(written):
    with tensorfile.open(written) as tfile:
        _, nodes, edges, _ = cluster.read_arrays(tfile.set(20), P)
    rng = random.Random(20)
    values = [float("nan"), float("inf"), -1.0, -1e9, 1e9, 0.0, 3.0, 2.0**31, 1e300]
    for _ in range(300):
        nas = {code: arr.copy() for code, arr in nodes.items()}
        eas = {name: arr.copy() for name, arr in edges.items()}
        for _ in range(rng.randint(1, 3)):
            if rng.random() < 0.5:
                arr = nas[rng.choice(sorted(nas))]
                arr[rng.randrange(len(arr)), rng.randrange(arr.shape[1])] = rng.choice(values)
            else:
                arr = eas[rng.choice(sorted(eas))]
                arr[rng.randrange(len(arr)), rng.randrange(3)] = rng.choice(
                    [-1, 0, 1, 10**6, -(2**31), 2**31 - 1])
        try:
            graph = cluster.to_graph(nas, eas)
        except ValueError:
            continue
        assert isinstance(graph, nx.Graph)
