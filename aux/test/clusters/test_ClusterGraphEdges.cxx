// Adding many edges at once to a cluster graph gives the graph that add_edge one by one gives.
#include "clusters/detail/ClusterGraphEdges.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Veltrane;
using namespace Veltrane::Aux;
using Veltrane::Aux::detail::edge_ends_t;

namespace {

    using ends_list_t = std::vector<std::pair<size_t, size_t>>;

    ends_list_t edge_list(const cluster_graph_t& graph) {
        ends_list_t ret;
        for (auto edge : boost::make_iterator_range(boost::edges(graph)))
            ret.emplace_back(boost::source(edge, graph), boost::target(edge, graph));
        return ret;
    }

    ends_list_t out_edges_of(const cluster_graph_t& graph, size_t vtx) {
        ends_list_t ret;
        for (auto edge : boost::make_iterator_range(boost::out_edges(vtx, graph)))
            ret.emplace_back(boost::source(edge, graph), boost::target(edge, graph));
        return ret;
    }

    /// Expect the same vertices, edge list and out-edges in the same order, and every stored
    /// out-edge of got referring to the entry of got's edge list with its ends.
    void expect_same_graph(const cluster_graph_t& want, const cluster_graph_t& got) {
        ASSERT_EQ(boost::num_vertices(got), boost::num_vertices(want));
        ASSERT_EQ(boost::num_edges(got), boost::num_edges(want));
        EXPECT_EQ(edge_list(got), edge_list(want));
        std::set<const void*> entries;
        for (const auto& entry : got.m_edges)
            entries.insert(&entry);
        for (size_t vtx = 0; vtx < boost::num_vertices(want); ++vtx) {
            SCOPED_TRACE("vertex " + std::to_string(vtx));
            EXPECT_EQ(out_edges_of(got, vtx), out_edges_of(want, vtx));
            for (const auto& stored : got.out_edge_list(vtx)) {
                const auto iter = stored.get_iter();
                ASSERT_EQ(entries.count(&*iter), 1u);
                EXPECT_EQ(std::minmax(iter->m_source, iter->m_target),
                          std::minmax(vtx, stored.get_target()));
            }
        }
    }

    /// A random edge sequence: mostly edges between random vertices of the first nused,
    /// some to a few hubs, self-loops, and repeats of earlier edges in either orientation.
    edge_ends_t random_ends(std::mt19937& rng, size_t nused, size_t nedges) {
        std::uniform_int_distribution<size_t> any(0, nused - 1),
            hub(0, std::min<size_t>(nused, 3) - 1);
        std::uniform_real_distribution<double> kind(0, 1);
        edge_ends_t ret;
        while (ret.size() < nedges) {
            const double what = kind(rng);
            if (what < 0.2 && !ret.empty()) {
                auto pick = ret[std::uniform_int_distribution<size_t>(0, ret.size() - 1)(rng)];
                if (kind(rng) < 0.5) std::swap(pick.first, pick.second);
                ret.push_back(pick);
            }
            else if (what < 0.25) {
                const size_t vtx = any(rng);
                ret.emplace_back(vtx, vtx);
            }
            else if (what < 0.55) {
                if (kind(rng) < 0.5)
                    ret.emplace_back(hub(rng), any(rng));
                else
                    ret.emplace_back(any(rng), hub(rng));
            }
            else {
                ret.emplace_back(any(rng), any(rng));
            }
        }
        return ret;
    }

    struct RandomCase {
        const char* name;
        size_t nverts; // vertices of the graph before the edges
        size_t nused;  // edges join vertices below this; beyond nverts the graph grows
        size_t nedges;
    };

    std::ostream& operator<<(std::ostream& os, const RandomCase& c) { return os << c.name; }

    class ClusterGraphEdges : public ::testing::TestWithParam<RandomCase> {};

    const RandomCase random_cases[] = {
        {"no_edges", 5, 1, 0},
        {"one_vertex", 1, 1, 20},
        {"few_vertices_many_repeats", 4, 4, 200},
        {"isolated_vertices", 400, 50, 300},
        {"sparse", 1000, 1000, 1500},
        {"dense_hubs", 200, 200, 5000},
        {"grows_the_vertices", 10, 80, 400},
        {"from_no_vertices", 0, 30, 100},
    };

} // namespace

TEST_P(ClusterGraphEdges, SameGraphAsAddEdgeOneByOne) {
    const auto& c = GetParam();
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const auto ends = c.nedges ? random_ends(rng, c.nused, c.nedges) : edge_ends_t{};
        cluster_graph_t want(c.nverts), got(c.nverts), got_moved(c.nverts);
        Aux::detail::add_edges_reference(want, ends);
        Aux::detail::add_edges(got, ends);
        expect_same_graph(want, got);
        // Handed over, the ends are released.
        auto handed = ends;
        Aux::detail::add_edges(got_moved, std::move(handed));
        expect_same_graph(want, got_moved);
        EXPECT_EQ(handed.capacity(), 0u);
        if (HasFatalFailure()) return;

        // The out-edges refer to the right entries: removing edges by ends, by descriptor and
        // by clearing a hub leaves the same graph.
        std::uniform_int_distribution<size_t> pick(0, std::max<size_t>(ends.size(), 1) - 1);
        for (int round = 0; round < 10 && !ends.empty(); ++round) {
            auto [tail, head] = ends[pick(rng)];
            boost::remove_edge(head, tail, want);
            boost::remove_edge(head, tail, got);
            if (boost::num_edges(want) == 0) break;
            const auto nth = pick(rng) % boost::num_edges(want);
            boost::remove_edge(*std::next(boost::edges(want).first, nth), want);
            boost::remove_edge(*std::next(boost::edges(got).first, nth), got);
        }
        if (boost::num_vertices(want) > 0) {
            boost::clear_vertex(0, want);
            boost::clear_vertex(0, got);
        }
        expect_same_graph(want, got);
    }
}

INSTANTIATE_TEST_SUITE_P(RandomEdges, ClusterGraphEdges, ::testing::ValuesIn(random_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClusterGraphEdges, GraphWithEdgesGetsAddEdgeOneByOne) {
    std::mt19937 rng(7);
    const auto first = random_ends(rng, 20, 30), second = random_ends(rng, 25, 60);
    cluster_graph_t want(20), got(20);
    Aux::detail::add_edges_reference(want, first);
    Aux::detail::add_edges(got, first);
    Aux::detail::add_edges_reference(want, second);
    Aux::detail::add_edges(got, second);
    expect_same_graph(want, got);
}
