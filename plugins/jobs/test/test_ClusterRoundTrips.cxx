// The nodes of the cluster command's job, driven as a host drives them: the cluster JSON
// source and round trip, the comparison of round-tripped clusters, the shadow sink.
#include "JobsTestHelpers.h"
#include "TempFiles.h"

#include "VeltraneAux/BlobShadow.h"
#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneAux/ClusterHelpersJsonify.h"
#include "VeltraneAux/ClusterShadow.h"
#include "VeltraneIface/IClusterFanin.h"
#include "VeltraneIface/IClusterFilter.h"
#include "VeltraneIface/IClusterSink.h"
#include "VeltraneIface/IClusterSource.h"
#include "VeltraneJobs/ClusterCompare.h"
#include "VeltraneJobs/ClusterJsonRoundTrip.h"
#include "VeltraneJobs/ClusterShadowSink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Veltrane;
using JobsTest::configured;
using JobsTest::toy_anode;
using JobsTest::toy_clusters;
using ::testing::HasSubstr;

namespace {

    // The text has no braces of its own, so that callers can set it beside other keys inside "{%s,
    // ...}".
    std::string anodes_cfg() { return String::format(R"("anodes": ["%s"])", toy_anode()); }

    // The output starts as null on each call, so a null result is what the node gave and not a
    // leftover.
    ICluster::pointer filtered(IClusterFilter& node, const ICluster::pointer& in) {
        ICluster::pointer out;
        EXPECT_TRUE(node(in, out));
        return out;
    }

} // namespace

// A cluster through the JSON round trip (writing the file), the file read back by the
// source, both compared with the original, and the original's shadows.
TEST(ClusterRoundTrips, JsonRoundTripSourceCompareAndShadowsAgree) {
    TestSupport::TempDir dir;
    const auto cluster = toy_clusters({3}).at(0);
    // String::format turns "%%d" into "%d", so the component receives a pattern ending in
    // "c-%d.json" and fills in the cluster's ident, here "c-3.json".
    auto round_trip = configured<IClusterFilter>(
        "ClusterJsonRoundTrip", "main",
        String::format(R"({%s, "outname": "%s/c-%%d.json"})", anodes_cfg(), dir.str()));
    const auto back = filtered(*round_trip, cluster);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ident(), 3);
    const std::string path = dir.str() + "/c-3.json";
    // The file must hold the JSON of the cluster that went in, plus one newline, byte for byte.
    EXPECT_EQ(JobsTest::slurp(path), dump_json(Aux::jsonify(cluster->graph())) + "\n");
    EXPECT_FALSE(filtered(*round_trip, ICluster::pointer())); // end of stream
    // The concrete class is needed for what the filter interface does not show. The path of the
    // last file outlives the end of the stream.
    const auto rt = std::dynamic_pointer_cast<Jobs::ClusterJsonRoundTrip>(round_trip);
    EXPECT_EQ(rt->last_written(), path);
    EXPECT_GT(rt->seconds().jsonify + rt->seconds().load, 0);

    // The same file is listed twice to show that idents count up from "ident", giving 7 and 8, and
    // do not come from the ident 3 in the file's name.
    auto source = configured<IClusterSource>(
        "ClusterJsonSource", "main",
        String::format(R"({%s, "inputs": ["%s", "%s"], "ident": 7})", anodes_cfg(), path, path));
    ICluster::vector read;
    // The loop stops at a refused call or at a null cluster, so the end marker does not enter the
    // list.
    for (ICluster::pointer one; (*source)(one) && one;)
        read.push_back(one);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]->ident(), 7);
    EXPECT_EQ(read[1]->ident(), 8);
    // Both sides were loaded from JSON of the same cluster, so their graphs must agree in full and
    // not just in counts.
    EXPECT_EQ(Aux::jsonify(read[0]->graph()), Aux::jsonify(back->graph()));
    ICluster::pointer after;
    EXPECT_FALSE((*source)(after));

    auto compare = configured<IClusterFanin>("ClusterCompare", "main", R"({"multiplicity": 3})");
    ICluster::pointer passed;
    // No "outname" is set here, so the default applies. This instance supplies the cluster that
    // has gone through the round trip twice.
    auto no_write = configured<IClusterFilter>("ClusterJsonRoundTrip", "no-write",
                                               String::format(R"({%s})", anodes_cfg()));
    ASSERT_TRUE((*compare)({cluster, back, filtered(*no_write, back)}, passed));
    // Pointers are compared: the fan-in hands on the very cluster of port 0, not a copy or one of
    // the round-tripped clusters.
    EXPECT_EQ(passed, cluster);
    const auto& cmp = std::dynamic_pointer_cast<Jobs::ClusterCompare>(compare)->last();
    EXPECT_EQ(cmp.ident, 3);
    EXPECT_EQ(cmp.kept, std::vector<bool>({true, true, true}));
    EXPECT_EQ(cmp.summaries.at(0), Aux::dumps(cluster->graph()));

    // The leaves are given in the reverse of the default order; the results must follow the
    // configured order, so 'c' comes first.
    auto sink = configured<IClusterSink>("ClusterShadowSink", "main", R"({"leaves": ["c", "w"]})");
    ASSERT_TRUE((*sink)(cluster));
    ASSERT_TRUE((*sink)(ICluster::pointer()));
    EXPECT_THROW((*sink)(cluster), RuntimeError); // after the end of stream
    const auto& shadows = std::dynamic_pointer_cast<Jobs::ClusterShadowSink>(sink)->shadows();
    ASSERT_EQ(shadows.size(), 2u);
    for (const auto& one : shadows) {
        // The expected counts are worked out afresh from the same graph: the blob shadow for the
        // leaf type first, then the cluster shadow, which takes the blob shadow as input.
        const auto bsg = Aux::BlobShadow::shadow(cluster->graph(), one.leaf);
        const auto csg = Aux::ClusterShadow::shadow(cluster->graph(), bsg);
        EXPECT_EQ(one.blobs, boost::num_vertices(bsg)) << one.leaf;
        EXPECT_EQ(one.blob_edges, boost::num_edges(bsg)) << one.leaf;
        EXPECT_EQ(one.groups, boost::num_vertices(csg)) << one.leaf;
        EXPECT_EQ(one.group_edges, boost::num_edges(csg)) << one.leaf;
    }
    EXPECT_EQ(shadows[0].leaf, 'c');
}

// Each fault of a cluster JSON file raises ValueError naming the file.
struct BadJsonFile {
    // "text" is the content of the file; "words" is a format whose "%s" takes the path, which is
    // not known until the test has written the file.
    std::string text, words;
};

class ClusterJsonSourceFiles : public ::testing::TestWithParam<BadJsonFile> {};

TEST_P(ClusterJsonSourceFiles, RefusedNamingTheFile) {
    TestSupport::TempDir dir;
    const auto path = dir.write("bad.json", GetParam().text);
    auto source =
        configured<IClusterSource>("ClusterJsonSource", "bad-file",
                                   String::format(R"({%s, "inputs": ["%s"]})", anodes_cfg(), path));
    ICluster::pointer out;
    // Configuration accepts the file since it exists; its content is refused when the first
    // cluster is asked for.
    EXPECT_THAT(TestSupport::message_of<ValueError>([&] { (*source)(out); }),
                HasSubstr(String::format(GetParam().words, path)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClusterJsonSourceFiles,
    ::testing::Values(
        BadJsonFile{"{\"nodes\": [1,\n", R"(cannot parse cluster JSON file "%s": * Line 2)"},
        BadJsonFile{"", R"(cannot parse cluster JSON file "%s")"},
        BadJsonFile{R"({"nodes": [{"ident": 0, "type": "b", "data": {"faceid": 99}}]})",
                    R"(cluster JSON file "%s": )"},
        BadJsonFile{R"({"nodes": 5, "edges": "x"})", R"(cluster JSON file "%s": )"},
        BadJsonFile{"[1, 2]", R"(cluster JSON file "%s": )"},
        BadJsonFile{std::string(5000, '['), R"(cannot parse cluster JSON file "%s": )"}));

// A comparison tells a round trip that lost counts, and refuses streams that do not match.
TEST(ClusterRoundTrips, CompareMarksDifferencesAndRefusesMismatchedStreams) {
    const auto clusters = toy_clusters({1, 2});
    auto compare = configured<IClusterFanin>("ClusterCompare", "faults");
    const auto cmp = std::dynamic_pointer_cast<Jobs::ClusterCompare>(compare);
    // A larger cluster under the same ident differs; the same cluster built again does not.
    auto opts = Jobs::toy_cluster_options(60, 2);
    // The ident must equal that of port 0, or the comparison would throw for mismatched streams
    // instead of marking a difference.
    opts.ident = 1;
    const auto sibling = Jobs::make_toy_cluster(Factory::find_tn<IAnodePlane>(toy_anode()), opts);
    const auto other = toy_clusters({1}).at(0);
    ICluster::pointer out;
    ASSERT_TRUE((*compare)({clusters[0], sibling}, out));
    // Port 0 is the reference and is marked as kept; port 1 lost the match. Each comparison
    // replaces the last one, so this is read before the next call.
    EXPECT_EQ(cmp->last().kept, std::vector<bool>({true, false}));
    ASSERT_TRUE((*compare)({clusters[0], other}, out));
    EXPECT_EQ(cmp->last().kept, std::vector<bool>({true, true}));
    // The totals cover both calls: two comparisons, and per port the number that differed, 0 for
    // port 0 and 1 for port 1.
    EXPECT_EQ(cmp->compared(), 2u);
    EXPECT_EQ(cmp->differed(), std::vector<size_t>({0, 1}));

    EXPECT_THAT(TestSupport::message_of<RuntimeError>([&] {
                    (*compare)({clusters[0], clusters[1]}, out);
                }),
                HasSubstr("ClusterCompare: cluster 2 on port 1, cluster 1 on port 0"));
    // A null on one port alone means that the streams have different lengths; nulls on both ports
    // at once are the regular end, as shown below.
    EXPECT_THAT(TestSupport::message_of<RuntimeError>([&] {
                    (*compare)({clusters[0], nullptr}, out);
                }),
                HasSubstr("ClusterCompare: port 1 ended while another port had a cluster"));
    EXPECT_THAT(TestSupport::message_of<RuntimeError>([&] { (*compare)({clusters[0]}, out); }),
                HasSubstr("ClusterCompare: got 1 inputs, configured for 2"));
    // The three refused calls did not end the stream: the node still takes the end marker and
    // clears the output, which held a cluster.
    ASSERT_TRUE((*compare)({nullptr, nullptr}, out)); // end of stream
    EXPECT_FALSE(out);
}
