// Blob shadows: the quoted small cases, and on toy clusters every edge checked against the
// leaves the two blobs share, found by brute force.
#include "ClusterFixture.h"
#include "ShadowTestHelpers.h"
#include "TestHelpers.h"
#include "VeltraneAux/BlobShadow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

using namespace ShadowTest;
namespace BS = Veltrane::Aux::BlobShadow;

namespace {

    /// (lower vertex, upper vertex, layer) -> (beg, end) of every edge; fails on a second
    /// edge of one key.
    using edge_key_t = std::tuple<size_t, size_t, int>;
    using edge_map_t = std::map<edge_key_t, std::pair<int, int>>;

    // An edge of an undirected graph may report its ends in either order, so the lower vertex is
    // put first; a loop has equal ends and stays as it is. The key takes just the layer of the
    // plane id.
    edge_map_t edges_of(const BS::graph_t& bsg) {
        edge_map_t ret;
        for (const auto& edge : boost::make_iterator_range(boost::edges(bsg))) {
            size_t a = boost::source(edge, bsg), b = boost::target(edge, bsg);
            if (a > b) std::swap(a, b);
            const auto& ep = bsg[edge];
            // emplace leaves an existing entry alone, so on a repeated key the map keeps the range
            // of the edge met first. The failure below is non-fatal, and the walk goes on to
            // report further repeats.
            const bool fresh =
                ret.emplace(edge_key_t{a, b, ep.wpid.layer()}, std::make_pair(ep.beg, ep.end))
                    .second;
            EXPECT_TRUE(fresh) << "two edges " << a << "-" << b << " in layer " << ep.wpid.layer();
        }
        return ret;
    }

    /// Two blobs of one slice, both on the given (plane, index) wires.
    Builder two_blobs(const std::vector<std::pair<int, int>>& shared) {
        // The second blob finds the wires of the first in the builder's map and so links to the
        // same wire vertices.
        Builder bld;
        const auto s = bld.slice(100);
        bld.blob(s, shared);
        bld.blob(s, shared);
        return bld;
    }

} // namespace

TEST(BlobShadow, SharedWiresGiveTheHullPerPlane) {
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> shared;
        // Keys use the vertices of the blob shadow, 0 and 1 for the two blobs, not those of the
        // cluster graph. Ranges are half-open: wires 10, 11 and 12 give [10, 13), and wires 10 and
        // 15 give [10, 16) though neither blob touches 11 to 14.
        edge_map_t want;
    } cases[] = {
        {"three wires", {{0, 10}, {0, 11}, {0, 12}}, {{{0, 1, kUlayer}, {10, 13}}}},
        {"hull, not union", {{0, 10}, {0, 15}}, {{{0, 1, kUlayer}, {10, 16}}}},
        {"two planes", {{0, 10}, {1, 4}}, {{{0, 1, kUlayer}, {10, 11}}, {{0, 1, kVlayer}, {4, 5}}}},
        {"nothing shared", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bld = two_blobs(c.shared);
        const auto bsg = BS::shadow(bld.graph, 'w');
        ASSERT_EQ(boost::num_vertices(bsg), 2u);
        EXPECT_EQ(edges_of(bsg), c.want);
        EXPECT_EQ(bsg[boost::graph_bundle].stype, 0);
        for (const auto& edge : boost::make_iterator_range(boost::edges(bsg))) {
            const auto layer = bsg[edge].wpid.layer();
            // The map from edges_of holds just the layer, so a wrong face or anode in the plane id
            // would pass the comparison above.
            EXPECT_EQ(bsg[edge].wpid, WirePlaneId(layer, 0, 0));
        }
    }
}

TEST(BlobShadow, VerticesFollowTheBlobsAndOtherLeafCodesGiveNoEdges) {
    auto bld = two_blobs({{0, 10}, {0, 11}});
    const auto extra = bld.blob(bld.slice(0), {{0, 10}});
    // A leaf code that is neither 'w' nor 'c' still yields a vertex per blob, just without edges,
    // although the three blobs have wire (0, 10) in common.
    const auto bsg = BS::shadow(bld.graph, 'x');
    ASSERT_EQ(boost::num_vertices(bsg), 3u);
    EXPECT_EQ(boost::num_edges(bsg), 0u);
    std::vector<size_t> descs;
    for (auto vtx : boost::make_iterator_range(boost::vertices(bsg)))
        descs.push_back(bsg[vtx].desc);
    // desc is the blob's vertex in the cluster graph. Here the values are 1, 6 and 8: two wires
    // with their channels lie between the first two blobs, and the second slice takes 7.
    EXPECT_TRUE(std::is_sorted(descs.begin(), descs.end()));
    EXPECT_EQ(descs.back(), extra);
    for (size_t desc : descs)
        EXPECT_EQ(bld.graph[desc].code(), 'b');
}

TEST(BlobShadow, ThreeBlobsOnOneWireGiveThreePairs) {
    Builder bld;
    const auto s = bld.slice(0);
    for (int ind = 0; ind < 3; ++ind)
        bld.blob(s, {{2, 7}});
    // Blobs on one leaf are joined pairwise, n(n - 1) / 2 edges for n blobs, so three give three
    // and not a chain of two.
    const edge_map_t want{
        {{0, 1, kWlayer}, {7, 8}}, {{0, 2, kWlayer}, {7, 8}}, {{1, 2, kWlayer}, {7, 8}}};
    EXPECT_EQ(edges_of(BS::shadow(bld.graph, 'w')), want);
}

TEST(BlobShadow, OnlyBlobsOfOneSliceAreJoined) {
    Builder bld;
    // The blobs touch the same two wires and channels, so it is the slices alone that keep them
    // apart. Grouping leaves without regard to slice would give one edge in the u layer and one in
    // the v layer.
    bld.blob(bld.slice(0), {{0, 10}, {1, 3}});
    bld.blob(bld.slice(50), {{0, 10}, {1, 3}});
    EXPECT_EQ(boost::num_edges(BS::shadow(bld.graph, 'w')), 0u);
    EXPECT_EQ(boost::num_edges(BS::shadow(bld.graph, 'c')), 0u);
}

TEST(BlobShadow, ChannelLeavesJoinBlobsOnWiresOfOneChannel) {
    Builder bld;
    const auto s = bld.slice(0);
    // The wires must exist before the blobs: blob() calls wire() without a channel, which would
    // give them channels 10 and 20. An existing wire is returned as it is, so both stay on channel
    // 500.
    bld.wire(0, 10, 500);
    bld.wire(0, 20, 500);
    bld.blob(s, {{0, 10}});
    bld.blob(s, {{0, 20}});
    EXPECT_EQ(boost::num_edges(BS::shadow(bld.graph, 'w')), 0u);
    // The channel's index is its ident.
    EXPECT_EQ(edges_of(BS::shadow(bld.graph, 'c')), (edge_map_t{{{0, 1, kUlayer}, {500, 501}}}));

    // A blob on both wires reaches the channel twice: a loop on its own vertex.
    bld.blob(s, {{0, 10}, {0, 20}});
    // Blobs 0, 1 and 2 now meet on channel 500 in three pairs, and blob 2 meets itself, which
    // makes four edges.
    const auto got = edges_of(BS::shadow(bld.graph, 'c'));
    EXPECT_EQ(got.count({2, 2, kUlayer}), 1u);
    EXPECT_EQ(got.size(), 4u);
}

TEST(BlobShadow, NodeWithoutItsObjectIsAValueError) {
    auto bld = two_blobs({{0, 10}});
    // The node still holds the wire kind, now with a null pointer, so it still counts as a wire
    // node. It is vertex 2 because the slice and the first blob were added before it.
    bld.graph[bld.wires.at({0, 10})].ptr = IWire::pointer();
    EXPECT_EQ(Veltrane::Testing::message_of<ValueError>([&] { BS::shadow(bld.graph, 'w'); }),
              "blob shadow: wire node at vertex 2 has no wire");
}

// ---- toy clusters ----------------------------------------------------------------------

namespace {

    /// The expected edges by brute force: per pair of blobs of one slice, per layer, the
    /// hull of the leaves both reach; per blob the hull of the leaves it reaches twice.
    edge_map_t brute_force(const cluster_graph_t& cg, const BS::graph_t& bsg, char leaf_code) {
        struct Leaf {
            int layer, index;
        };
        // Per blob shadow vertex: its slice and its leaves with their multiplicity.
        std::vector<ISlice::pointer> slices;
        // Runs parallel to slices: position p in both belongs to blob shadow vertex p, as the
        // vertices are visited in order from 0.
        std::vector<std::map<size_t, int>> leaves;
        std::map<size_t, Leaf> leaf_info;
        for (auto vtx : boost::make_iterator_range(boost::vertices(bsg))) {
            const size_t bvtx = bsg[vtx].desc;
            const auto& blob = std::get<cluster_node_t::blob_t>(cg[bvtx].ptr);
            slices.push_back(blob->slice());
            std::map<size_t, int> mine;
            for (auto wvtx : boost::make_iterator_range(boost::adjacent_vertices(bvtx, cg))) {
                // A blob's neighbours include its slice, so other kinds are passed over.
                if (cg[wvtx].code() != 'w') continue;
                const auto& wire = std::get<cluster_node_t::wire_t>(cg[wvtx].ptr);
                if (leaf_code == 'w') {
                    ++mine[wvtx];
                    leaf_info[wvtx] = {wire->planeid().layer(), wire->index()};
                    continue;
                }
                for (auto cvtx : boost::make_iterator_range(boost::adjacent_vertices(wvtx, cg))) {
                    if (cg[cvtx].code() != 'c') continue;
                    const auto& chan = std::get<cluster_node_t::channel_t>(cg[cvtx].ptr);
                    // Two wires of the blob on one channel raise its count to 2, and a count above
                    // 1 is what later asks for a loop.
                    ++mine[cvtx];
                    leaf_info[cvtx] = {chan->planeid().layer(), chan->index()};
                }
            }
            leaves.push_back(std::move(mine));
        }
        edge_map_t ret;
        // A new key starts as [index, index + 1), which the min and max leave unchanged; later
        // leaves stretch it. Indices 10 and then 15 give [10, 11) and then [10, 16).
        auto widen = [&](edge_key_t key, int index) {
            auto [it, fresh] = ret.try_emplace(key, index, index + 1);
            it->second.first = std::min(it->second.first, index);
            it->second.second = std::max(it->second.second, index + 1);
        };
        // q starts above p, so a pair is visited once and its key has the lower vertex first, as
        // in edges_of.
        for (size_t p = 0; p < leaves.size(); ++p) {
            for (const auto& [leaf, mult] : leaves[p]) {
                const auto& li = leaf_info[leaf];
                if (mult > 1) widen({p, p, li.layer}, li.index);
                for (size_t q = p + 1; q < leaves.size(); ++q) {
                    // Wires and channels are not tied to one slice, so a common leaf is not enough
                    // and the slices are compared too.
                    if (slices[q] != slices[p] || !leaves[q].count(leaf)) continue;
                    widen({p, q, li.layer}, li.index);
                }
            }
        }
        return ret;
    }

    struct ShadowToyCase {
        const char* detector;
        char leaf_code;
    };

    class BlobShadowToy : public ::testing::TestWithParam<ShadowToyCase> {};

} // namespace

TEST_P(BlobShadowToy, EveryEdgeJoinsBlobsOfOneSliceOverTheLeavesTheyShare) {
    const auto& tc = GetParam();
    const auto anodes = Veltrane::Testing::toy_anodes(tc.detector);
    Veltrane::Testing::ToyClusterOptions opts;
    opts.ntracks = 12;
    opts.nslices = 8;
    opts.halfwidth = 2;
    const auto cluster = Veltrane::Testing::make_toy_cluster(anodes.at(0), opts);
    const auto& cg = cluster->graph();
    const auto bsg = BS::shadow(cg, tc.leaf_code);

    size_t nblobs = 0;
    for (auto vtx : boost::make_iterator_range(boost::vertices(cg)))
        nblobs += cg[vtx].code() == 'b';
    // A wrong count ends the test here: brute_force takes its blobs from the shadow's own vertices
    // and would miss the same ones.
    ASSERT_EQ(boost::num_vertices(bsg), nblobs);
    const auto got = edges_of(bsg);
    // Two empty maps would compare equal, so some edges are required first.
    EXPECT_GT(got.size(), 0u) << "the toy tracks should cross";
    EXPECT_EQ(got, brute_force(cg, bsg, tc.leaf_code));
    // This goes from the edge back to its blobs through desc, without brute_force, and looks at
    // the full plane id.
    for (const auto& edge : boost::make_iterator_range(boost::edges(bsg))) {
        const auto& a =
            std::get<cluster_node_t::blob_t>(cg[bsg[boost::source(edge, bsg)].desc].ptr);
        const auto& b =
            std::get<cluster_node_t::blob_t>(cg[bsg[boost::target(edge, bsg)].desc].ptr);
        EXPECT_EQ(a->slice(), b->slice());
        EXPECT_TRUE(bsg[edge].wpid.valid());
    }
}

INSTANTIATE_TEST_SUITE_P(Toy, BlobShadowToy,
                         ::testing::Values(ShadowToyCase{"toy-small", 'w'},
                                           ShadowToyCase{"toy-small", 'c'},
                                           ShadowToyCase{"toy-large", 'w'},
                                           ShadowToyCase{"toy-large", 'c'}),
                         [](const auto& info) {
                             // Test names may not contain '-', so it becomes '_'. The leaf code is
                             // a char and is appended as a letter: toy-small with 'w' is named
                             // toy_small_w.
                             std::string name = info.param.detector;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name + "_" + info.param.leaf_code;
                         });

// ---- the graph itself ------------------------------------------------------------------

namespace {

    /// The blob shadow made one boost::add_edge at a time, each pair of blobs sharing a leaf
    /// widening the edge of their layer found among the edges between them.
    BS::graph_t add_edge_reference(const cluster_graph_t& cg, char leaf_code) {
        const size_t nvtx = boost::num_vertices(cg);
        // Maps a cluster vertex to its blob shadow vertex; the all-ones value marks vertices that
        // are not blobs. Blobs are added in cluster order, so the lower cluster vertex also has
        // the lower shadow vertex.
        std::vector<size_t> blob_vtx(nvtx, ~size_t(0));
        BS::graph_t bsg;
        for (size_t vtx = 0; vtx < nvtx; ++vtx) {
            if (cg[vtx].code() != 'b') continue;
            blob_vtx[vtx] = boost::add_vertex(BS::Node{vtx}, bsg);
        }
        // Slices are taken in vertex order and the shadow graph is carried from one to the next,
        // so blobs that hang on two slices meet edges made earlier. This order also fixes that of
        // the edges, which layout compares.
        for (size_t svtx = 0; svtx < nvtx; ++svtx) {
            if (cg[svtx].code() != 's') continue;
            std::vector<std::pair<size_t, size_t>> leaf_blob;
            for (auto bvtx : boost::make_iterator_range(boost::adjacent_vertices(svtx, cg))) {
                if (cg[bvtx].code() != 'b') continue;
                for (auto wvtx : boost::make_iterator_range(boost::adjacent_vertices(bvtx, cg))) {
                    if (cg[wvtx].code() != 'w') continue;
                    if (leaf_code == 'w') leaf_blob.emplace_back(wvtx, bvtx);
                    if (leaf_code != 'c') continue;
                    for (auto cvtx :
                         boost::make_iterator_range(boost::adjacent_vertices(wvtx, cg))) {
                        if (cg[cvtx].code() == 'c') leaf_blob.emplace_back(cvtx, bvtx);
                    }
                }
            }
            // Sorting brings the entries of one leaf together with its blobs in ascending order,
            // so p <= q below. A blob that reaches a channel by two wires has two equal entries,
            // which pair up into a loop.
            std::sort(leaf_blob.begin(), leaf_blob.end());
            for (size_t ind = 0; ind < leaf_blob.size(); ++ind) {
                const size_t leaf = leaf_blob[ind].first;
                WirePlaneId wpid(0);
                int index = 0;
                if (cg[leaf].code() == 'w') {
                    const auto& wire = std::get<cluster_node_t::wire_t>(cg[leaf].ptr);
                    wpid = wire->planeid();
                    index = wire->index();
                }
                else {
                    const auto& chan = std::get<cluster_node_t::channel_t>(cg[leaf].ptr);
                    wpid = chan->planeid();
                    index = chan->index();
                }
                for (size_t jnd = ind + 1; jnd < leaf_blob.size() && leaf_blob[jnd].first == leaf;
                     ++jnd) {
                    const size_t p = blob_vtx[leaf_blob[ind].second];
                    const size_t q = blob_vtx[leaf_blob[jnd].second];
                    bool widened = false;
                    // Two blobs can have parallel edges, one per layer, so the edge of this layer
                    // has to be searched for. It may come from an earlier leaf or an earlier
                    // slice.
                    for (auto edge : boost::make_iterator_range(boost::edge_range(p, q, bsg))) {
                        auto& ep = bsg[edge];
                        if (ep.wpid.layer() != wpid.layer()) continue;
                        ep.beg = std::min(ep.beg, index);
                        ep.end = std::max(ep.end, index + 1);
                        widened = true;
                        break;
                    }
                    if (!widened) boost::add_edge(p, q, BS::Edge{index, index + 1, wpid}, bsg);
                }
            }
        }
        return bsg;
    }

    /// The edge list in order, (source, target, beg, end, packed plane id), then each
    /// vertex's out-edges in order as (target, position of the edge in the edge list).
    std::vector<std::vector<long>> layout(const BS::graph_t& bsg) {
        std::vector<std::vector<long>> ret;
        // An edge refers to the same property object whether it is met in the edge list or from
        // one of its ends, so the address identifies it, even among parallel edges.
        std::map<const BS::Edge*, long> position;
        for (auto edge : boost::make_iterator_range(boost::edges(bsg))) {
            const auto& ep = bsg[edge];
            // The right side is evaluated before the subscript inserts the key, so the first edge
            // gets position 0.
            position[&ep] = long(position.size());
            ret.push_back({long(boost::source(edge, bsg)), long(boost::target(edge, bsg)), ep.beg,
                           ep.end, long(ep.wpid.ident())});
        }
        for (auto vtx : boost::make_iterator_range(boost::vertices(bsg))) {
            // A leading -1 sets vertex rows apart from edge rows, which start with a vertex
            // number.
            std::vector<long> outs{-1, long(bsg[vtx].desc)};
            for (auto edge : boost::make_iterator_range(boost::out_edges(vtx, bsg))) {
                outs.push_back(long(boost::target(edge, bsg)));
                outs.push_back(position.at(&bsg[edge]));
            }
            ret.push_back(std::move(outs));
        }
        return ret;
    }

} // namespace

TEST(BlobShadow, TheGraphIsTheOneAddEdgeMakesEdgeByEdge) {
    // Blobs 0 and 1 in slices s0 and s2, with s1 between them: the edges s2 widens were made
    // two slices before.
    Builder shared;
    const auto s0 = shared.slice(0), s1 = shared.slice(50), s2 = shared.slice(100);
    const auto b0 = shared.blob(s0, {{0, 10}, {1, 3}});
    const auto b1 = shared.blob(s0, {{0, 10}, {0, 11}, {1, 4}});
    shared.blob(s1, {{0, 10}, {1, 3}});
    shared.blob(s1, {{0, 10}, {1, 3}, {2, 5}});
    shared.blob(s2, {{0, 12}, {1, 3}, {2, 5}});
    // blob() links a blob to a single slice, so the second links are made by hand. b0 and b1 then
    // meet on wire (0, 10) in s2 as they did in s0, and their u edge has to be reused, not
    // doubled.
    boost::add_edge(s2, b0, shared.graph);
    boost::add_edge(s2, b1, shared.graph);
    // This blob meets b0 and b1 on wire (0, 10), b1 also on (1, 4), and the earlier blob of s2 on
    // (2, 5), so s2 makes new edges as well as going back to old ones.
    shared.blob(s2, {{0, 10}, {1, 4}, {2, 5}});

    Veltrane::Testing::ToyClusterOptions opts;
    opts.ntracks = 12;
    opts.nslices = 8;
    opts.halfwidth = 2;
    const auto toy_small =
        Veltrane::Testing::make_toy_cluster(Veltrane::Testing::toy_anodes("toy-small").at(0), opts);
    const auto toy_large =
        Veltrane::Testing::make_toy_cluster(Veltrane::Testing::toy_anodes("toy-large").at(0), opts);
    // The pointers lead into shared and the two toy clusters, which outlive the loop below.
    const std::pair<const char*, const cluster_graph_t*> cases[] = {
        {"blobs of two slices", &shared.graph},
        {"toy-small", &toy_small->graph()},
        {"toy-large", &toy_large->graph()}};
    for (const auto& [name, graph] : cases) {
        for (const char leaf : {'w', 'c'}) {
            SCOPED_TRACE(std::string(name) + " " + leaf);
            const auto bsg = BS::shadow(*graph, leaf);
            EXPECT_GT(boost::num_edges(bsg), 0u);
            // Equal edge maps would not be enough: the order of the edges and of the out-edges at
            // a vertex has to match too, so that a walk over either graph meets the same sequence.
            EXPECT_EQ(layout(bsg), layout(add_edge_reference(*graph, leaf)));
        }
    }
}
