// Cluster summaries and queries, blob categories, blob-set summaries and slice binning.
#include "ClusterTestHelpers.h"
#include "TestHelpers.h"
#include "VeltraneAux/BlobTools.h"
#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneAux/SimpleBlobSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace ClusterTest;
using Veltrane::Testing::message_of;

namespace {

    // Value 1 and uncertainty 0.5 are fixed, and the null last argument leaves the blob without a
    // face, so these blobs suit checks on shape and slice but not on face coordinates.
    IBlob::pointer blob_with(const RayGrid::Blob& shape, ISlice::pointer slice = nullptr,
                             int ident = 0) {
        return std::make_shared<SimpleBlob>(ident, 1.0f, 0.5f, shape, slice, nullptr);
    }

    /// The hand cluster's face and shapes of each category.
    struct Shapes {
        // Members are initialised in the order they are declared, so the face has to stand before
        // the shape built from it.
        TestFace face;
        RayGrid::Blob okay = shape_of(face, {13, 18}, {14, 15}, {10, 11});
        RayGrid::Blob none;
        RayGrid::Blob nowidth, nocorners;
        // The shapes that need several steps are built here, after the face exists. The shape
        // called none gets no strip at all, which is what sets it apart from nowidth.
        Shapes() {
            const auto& coords = face.raygrid();
            nowidth.add(coords, RayGrid::Strip{0, {0, 1}});
            nowidth.add(coords, RayGrid::Strip{1, {0, 1}});
            // Strip bounds are half-open, so {5, 5} covers nothing while {0, 1} covers one step.
            // This one empty strip is enough to make the whole blob nowidth.
            nowidth.add(coords, RayGrid::Strip{4, {5, 5}});
            // A u strip at the origin and a w strip at the far edge do not overlap.
            nocorners = shape_of(face, {0, 1}, {14, 15}, {19, 20});
        }
    };

    // The slice has no frame and no activity, so only its ident, start and span can influence a
    // result.
    ISlice::pointer slice_at(int ident, double start, double span) {
        return std::make_shared<SimpleSlice>(nullptr, ident, start, span);
    }

} // namespace

TEST(BlobCategory, ByShape) {
    Shapes shapes;
    // These two checks guard the table below: if the hand-built shapes lost or gained corners, the
    // category checks would no longer test what their names say.
    ASSERT_GE(shapes.okay.corners().size(), 3u);
    ASSERT_TRUE(shapes.nocorners.corners().empty());
    const struct {
        IBlob::pointer blob;
        BlobCategory::Status stat;
        const char* name;
    } cases[] = {
        {blob_with(shapes.okay), BlobCategory::okay, "okay"},
        {nullptr, BlobCategory::null, "null"},
        {blob_with(shapes.none), BlobCategory::nostrips, "nostrips"},
        {blob_with(shapes.nowidth), BlobCategory::nowidth, "nowidth"},
        {blob_with(shapes.nocorners), BlobCategory::nocorners, "nocorners"},
    };
    // Each status is checked three ways: as the enum value, as text, and through its number and
    // back.
    for (const auto& c : cases) {
        const BlobCategory cat(c.blob);
        EXPECT_EQ(cat.stat, c.stat) << c.name;
        EXPECT_EQ(cat.str(), c.name);
        EXPECT_EQ(BlobCategory::to_status(cat.num()), c.stat);
    }
    // The table reaches five of the six statuses. No blob here yields novolume, so only its text
    // is checked.
    EXPECT_EQ(BlobCategory::size(), 6u);
    EXPECT_EQ(BlobCategory::to_str(BlobCategory::novolume), "novolume");
}

TEST(BlobTools, DumpsBlobSet) {
    Shapes shapes;
    // Both slices have ident 1 but are separate objects. The text below expects 2 slices, so
    // counting by ident would fail.
    auto s1 = slice_at(1, 0, 500), s2 = slice_at(1, 500, 500);
    const IBlob::vector three{blob_with(shapes.okay, s1), blob_with(shapes.okay, s2),
                              blob_with(shapes.okay, s2)};
    EXPECT_EQ(dumps(IBlobSet::pointer(std::make_shared<SimpleBlobSet>(7, nullptr, three))),
              "Blobset ident:7 spans 2 slices, main slice:(none) bcats:[ okay=3 null=0 "
              "nostrips=0 nowidth=0 nocorners=0 novolume=0 ]");

    HandCluster hand;
    const auto& main = std::get<cluster_node_t::slice_t>(hand.graph[10].ptr);
    // The null entry is counted as null=1 in the categories but adds no slice, so the set still
    // spans one.
    const IBlob::vector mixed{blob_with(shapes.okay, main), blob_with(shapes.nowidth, main),
                              nullptr};
    EXPECT_EQ(dumps(IBlobSet::pointer(std::make_shared<SimpleBlobSet>(3, main, mixed))),
              "Blobset ident:3 spans 1 slices, main slice:1 with 4 activities, span=0.1+0.05 us "
              "bcats:[ okay=1 null=1 nostrips=0 nowidth=1 nocorners=0 novolume=0 ]");
}

TEST(BlobTools, Binning) {
    // The slices are out of time order and leave a gap from 1000 to 1500. The bins run from the
    // earliest start, 0, to the latest end, 1500 + 500 = 2000, which at 500 each makes 4.
    const ISlice::vector three{slice_at(0, 0, 500), slice_at(1, 1500, 500), slice_at(2, 500, 500)};
    const auto bins = binning(three, 500);
    EXPECT_EQ(bins.nbins(), 4);
    EXPECT_EQ(bins.min(), 0.0);
    EXPECT_EQ(bins.max(), 2000.0);

    // With a span argument of zero the bin width comes from the slice itself: 3000 to 3500 is one
    // bin of 500.
    const auto one = binning(ISlice::vector{slice_at(0, 3000, 500)}, 0);
    EXPECT_EQ(one.nbins(), 1);
    EXPECT_EQ(one.min(), 3000.0);
    EXPECT_EQ(one.max(), 3500.0);

    EXPECT_EQ(binning(ISlice::vector{}, 500).nbins(), 0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Here the argument and the slice's own span are both zero, so there is no width left to
    // divide by.
    EXPECT_EQ(message_of<ValueError>([&] { binning(ISlice::vector{slice_at(0, 0, 0)}, 0); }),
              "slice binning needs a finite, non-zero span, got 0");
    EXPECT_EQ(message_of<ValueError>([&] { binning(three, nan); }),
              "slice binning needs a finite, non-zero span, got nan");
    // The quotient 1e300 / 1e-300 exceeds the largest double, about 1.8e308, and becomes inf. It
    // has to be caught before it is turned into a bin number, because converting inf to an integer
    // is undefined.
    EXPECT_EQ(message_of<ValueError>([&] {
                  binning(ISlice::vector{slice_at(0, 0, 1), slice_at(1, 1e300, 1)}, 1e-300);
              }),
              "slice binning: inf bins of span 1e-300 do not fit");
}

TEST(ClusterHelpers, DumpsText) {
    Shapes shapes;
    cluster_graph_t graph;
    auto slice = slice_at(1, 0, 500);
    // Vertices are numbered in the order they are added, so the slice is 0 and the blobs are 1 and
    // 2. The edge below relies on that.
    boost::add_vertex(cluster_node_t(slice), graph);
    boost::add_vertex(cluster_node_t(blob_with(shapes.okay, slice)), graph);
    boost::add_vertex(cluster_node_t(blob_with(shapes.none, slice)), graph);
    boost::add_edge(0, 1, graph);
    EXPECT_EQ(dumps(graph),
              "graph: 3 nodes of 2 types: b:2 s:1 bcats:[ okay=1 null=0 nostrips=1 nowidth=0 "
              "nocorners=0 novolume=0] 1 edges of 1 types: sb:1");
    // The text names an edge type in stored order, here sb, while count puts the two codes in
    // alphabetical order.
    EXPECT_EQ(count(graph).at("bs"), 1u);

    // The same edge added as (blob, slice) is "bs" for both.
    cluster_graph_t flipped;
    boost::add_vertex(cluster_node_t(slice), flipped);
    boost::add_vertex(cluster_node_t(blob_with(shapes.okay, slice)), flipped);
    boost::add_edge(1, 0, flipped);
    EXPECT_NE(dumps(flipped).find(" bs:1"), std::string::npos);
    EXPECT_EQ(count(flipped).at("bs"), 1u);

    EXPECT_EQ(dumps(cluster_graph_t()),
              "graph: 0 nodes of 0 types: bcats:[ okay=0 null=0 nostrips=0 nowidth=0 "
              "nocorners=0 novolume=0] 0 edges of 0 types:");
    // The second argument adds a line on channels and blob charge. With no channels the hash stays
    // at its start value of 0.
    EXPECT_EQ(dumps(cluster_graph_t(), true),
              "graph: 0 nodes of 0 types: bcats:[ okay=0 null=0 nostrips=0 nowidth=0 "
              "nocorners=0 novolume=0] 0 edges of 0 types:\n channels:  channel hash: 0 total "
              "blob charge: 0");

    // A node without an object counts under code 0.
    cluster_graph_t placeholder(1);
    // The length is given because the expected text holds a null character: 27 characters, the
    // null, then ":1 " make 31. Built from the bare literal, the string would end at the null.
    EXPECT_EQ(dumps(placeholder).substr(0, 31),
              std::string("graph: 1 nodes of 1 types: \0:1 ", 31));
    EXPECT_EQ(count(placeholder).at(std::string(1, '\0')), 1u);
    EXPECT_EQ(counts_by_type(placeholder).at(0), 1u);
    EXPECT_EQ(vertices_type_map(placeholder).at(0), std::vector<size_t>{0});
}

// The expected text is built at run time because it holds the channels' addresses, which differ
// from run to run.
TEST(ClusterHelpers, Fingerprint) {
    cluster_graph_t graph;
    std::vector<IChannel::pointer> chans;
    for (int ident : {5, -3, 7, 100, 2, 9, 11, 13, 8, 21, 34, 55}) {
        chans.push_back(std::make_shared<SimpleChannel>(ident, 0, IWire::vector{}));
        boost::add_vertex(cluster_node_t(chans.back()), graph);
    }
    Shapes shapes;
    // The charges are summed in double: 0.1f + 0.2f gives 0.3000000044703484, whereas a float sum
    // would round to about 0.3000000119.
    auto b1 = std::make_shared<SimpleBlob>(1, 0.1f, 0.0f, shapes.okay, nullptr, nullptr);
    auto b2 = std::make_shared<SimpleBlob>(2, 0.2f, 0.0f, shapes.okay, nullptr, nullptr);
    boost::add_vertex(cluster_node_t(IBlob::pointer(b1)), graph);
    boost::add_vertex(cluster_node_t(IBlob::pointer(b2)), graph);

    std::uint64_t hash = 0;
    std::ostringstream want;
    want << "\n channels: ";
    for (size_t ind = 0; ind < chans.size(); ++ind) {
        // Twelve channels are hashed but the text lists the first nine, so the test covers both
        // sides of that limit.
        if (ind < 9)
            want << " " << static_cast<const void*>(chans[ind].get()) << " " << chans[ind]->ident();
        // A negative ident is sign-extended to 64 bits: -3 enters the hash as 2^64 - 3.
        const auto x = std::uint64_t(std::int64_t(chans[ind]->ident()));
        hash ^= (hash << 6) + (hash >> 2) + 0x9e3779baULL + x;
    }
    want << " channel hash: " << hash << " total blob charge: 0.3000000044703484";
    const std::string text = dumps(graph, true);
    const auto tail = text.substr(text.find('\n'));
    EXPECT_EQ(tail, want.str());
    // Channel 5 alone: h = 0 ^ (0 + 0 + 0x9e3779ba + 5).
    cluster_graph_t one;
    // 0x9e3779ba is 2654435770 in decimal, and adding 5 gives the 2654435775 expected below.
    boost::add_vertex(cluster_node_t(chans[0]), one);
    EXPECT_NE(dumps(one, true).find(" channel hash: 2654435775 "), std::string::npos);
}

TEST(ClusterHelpers, Queries) {
    HandCluster hand;
    const auto& g = hand.graph;
    const auto counts = counts_by_type(g);
    EXPECT_EQ(counts.at('c'), 5u);
    EXPECT_EQ(counts.at('s'), 3u);
    EXPECT_EQ(vertices_type_map(g).at('b'), (std::vector<size_t>{13, 14}));
    // The two flags switch the node and the edge counts. With nodes off, "b" has no entry at all,
    // not an entry of zero.
    const auto cnt = count(g, false, true);
    EXPECT_EQ(cnt.count("b"), 0u);
    EXPECT_EQ(cnt.at("bw"), 10u);
    EXPECT_EQ(cnt.at("cw"), 5u);
    EXPECT_EQ(count(g, true, false).count("bw"), 0u);

    const auto slices = find_slices(g);
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[2]->ident(), 3);
    EXPECT_EQ(find_frame(g)->ident(), 7);
    EXPECT_EQ(find_frame(cluster_graph_t()), nullptr);

    // A slice without blobs still gets an entry with an empty list, so at() does not throw for the
    // third slice.
    const auto bbs = blobs_by_slice(g);
    EXPECT_EQ(bbs.size(), 3u);
    EXPECT_EQ(bbs.at(slices[0]).size(), 1u);
    EXPECT_EQ(bbs.at(slices[0])[0]->ident(), 1);
    EXPECT_TRUE(bbs.at(slices[2]).empty());
}

TEST(ClusterHelpers, Extracts) {
    HandCluster hand;
    const auto sbw = extract_sbw(hand.graph);
    EXPECT_EQ(boost::num_vertices(sbw), 10u); // wires 5-9, slices, blobs
    const auto cnt = count(sbw);
    EXPECT_EQ(cnt.count("m"), 0u);
    EXPECT_EQ(cnt.at("bw"), 10u);
    EXPECT_EQ(cnt.at("bs"), 2u);
    EXPECT_EQ(cnt.at("bb"), 1u);
    EXPECT_EQ(boost::num_vertices(extract_sbX(hand.graph, 'x')), 0u);

    // b - w - c and s - b give s, b, c with s-b and b-c.
    cluster_graph_t graph;
    Shapes shapes;
    auto slice = slice_at(1, 0, 1);
    auto chan = std::make_shared<SimpleChannel>(4, 0, IWire::vector{});
    boost::add_vertex(cluster_node_t(blob_with(shapes.okay, slice)), graph);
    boost::add_vertex(cluster_node_t(make_wire(kUlayer, 1, 1, 4)), graph);
    boost::add_vertex(cluster_node_t(IChannel::pointer(chan)), graph);
    boost::add_vertex(cluster_node_t(slice), graph);
    boost::add_edge(0, 1, graph);
    boost::add_edge(1, 2, graph);
    boost::add_edge(3, 0, graph);
    // The wire is bypassed: the blob reaches the channel through it, so they become direct
    // neighbours. The vertices kept are renumbered in their old order, blob 0, channel 1, slice 2.
    const auto sbc = extract_sbX(graph, 'c');
    ASSERT_EQ(boost::num_vertices(sbc), 3u);
    EXPECT_EQ(sbc[0].code(), 'b');
    EXPECT_EQ(sbc[1].code(), 'c');
    EXPECT_EQ(sbc[2].code(), 's');
    std::vector<std::pair<size_t, size_t>> edges;
    for (auto e : boost::make_iterator_range(boost::edges(sbc)))
        edges.emplace_back(boost::source(e, sbc), boost::target(e, sbc));
    EXPECT_EQ(edges, (std::vector<std::pair<size_t, size_t>>{{2, 0}, {0, 1}}));
}

TEST(ClusterHelpers, TypeDirected) {
    HandCluster hand;
    // The string ranks the types: an edge points from the code that comes earlier to the one that
    // comes later, so slice to blob and wire to channel.
    const auto dg = cluster::directed::type_directed(hand.graph, "sbmwc");
    ASSERT_EQ(boost::num_vertices(dg), boost::num_vertices(hand.graph));
    // Wire-channel edges were stored (wire, channel), blob-wire ones (blob, wire), the
    // blob-blob one (b2, b1); measure-channel (measure, channel).
    EXPECT_TRUE(boost::edge(5, 0, dg).second);
    EXPECT_TRUE(boost::edge(13, 5, dg).second);
    EXPECT_TRUE(boost::edge(14, 13, dg).second);
    // Two blobs have equal rank, so their edge keeps the direction it was stored in, from 14 to
    // 13.
    EXPECT_FALSE(boost::edge(13, 14, dg).second);
    EXPECT_TRUE(boost::edge(10, 13, dg).second);

    cluster_graph_t graph;
    Shapes shapes;
    boost::add_vertex(cluster_node_t(make_wire(kUlayer, 1, 1, 4)), graph);
    boost::add_vertex(cluster_node_t(blob_with(shapes.okay)), graph);
    boost::add_edge(0, 1, graph); // stored (wire, blob)
    const auto sorted = cluster::directed::type_directed(graph, "sbmwc");
    // The edge was stored from wire to blob, but b ranks before w, so it is turned round.
    EXPECT_TRUE(boost::edge(1, 0, sorted).second);
    EXPECT_FALSE(boost::edge(0, 1, sorted).second);
    const auto asis = cluster::directed::type_directed(graph, "");
    EXPECT_TRUE(boost::edge(0, 1, asis).second);
    EXPECT_FALSE(boost::edge(1, 0, asis).second);
}
