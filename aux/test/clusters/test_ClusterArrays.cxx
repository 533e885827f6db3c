// Cluster graphs as arrays and back.
#include "ClusterChecks.h"
#include "ClusterShapes.h"
#include "ClusterTestHelpers.h"
#include "TestHelpers.h"
#include "VeltraneAux/ClusterArrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

using namespace ClusterTest;
namespace CA = Veltrane::Aux::ClusterArrays;
using Veltrane::Testing::expect_cluster_roundtrip;
using Veltrane::Testing::message_of;

namespace {

    // Writes the hand cluster to arrays on construction. A test builds its own and may spoil the
    // arrays freely, while hand keeps the graph to compare with and the anodes that to_cluster
    // needs.
    struct HandArrays {
        HandCluster hand;
        CA::node_array_set_t nas;
        CA::edge_array_set_t eas;
        HandArrays() { CA::to_arrays(hand.graph, nas, eas); }
    };

    /// Rows of an edge array as (first, second) row pairs.
    std::multiset<std::pair<int, int>> pairs_of(const CA::indices_t& arr) {
        // Column 0 is the sequence number and is left out; columns 1 and 2 are rows of two node
        // arrays, not graph vertices. A multiset ignores the order of the edges but keeps a
        // repeated one visible.
        std::multiset<std::pair<int, int>> ret;
        for (size_t row = 0; row < arr.shape()[0]; ++row)
            ret.insert({arr[row][1], arr[row][2]});
        return ret;
    }

    // Distinct values of one column over the rows [beg, end). Repeats collapse, so the number of
    // rows has to be checked separately.
    std::set<double> column(const CA::array_t& arr, size_t col, size_t beg, size_t end) {
        std::set<double> ret;
        for (size_t row = beg; row < end; ++row)
            ret.insert(arr[row][col]);
        return ret;
    }

    // std::get throws if the node holds another kind, so a wrong kind at a vertex fails the test.
    // The reference points into the node.
    template <typename P> const P& held(const cluster_node_t& node) {
        return std::get<P>(node.ptr);
    }

} // namespace

TEST(ClusterArrays, EdgeCodes) {
    // The smaller letter is the high byte, whichever comes first in the call: 'a' is 97 and 'm' is
    // 109, so the code is 97 * 256 + 109 = 24941. Equal letters follow the same rule, 'b' twice
    // giving 98 * 256 + 98 = 25186.
    const struct {
        char c1, c2;
        int value;
        const char* name;
    } cases[] = {{'a', 'm', 24941, "am"}, {'s', 'a', 24947, "as"}, {'a', 'w', 24951, "aw"},
                 {'s', 'b', 25203, "bs"}, {'b', 'w', 25207, "bw"}, {'b', 'b', 25186, "bb"}};
    for (const auto& c : cases) {
        EXPECT_EQ(CA::edge_code(c.c1, c.c2), c.value) << c.name;
        EXPECT_EQ(CA::edge_code(c.c2, c.c1), c.value) << c.name;
        EXPECT_EQ(CA::to_string(CA::edge_code(c.c1, c.c2)), c.name);
        EXPECT_EQ(CA::edge_code(std::string{c.c2, c.c1}), c.value);
    }
    // The code comes from the kind of pointer the node holds, not from the object, so a null
    // channel still has one. It is 'a' for the arrays, though the graph node's own code is 'c'.
    EXPECT_EQ(CA::node_code(cluster_node_t(IChannel::pointer())), 'a');
    EXPECT_EQ(CA::node_code(cluster_node_t()), 0);
}

TEST(ClusterArrays, EmptyGraphGivesNoArrays) {
    CA::node_array_set_t nas;
    CA::edge_array_set_t eas;
    CA::to_arrays(cluster_graph_t(), nas, eas);
    // Kinds without nodes get no entry in the maps, rather than an array of zero rows.
    EXPECT_TRUE(nas.empty());
    EXPECT_TRUE(eas.empty());
}

TEST(ClusterArrays, HandClusterRows) {
    HandArrays ha;
    const auto& nas = ha.nas;
    const auto& eas = ha.eas;
    // Activities, wires, slices, blobs and measures; channels have no array of their own.
    EXPECT_EQ(nas.size(), 5u);
    std::set<std::string> enames;
    for (const auto& [code, arr] : eas)
        enames.insert(CA::to_string(code));
    // Wire-channel and measure-channel edges go with the channel nodes.
    EXPECT_EQ(enames, (std::set<std::string>{"am", "as", "aw", "bb", "bm", "bs", "bw"}));

    // Activities: slice 1's four channels, then slice 2's two, each at its channel's vertex.
    const auto& act = nas.at('a');
    ASSERT_EQ(act.shape()[0], 6u);
    ASSERT_EQ(act.shape()[1], 6u);
    // Activities are compared as sets, so their order within a slice is free, but the rows of
    // slice 1 have to come before those of slice 2.
    EXPECT_EQ(column(act, 0, 0, 4), (std::set<double>{0, 1, 3, 4}));
    EXPECT_EQ(column(act, 1, 0, 4), (std::set<double>{10, 11, 20, 30}));
    EXPECT_EQ(column(act, 0, 4, 6), (std::set<double>{0, 2}));
    for (size_t row = 0; row < 6; ++row) {
        if (act[row][1] == 11) {
            EXPECT_EQ(act[row][2], 2.0);
            EXPECT_EQ(act[row][3], -0.25);
            // The array keeps the sign of the uncertainty; the channel read back has the
            // magnitude, 0.25.
            EXPECT_EQ(act[row][4], 1.0);
            EXPECT_EQ(act[row][5], WirePlaneId(kUlayer, 0, 0).ident());
        }
        // Channel 10 is active in both slices and so has two rows with the same vertex, one among
        // rows 0 to 3 with charge 1 and one in rows 4 and 5 with charge 8.
        if (act[row][1] == 10) {
            EXPECT_EQ(act[row][2], row < 4 ? 1.0 : 8.0);
        }
    }

    // Wires: the graph's own at their vertices, then the other face's segment of channel 10.
    const auto& wires = nas.at('w');
    ASSERT_EQ(wires.shape()[0], 6u);
    const double idents[] = {1013, 1014, 1017, 2014, 3010};
    for (size_t row = 0; row < 5; ++row) {
        EXPECT_EQ(wires[row][0], 5 + row);
        EXPECT_EQ(wires[row][1], idents[row]);
    }
    // This wire belongs to channel 10 but is not a node of the graph, so it needs a vertex past
    // the 16 existing ones. Its exact number is left open, which is why the loop below starts at
    // column 1 and w9013 is shifted by one.
    EXPECT_GE(wires[5][0], 16);
    const double w9013[] = {9013, 13, 1,  10, double(WirePlaneId(kUlayer, 1, 0).ident()), 0, 13,
                            0,    0,  13, 100};
    for (size_t col = 1; col < 12; ++col)
        EXPECT_EQ(wires[5][col], w9013[col - 1]) << "column " << col;
}

TEST(ClusterArrays, HandClusterSliceBlobAndMeasureRows) {
    HandArrays ha;
    const auto& nas = ha.nas;
    // Slices: charge and plain uncertainty sums, frame ident or -1, start, span.
    const auto& slices = nas.at('s');
    ASSERT_EQ(slices.shape()[0], 3u);
    // Slice 1 has vertex 10, ident 1, charge 10, uncertainty 1.75, frame 7, start 100 and span 50.
    // Slice 3 has neither activity nor frame, hence its zeros and the -1.
    const double s1[] = {10, 1, 10, 1.75, 7, 100, 50};
    const double s3[] = {12, 3, 0, 0, -1, 0, 50};
    for (size_t col = 0; col < 7; ++col) {
        EXPECT_EQ(slices[0][col], s1[col]) << "column " << col;
        EXPECT_EQ(slices[2][col], s3[col]) << "column " << col;
    }

    // Blobs: values, face, slice, the wire-plane strips, corners, zeros after them.
    const auto& blobs = nas.at('b');
    ASSERT_EQ(blobs.shape()[0], 2u);
    // The width is 8 columns for the values, face and slice, 6 for three strips as begin and end,
    // one for the number of corners and 24 for the y and z of up to 12 corners.
    ASSERT_EQ(blobs.shape()[1], 39u);
    const double b1[] = {13, 1,   3,  -1.5, double(WirePlaneId(kUnknownLayer, 0, 0).ident()),
                         1,  100, 50, 13,   18,
                         14, 15,  10, 11};
    for (size_t col = 0; col < 14; ++col)
        EXPECT_EQ(blobs[0][col], b1[col]) << "column " << col;
    const auto& shape = held<cluster_node_t::blob_t>(ha.hand.graph[13])->shape();
    const size_t ncorners = shape.corners().size();
    // Three corners are the least for a polygon, and fewer than 12 leave unused columns; without
    // those the check for zeros would look at nothing.
    ASSERT_GE(ncorners, 3u);
    ASSERT_LT(ncorners, 12u);
    EXPECT_EQ(blobs[0][14], ncorners);
    for (size_t ind = 0; ind < ncorners; ++ind) {
        // A corner is stored as the two rays that cross there, while the row holds the position of
        // the crossing. Corner 0 goes to columns 15 and 16, corner 1 to 17 and 18.
        const auto& corner = shape.corners()[ind];
        const Point pt = ha.hand.face->raygrid().ray_crossing(corner.first, corner.second);
        EXPECT_EQ(blobs[0][15 + 2 * ind], pt.y());
        EXPECT_EQ(blobs[0][16 + 2 * ind], pt.z());
    }
    for (size_t col = 15 + 2 * ncorners; col < 39; ++col)
        EXPECT_EQ(blobs[0][col], 0.0) << "column " << col;

    const auto& meas = nas.at('m');
    const double m1[] = {15, 5, 3, -0.5, double(WirePlaneId(kUlayer, 0, 0).ident())};
    for (size_t col = 0; col < 5; ++col)
        EXPECT_EQ(meas[0][col], m1[col]);
}

TEST(ClusterArrays, HandClusterEdgeRows) {
    HandArrays ha;
    const auto& eas = ha.eas;
    const auto& act = ha.nas.at('a');
    // The blob-blob edge as stored (b2, b1); edges of activities by row.
    EXPECT_EQ(pairs_of(eas.at(CA::edge_code('b', 'b'))),
              (std::multiset<std::pair<int, int>>{{1, 0}}));
    // A channel active in both slices has two rows, so the search is limited to rows 0 to 3 for
    // slice 1 or 4 and 5 for slice 2. The -1 for a channel not found there matches no valid row.
    auto row_of_channel = [&](int chid, bool first_slice) {
        for (size_t row = first_slice ? 0 : 4; row < (first_slice ? 4u : 6u); ++row)
            if (act[row][1] == chid) return int(row);
        return -1;
    };
    // Measure 5 uses channels 10, 11, 12, but 12 is not active in its blob's slice.
    EXPECT_EQ(pairs_of(eas.at(CA::edge_code('a', 'm'))),
              (std::multiset<std::pair<int, int>>{{row_of_channel(10, true), 0},
                                                  {row_of_channel(11, true), 0}}));
    // Slice row 2 has no activity and so appears in no pair.
    EXPECT_EQ(pairs_of(eas.at(CA::edge_code('a', 's'))),
              (std::multiset<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}}));
    // Channel 10 reaches both its wires from each slice.
    EXPECT_EQ(eas.at(CA::edge_code('a', 'w')).shape()[0], 8u);
    const auto aw = pairs_of(eas.at(CA::edge_code('a', 'w')));
    // Wire row 5 is the segment on the other face, and row 0 is wire 1013.
    EXPECT_EQ(aw.count({row_of_channel(10, false), 5}), 1u);
    EXPECT_EQ(aw.count({row_of_channel(10, false), 0}), 1u);

    // Sequence numbers: every edge once, the graph's own before the added ones.
    std::set<int> seqs;
    size_t nedges = 0;
    int max_own = -1, min_added = 1 << 30;
    for (const auto& [code, arr] : eas) {
        // to_string puts the smaller letter first, and 'a' is the smallest in use, so a leading
        // 'a' marks the edges of activities, which are made while writing.
        const bool added = CA::to_string(code)[0] == 'a';
        for (size_t row = 0; row < arr.shape()[0]; ++row, ++nedges) {
            seqs.insert(arr[row][0]);
            if (added) {
                min_added = std::min(min_added, arr[row][0]);
            }
            else {
                max_own = std::max(max_own, arr[row][0]);
            }
        }
    }
    // As many distinct numbers as rows, with the largest one below the count, leaves no repeat and
    // no gap when counting from 0.
    EXPECT_EQ(seqs.size(), nedges);
    EXPECT_EQ(*seqs.rbegin(), int(nedges) - 1);
    EXPECT_LT(max_own, min_added);
}

TEST(ClusterArrays, HandClusterReadsBack) {
    HandArrays ha;
    const auto graph = CA::to_cluster(ha.nas, ha.eas, ha.hand.anodes);
    // Channel 12 is active only where measure 5 does not reach it: compare edges without
    // channels, then the channel specifics.
    expect_cluster_roundtrip(ha.hand.graph, graph, false);

    // One channel 10 for both its activities, with both its segments.
    const auto& ch10 = held<cluster_node_t::channel_t>(graph[0]);
    EXPECT_EQ(ch10->ident(), 10);
    // A wrong count ends the test here, as the next lines index the wires.
    ASSERT_EQ(ch10->wires().size(), 2u);
    EXPECT_EQ(ch10->wires()[0]->ident(), 1013);
    EXPECT_EQ(ch10->wires()[1]->ident(), 9013);
    const auto& s1 = held<cluster_node_t::slice_t>(graph[10]);
    const auto& s2 = held<cluster_node_t::slice_t>(graph[11]);
    const auto& s3 = held<cluster_node_t::slice_t>(graph[12]);
    // The channel of vertex 0 is the key for both slices; at() throws if a slice does not have it.
    EXPECT_EQ(s1->activity().at(ch10).value(), 1.0f);
    EXPECT_EQ(s2->activity().at(ch10).value(), 8.0f);
    EXPECT_EQ(s1->activity().at(held<cluster_node_t::channel_t>(graph[1])).uncertainty(), 0.25f);

    // Slices of frame 7 share one frame at the earliest start; no frame reads as -1.
    EXPECT_EQ(s1->frame(), s2->frame());
    EXPECT_EQ(s1->frame()->ident(), 7);
    // Slice 1 starts at 100 and slice 2 at 50, so the frame they share starts at 50.
    EXPECT_EQ(s1->frame()->time(), 50.0);
    EXPECT_EQ(s1->frame()->tick(), 500.0);
    EXPECT_EQ(s3->frame()->ident(), -1);
    EXPECT_EQ(s3->frame()->tick(), 500.0);

    // The measure keeps the channels active in its slice; its uncertainty by magnitude,
    // the blob's with its sign.
    const auto& m = held<cluster_node_t::meas_t>(graph[15]);
    EXPECT_EQ(m->signal().uncertainty(), 0.5f);
    std::vector<int> mchans;
    for (const auto& ch : m->channels())
        mchans.push_back(ch->ident());
    EXPECT_EQ(mchans, (std::vector<int>{10, 11}));
    const auto& b1 = held<cluster_node_t::blob_t>(graph[13]);
    EXPECT_EQ(b1->uncertainty(), -1.5f);
    // The u wires 13, 14 and 17 make the strip [13, 18).
    EXPECT_EQ(b1->shape().strips()[2], (RayGrid::Strip{2, {13, 18}}));
    EXPECT_TRUE(boost::edge(14, 13, graph).second);
}

TEST(ClusterArrays, ClusterWithoutMeasures) {
    HandCluster hand;
    // The measure's edges go first and its vertex is then emptied, not removed, so the graph keeps
    // its 16 vertices and no edge leads to a node without a kind.
    boost::clear_vertex(15, hand.graph);
    hand.graph[15] = cluster_node_t();
    CA::node_array_set_t nas;
    CA::edge_array_set_t eas;
    CA::to_arrays(hand.graph, nas, eas);
    EXPECT_EQ(nas.count('m'), 0u);
    EXPECT_EQ(eas.count(CA::edge_code('a', 'm')), 0u);
    const auto graph = CA::to_cluster(nas, eas, hand.anodes);
    for (auto vtx : boost::make_iterator_range(boost::vertices(graph)))
        EXPECT_NE(graph[vtx].code(), 'm');
    expect_cluster_roundtrip(hand.graph, graph, false);
}

TEST(ClusterArrays, BodgeMakesActivityVertices) {
    HandCluster hand;
    const auto graph = CA::bodge_channel_slice(hand.graph);
    // 16 vertices, six activities and the other face's wire appended.
    ASSERT_EQ(boost::num_vertices(graph), 23u);
    // The five channel vertices lose their content but keep their edges, so the descriptors after
    // them stay valid. The activities come as new vertices at the end.
    for (size_t vtx = 0; vtx < 5; ++vtx) {
        EXPECT_EQ(graph[vtx].code(), 0);
        EXPECT_EQ(boost::out_degree(vtx, graph), boost::out_degree(vtx, hand.graph));
    }
    size_t nact = 0;
    for (size_t vtx = 16; vtx < 23; ++vtx) {
        // The appended wire may stand anywhere among the new vertices, so it is recognised by its
        // kind and not by its position.
        if (graph[vtx].code() != 'c') {
            EXPECT_EQ(held<cluster_node_t::wire_t>(graph[vtx]), hand.other_face_wire);
            continue;
        }
        ++nact;
        const bool first = vtx < 16 + 5; // slice 1's four, maybe with the new wire
        (void)first;
        // An activity belongs to one slice, so channel 10, active in two, shows up as two vertices
        // here.
        size_t nslices = 0;
        for (auto nn : boost::make_iterator_range(boost::adjacent_vertices(vtx, graph)))
            nslices += graph[nn].code() == 's';
        EXPECT_EQ(nslices, 1u);
    }
    EXPECT_EQ(nact, 6u);
}

TEST(ClusterArrays, ToArraysRejectsUnwritableBlobs) {
    HandCluster hand;
    auto face = hand.face;
    auto slice = held<cluster_node_t::slice_t>(hand.graph[10]);
    // Layers 2 and 3 are left out, so this shape has three strips where a blob row needs five.
    RayGrid::Blob three;
    three.add(face->raygrid(), RayGrid::Strip{0, {0, 1}});
    three.add(face->raygrid(), RayGrid::Strip{1, {0, 1}});
    three.add(face->raygrid(), RayGrid::Strip{4, {10, 11}});

    // Seven strips of one pitch around a point at seven angles: a 14-gon.
    std::vector<Ray> rays;
    std::vector<int> nstrips;
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 7; ++k) {
        // The angles k * pi / 7 spread over half a turn, as a line turned by pi is parallel to
        // itself and would add no new sides.
        const Vector dir(0, std::cos(k * pi / 7), std::sin(k * pi / 7));
        const Point center(0, 50, 50);
        rays.emplace_back(center - 5 * dir, center + 5 * dir);
        nstrips.push_back(1);
    }
    const RayGrid::Coordinates heptagonal(rays, nstrips);
    RayGrid::Blob many;
    for (int k = 0; k < 7; ++k)
        many.add(heptagonal, RayGrid::Strip{k, {0, 1}});
    // The case below needs more corners than the 12 that fit in a row, so the construction is
    // checked before it is used.
    ASSERT_GT(many.corners().size(), 12u);

    // A valid shape, so that blobs 23 and 24 fail for the missing slice or face alone.
    const auto shape = shape_of(*face, {13, 18}, {14, 15}, {10, 11});
    const struct {
        IBlob::pointer blob;
        std::string message;
    } cases[] = {
        {std::make_shared<SimpleBlob>(21, 1, 1, three, slice, face),
         "blob 21 has 3 strips, a blob row needs five"},
        {std::make_shared<SimpleBlob>(22, 1, 1, many, slice, face),
         "blob 22 has " + std::to_string(many.corners().size()) +
             " corners, a blob row holds at most 12"},
        {std::make_shared<SimpleBlob>(23, 1, 1, shape, nullptr, face), "blob 23 has no slice"},
        {std::make_shared<SimpleBlob>(24, 1, 1, shape, slice, nullptr), "blob 24 has no face"},
        {IBlob::pointer(), "cluster vertex 16 holds a null blob"},
    };
    for (const auto& c : cases) {
        // The hand graph has vertices 0 to 15, so the bad node added to this copy becomes vertex
        // 16, the number in the null blob's message.
        cluster_graph_t graph = hand.graph;
        boost::add_vertex(cluster_node_t(c.blob), graph);
        CA::node_array_set_t nas;
        // This foreign entry has to survive: it shows that the output maps are neither cleared nor
        // half filled when to_arrays throws.
        nas['x'].resize(boost::extents[1][1]);
        CA::edge_array_set_t eas;
        EXPECT_EQ(message_of<ValueError>([&] { CA::to_arrays(graph, nas, eas); }), c.message);
        // Nothing is partly returned.
        EXPECT_EQ(nas.size(), 1u);
        EXPECT_TRUE(eas.empty());
    }
}

TEST(ClusterArrays, ActivityWithoutChannelNode) {
    HandCluster hand;
    // Channel 99 is active in the new slice but has no node in the graph, so its activity has no
    // vertex to refer to. The error is then out_of_range, not a ValueError.
    auto stray = std::make_shared<SimpleChannel>(99, 9, IWire::vector{});
    ISlice::map_t act{{stray, {1.0f, 1.0f}}};
    boost::add_vertex(
        cluster_node_t(ISlice::pointer(std::make_shared<SimpleSlice>(nullptr, 9, 0.0, 1.0, act))),
        hand.graph);
    CA::node_array_set_t nas;
    CA::edge_array_set_t eas;
    EXPECT_THROW(CA::to_arrays(hand.graph, nas, eas), std::out_of_range);
    EXPECT_TRUE(nas.empty());
}

TEST(ClusterArrays, RequiredArrays) {
    // One letter names a node array and two an edge array; for a single letter name[1] is the
    // terminating zero. The arrays are built anew for each name because one of them is erased.
    for (const char* name : {"w", "a", "s", "b", "as"}) {
        HandArrays ha;
        if (name[1]) {
            ha.eas.erase(CA::edge_code(name));
        }
        else {
            ha.nas.erase(name[0]);
        }
        EXPECT_THROW(CA::to_cluster(ha.nas, ha.eas, ha.hand.anodes), std::out_of_range) << name;
    }
    // Without 'm' but with a "bm" edge array, the edge names a missing array.
    HandArrays ha;
    // 'm' may be missing on its own, as for a cluster without measures, but not while edges refer
    // to its rows.
    ha.nas.erase('m');
    EXPECT_THROW(CA::to_cluster(ha.nas, ha.eas, ha.hand.anodes), std::out_of_range);
}

namespace {

    /// A change to the hand cluster's arrays and the message to_cluster then gives.
    struct Malformed {
        const char* name;
        // The anodes are passed as well, because a case may need other faces than those of the
        // hand cluster.
        std::function<void(CA::node_array_set_t&, CA::edge_array_set_t&, CA::anodes_t&)> change;
        std::string message;
    };

    // at() makes a mistyped code throw instead of adding a new array.
    void set_node(CA::node_array_set_t& nas, char code, size_t row, size_t col, double val) {
        nas.at(code)[row][col] = val;
    }
    // Column 0 is the sequence number; columns 1 and 2 are rows of the arrays of the first and
    // second letter, so column 2 of "bw" names a wire row.
    void set_edge(CA::edge_array_set_t& eas, const char* name, size_t row, size_t col, int val) {
        eas.at(CA::edge_code(name))[row][col] = val;
    }
    void drop_column(CA::node_array_set_t& nas, char code) {
        auto& arr = nas.at(code);
        CA::array_t cut(boost::extents[arr.shape()[0]][arr.shape()[1] - 1]);
        for (size_t row = 0; row < arr.shape()[0]; ++row)
            for (size_t col = 0; col + 1 < arr.shape()[1]; ++col)
                cut[row][col] = arr[row][col];
        // Assigning one boost array to another needs equal shapes, so arr takes the shape of cut
        // before the copy.
        arr.resize(boost::extents[0][0]);
        arr.resize(boost::extents[cut.shape()[0]][cut.shape()[1]]);
        arr = cut;
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // The cases are tried one at a time on fresh arrays. Several sit right at a limit: with 3
    // slices row 3 is the first bad one, with 6 activities row 6. The vertex 2147483647 is refused
    // because the limit itself is excluded, and the message prints it with six digits as
    // 2.14748e+09.
    const Malformed malformed[] = {
        {"BlobColumns", [](auto& nas, auto&, auto&) { drop_column(nas, 'b'); },
         "cluster node array 'b' has 38 columns, needs 39"},
        {"ActivityColumns", [](auto& nas, auto&, auto&) { drop_column(nas, 'a'); },
         "cluster node array 'a' has 5 columns, needs 6"},
        {"EdgeColumns",
         [](auto&, auto& eas, auto&) {
             // The width alone is tested, so the old values are not carried over.
             auto& arr = eas.at(CA::edge_code("bw"));
             CA::indices_t cut(boost::extents[arr.shape()[0]][2]);
             arr.resize(boost::extents[0][0]);
             arr.resize(boost::extents[cut.shape()[0]][2]);
         },
         "cluster edge array \"bw\" has 2 columns, needs 3"},
        {"EdgeRowBeyond", [](auto&, auto& eas, auto&) { set_edge(eas, "bw", 0, 2, 99); },
         "cluster edge array \"bw\" row 0: row 99 is outside node array 'w' of 6 rows"},
        {"EdgeRowNegative", [](auto&, auto& eas, auto&) { set_edge(eas, "bw", 0, 1, -1); },
         "cluster edge array \"bw\" row 0: row -1 is outside node array 'b' of 2 rows"},
        {"SliceRowBeyond", [](auto&, auto& eas, auto&) { set_edge(eas, "as", 0, 2, 3); },
         "cluster edge array \"as\" row 0: row 3 is outside node array 's' of 3 rows"},
        {"ActivityRowBeyond", [](auto&, auto& eas, auto&) { set_edge(eas, "as", 0, 1, 6); },
         "cluster array data is corrupt"},
        {"ActivityRowNegative", [](auto&, auto& eas, auto&) { set_edge(eas, "as", 0, 1, -2); },
         "cluster array data is corrupt"},
        {"VertexNaN", [](auto& nas, auto&, auto&) { set_node(nas, 'w', 0, 0, nan); },
         "cluster node array 'w' row 0: vertex nan is not a descriptor below 2147483647"},
        {"VertexNegative", [](auto& nas, auto&, auto&) { set_node(nas, 'm', 0, 0, -3); },
         "cluster node array 'm' row 0: vertex -3 is not a descriptor below 2147483647"},
        {"VertexHuge", [](auto& nas, auto&, auto&) { set_node(nas, 'b', 1, 0, 1e12); },
         "cluster node array 'b' row 1: vertex 1e+12 is not a descriptor below 2147483647"},
        {"VertexBeyondInt", [](auto& nas, auto&, auto&) { set_node(nas, 's', 2, 0, 2147483647); },
         "cluster node array 's' row 2: vertex 2.14748e+09 is not a descriptor below 2147483647"},
        {"ZeroColumnsOfOtherCode",
         [](auto& nas, auto&, auto&) { nas['x'].resize(boost::extents[2][0]); },
         "cluster node array 'x' has 0 columns, needs 1"},
        {"IntegerInf", [](auto& nas, auto&, auto&) { set_node(nas, 'w', 1, 2, inf); },
         "cluster node array 'w' row 1 column 2: inf is not an int"},
        {"IntegerNaN", [](auto& nas, auto&, auto&) { set_node(nas, 'm', 0, 1, nan); },
         "cluster node array 'm' row 0 column 1: nan is not an int"},
        {"IntegerTooLarge", [](auto& nas, auto&, auto&) { set_node(nas, 'a', 0, 1, 3e9); },
         "cluster node array 'a' row 0 column 1: 3e+09 is not an int"},
        {"UnknownFace",
         [](auto& nas, auto&, auto&) {
             // Column 4 of a blob row is the packed id of its face; here it names face 1, which
             // the hand cluster's anodes do not offer.
             set_node(nas, 'b', 0, 4, WirePlaneId(kUnknownLayer, 1, 0).ident());
         },
         "missing face.  Provide cluster_graph anodes consistent with data"},
        {"NullFace",
         [](auto& nas, auto&, auto& anodes) {
             // The anode now has a place for face 1 but holds null in it, which gives a different
             // message. Face 1 without a layer packs to 8, the number printed there.
             anodes = {std::make_shared<TestAnode>(
                 0, IAnodeFace::vector{anodes[0]->faces()[0], nullptr})};
             set_node(nas, 'b', 0, 4, WirePlaneId(kUnknownLayer, 1, 0).ident());
         },
         "failed to find face for wpid 8"},
        {"VertexOfTwoKinds",
         [](auto& nas, auto&, auto&) { set_node(nas, 'w', 0, 0, nas.at('b')[0][0]); },
         "cluster node array 'b' row 0: vertex 13 is also a 'w' node"},
        {"WireIndexOutOfGrid", [](auto& nas, auto&, auto&) { set_node(nas, 'w', 4, 2, 500); },
         "blob strip of layer 4 has bounds [500, 501) outside [0, 20]"},
    };

    class ClusterArraysMalformed : public ::testing::TestWithParam<Malformed> {};

    TEST_P(ClusterArraysMalformed, RejectedWithMessage) {
        HandArrays ha;
        // A copy, since a case may replace the anodes.
        auto anodes = ha.hand.anodes;
        GetParam().change(ha.nas, ha.eas, anodes);
        EXPECT_EQ(message_of<ValueError>([&] { CA::to_cluster(ha.nas, ha.eas, anodes); }),
                  GetParam().message);
    }

    INSTANTIATE_TEST_SUITE_P(Table, ClusterArraysMalformed, ::testing::ValuesIn(malformed),
                             [](const auto& info) { return std::string(info.param.name); });

} // namespace

TEST(ClusterArrays, EmptyArraysOfAnyWidthAreRead) {
    HandArrays ha;
    // Zero rows are accepted even with zero columns, while rows without columns are refused in the
    // table above. The "am" edges have to go, as they would name rows of a measure array that is
    // now empty.
    ha.nas['m'].resize(boost::extents[0][0]);
    ha.eas.erase(CA::edge_code("am"));
    ha.eas[CA::edge_code("bm")].resize(boost::extents[0][0]);
    // Still no rows, now with one column where a filled edge array needs three.
    ha.eas.at(CA::edge_code("bm")).resize(boost::extents[0][1]);
    const auto graph = CA::to_cluster(ha.nas, ha.eas, ha.hand.anodes);
    // Vertex 15 was the measure; it is kept as an empty vertex and not closed up.
    EXPECT_EQ(graph[15].code(), 0);
}

TEST(ClusterArrays, IsolatedVertexFarBeyondTheOthersIsRead) {
    // A slice without blobs after many vertices that no row names: its descriptor is not
    // backed by rows, so the vertices close up in order.
    HandArrays ha;
    // Row 2 is slice 3, which had vertex 12 in the graph.
    set_node(ha.nas, 's', 2, 0, 1000);
    const auto graph = CA::to_cluster(ha.nas, ha.eas, ha.hand.anodes);
    // 16 vertices of the graph and a wire of channel 10 on face 1 are named.
    EXPECT_EQ(boost::num_vertices(graph), 17u);
    // With 12 vacated, the vertices after it move down by one, blob 1 from 13 to 12, and the slice
    // at 1000 comes last, at 17 - 1 = 16.
    EXPECT_EQ(held<cluster_node_t::slice_t>(graph[16])->ident(), 3);
    EXPECT_EQ(held<cluster_node_t::blob_t>(graph[12])->ident(), 1);
}

namespace {

    using Testing::ShapeStep;

    struct GapCase {
        const char* name;
        std::vector<std::uint8_t> head; // steps before two blobs in one slice
        // Whether the vertices read back keep the numbers they had in the graph; false where a
        // long gap makes them close up.
        bool same_descriptors;
    };

    std::vector<std::uint8_t> two_blobs_after(std::vector<std::uint8_t> bytes) {
        // The tail is the same for the whole table, so the head alone decides what lies before the
        // two blobs.
        const std::vector<std::uint8_t> tail{
            Testing::new_slice, 1, 5, 10,                      // frame 1, start 50, span 11
            Testing::new_blob,  3, 1, 4,  2, 5, 0, 40, 100, 1, // u [3, 5) v [4, 7) w [5, 6)
            Testing::new_blob,  6, 0, 6,  1, 4, 2, 20, 140, 0, // u [6, 7) v [6, 8) w [4, 7)
            Testing::blob_edge, 0, 1};
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    }

    // Inactive channels get no row, so they leave gaps between the vertices that the arrays name.
    // Three are few enough for the descriptors to be kept, 5000 are not. That count is given low
    // byte first: 0x88, 0x13 is 0x1388 = 5000.
    const GapCase gap_cases[] = {
        {"NoGap", {}, true},
        {"FewInactiveChannels", {Testing::inactive_channels, 3, 0}, true},
        {"EmptyVertices", {Testing::empty_vertices, 15, Testing::empty_vertices, 9}, true},
        {"ManyInactiveChannels", {Testing::inactive_channels, 0x88, 0x13}, false}, // 5000
        {"ActiveChannelWithoutWires",
         {Testing::new_slice, 0, 0, 1, Testing::active_channel, 2, 7, 30},
         true},
    };

    class ClusterArraysGaps : public ::testing::TestWithParam<GapCase> {};

    TEST_P(ClusterArraysGaps, ReadBackWholeAndInOrder) {
        HandCluster hand; // for its face and anodes
        const auto data = two_blobs_after(GetParam().head);
        Testing::ShapeBytes bytes(data);
        const auto graph = Testing::ShapedCluster(hand.face).grow(bytes);
        CA::node_array_set_t nas;
        CA::edge_array_set_t eas;
        CA::to_arrays(graph, nas, eas);
        ASSERT_EQ(nas.at('b').shape()[0], 2u);
        const auto back = CA::to_cluster(nas, eas, hand.anodes);
        expect_cluster_roundtrip(graph, back, true, GetParam().same_descriptors);
        // Asking for equal descriptors must now report a difference at a vertex, or the case would
        // not show that the vertices closed up. The seven characters compared are the word and its
        // space.
        if (!GetParam().same_descriptors) {
            EXPECT_EQ(Testing::roundtrip_difference(graph, back, true, true).substr(0, 7),
                      "vertex ");
        }
    }

    INSTANTIATE_TEST_SUITE_P(Table, ClusterArraysGaps, ::testing::ValuesIn(gap_cases),
                             [](const auto& info) { return std::string(info.param.name); });

} // namespace

TEST(ClusterArrays, ShapedGraphsReadBack) {
    // Every graph of random shape that the writer takes reads back whole; one without blobs
    // lacks arrays that a cluster needs.
    HandCluster hand;
    // A fixed seed and raw generator values, without a distribution, give the same bytes on each
    // run.
    std::mt19937 rng(26);
    size_t written = 0;
    for (int trial = 0; trial < 200; ++trial) {
        // Between 1 and 160 bytes, so the list is not empty.
        std::vector<std::uint8_t> data(1 + rng() % 160);
        for (auto& byte : data)
            byte = std::uint8_t(rng());
        Testing::ShapeBytes bytes(data);
        const auto graph = Testing::ShapedCluster(hand.face).grow(bytes, 64, 3000);
        CA::node_array_set_t nas;
        CA::edge_array_set_t eas;
        // A graph the writer refuses is skipped and not counted; an exception of another type
        // still fails the test.
        try {
            CA::to_arrays(graph, nas, eas);
        }
        catch (const ValueError&) {
            continue; // a blob with too many corners
        }
        if (!nas.count('b')) continue;
        ++written;
        const auto back = CA::to_cluster(nas, eas, hand.anodes);
        // Descriptors are left out of the comparison, as long gaps may have closed up. The first
        // difference ends the test and prints the trial, which the fixed seed makes repeatable.
        ASSERT_EQ(Testing::roundtrip_difference(graph, back, true, false), "") << trial;
    }
    // Skipped graphs prove nothing, so more than half of the 200 have to reach the comparison.
    EXPECT_GT(written, 100u);
}
