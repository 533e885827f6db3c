#pragma once

#include "VeltraneIface/ICluster.h"

#include <boost/graph/adjacency_list.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace Veltrane::Aux {

    /// Blobs of each slice, keyed by slice pointer.
    using blobs_by_slice_t = std::unordered_map<ISlice::pointer, IBlob::vector>;
    /// A count per node code.
    using code_counts_t = std::unordered_map<char, size_t>;
    /// The vertex indices of each node code, ascending.
    using cluster_vertices_type_map_t = std::unordered_map<char, std::vector<size_t>>;

    /// One summary text: "graph: <n> nodes of <k> types: <code>:<n> ... bcats:[ okay=<n> ...
    /// novolume=<n>] <n> edges of <k> types: <ab>:<n> ...", edge keys the codes of the stored
    /// source and target. With fingerprint, a second line lists the first nine channels
    /// (address and ident) and gives a hash of every channel ident and the total blob charge.
    std::string dumps(const cluster_graph_t& cgraph, bool fingerprint = false);

    /// Counts of nodes under their one-letter code and of edges under their two codes in
    /// ascending order.
    std::map<std::string, size_t> count(const cluster_graph_t& cgraph, bool nodes = true,
                                        bool edges = true);

    code_counts_t counts_by_type(const cluster_graph_t& cgraph);
    cluster_vertices_type_map_t vertices_type_map(const cluster_graph_t& cgraph);

    /// The slices of the slice nodes in vertex order.
    ISlice::vector find_slices(const cluster_graph_t& cgraph);
    /// The frame of the first slice node, or null.
    IFrame::pointer find_frame(const cluster_graph_t& cgraph);
    /// For each slice node, the blobs of its blob neighbours in ascending vertex order.
    blobs_by_slice_t blobs_by_slice(const cluster_graph_t& cgraph);

    /// The slices, blobs and wires and the edges among them, renumbered in vertex order.
    cluster_graph_t extract_sbw(const cluster_graph_t& cgraph);
    /// The slices, blobs and channels, each blob linked to the channel of each of its wires
    /// (a wire's highest-numbered channel neighbour), renumbered in vertex order.
    cluster_graph_t extract_sbc(const cluster_graph_t& cgraph);
    /// extract_sbw for 'w', extract_sbc for 'c', else an empty graph.
    cluster_graph_t extract_sbX(const cluster_graph_t& cgraph, char code);

    namespace cluster::directed {
        /// A directed cluster graph: vertices in a vector, no parallel edges, edges in a list.
        using graph_t =
            boost::adjacency_list<boost::setS, boost::vecS, boost::directedS, cluster_node_t,
                                  boost::no_property, boost::no_property, boost::listS>;

        /// A directed copy with the same vertex indices: an edge between two codes listed in
        /// order points from the earlier listed to the later; other edges keep their stored
        /// direction.
        graph_t type_directed(const cluster_graph_t& cgraph, const std::string& order);
    } // namespace cluster::directed

} // namespace Veltrane::Aux
