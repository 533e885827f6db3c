#pragma once

#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/ICluster.h"

#include <boost/multi_array.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

/// The array form of a cluster graph: one dense array of rows per node type and one per edge
/// type, readable without the toolkit's object model.
namespace Veltrane::Aux::ClusterArrays {

    /// A one-letter node array code: 'a' (activity), 'b', 'm', 's', 'w'.
    using node_code_t = char;
    /// Two node codes packed into one number, the smaller one in the high byte.
    using edge_code_t = std::int16_t;

    /// One row per node, row-major, zero-based.
    using array_t = boost::multi_array<double, 2>;
    /// One row per edge, three columns: (sequence number, first row, second row).
    using indices_t = boost::multi_array<int, 2>;

    using node_array_set_t = std::unordered_map<node_code_t, array_t>;
    using edge_array_set_t = std::unordered_map<edge_code_t, indices_t>;
    using anodes_t = std::vector<IAnodePlane::pointer>;

    /// Columns of each node array.
    constexpr size_t activity_columns = 6;
    constexpr size_t wire_columns = 12;
    constexpr size_t blob_columns = 39;
    constexpr size_t slice_columns = 7;
    constexpr size_t measure_columns = 5;
    constexpr size_t edge_columns = 3;
    /// Corners that fit one blob row.
    constexpr size_t max_blob_corners = 12;

    /// The number of columns of a node array code; 0 for a code without an array.
    size_t node_columns(node_code_t code);

    /// Write a graph as arrays, replacing the entries of nas and eas under the codes that
    /// occur and leaving the others. Layouts (column 0 is a vertex descriptor, column 1 the
    /// object's identifier; integers as exact doubles):
    /// - 'a', one row per (slice, active channel), grouped by slice: channel's input vertex,
    ///   ident, charge, uncertainty, index, packed plane id.
    /// - 'w': vertex, ident, index, segment, channel, packed plane id, tail x y z, head x y z.
    /// - 'b': vertex, ident, value, uncertainty, packed face id, slice ident, start, span,
    ///   bounds of the strips of the three wire planes (6), corner count, then y z per corner.
    /// - 's': vertex, ident, summed charge, summed uncertainty, frame ident (-1 without),
    ///   start, span.
    /// - 'm': vertex, ident, signal, uncertainty, packed plane id.
    /// Edge rows: (sequence number in the graph's edge order, row of the end with the smaller
    /// code, row of the other end); with equal codes, source then target.
    ///
    /// ValueError for a blob that does not fit a row (more than 12 corners, fewer than five
    /// strips, no slice or no face) or a node holding a null object; std::out_of_range for a
    /// slice activity whose channel has no node in the graph. On error nas and eas are left
    /// unchanged.
    void to_arrays(const cluster_graph_t& graph, node_array_set_t& nas, edge_array_set_t& eas);

    /// Rebuild a graph from arrays as to_arrays writes them, making channels, wires, frames,
    /// slices, measures and blobs; blob shapes are rebuilt from the blobs' wires on the faces
    /// of the anodes. Vertices keep the descriptors of column 0, vertices that no row names
    /// holding empty placeholders, as long as those placeholders are no more than the rows
    /// given; past that (a graph with many channels active in no slice) the named vertices
    /// are numbered anew in the order of their descriptors, without placeholders.
    ///
    /// std::out_of_range when a required array ('w', 'a', 's', 'b', "as") or an array an edge
    /// code names is absent. ValueError for arrays that do not fit their layout (too few
    /// columns, a value that is not a finite integer where one is read, row indices outside
    /// their arrays, vertex descriptors that no graph written as arrays has), corrupt activity
    /// edges, and blobs whose face is not among the anodes' faces.
    cluster_graph_t to_cluster(const node_array_set_t& nas, const edge_array_set_t& eas,
                               const anodes_t& anodes);
    /// As above, into an empty graph that the caller owns (a cluster's own graph, since the
    /// graph type copies on every move). On error the graph is left empty.
    void to_cluster(const node_array_set_t& nas, const edge_array_set_t& eas,
                    const anodes_t& anodes, cluster_graph_t& graph);

    /// The graph with each (slice, active channel) pair as a new channel vertex linked to the
    /// slice, the channel's wires (added when absent) and the measures of the slice's blobs
    /// that use the channel; the original channel vertices become empty placeholders. Vertices
    /// keep their descriptors.
    cluster_graph_t bodge_channel_slice(cluster_graph_t graph);

    /// The node array code of a node: 'a' for a channel, else the node's code (0 without an
    /// object).
    node_code_t node_code(const cluster_node_t& node);

    /// The edge code of two node codes, independent of their order.
    edge_code_t edge_code(node_code_t c1, node_code_t c2);

    /// The two-letter name of an edge code, high byte first ("as", "bw").
    std::string to_string(edge_code_t ec);

    /// The edge code of a two-letter name; "sa" and "as" give the same code.
    edge_code_t edge_code(const std::string& name);

} // namespace Veltrane::Aux::ClusterArrays
