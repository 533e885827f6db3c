// Plane identifiers, cluster nodes and the cluster graph.
#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/IBlobSampler.h"
#include "VeltraneIface/IBlobSet.h"
#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/IDepoSet.h"
#include "VeltraneIface/IFieldResponse.h"
#include "VeltraneIface/IRandom.h"
#include "VeltraneIface/IWireSchema.h"

#include <gtest/gtest.h>

#include <climits>

using namespace Veltrane;

namespace {

    // The layers that WirePlaneId accepts. kUnknownLayer is among them, so an id with an unknown
    // layer still counts as valid.
    constexpr WirePlaneLayer_t kLayers[] = {kUnknownLayer, kUlayer, kVlayer, kWlayer};

    // Checks both directions: first all 4 x 2 x 65536 = 524288 combinations of fields, then a scan
    // of packed integers. Equal counts at the end show that valid() accepts no packed value beyond
    // those the fields can make.
    TEST(WirePlaneId, EveryValidIdRoundTrips) {
        int nvalid = 0;
        for (auto layer : kLayers) {
            for (int face = 0; face < 2; ++face) {
                for (int anode = 0; anode <= WirePlaneId::kMaxAnode; ++anode) {
                    const WirePlaneId wpid(layer, face, anode);
                    const WirePlaneId back(wpid.ident());
                    ASSERT_TRUE(back.valid());
                    ASSERT_EQ(back, wpid);
                    ASSERT_EQ(back.layer(), layer);
                    ASSERT_EQ(back.face(), face);
                    ASSERT_EQ(back.apa(), anode);
                    ++nvalid;
                }
            }
        }
        // And every packed value that is valid is one of them.
        int npacked = 0;
        // The largest valid packed value is (1 << 20) - 1, so the scan runs well past the upper
        // bound and also covers some negatives.
        for (int packed = -16; packed < (1 << 21); ++packed) {
            const WirePlaneId wpid(packed);
            ASSERT_EQ(wpid.ident(), packed);
            // Skips negatives, values above the maximum, and layer bits 3, 5, 6 and 7, which
            // combine several layers and name no single one. ident() must hold even for these, so
            // it is checked first.
            if (!wpid.valid()) continue;
            ++npacked;
            ASSERT_EQ(WirePlaneId(wpid.layer(), wpid.face(), wpid.apa()).ident(), packed);
        }
        EXPECT_EQ(npacked, nvalid);
    }

    TEST(WirePlaneId, IndexFollowsLayer) {
        EXPECT_EQ(WirePlaneId(kUlayer, 1, 3).index(), 0);
        EXPECT_EQ(WirePlaneId(kVlayer).index(), 1);
        EXPECT_EQ(WirePlaneId(kWlayer).index(), 2);
        // Index -1 alone does not mean an invalid id: this one is valid but has no known layer.
        EXPECT_EQ(WirePlaneId(kUnknownLayer, 1, 2).index(), -1);
        // A plain int selects the packed constructor, and three zero fields also pack to 0.
        EXPECT_EQ(WirePlaneId(0), WirePlaneId(kUnknownLayer, 0, 0));
    }

    TEST(WirePlaneId, OutOfRangeIsInvalid) {
        struct Case {
            int layer, face, anode;
        };
        // The first three cases break the layer, the next two the face and the last two the anode.
        // Layer 8 would land on the face bit if it were packed unchecked.
        const Case cases[] = {{3, 0, 0},
                              {8, 0, 0},
                              {-1, 0, 0},
                              {1, 2, 0},
                              {1, -1, 0},
                              {1, 0, -1},
                              {1, 0, WirePlaneId::kMaxAnode + 1}};
        for (const auto& c : cases) {
            // The enum has int as its fixed underlying type, so casting a value that is not an
            // enumerator is well defined.
            const WirePlaneId wpid(static_cast<WirePlaneLayer_t>(c.layer), c.face, c.anode);
            EXPECT_FALSE(wpid.valid()) << c.layer << " " << c.face << " " << c.anode;
            EXPECT_EQ(wpid.ident(), -1);
            EXPECT_EQ(wpid.layer(), kUnknownLayer);
            EXPECT_EQ(wpid.index(), -1);
            EXPECT_EQ(wpid.face(), -1);
            EXPECT_EQ(wpid.apa(), -1);
        }
        // 3, 5, 6 and 7 fail on their layer bits, while 1 << 20 has acceptable layer bits but is
        // one above the maximum. Unlike the field constructor, which collapses bad input to -1,
        // the packed one keeps the number.
        for (int packed : {-1, INT_MIN, INT_MAX, 3, 5, 6, 7, 1 << 20}) {
            EXPECT_FALSE(WirePlaneId(packed).valid()) << packed;
            EXPECT_EQ(WirePlaneId(packed).ident(), packed);
        }
    }

    // Only the ident and segment vary between instances; the fixed ray runs from the origin to (2,
    // 4, 6), so its midpoint is (1, 2, 3).
    struct FakeWire : IWire {
        int m_ident, m_segment;
        FakeWire(int ident, int segment) : m_ident(ident), m_segment(segment) {}
        int ident() const override { return m_ident; }
        WirePlaneId planeid() const override { return WirePlaneId(kVlayer, 1, 2); }
        int index() const override { return 0; }
        int channel() const override { return 0; }
        int segment() const override { return m_segment; }
        Ray ray() const override { return Ray(Point(0, 0, 0), Point(2, 4, 6)); }
    };

    struct FakeMeasure : IMeasure {
        int ident() const override { return 42; }
        value_t signal() const override { return value_t(1, 2); }
        WirePlaneId planeid() const override { return WirePlaneId(0); }
        IChannel::vector channels() const override { return {}; }
    };

    TEST(ClusterNode, CodesAndIdents) {
        EXPECT_EQ(cluster_node_t::known_codes, "cwbsm");
        const cluster_node_t none;
        EXPECT_EQ(none.code(), 0);
        EXPECT_EQ(none.ident(), 0);
        // The code follows the kind of thing held, not its value: a bare integer gives 0 even when
        // it is nonzero.
        EXPECT_EQ(cluster_node_t(cluster_node_t::ptr_t(std::uint64_t(7))).code(), 0);

        const cluster_node_t wire(IWire::pointer(std::make_shared<FakeWire>(11, 0)));
        EXPECT_EQ(wire.code(), 'w');
        EXPECT_EQ(wire.ident(), 11);
        const cluster_node_t meas(IMeasure::pointer(std::make_shared<FakeMeasure>()));
        EXPECT_EQ(meas.code(), 'm');
        EXPECT_EQ(meas.ident(), 42);
        // A typed null holds the alternative but no object.
        const cluster_node_t nullblob{IBlob::pointer()};
        EXPECT_EQ(nullblob.code(), 'b');
        EXPECT_EQ(nullblob.ident(), 0);

        for (size_t i = 0; i < cluster_node_t::known_codes.size(); ++i) {
            // Index 0 of the string maps to 1, which keeps 0 free to mean no match.
            EXPECT_EQ(cluster_node_t::code_index(cluster_node_t::known_codes[i]), int(i) + 1);
        }
        EXPECT_EQ(cluster_node_t::code_index('a'), 0);
        // The null character is the code of an empty node and must not match the string's
        // terminator.
        EXPECT_EQ(cluster_node_t::code_index(0), 0);

        EXPECT_EQ(wire, cluster_node_t(wire));
        EXPECT_NE(wire, meas);
    }

    // The second member of add_edge()'s result tells whether an edge was inserted. The reversed
    // pair is refused as well, because the graph is undirected and a-b is the same edge as b-a.
    TEST(ClusterGraph, RepeatedEdgeIsOneEdge) {
        cluster_graph_t g;
        auto a = boost::add_vertex(cluster_node_t(), g);
        auto b = boost::add_vertex(cluster_node_t(), g);
        // Vertex descriptors count up from 0 in order of insertion, so they serve as plain
        // indices.
        EXPECT_EQ(a, 0u);
        EXPECT_EQ(b, 1u);
        EXPECT_TRUE(boost::add_edge(a, b, g).second);
        EXPECT_FALSE(boost::add_edge(a, b, g).second);
        EXPECT_FALSE(boost::add_edge(b, a, g).second);
        EXPECT_EQ(boost::num_edges(g), 1u);
    }

    TEST(Wire, CenterAndSegmentOrder) {
        auto w0 = std::make_shared<FakeWire>(1, 2);
        auto w1 = std::make_shared<FakeWire>(2, 0);
        // Exact comparison works here because halving these small integers loses nothing in binary
        // floating point.
        EXPECT_EQ(w0->center(), Point(1, 2, 3));
        IWireCompareSegment less;
        // w1 has segment 0 and w0 has segment 2, so w1 comes first although its ident is larger.
        EXPECT_TRUE(less(w1, w0));
        EXPECT_FALSE(less(w0, w1));
        // An element must not precede itself, as ordered containers and std::sort require.
        EXPECT_FALSE(less(w0, w0));
    }

    TEST(Point, Arithmetic) {
        const Point a(1, 2, 3), b(4, 5, 6);
        EXPECT_EQ(a + b, Point(5, 7, 9));
        EXPECT_EQ(b - a, Point(3, 3, 3));
        EXPECT_EQ(2.0 * a, Point(2, 4, 6));
        // 1*4 + 2*5 + 3*6 = 32.
        EXPECT_DOUBLE_EQ(a.dot(b), 32);
        // x cross y gives +z, which pins the right-handed sign convention.
        EXPECT_EQ(Point(1, 0, 0).cross(Point(0, 1, 0)), Point(0, 0, 1));
        EXPECT_DOUBLE_EQ(Point(3, 4, 0).magnitude(), 5);
        EXPECT_EQ(Point(0, 0, 2).norm(), Point(0, 0, 1));
        // Dividing by a zero magnitude would give NaN, which compares unequal even to itself;
        // norm() tests for it first.
        EXPECT_EQ(Point().norm(), Point());
    }

} // namespace
