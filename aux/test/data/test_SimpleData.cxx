// Depositions, channels, wires, slices, blobs, measures and clusters.
#include "VeltraneAux/SimpleBlob.h"
#include "VeltraneAux/SimpleBlobSet.h"
#include "VeltraneAux/SimpleChannel.h"
#include "VeltraneAux/SimpleCluster.h"
#include "VeltraneAux/SimpleDepo.h"
#include "VeltraneAux/SimpleDepoSet.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/SimpleMeasure.h"
#include "VeltraneAux/SimpleSlice.h"
#include "VeltraneAux/SimpleWire.h"

#include <gtest/gtest.h>

#include <climits>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    // The ident also serves as the index, and the channel is fixed at 100, so wires differ only in
    // what a test passes in.
    IWire::pointer make_wire(int ident, int segment, WirePlaneId wpid = WirePlaneId(kUlayer)) {
        return std::make_shared<SimpleWire>(wpid, ident, ident, 100, Ray(Point(), Point(0, 2, 4)),
                                            segment);
    }

    // Lists the segments in the order the channel holds its wires, so comparing the result checks
    // the sorting.
    std::vector<int> segments(const IChannel& ch) {
        std::vector<int> ret;
        for (const auto& w : ch.wires())
            ret.push_back(w->segment());
        return ret;
    }

    TEST(SimpleChannel, WiresSortedBySegment) {
        SimpleChannel ch(100, 3, {make_wire(1, 2), make_wire(2, 0), make_wire(3, 1)});
        EXPECT_EQ(segments(ch), (std::vector<int>{0, 1, 2}));

        SimpleChannel later(101, 4, {make_wire(4, 1), make_wire(5, 2)});
        // Segment 0 arrives after 1 and 2 and has to move to the front, so add() must keep the
        // order and not just append.
        later.add(make_wire(6, 0));
        EXPECT_EQ(segments(later), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(later.wires().front()->ident(), 6);
        later.set_index(9);
        EXPECT_EQ(later.index(), 9);
        EXPECT_EQ(later.ident(), 101);
    }

    TEST(SimpleChannel, PlaneIsThatOfTheFirstSegment) {
        // The wire given first has segment 1 and a different plane id. The channel must report the
        // plane of segment 0, which is first only after sorting.
        const SimpleChannel ch(7, 0,
                               {make_wire(1, 1, WirePlaneId(kVlayer, 1, 3)),
                                make_wire(2, 0, WirePlaneId(kVlayer, 0, 3))});
        EXPECT_EQ(ch.planeid(), WirePlaneId(kVlayer, 0, 3));
        // A channel without wires reports an unknown layer, so the lookup must not rely on a first
        // wire being there.
        EXPECT_EQ(SimpleChannel(8, 0).planeid(), WirePlaneId(kUnknownLayer));
    }

    TEST(SimpleWire, StoresItsValues) {
        const SimpleWire w(WirePlaneId(kWlayer, 1, 2), 11, 5, 42,
                           Ray(Point(0, 0, 0), Point(0, 2, 4)), 3);
        EXPECT_EQ(w.planeid(), WirePlaneId(kWlayer, 1, 2));
        EXPECT_EQ(w.ident(), 11);
        EXPECT_EQ(w.index(), 5);
        EXPECT_EQ(w.channel(), 42);
        EXPECT_EQ(w.segment(), 3);
        EXPECT_EQ(w.ray().second, Point(0, 2, 4));
        // The center is the midpoint of the ray: half of (0, 2, 4).
        EXPECT_EQ(w.center(), Point(0, 1, 2));
    }

    // A deposition that overrides nothing optional.
    struct BareDepo : IDepo {
        Point m_pos;
        const Point& pos() const override { return m_pos; }
        double time() const override { return 0; }
        double charge() const override { return 0; }
        double energy() const override { return 0; }
        int id() const override { return 0; }
        int pdg() const override { return 0; }
        pointer prior() const override { return nullptr; }
    };

    TEST(SimpleDepo, PriorChainAndExtents) {
        // The arguments are time, position, charge, prior, longitudinal extent, transverse extent,
        // id, pdg and energy. Several are plain numbers in a row, so a swapped pair would still
        // compile; the distinct values here reveal it.
        auto first = std::make_shared<SimpleDepo>(1.0, Point(1, 2, 3), -100.0, nullptr, 0.5, 0.25,
                                                  7, 13, 2.5);
        EXPECT_EQ(first->prior(), nullptr);
        EXPECT_EQ(first->time(), 1.0);
        EXPECT_EQ(first->pos(), Point(1, 2, 3));
        EXPECT_EQ(first->charge(), -100.0);
        EXPECT_EQ(first->extent_long(), 0.5);
        EXPECT_EQ(first->extent_tran(), 0.25);
        EXPECT_EQ(first->id(), 7);
        EXPECT_EQ(first->pdg(), 13);
        EXPECT_EQ(first->energy(), 2.5);

        // The weak pointer watches the first deposition without owning it. After the reset only
        // the prior link in second can keep it alive, which proves that the link owns its target.
        std::weak_ptr<const IDepo> weak = first;
        IDepo::pointer second = std::make_shared<SimpleDepo>(2.0, Point(), -90.0, first);
        first.reset();
        ASSERT_FALSE(weak.expired());
        EXPECT_EQ(second->prior()->id(), 7);

        const BareDepo bare;
        // Both extents come from the interface's own defaults, so a deposition type that does not
        // override them counts as having no spread.
        EXPECT_EQ(bare.extent_long(), 0.0);
        EXPECT_EQ(bare.extent_tran(), 0.0);
    }

    TEST(SimpleDepoSet, SharesANewVector) {
        const IDepo::vector depos{std::make_shared<SimpleDepo>(0.0, Point())};
        const SimpleDepoSet ds(4, depos);
        EXPECT_EQ(ds.ident(), 4);
        ASSERT_EQ(ds.depos()->size(), 1u);
        EXPECT_EQ(ds.depos()->front(), depos.front());
        // Two calls must return the same vector, not a fresh copy each time.
        EXPECT_EQ(ds.depos(), ds.depos());
    }

    TEST(SimpleSlice, ChannelsWithOneIdentAreOneKey) {
        auto frame = std::make_shared<SimpleFrame>(3, 0.0, 0.5);
        SimpleSlice slice(frame, 2, 10.0, 2.0);
        IChannel::pointer a = std::make_shared<SimpleChannel>(5, 0);
        IChannel::pointer b = std::make_shared<SimpleChannel>(5, 1);
        // The two channels are separate objects with the same ident, 5. The map compares idents
        // and not addresses, so the second assignment overwrites the first and one entry with
        // value 2 is left.
        slice.activity()[a] = ISlice::value_t(1.0f, 0.5f);
        slice.activity()[b] = ISlice::value_t(2.0f, 0.5f);
        // The const reference selects the read-only activity(), not the one used above for
        // filling.
        const ISlice& pub = slice;
        const auto act = pub.activity();
        ASSERT_EQ(act.size(), 1u);
        EXPECT_EQ(act.at(b).value(), 2.0f);
        EXPECT_EQ(pub.frame(), frame);
        EXPECT_EQ(pub.ident(), 2);
        EXPECT_EQ(pub.start(), 10.0);
        EXPECT_EQ(pub.span(), 2.0);

        // A slice can also take its whole activity map at construction, and it accepts a null
        // frame.
        const SimpleSlice copied(nullptr, 1, 0.0, 1.0, act);
        EXPECT_EQ(copied.activity().size(), 1u);
    }

    TEST(SimpleMeasure, IdentFallsBackToSmallestChannel) {
        const IChannel::vector chans{std::make_shared<SimpleChannel>(7, 0),
                                     std::make_shared<SimpleChannel>(3, 1),
                                     std::make_shared<SimpleChannel>(9, 2)};
        struct Case {
            int id;
            bool with_channels;
            int want;
        };
        // An id of -1 or INT_MAX counts as unset and gives the smallest channel ident, which is 3
        // from 7, 3 and 9. The values 0 and INT_MAX - 1 are real ids and are kept. When the id is
        // unset and there are no channels, the result is INT_MAX.
        const Case cases[] = {{-1, true, 3},        {5, true, 5},
                              {0, true, 0},         {INT_MAX, true, 3},
                              {-1, false, INT_MAX}, {INT_MAX - 1, true, INT_MAX - 1}};
        for (const auto& c : cases) {
            const SimpleMeasure m(c.id, WirePlaneId(kVlayer), IMeasure::value_t(4.0f, 2.0f),
                                  c.with_channels ? chans : IChannel::vector{});
            EXPECT_EQ(m.ident(), c.want) << c.id;
            // The graph node must report the same ident as the measure it wraps, including one
            // taken from the channels.
            EXPECT_EQ(cluster_node_t(IMeasure::pointer(std::make_shared<SimpleMeasure>(m))).ident(),
                      c.want);
        }
        const SimpleMeasure m(1, WirePlaneId(kVlayer, 1, 0), IMeasure::value_t(4.0f, 2.0f), chans);
        EXPECT_EQ(m.signal(), IMeasure::value_t(4.0f, 2.0f));
        EXPECT_EQ(m.planeid(), WirePlaneId(kVlayer, 1, 0));
        // The channels stay in the order given; looking for the smallest ident must not reorder
        // them.
        EXPECT_EQ(m.channels(), chans);
    }

    TEST(SimpleBlob, StoresItsValuesAndShape) {
        RayGrid::Coordinates coords({Ray(Point(), Point(0, 10, 0)), Ray(Point(), Point(0, 0, 20))});
        RayGrid::Blob shape;
        // One strip in each of two crossing layers bounds a four-sided area, hence the four
        // corners expected below. The same coordinates have to be used for both strips.
        shape.add(coords, RayGrid::Strip{0, {0, 1}});
        shape.add(coords, RayGrid::Strip{1, {0, 1}});
        ISlice::pointer slice = std::make_shared<SimpleSlice>(nullptr, 8, 0.0, 1.0);
        IBlob::pointer blob = std::make_shared<SimpleBlob>(6, 3.5f, 0.5f, shape, slice, nullptr);
        EXPECT_EQ(blob->ident(), 6);
        EXPECT_EQ(blob->value(), 3.5f);
        EXPECT_EQ(blob->uncertainty(), 0.5f);
        EXPECT_EQ(blob->slice(), slice);
        EXPECT_EQ(blob->face(), nullptr);
        EXPECT_EQ(blob->shape().corners().size(), 4u);

        const cluster_node_t node(blob);
        EXPECT_EQ(node.code(), 'b');
        EXPECT_EQ(node.ident(), 6);

        SimpleBlobSet bs(2, slice, {blob});
        // Inserting a blob that is already in the set adds it again, so the count becomes 2 and
        // shapes() returns one shape per entry.
        bs.insert(blob);
        EXPECT_EQ(bs.ident(), 2);
        EXPECT_EQ(bs.slice(), slice);
        EXPECT_EQ(bs.blobs().size(), 2u);
        const RayGrid::blobs_t shapes = bs.shapes();
        ASSERT_EQ(shapes.size(), 2u);
        EXPECT_EQ(shapes[1].strips(), shape.strips());
        // When no slice is passed, the set takes it from its blob.
        EXPECT_EQ(SimpleBlobSet(3, IBlob::vector{blob}).slice(), slice);
    }

    TEST(SimpleCluster, OwnsACopyOfItsGraph) {
        cluster_graph_t g;
        const auto w = boost::add_vertex(cluster_node_t(make_wire(12, 0)), g);
        const auto c = boost::add_vertex(
            cluster_node_t(IChannel::pointer(std::make_shared<SimpleChannel>(100, 0))), g);
        // The same pair is joined in both directions, yet only one edge is counted below: the
        // graph is undirected and keeps no parallel edges.
        boost::add_edge(w, c, g);
        boost::add_edge(c, w, g);
        SimpleCluster cl(g, 77);
        // Added after the cluster was built, so the cluster must still have two vertices.
        boost::add_vertex(g);
        EXPECT_EQ(cl.ident(), 77);
        EXPECT_EQ(boost::num_vertices(cl.graph()), 2u);
        EXPECT_EQ(boost::num_edges(cl.graph()), 1u);
        // Descriptors obtained from g are used on the copy, which depends on vertices keeping
        // their numbering when the graph is copied.
        EXPECT_EQ(cl.graph()[w].code(), 'w');
        EXPECT_EQ(cl.graph()[c].ident(), 100);
        boost::add_vertex(cl.graph());
        // A vertex added through the concrete class is visible through the const interface, so
        // both give access to one stored graph.
        EXPECT_EQ(boost::num_vertices(static_cast<const ICluster&>(cl).graph()), 3u);
    }

} // namespace
