#pragma once

#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/IConfigurable.h"

namespace Veltrane::Aux {

    /// A cluster graph as one JSON value, for inspection and for ClusterLoader:
    ///
    ///   {"nodes": [{"ident": <vertex number>, "type": "c"|"w"|"b"|"s"|"m", "data": {...}}],
    ///    "edges": [{"tail": <vertex number>, "head": <vertex number>}]}
    ///
    /// Nodes in ascending vertex order, vertices without an object skipped (the numbering
    /// keeps its gaps); edges in edge-list order. Data by type:
    ///   "c": "ident", "index", "wpid" (plane ident);
    ///   "w": "ident", "index", "wpid", "chid", "seg", "tail" and "head" ([x, y, z]);
    ///   "b": "ident", "val", "unc", "faceid" (ident of the face's WirePlaneId without
    ///        layer), "sliceid", "start" and "span" (of the slice), "corners" ([t, y, z] per
    ///        corner, the crossing point on the face's ray grid with t the slice start),
    ///        "bounds" ({"beg", "end"} per strip of a wire-plane layer, layer above 1);
    ///   "s": "ident", "frameid", "start", "span", "signal" ({"ident", "val", "unc"} per
    ///        active channel, in map order);
    ///   "m": "ident", "val", "unc", "wpid".
    /// Values that need a missing object are null: a blob without face has null "faceid"
    /// and "corners", one without slice null "sliceid", "start", "span" and "corners"; a
    /// slice without frame has null "frameid"; an activity entry without channel has null
    /// "ident". A node holding a null pointer is written with null "data".
    Configuration jsonify(const cluster_graph_t& gr);

} // namespace Veltrane::Aux
