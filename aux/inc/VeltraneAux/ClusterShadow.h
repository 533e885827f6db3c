#pragma once

#include "VeltraneAux/BlobShadow.h"
#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/Measurement.h"
#include "VeltraneIface/WirePlaneId.h"
#include "VeltraneUtil/Rectangles.h"

#include <boost/graph/adjacency_list.hpp>

#include <cstddef>
#include <set>
#include <unordered_map>
#include <vector>

namespace Veltrane::Aux::ClusterShadow {

    /// Regions of (time, wire index) and the cluster vertices of the blobs covering each.
    using rectangles_t = Rectangles<size_t, double, int, std::set<size_t>>;

    /// Graph property.
    struct Graph {
        char stype{0};
    };

    /// A group of blobs joined by blob-blob edges.
    struct Node {
        using value_t = Measurement<float>;
        /// Per view (wire plane index): the exact partition of the area the group's blobs
        /// cover, [slice start, slice start + span) x [strip bounds).
        std::vector<rectangles_t> coverage;
        int nblobs{0};
        /// The blobs' summed charge; uncertainties add in quadrature.
        value_t value{0, 0};
    };

    /// Two groups shadow each other in plane wpid.
    struct Edge {
        WirePlaneId wpid{0};
    };

    /// One vertex per group; at most one edge per plane layer between two groups, a loop
    /// where blobs of one group shadow each other.
    using graph_t = boost::adjacency_list<boost::multisetS, boost::vecS, boost::undirectedS, Node,
                                          Edge, Graph, boost::listS>;
    using vdesc_t = boost::graph_traits<graph_t>::vertex_descriptor;

    /// A blob's cluster vertex to its group (its vertex in graph_t).
    using blob_cluster_map_t = std::unordered_map<cluster_vertex_t, vdesc_t>;

    /// The cluster shadow graph of a cluster and of its blob shadow graph (from
    /// BlobShadow::shadow on the same cluster). Groups are the connected components of the
    /// blobs and their blob-blob edges, numbered in the order a search in ascending vertex
    /// order first reaches them. `clusters` is cleared and filled with each blob's group.
    /// ValueError for a blob node without its blob or slice, or a blob shadow vertex that
    /// names no blob of the cluster.
    graph_t shadow(const cluster_graph_t& cgraph, const BlobShadow::graph_t& bs_graph,
                   blob_cluster_map_t& clusters);

    /// As above, the group of each blob discarded.
    graph_t shadow(const cluster_graph_t& cgraph, const BlobShadow::graph_t& bs_graph);

} // namespace Veltrane::Aux::ClusterShadow
