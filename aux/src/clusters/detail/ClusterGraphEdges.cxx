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

        /// One end of an edge seen from the other: the vertex and the edge's index in ends.
        template <typename Index> struct Half {
            Index vertex;
            Index edge;
        };

        /// add_edges on an edgeless graph of nverts vertices, with indices of type Index
        /// (narrow when vertices and half-edges fit, for less memory traffic).
        template <typename Index>
        void add_to_edgeless(cluster_graph_t& graph, const edge_ends_t& ends, size_t nverts) {
            const size_t nedges = ends.size();

            // Each edge is a half-edge at either end (twice at a self-loop's vertex), so the
            // half-edges of a vertex by source and by target are equally many: its degree.
            std::vector<Index> start(nverts + 1, 0);
            for (const auto& [tail, head] : ends) {
                ++start[tail + 1];
                ++start[head + 1];
            }
            for (size_t vtx = 0; vtx < nverts; ++vtx)
                start[vtx + 1] += start[vtx];

            // Counting sort by target, then stably by source: by_source holds each vertex's
            // half-edges ordered by target, then by edge index.
            std::vector<Half<Index>> by_target(start.back());
            std::vector<Index> next(start.begin(), start.end() - 1);
            for (size_t edge = 0; edge < nedges; ++edge) {
                const auto [tail, head] = ends[edge];
                by_target[next[head]++] = {Index(tail), Index(edge)};
                by_target[next[tail]++] = {Index(head), Index(edge)};
            }
            std::vector<Half<Index>> by_source(by_target.size());
            std::copy(start.begin(), start.end() - 1, next.begin());
            for (size_t tgt = 0; tgt < nverts; ++tgt) {
                for (Index pos = start[tgt]; pos < start[tgt + 1]; ++pos) {
                    const auto half = by_target[pos];
                    by_source[next[half.vertex]++] = {Index(tgt), half.edge};
                }
            }
            by_target = {};
            next = {};

            // The first edge of each (source, target) run is the pair's first occurrence,
            // the same edge at both ends.
            auto run_heads = [&](size_t src, auto&& fun) {
                for (Index pos = start[src]; pos < start[src + 1]; ++pos) {
                    if (pos == start[src] || by_source[pos].vertex != by_source[pos - 1].vertex)
                        fun(by_source[pos]);
                }
            };
            std::vector<char> kept(nedges, 0);
            for (size_t src = 0; src < nverts; ++src)
                run_heads(src, [&](const Half<Index>& half) { kept[half.edge] = 1; });

            // The edge list in first-occurrence order, as add_edge pushes it.
            std::vector<edge_iter_t> iters(nedges);
            for (size_t edge = 0; edge < nedges; ++edge) {
                if (!kept[edge]) continue;
                iters[edge] = graph.m_edges.insert(
                    graph.m_edges.end(),
                    edge_list_t::value_type(ends[edge].first, ends[edge].second));
            }

            for (size_t src = 0; src < nverts; ++src) {
                auto& out = graph.out_edge_list(src);
                run_heads(src, [&](const Half<Index>& half) {
                    out.insert(out.end(), stored_edge_t(half.vertex, iters[half.edge]));
                });
            }
        }

    } // namespace

    void add_edges_reference(cluster_graph_t& graph, const edge_ends_t& ends) {
        for (const auto& [tail, head] : ends)
            boost::add_edge(tail, head, graph);
    }

    void add_edges(cluster_graph_t& graph, const edge_ends_t& ends) {
        if (boost::num_edges(graph) != 0) {
            add_edges_reference(graph, ends);
            return;
        }
        size_t nverts = boost::num_vertices(graph);
        for (const auto& [tail, head] : ends)
            nverts = std::max(nverts, std::max(tail, head) + 1);
        if (nverts > boost::num_vertices(graph)) graph.m_vertices.resize(nverts);

        constexpr size_t narrow = std::numeric_limits<std::uint32_t>::max();
        if (nverts < narrow && ends.size() < narrow / 2)
            add_to_edgeless<std::uint32_t>(graph, ends, nverts);
        else
            add_to_edgeless<size_t>(graph, ends, nverts);
    }

} // namespace Veltrane::Aux::detail
