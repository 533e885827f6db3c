#pragma once

#include "VeltraneIface/ICluster.h"

#include <utility>
#include <vector>

/// Adding many edges to a cluster graph at once, used by the cluster loader. Internal to the
/// library; exported for its tests.
namespace Veltrane::Aux::detail {

    /// Edges as (tail, head) vertex pairs, in the order they are added.
    using edge_ends_t = std::vector<std::pair<cluster_vertex_t, cluster_vertex_t>>;

    /// Add the edges to the graph as boost::add_edge(tail, head, graph) for each pair in order
    /// does, with the same result: the edge list holds each first occurrence in order with its
    /// orientation, a repeat in either orientation is dropped, a self-loop is one out-edge of
    /// its vertex, each out-edge refers to its edge-list entry, and the vertices grow to the
    /// largest end.
    ///
    /// add_edge inserts into each end's ordered out-edge set at a scattered position: on a
    /// vertex of high degree, a cache miss per tree level per edge, so the time grows faster
    /// than the edges. Here first occurrences and the target order of every vertex come from
    /// counting sorts, and each out-edge set is filled in target order through the end() hint
    /// (amortised constant time, nodes allocated one after the other): linear in vertices plus
    /// edges. On a graph that has edges already, this is add_edge for each pair. When it throws
    /// (out of memory), the graph is left part-built and is to be discarded.
    void add_edges(cluster_graph_t& graph, const edge_ends_t& ends);
    /// As above, ends released once the edge list holds them, before the sorts' scratch is
    /// made (less memory at the peak).
    void add_edges(cluster_graph_t& graph, edge_ends_t&& ends);

    /// The reference of add_edges: boost::add_edge for each pair in order.
    void add_edges_reference(cluster_graph_t& graph, const edge_ends_t& ends);

} // namespace Veltrane::Aux::detail
