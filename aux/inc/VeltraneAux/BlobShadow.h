#pragma once

#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/WirePlaneId.h"

#include <boost/graph/adjacency_list.hpp>

namespace Veltrane::Aux::BlobShadow {

    /// Graph property.
    struct Graph {
        char stype{0};
    };

    /// A blob: its vertex in the cluster graph.
    struct Node {
        cluster_vertex_t desc{0};
    };

    /// Two blobs of one slice share the wires (or channels) [beg, end) of plane wpid: the
    /// hull of the shared indices, end exclusive.
    struct Edge {
        int beg{0};
        int end{0};
        WirePlaneId wpid{0};
    };

    /// One vertex per blob, in the blobs' cluster vertex order; at most one edge per plane
    /// layer between two blobs, so parallel edges stand for several planes.
    using graph_t = boost::adjacency_list<boost::multisetS, boost::vecS, boost::undirectedS, Node,
                                          Edge, Graph, boost::listS>;
    using vdesc_t = boost::graph_traits<graph_t>::vertex_descriptor;
    using edesc_t = boost::graph_traits<graph_t>::edge_descriptor;

    /// The blob shadow graph of a cluster: two blobs of one slice are joined once per plane
    /// in which they share a leaf, 'w' a wire or 'c' a channel of one of their wires (any
    /// other code gives no leaves). A blob that reaches one channel through two of its wires
    /// is joined to itself. ValueError for a shared wire or channel node without its object
    /// or with index INT_MAX (no exclusive end).
    graph_t shadow(const cluster_graph_t& cgraph, char leaf_code);

} // namespace Veltrane::Aux::BlobShadow
