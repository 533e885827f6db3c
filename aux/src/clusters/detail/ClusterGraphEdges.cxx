#include "ClusterGraphEdges.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <list>
#include <set>
#include <type_traits>

namespace Veltrane::Aux::detail {

    namespace {

        // The graph's own containers, public in boost's adjacency_list: the edge list and one
        // vertex's out-edge set of (target, edge-list iterator) entries ordered by target.
        using edge_list_t = decltype(cluster_graph_t::m_edges);
        using out_edges_t =
            std::remove_reference_t<decltype(std::declval<cluster_graph_t&>().out_edge_list(0))>;
        using stored_edge_t = out_edges_t::value_type;
        using edge_iter_t = edge_list_t::iterator;
        static_assert(std::is_same_v<edge_list_t, std::list<edge_list_t::value_type>>,
                      "add_edges fills a list of edges");
        static_assert(std::is_same_v<out_edges_t, std::set<stored_edge_t>>,
                      "add_edges fills ordered out-edge sets");

        /// An edge seen from one end: the vertex at the other end and the edge's entry.
        struct Half {
            cluster_vertex_t vertex;
            edge_iter_t edge;
        };

        /// add_edges on an edgeless graph of nverts vertices, with offsets of type Index
        /// (narrow when the half-edges fit, for less memory traffic).
        template <typename Index>
        void add_to_edgeless(cluster_graph_t& graph, const edge_ends_t& ends, size_t nverts,
                             edge_ends_t* owned) {
            auto& edges = graph.m_edges;

            // Every pair gets an entry in order, so that the passes below read the entries one
            // after the other instead of looking one up per half-edge; repeats are erased at
            // the end.
            for (const auto& [tail, head] : ends)
                edges.emplace_back(tail, head);
            if (owned) *owned = edge_ends_t();

            // An edge is a half-edge at each end, a self-loop one at its vertex, so a vertex
            // is as many times a source of half-edges as it is a target.
            std::vector<Index> start(nverts + 1, 0);
            for (const auto& edge : edges) {
                ++start[edge.m_source + 1];
                if (edge.m_target != edge.m_source) ++start[edge.m_target + 1];
            }
            for (size_t vtx = 0; vtx < nverts; ++vtx)
                start[vtx + 1] += start[vtx];

            // Counting sort by target, then stably by source: by_source holds each vertex's
            // half-edges ordered by target, then by order of the pairs.
            std::vector<Half> by_target(start.back());
            std::vector<Index> next(start.begin(), start.end() - 1);
            for (auto it = edges.begin(); it != edges.end(); ++it) {
                const auto tail = it->m_source, head = it->m_target;
                by_target[next[head]++] = {tail, it};
                if (head != tail) by_target[next[tail]++] = {head, it};
            }
            std::vector<Half> by_source(by_target.size());
            std::copy(start.begin(), start.end() - 1, next.begin());
            for (size_t tgt = 0; tgt < nverts; ++tgt) {
                for (Index pos = start[tgt]; pos < start[tgt + 1]; ++pos) {
                    const auto& half = by_target[pos];
                    by_source[next[half.vertex]++] = {tgt, half.edge};
                }
            }
            by_target = {};
            next = {};

            // The first pair of each (source, target) run is its first occurrence, the same
            // entry at both ends: an out-edge, filled in target order. A later pair of the run
            // is a repeat; its entry goes, once, at the half-edge of its lower end.
            for (size_t src = 0; src < nverts; ++src) {
                auto& out = graph.out_edge_list(src);
                for (Index pos = start[src]; pos < start[src + 1]; ++pos) {
                    const auto& half = by_source[pos];
                    if (pos == start[src] || half.vertex != by_source[pos - 1].vertex)
                        out.insert(out.end(), stored_edge_t(half.vertex, half.edge));
                    else if (src <= half.vertex)
                        edges.erase(half.edge);
                }
            }
        }

    } // namespace

    void add_edges_reference(cluster_graph_t& graph, const edge_ends_t& ends) {
        for (const auto& [tail, head] : ends)
            boost::add_edge(tail, head, graph);
    }

    namespace {
        void add_edges_owned(cluster_graph_t& graph, const edge_ends_t& ends, edge_ends_t* owned) {
            if (boost::num_edges(graph) != 0) {
                add_edges_reference(graph, ends);
                return;
            }
            size_t nverts = boost::num_vertices(graph);
            for (const auto& [tail, head] : ends)
                nverts = std::max(nverts, std::max(tail, head) + 1);
            if (nverts > boost::num_vertices(graph)) graph.m_vertices.resize(nverts);

            constexpr size_t narrow = std::numeric_limits<std::uint32_t>::max();
            if (ends.size() < narrow / 2)
                add_to_edgeless<std::uint32_t>(graph, ends, nverts, owned);
            else
                add_to_edgeless<size_t>(graph, ends, nverts, owned);
        }
    } // namespace

    void add_edges(cluster_graph_t& graph, const edge_ends_t& ends) {
        add_edges_owned(graph, ends, nullptr);
    }

    void add_edges(cluster_graph_t& graph, edge_ends_t&& ends) {
        add_edges_owned(graph, ends, &ends);
    }

} // namespace Veltrane::Aux::detail
