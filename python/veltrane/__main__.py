"""python -m veltrane FILE: what a tensor file holds: each set's metadata and tensors
(datatype, element type, shape, datapath), its frames and its clusters."""

import argparse
import collections
import json
import os
import sys

from . import cluster, frame, tensorfile


def _shape(shape):
    return "(" + ", ".join(str(n) for n in shape) + ")"


def _frame_line(one):
    chans = one.channels
    span = f"channels {chans.min()}..{chans.max()}, " if len(chans) else ""
    tags = " ".join(f"{tag}:{len(tt.index)}" for tag, tt in one.trace_tags.items())
    masks = " ".join(f"{name}:{len(cms)}" for name, cms in one.masks.items())
    where = one.datapath or "(tagged tensor-set layout)"
    return (f"  frame {where}: ident {one.ident}, time {one.time:g}, tick {one.tick:g}, "
            f"{len(one.traces)} traces, {span}ticks {one.tbin}..{one.tbin + one.nticks}; "
            f"frame tags {one.tags}; trace tags [{tags}]; masks [{masks}]")


def _cluster_lines(tset):
    try:
        graphs = cluster.set_clusters(tset)
    except ImportError as err:
        return [f"  clusters: {err}"]
    lines = []
    for graph in graphs:
        nodes = collections.Counter(attrs["code"] for _, attrs in graph.nodes(data=True))
        edges = collections.Counter(attrs["code"] for *_, attrs in graph.edges(data=True))
        lines.append(
            f"  cluster {graph.graph['datapath']}: ident {graph.graph['ident']}, "
            f"{graph.number_of_nodes()} nodes ("
            + ", ".join(f"{code} {num}" for code, num in sorted(nodes.items())) + f"), "
            f"{graph.number_of_edges()} edges ("
            + ", ".join(f"{code} {num}" for code, num in sorted(edges.items())) + ")")
    return lines


def describe(tfile, out):
    for tset in tfile:
        with frame.in_file(tfile, tset):
            tset.load()
            print(f"set {tset.ident}: {len(tset.tensors)} tensors, metadata "
                  f"{json.dumps(tset.metadata, separators=(',', ':'))}", file=out)
            for ten in tset.tensors:
                print(f"  {ten.datatype:<10} {ten.dtype or '-':<4} {_shape(ten.shape):<16} "
                      f"{ten.datapath}", file=out)
            for one in frame.set_frames(tset):
                print(_frame_line(one), file=out)
            for line in _cluster_lines(tset):
                print(line, file=out)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m veltrane", description=__doc__)
    parser.add_argument("file", help="tensor file")
    args = parser.parse_args(argv)
    try:
        with tensorfile.open(args.file) as tfile:
            describe(tfile, sys.stdout)
            sys.stdout.flush()
    except BrokenPipeError:
        # A reader that stopped early (| head) is no error of the file.
        sys.stdout = open(os.devnull, "w", encoding="utf-8")  # pylint: disable=consider-using-with
        return 0
    except (ValueError, OSError) as err:
        print(f"veltrane: {err}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
