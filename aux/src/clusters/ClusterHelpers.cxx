/*
 * Summarises cluster graphs as text and counts, looks up the slices, blobs and frame they hold,
 * and derives reduced or directed graphs from them. The work turns on node.code(), the character
 * that tells which kind of object a vertex holds; a pointer is taken out of a node only after its
 * code has been tested. The extractors end in one shared filter that renumbers vertices, so vertex
 * numbers of an extracted graph do not apply to the input. Input graphs are taken by const
 * reference and stay unchanged.
 */
#include "VeltraneAux/ClusterHelpers.h"

#include "VeltraneAux/BlobTools.h"

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <unordered_set>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    // The caller must have checked the node's code: std::get throws std::bad_variant_access when
    // the node holds another alternative. The reference points into the node, so it must not
    // outlive the graph, and the pointer it refers to may be null.
    template <typename P> const P& held(const cluster_node_t& node) {
        return std::get<P>(node.ptr);
    }

    /// The vertices whose code is in keep, with the edges among them, renumbered in vertex
    /// order; edges in edge order with their stored ends.
    cluster_graph_t filtered(const cluster_graph_t& graph, const std::string& keep) {
        cluster_graph_t ret;
        const size_t nvtx = boost::num_vertices(graph);
        constexpr size_t none = size_t(-1);
        // Maps old vertex to new vertex, with none for dropped ones. For codes c, b, w, s and keep
        // "sbw" it becomes none, 0, 1, 2.
        std::vector<size_t> newind(nvtx, none);
        for (size_t vtx = 0; vtx < nvtx; ++vtx) {
            const char code = graph[vtx].code();
            if (code && keep.find(code) != std::string::npos) {
                newind[vtx] = boost::add_vertex(graph[vtx], ret);
            }
        }
        for (auto edge : boost::make_iterator_range(boost::edges(graph))) {
            const size_t tail = newind[boost::source(edge, graph)];
            const size_t head = newind[boost::target(edge, graph)];
            // An edge survives only when both of its ends did.
            if (tail != none && head != none) boost::add_edge(tail, head, ret);
        }
        return ret;
    }

} // namespace

// Counts nodes and edges in sorted maps, so the types are printed in character order whatever the
// vertex order.
std::string Aux::dumps(const cluster_graph_t& cgraph, bool fingerprint) {
    std::map<char, size_t> ncounts;
    std::vector<size_t> bcats(BlobCategory::size(), 0);
    for (auto vtx : boost::make_iterator_range(boost::vertices(cgraph))) {
        const auto& node = cgraph[vtx];
        const char code = node.code();
        ++ncounts[code];
        if (code == 'b') ++bcats[BlobCategory(held<cluster_node_t::blob_t>(node)).num()];
    }
    std::map<std::string, size_t> ecounts;
    for (auto edge : boost::make_iterator_range(boost::edges(cgraph))) {
        const char key[2] = {cgraph[boost::source(edge, cgraph)].code(),
                             cgraph[boost::target(edge, cgraph)].code()};
        // The key keeps the stored order of the ends, so "bs" and "sb" are separate types here,
        // whereas count() merges them.
        ++ecounts[std::string(key, 2)];
    }

    std::ostringstream ss;
    ss << "graph: " << boost::num_vertices(cgraph) << " nodes of " << ncounts.size() << " types:";
    for (const auto& [code, num] : ncounts)
        ss << " " << code << ":" << num;
    ss << " bcats:[";
    for (size_t ind = 0; ind < bcats.size(); ++ind)
        ss << " " << BlobCategory::to_str(ind) << "=" << bcats[ind];
    ss << "] " << boost::num_edges(cgraph) << " edges of " << ecounts.size() << " types:";
    for (const auto& [key, num] : ecounts)
        ss << " " << key << ":" << num;

    if (fingerprint) {
        ss << "\n channels: ";
        // The hash depends on the channel idents and on their vertex order, not on the pointers
        // printed beside them, so it can be compared between runs where the addresses differ.
        std::uint64_t hash = 0;
        size_t nchan = 0;
        double charge = 0;
        for (auto vtx : boost::make_iterator_range(boost::vertices(cgraph))) {
            const auto& node = cgraph[vtx];
            const char code = node.code();
            if (code == 'c') {
                const auto& chan = held<cluster_node_t::channel_t>(node);
                // A null channel still takes part, as ident 0.
                const int ident = chan ? chan->ident() : 0;
                // The counter advances for each channel, but only the first nine are printed; the
                // hash covers them all.
                if (++nchan <= 9) {
                    ss << " " << static_cast<const void*>(chan.get()) << " " << ident;
                }
                // Widening through the signed type first makes a negative ident sign-extend, so -1
                // becomes all one bits.
                const auto x = static_cast<std::uint64_t>(static_cast<std::int64_t>(ident));
                // Each step mixes in the previous hash, which makes the order matter. Starting
                // from 0, a first channel with ident 5 gives 0x9e3779ba + 5 = 0x9e3779bf.
                hash ^= (hash << 6) + (hash >> 2) + 0x9e3779baULL + x;
            }
            else if (code == 'b') {
                const auto& blob = held<cluster_node_t::blob_t>(node);
                if (blob) charge += blob->value();
            }
        }
        ss << " channel hash: " << hash << " total blob charge: " << std::setprecision(16)
           << charge;
    }
    return ss.str();
}

// Node and edge counts share one map without clashing, as node keys have one character and edge
// keys have two.
std::map<std::string, size_t> Aux::count(const cluster_graph_t& cgraph, bool nodes, bool edges) {
    std::map<std::string, size_t> ret;
    if (nodes) {
        for (auto vtx : boost::make_iterator_range(boost::vertices(cgraph)))
            ++ret[std::string(1, cgraph[vtx].code())];
    }
    if (edges) {
        for (auto edge : boost::make_iterator_range(boost::edges(cgraph))) {
            char c1 = cgraph[boost::source(edge, cgraph)].code();
            char c2 = cgraph[boost::target(edge, cgraph)].code();
            // Sorting the two codes makes the count independent of edge direction: an edge stored
            // as s to b is counted under "bs".
            if (c2 < c1) std::swap(c1, c2);
            const char key[2] = {c1, c2};
            ++ret[std::string(key, 2)];
        }
    }
    return ret;
}

code_counts_t Aux::counts_by_type(const cluster_graph_t& cgraph) {
    code_counts_t ret;
    for (auto vtx : boost::make_iterator_range(boost::vertices(cgraph)))
        ++ret[cgraph[vtx].code()];
    return ret;
}

cluster_vertices_type_map_t Aux::vertices_type_map(const cluster_graph_t& cgraph) {
    cluster_vertices_type_map_t ret;
    for (auto vtx : boost::make_iterator_range(boost::vertices(cgraph)))
        ret[cgraph[vtx].code()].push_back(vtx);
    return ret;
}

ISlice::vector Aux::find_slices(const cluster_graph_t& cgraph) {
    ISlice::vector ret;
    for (auto vtx : boost::make_iterator_range(boost::vertices(cgraph))) {
        if (cgraph[vtx].code() == 's') ret.push_back(held<cluster_node_t::slice_t>(cgraph[vtx]));
    }
    return ret;
}

// The first slice vertex decides. If its pointer is null the result is null, and later slices are
// not consulted.
IFrame::pointer Aux::find_frame(const cluster_graph_t& cgraph) {
    for (auto vtx : boost::make_iterator_range(boost::vertices(cgraph))) {
        if (cgraph[vtx].code() == 's') {
            const auto& slice = held<cluster_node_t::slice_t>(cgraph[vtx]);
            return slice ? slice->frame() : nullptr;
        }
    }
    return nullptr;
}

blobs_by_slice_t Aux::blobs_by_slice(const cluster_graph_t& cgraph) {
    blobs_by_slice_t ret;
    for (auto vtx : boost::make_iterator_range(boost::vertices(cgraph))) {
        if (cgraph[vtx].code() != 's') continue;
        IBlob::vector blobs;
        for (auto nn : boost::make_iterator_range(boost::adjacent_vertices(vtx, cgraph))) {
            if (cgraph[nn].code() == 'b') blobs.push_back(held<cluster_node_t::blob_t>(cgraph[nn]));
        }
        // A slice without blobs still gets an entry with an empty list. Two vertices holding the
        // same slice pointer share a key, and the later one replaces the list of the earlier.
        ret[held<cluster_node_t::slice_t>(cgraph[vtx])] = std::move(blobs);
    }
    return ret;
}

cluster_graph_t Aux::extract_sbw(const cluster_graph_t& cgraph) { return filtered(cgraph, "sbw"); }

// Wires join blobs to channels, so each blob next to a wire is linked directly to that wire's
// channel before the filter drops the wires. This is done on a copy, which keeps the caller's
// graph intact.
cluster_graph_t Aux::extract_sbc(const cluster_graph_t& cgraph) {
    cluster_graph_t graph = cgraph;
    std::vector<size_t> blobs;
    for (auto vtx : boost::make_iterator_range(boost::vertices(graph))) {
        if (graph[vtx].code() != 'w') continue;
        // Blobs are gathered before any edge is added because the channel may come after them
        // among the neighbours. If a wire has several channels, the last one visited is used.
        blobs.clear();
        size_t chan = 0;
        bool has_chan = false;
        for (auto nn : boost::make_iterator_range(boost::adjacent_vertices(vtx, graph))) {
            const char code = graph[nn].code();
            if (code == 'b') {
                blobs.push_back(nn);
            }
            else if (code == 'c') {
                chan = nn;
                has_chan = true;
            }
        }
        if (!has_chan) continue;
        for (auto blob : blobs)
            boost::add_edge(blob, chan, graph);
    }
    return filtered(graph, "sbc");
}

cluster_graph_t Aux::extract_sbX(const cluster_graph_t& cgraph, char code) {
    if (code == 'w') return extract_sbw(cgraph);
    if (code == 'c') return extract_sbc(cgraph);
    return cluster_graph_t();
}

cluster::directed::graph_t cluster::directed::type_directed(const cluster_graph_t& cgraph,
                                                            const std::string& order) {
    // Position in order counted from 1, with 0 for codes not listed. A code given twice takes its
    // last position.
    int place[256] = {0};
    for (size_t ind = 0; ind < order.size(); ++ind)
        place[static_cast<unsigned char>(order[ind])] = static_cast<int>(ind) + 1;
    // The cast to unsigned char keeps the index within 0 to 255 where char is signed.
    auto place_of = [&](char code) { return place[static_cast<unsigned char>(code)]; };

    graph_t ret;
    for (auto vtx : boost::make_iterator_range(boost::vertices(cgraph)))
        boost::add_vertex(cgraph[vtx], ret);
    for (auto edge : boost::make_iterator_range(boost::edges(cgraph))) {
        const auto tail = boost::source(edge, cgraph), head = boost::target(edge, cgraph);
        const int pt = place_of(cgraph[tail].code()), ph = place_of(cgraph[head].code());
        // An edge is turned only when both codes are listed and the head comes earlier. With order
        // "sbw", an edge from w (3) to b (2) becomes b to w; equal places and unlisted codes keep
        // the stored direction.
        if (pt && ph && ph < pt) {
            boost::add_edge(head, tail, ret);
        }
        else {
            boost::add_edge(tail, head, ret);
        }
    }
    return ret;
}
