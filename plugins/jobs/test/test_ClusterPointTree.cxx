// The point-cloud tree of a cluster's blobs, as the cluster flash dump reads it.
#include "JobsTestHelpers.h"
#include "LogCapture.h"

#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneAux/TensorDMpointtree.h"
#include "VeltraneAux/Testing.h"
#include "VeltraneIface/IBlobSampler.h"
#include "VeltraneIface/IClusterTensorSet.h"
#include "VeltraneIface/ITensorSetSink.h"
#include "VeltraneJobs/ClusterPointTree.h"
#include "VeltraneJobs/ToyClusters.h"
#include "VeltraneUtil/PointCloudDataset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace Veltrane;
using JobsTest::configured;

namespace {

    /// Same arrays by name, each of the same type, shape and bytes.
    void expect_same_dataset(const PointCloud::Dataset& got, const PointCloud::Dataset& want) {
        // A failed ASSERT returns from this helper alone, so the calling test goes on. Equal keys
        // are settled first because the loop looks up each wanted name on both sides.
        ASSERT_EQ(got.keys(), want.keys());
        for (const auto& name : want.keys()) {
            const auto g = got.get(name), w = want.get(name);
            EXPECT_EQ(g->dtype(), w->dtype()) << name;
            ASSERT_EQ(g->shape(), w->shape()) << name;
            // The comparison is of bits, not numbers: a NaN matches the same NaN, while 0.0 and
            // -0.0 differ. The message names the array that failed.
            EXPECT_EQ(0, std::memcmp(g->bytes(), w->bytes(), w->size_bytes())) << name;
        }
    }

    /// A toy cluster of the toy detector's anode, and the blob sampler of that geometry.
    struct ToyTree {
        ICluster::pointer cluster;
        IBlobSampler::pointer sampler;
        ToyTree() {
            const auto anode = Testing::anodes("toy-small").at(0);
            auto opts = Jobs::toy_cluster_options(60, 5);
            // This ident comes back as the ident of the output tensor set and fills the "%d" of
            // the datapath, which makes it "trees/7/blobs".
            opts.ident = 7;
            cluster = Jobs::make_toy_cluster(anode, opts);
            // The instance name "tree" lets a node's configuration reach this sampler as
            // "BlobSampler:tree", so the node under test and the direct calls sample with the same
            // settings.
            sampler = configured<IBlobSampler>("BlobSampler", "tree", R"({"drift_speed": 0.002})");
        }
    };

} // namespace

TEST(ClusterPointTree, BlobGroupsFollowBlobBlobEdgesOnly) {
    cluster_graph_t graph;
    // Each call returns the new vertex's number, counted from 0 in the order of adding: slice 0,
    // b1 1, b2 2, wire 3, b4 4, b5 5, b6 6. The pointers are null because the grouping needs the
    // node types and edges alone.
    auto add = [&](const cluster_node_t& node) { return boost::add_vertex(node, graph); };
    const auto slice = add(ISlice::pointer());
    const auto b1 = add(IBlob::pointer()), b2 = add(IBlob::pointer());
    const auto wire = add(IWire::pointer());
    const auto b4 = add(IBlob::pointer()), b5 = add(IBlob::pointer());
    const auto b6 = add(IBlob::pointer());
    // If slice and wire edges counted, the slice would join b1, b2 and b4, and the wire would add
    // b5 and through it b6, giving one group in place of two.
    for (auto blob : {b1, b2, b4})
        boost::add_edge(slice, blob, graph);
    boost::add_edge(wire, b1, graph); // a shared wire or slice joins no blobs
    boost::add_edge(wire, b5, graph);
    // These three edges are the ones that group. They are added out of order and from the higher
    // vertex to the lower, so the result may not lean on edge order or direction; b6 reaches b2
    // through b5.
    boost::add_edge(b4, b1, graph);
    boost::add_edge(b6, b5, graph);
    boost::add_edge(b5, b2, graph);
    // The order is part of the contract: vertices ascend within a group and groups go by their
    // first vertex, here {1, 4} and then {2, 5, 6}.
    const std::vector<std::vector<size_t>> wanted{{b1, b4}, {b2, b5, b6}};
    EXPECT_EQ(Jobs::blob_groups(graph), wanted);
    EXPECT_TRUE(Jobs::blob_groups(cluster_graph_t()).empty());
}

TEST(ClusterPointTree, OneNodePerBlobGroupAndPerBlobHoldingTheSamplersPoints) {
    const ToyTree toy;
    const auto& graph = toy.cluster->graph();
    const auto root = Jobs::cluster_point_tree(graph, *toy.sampler);
    const auto groups = Jobs::blob_groups(graph);
    // With a single group, a tree that put all blobs under one node would pass as well, so the toy
    // cluster must fall into several.
    ASSERT_GT(groups.size(), 1u);
    ASSERT_EQ(root->nchildren(), groups.size());
    EXPECT_TRUE(root->value().local_pcs().empty());

    // The groups partition the blobs, and no blob-blob edge leaves its group.
    std::map<size_t, size_t> group_of;
    // emplace reports false for a vertex already seen, which shows that the groups are disjoint.
    // Together with the count of 'b' nodes below, this makes them a partition.
    for (size_t grp = 0; grp < groups.size(); ++grp)
        for (size_t vtx : groups[grp])
            EXPECT_TRUE(group_of.emplace(vtx, grp).second) << vtx;
    EXPECT_EQ(group_of.size(), Aux::counts_by_type(graph).at('b'));
    for (auto [it, end] = boost::edges(graph); it != end; ++it) {
        const size_t one = boost::source(*it, graph), two = boost::target(*it, graph);
        // Only blob vertices are in the map, so edges with a wire, slice or other node at one end
        // are passed over.
        if (group_of.count(one) && group_of.count(two)) {
            EXPECT_EQ(group_of[one], group_of[two]);
        }
    }

    for (size_t grp = 0; grp < groups.size(); ++grp) {
        const auto& cluster = *root->children()[grp];
        EXPECT_TRUE(cluster.value().local_pcs().empty());
        ASSERT_EQ(cluster.nchildren(), groups[grp].size());
        for (size_t ind = 0; ind < groups[grp].size(); ++ind) {
            // Child order follows group order at both levels, so the indices pair a tree node with
            // its vertex. std::get throws if the vertex holds no blob.
            const auto& blob = std::get<IBlob::pointer>(graph[groups[grp][ind]].ptr);
            // The sampler is asked again with the blob's ident as its second argument; the byte
            // comparison below therefore needs it to give the same result on each call.
            const auto [points, summary] = toy.sampler->sample_points(blob, blob->ident());
            const auto& pcs = cluster.children()[ind]->value().local_pcs();
            ASSERT_EQ(pcs.size(), 2u);
            expect_same_dataset(pcs.at("3d"), points);
            expect_same_dataset(pcs.at("scalar"), summary);
        }
    }
}

TEST(ClusterPointTree, WritesTheTreeThatTheFlashDumpReads) {
    const ToyTree toy;
    auto node = configured<IClusterTensorSet>(
        "ClusterPointTree", "dump",
        R"({"sampler": "BlobSampler:tree", "datapath": "trees/%d/blobs"})");
    ITensorSet::pointer out;
    ASSERT_TRUE((*node)(toy.cluster, out));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->ident(), 7);
    // The metadata is an empty object and not a JSON null; the two compare as different.
    EXPECT_EQ(out->metadata(), Configuration(Json::objectValue));

    // The tree reads back node for node, cloud for cloud.
    const auto want = Jobs::cluster_point_tree(toy.cluster->graph(), *toy.sampler);
    const auto got = Aux::TensorDM::as_pctree(*out->tensors(), "trees/7/blobs");
    // Both trees are walked depth first in step. The end check comes before each dereference, and
    // the check after the loop catches surplus nodes in the tree read back.
    auto git = got->depth().begin();
    size_t nnodes = 0;
    for (const auto& wnode : want->depth()) {
        ASSERT_NE(git, got->depth().end());
        EXPECT_EQ(git->nchildren(), wnode.nchildren()) << "node " << nnodes;
        const auto& gpcs = git->value().local_pcs();
        ASSERT_EQ(gpcs.size(), wnode.value().local_pcs().size()) << "node " << nnodes;
        for (const auto& [name, pcs] : wnode.value().local_pcs())
            expect_same_dataset(gpcs.at(name), pcs);
        ++git;
        ++nnodes;
    }
    EXPECT_EQ(git, got->depth().end());

    auto flash = configured<ITensorSetSink>("ClusterFlashDump", "points",
                                            R"({"datapath": "trees/%d/blobs"})");
    Factory::find<INamed>("ClusterFlashDump", "points")->set_name("points");
    Log::logger("aux/ClusterFlashDump/points", false)->set_level(spdlog::level::debug);
    // The capture must exist before the sink runs, and the level is lowered first so that debug
    // messages are not filtered out.
    TestSupport::LogCapture logs;
    ASSERT_TRUE((*flash)(out));
    EXPECT_TRUE(logs.contains(String::format("got pc-tree ident 7 with %d L2 children (clusters) "
                                             "in %d tensors",
                                             want->nchildren(), out->tensors()->size())))
        << logs.text();

    // The variable still holds the set of the previous call, so the null found afterwards shows
    // that the node cleared it.
    ASSERT_TRUE((*node)(nullptr, out)); // the end of stream
    EXPECT_FALSE(out);
}

TEST(ClusterPointTree, ABlobNodeWithoutABlobIsAnError) {
    const ToyTree toy;
    // The null slice at vertex 0 is passed over; the null blob at vertex 1 is the one reported.
    cluster_graph_t graph;
    boost::add_vertex(cluster_node_t(ISlice::pointer()), graph);
    boost::add_vertex(cluster_node_t(IBlob::pointer()), graph);
    TestSupport::expect_error<ValueError>([&] { Jobs::cluster_point_tree(graph, *toy.sampler); },
                                          "cluster vertex 1 is a blob node without a blob");
}
