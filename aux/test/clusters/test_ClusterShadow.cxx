// Cluster shadows: groups, charges, coverage and group edges on small cases, and on toy
// clusters the groups against a brute-force search and the coverage against a brute-force
// grid.
#include "ClusterFixture.h"
#include "ShadowTestHelpers.h"
#include "TestHelpers.h"
#include "VeltraneAux/BlobShadow.h"
#include "VeltraneAux/ClusterShadow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

using namespace ShadowTest;
namespace BS = Veltrane::Aux::BlobShadow;
namespace CS = Veltrane::Aux::ClusterShadow;

namespace {

    /// (lower group, upper group) -> the layers of their edges, one entry per edge.
    std::map<std::pair<size_t, size_t>, std::multiset<int>> group_edges(const CS::graph_t& csg) {
        std::map<std::pair<size_t, size_t>, std::multiset<int>> ret;
        for (const auto& edge : boost::make_iterator_range(boost::edges(csg))) {
            size_t a = boost::source(edge, csg), b = boost::target(edge, csg);
            if (a > b) std::swap(a, b);
            ret[{a, b}].insert(csg[edge].wpid.layer());
        }
        return ret;
    }

} // namespace

TEST(ClusterShadow, JoinedBlobsFormOneGroupWithOneLoopPerLayer) {
    Builder bld;
    const auto s = bld.slice(0);
    // Blobs 0 and 1 joined in the cluster and sharing u and v wires; blob 2 apart, sharing
    // a w wire with blob 1.
    const auto b0 = bld.blob(s, {{0, 10}, {0, 11}, {1, 4}}, 10, 3);
    const auto b1 = bld.blob(s, {{0, 10}, {0, 11}, {1, 4}, {2, 7}}, 20, 4);
    const auto b2 = bld.blob(s, {{2, 7}}, 5, 0);
    boost::add_edge(b1, b0, bld.graph);
    const auto bsg = BS::shadow(bld.graph, 'w');

    CS::blob_cluster_map_t clusters{{999, 7}}; // stale entries are dropped
    const auto csg = CS::shadow(bld.graph, bsg, clusters);
    EXPECT_EQ(clusters, (CS::blob_cluster_map_t{{b0, 0}, {b1, 0}, {b2, 1}}));
    ASSERT_EQ(boost::num_vertices(csg), 2u);
    const std::map<std::pair<size_t, size_t>, std::multiset<int>> want{{{0, 0}, {kUlayer, kVlayer}},
                                                                       {{0, 1}, {kWlayer}}};
    EXPECT_EQ(group_edges(csg), want);

    EXPECT_EQ(csg[0].nblobs, 2);
    EXPECT_FLOAT_EQ(csg[0].value.value(), 30);
    EXPECT_FLOAT_EQ(csg[0].value.uncertainty(), 5);
    EXPECT_EQ(csg[1].nblobs, 1);
    EXPECT_FLOAT_EQ(csg[1].value.value(), 5);

    // The short form gives the same graph.
    EXPECT_EQ(group_edges(CS::shadow(bld.graph, bsg)), want);
}

TEST(ClusterShadow, StypeIsCopiedFromTheBlobShadowGraph) {
    Builder bld;
    bld.blob(bld.slice(0), {{0, 1}});
    auto bsg = BS::shadow(bld.graph, 'w');
    bsg[boost::graph_bundle].stype = 'w';
    EXPECT_EQ(CS::shadow(bld.graph, bsg)[boost::graph_bundle].stype, 'w');
}

TEST(ClusterShadow, CoverageOfTwoBlobsInTwoSlices) {
    Builder bld;
    const auto b0 = bld.blob(bld.slice(100, 50), {}, 1, 0, {13, 18}, {5, 9});
    const auto b1 = bld.blob(bld.slice(125, 50), {}, 1, 0, {13, 18}, {7, 12});
    boost::add_edge(b0, b1, bld.graph);
    const auto csg = CS::shadow(bld.graph, BS::shadow(bld.graph, 'w'));
    ASSERT_EQ(boost::num_vertices(csg), 1u);
    const auto& node = csg[0];
    ASSERT_EQ(node.coverage.size(), 3u); // views u, v, w; layers 0 and 1 skipped
    using X = CS::rectangles_t::xinterval_t;
    using Y = CS::rectangles_t::yinterval_t;
    const std::vector<CS::rectangles_t::region_t> want{
        {X(100, 125), Y(5, 9), {b0}},     {X(125, 150), Y(5, 7), {b0}},
        {X(125, 150), Y(7, 9), {b0, b1}}, {X(125, 150), Y(9, 12), {b1}},
        {X(150, 175), Y(7, 12), {b1}},
    };
    EXPECT_EQ(node.coverage[1].regions(), want);
    EXPECT_EQ(node.coverage[0].regions(),
              (std::vector<CS::rectangles_t::region_t>{{X(100, 125), Y(13, 18), {b0}},
                                                       {X(125, 150), Y(13, 18), {b0, b1}},
                                                       {X(150, 175), Y(13, 18), {b1}}}));
}

TEST(ClusterShadow, ClusterWithoutBlobsGivesAnEmptyGraph) {
    Builder bld;
    bld.slice(0);
    bld.wire(0, 3);
    CS::blob_cluster_map_t clusters;
    const auto csg = CS::shadow(bld.graph, BS::shadow(bld.graph, 'w'), clusters);
    EXPECT_EQ(boost::num_vertices(csg), 0u);
    EXPECT_TRUE(clusters.empty());
}

TEST(ClusterShadow, BlobWithoutSliceIsAValueError) {
    Builder bld;
    const auto s = bld.slice(0);
    bld.blob(s, {{0, 1}});
    auto blob = std::make_shared<SimpleBlob>(7, 1.0f, 0.0f, RayGrid::Blob(), nullptr, bld.face);
    boost::add_vertex(cluster_node_t(IBlob::pointer(blob)), bld.graph);
    const auto bsg = BS::shadow(bld.graph, 'w');
    EXPECT_EQ(Veltrane::Testing::message_of<ValueError>([&] { CS::shadow(bld.graph, bsg); }),
              "cluster shadow: blob 7 at vertex 4 has no slice");
}

// ---- toy clusters ----------------------------------------------------------------------

namespace {

    /// The blobs of each group by brute force: repeated relabelling along blob-blob edges
    /// until nothing changes, each group named by its smallest blob vertex.
    std::map<size_t, std::set<size_t>> brute_groups(const cluster_graph_t& cg) {
        const size_t nvtx = boost::num_vertices(cg);
        std::vector<size_t> label(nvtx);
        std::iota(label.begin(), label.end(), 0);
        for (bool changed = true; changed;) {
            changed = false;
            for (const auto& edge : boost::make_iterator_range(boost::edges(cg))) {
                const auto a = boost::source(edge, cg), b = boost::target(edge, cg);
                if (cg[a].code() != 'b' || cg[b].code() != 'b') continue;
                const size_t low = std::min(label[a], label[b]);
                if (label[a] != low || label[b] != low) {
                    label[a] = label[b] = low;
                    changed = true;
                }
            }
        }
        std::map<size_t, std::set<size_t>> ret;
        for (size_t vtx = 0; vtx < nvtx; ++vtx) {
            if (cg[vtx].code() == 'b') ret[label[vtx]].insert(vtx);
        }
        return ret;
    }

    class ClusterShadowToy : public ::testing::TestWithParam<const char*> {};

} // namespace

namespace {
    /// Expect a group node to hold its blobs' count and summed value, and at the centre of
    /// every cell of the grid made by the slice boundaries and the wire indices, the one
    /// coverage region found to carry exactly the covering blobs.
    template <typename Blobs>
    void expect_group(const CS::Node& node, const Blobs& blobs, const cluster_graph_t& cg) {
        EXPECT_EQ(node.nblobs, int(blobs.size()));
        double value = 0, var = 0;
        std::set<double> times;
        int ylo = 0, yhi = 0;
        for (size_t bvtx : blobs) {
            const auto& blob = std::get<cluster_node_t::blob_t>(cg[bvtx].ptr);
            value += blob->value();
            var += double(blob->uncertainty()) * blob->uncertainty();
            times.insert(blob->slice()->start());
            times.insert(blob->slice()->start() + blob->slice()->span());
            for (const auto& strip : blob->shape().strips()) {
                ylo = std::min(ylo, strip.bounds.first - 1);
                yhi = std::max(yhi, strip.bounds.second + 1);
            }
        }
        EXPECT_NEAR(node.value.value(), value, 1e-5 * value);
        EXPECT_NEAR(node.value.uncertainty(), std::sqrt(var), 1e-5 * std::sqrt(var));

        // Coverage: at the centre of every cell of the grid made by the slice boundaries
        // and the wire indices, the one region found carries exactly the covering blobs.
        ASSERT_EQ(node.coverage.size(), 3u);
        const std::vector<double> tedges(times.begin(), times.end());
        for (size_t view = 0; view < 3; ++view) {
            const auto& xmap = node.coverage[view].xmap();
            for (const auto& [xint, inner] : xmap) {
                for (const auto& [yint, set] : inner)
                    EXPECT_FALSE(set.empty());
            }
            for (size_t it = 0; it + 1 < tedges.size(); ++it) {
                const double tc = 0.5 * (tedges[it] + tedges[it + 1]);
                for (int index = ylo; index < yhi; ++index) {
                    std::set<size_t> want;
                    for (size_t bvtx : blobs) {
                        const auto& blob = std::get<cluster_node_t::blob_t>(cg[bvtx].ptr);
                        const auto& slice = blob->slice();
                        if (tc < slice->start() || tc >= slice->start() + slice->span()) continue;
                        for (const auto& strip : blob->shape().strips()) {
                            if (strip.layer == int(view) + 2 && index >= strip.bounds.first &&
                                index < strip.bounds.second)
                                want.insert(bvtx);
                        }
                    }
                    std::set<size_t> got;
                    auto xit = xmap.find(tc);
                    if (xit != xmap.end()) {
                        auto yit = xit->second.find(index);
                        if (yit != xit->second.end()) got = yit->second;
                    }
                    ASSERT_EQ(got, want) << "view " << view << " t " << tc << " index " << index;
                }
            }
        }
    }
} // namespace

TEST_P(ClusterShadowToy, GroupsChargesEdgesAndCoverageMatchBruteForce) {
    const auto anodes = Veltrane::Testing::toy_anodes(GetParam());
    Veltrane::Testing::ToyClusterOptions opts;
    opts.ntracks = 10;
    opts.nslices = 8;
    opts.halfwidth = 2;
    const auto cluster = Veltrane::Testing::make_toy_cluster(anodes.at(0), opts);
    const auto& cg = cluster->graph();
    const auto bsg = BS::shadow(cg, 'w');
    CS::blob_cluster_map_t clusters;
    const auto csg = CS::shadow(cg, bsg, clusters);

    // Groups: the brute-force components, numbered by their smallest blob in vertex order.
    const auto groups = brute_groups(cg);
    ASSERT_EQ(boost::num_vertices(csg), groups.size());
    size_t num = 0;
    for (const auto& [low, blobs] : groups) {
        for (size_t bvtx : blobs)
            EXPECT_EQ(clusters.at(bvtx), num) << "blob vertex " << bvtx;
        ++num;
    }
    size_t nblobs = 0;
    for (const auto& [low, blobs] : groups)
        nblobs += blobs.size();
    EXPECT_EQ(clusters.size(), nblobs);

    // Group edges: one per (group pair, layer) of the blob shadow edges.
    std::map<std::pair<size_t, size_t>, std::multiset<int>> want_edges;
    std::set<std::tuple<size_t, size_t, int>> seen;
    for (const auto& edge : boost::make_iterator_range(boost::edges(bsg))) {
        size_t a = clusters.at(bsg[boost::source(edge, bsg)].desc);
        size_t b = clusters.at(bsg[boost::target(edge, bsg)].desc);
        if (a > b) std::swap(a, b);
        const int layer = bsg[edge].wpid.layer();
        if (seen.insert({a, b, layer}).second) want_edges[{a, b}].insert(layer);
    }
    EXPECT_EQ(group_edges(csg), want_edges);
    EXPECT_GT(boost::num_edges(csg), 0u);

    num = 0;
    for (const auto& [low, blobs] : groups) {
        SCOPED_TRACE("group " + std::to_string(num));
        expect_group(csg[num++], blobs, cg);
    }
}

INSTANTIATE_TEST_SUITE_P(Toy, ClusterShadowToy, ::testing::Values("toy-small", "toy-large"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
