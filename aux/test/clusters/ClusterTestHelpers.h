/*
 * Builds a complete but tiny cluster graph in memory, with known numbers for tests to compare
 * against. TestFace supplies the ray grid, shape_of cuts a blob shape out of it, and the
 * HandCluster constructor joins channels, wires, slices, blobs and a measure into one graph. Edges
 * there are given by vertex number, so the order in which vertices are added fixes what each edge
 * connects. Face and anode answer only part of their interfaces: their plane, channel and wire
 * lists are empty.
 */
#pragma once

#include "VeltraneAux/SimpleBlob.h"
#include "VeltraneAux/SimpleChannel.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/SimpleMeasure.h"
#include "VeltraneAux/SimpleSlice.h"
#include "VeltraneAux/SimpleWire.h"
#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/ICluster.h"
#include "VeltraneUtil/RayGrid.h"

#include <memory>
#include <stdexcept>
#include <vector>

/// A small hand-made face and cluster for the cluster tests.
namespace ClusterTest {

    using namespace Veltrane;
    using namespace Veltrane::Aux;

    /// A face of 100 x 100 mm in (y, z): layers 0 and 1 bound it, u and v at +-53 degrees
    /// and w along z, 5 mm pitch. It has no wire planes.
    class TestFace : public IAnodeFace {
      public:
        // The strip counts follow from pitch and size. The u ray (3, 4) is 5 mm long with
        // direction (0.6, 0.8), so the far corner (100, 100) lies 60 + 80 = 140 mm along it, which
        // makes 28 strips. The v ray starts at z = 100 and mirrors this; w needs 100 / 5 = 20.
        // Changing a ray means recomputing its count.
        TestFace(int which = 0, int anode = 0)
            : m_which(which), m_anode(anode),
              m_coords({Ray(Point(0, 0, 0), Point(0, 100, 0)),
                        Ray(Point(0, 0, 0), Point(0, 0, 100)), Ray(Point(0, 0, 0), Point(0, 3, 4)),
                        Ray(Point(0, 0, 100), Point(0, 3, 96)),
                        Ray(Point(0, 0, 0), Point(0, 0, 5))},
                       {1, 1, 28, 28, 20}) {}
        int ident() const override { return m_which; }
        int which() const override { return m_which; }
        int anode() const override { return m_anode; }
        const IWirePlane::vector& planes() const override { return m_planes; }
        const RayGrid::Coordinates& raygrid() const override { return m_coords; }
        // Throws rather than returning an empty box, so a test that comes to depend on the box
        // fails at once.
        const BoundingBox& sensitive() const override {
            throw std::logic_error("the test face has no sensitive box");
        }

      private:
        int m_which, m_anode;
        RayGrid::Coordinates m_coords;
        IWirePlane::vector m_planes;
    };

    /// An anode of given faces.
    class TestAnode : public IAnodePlane {
      public:
        TestAnode(int ident, IAnodeFace::vector faces) : m_ident(ident), m_faces(faces) {}
        int ident() const override { return m_ident; }
        const IAnodeFace::vector& faces() const override { return m_faces; }
        std::vector<int> channels() const override { return {}; }
        IChannel::pointer channel(int) const override { return nullptr; }
        IWire::vector wires() const override { return {}; }

      private:
        int m_ident;
        IAnodeFace::vector m_faces;
    };

    /// The shape of the strips u [ulo, uhi), v, w on the face.
    inline RayGrid::Blob shape_of(const IAnodeFace& face, std::pair<int, int> u,
                                  std::pair<int, int> v, std::pair<int, int> w) {
        RayGrid::Blob shape;
        const auto& coords = face.raygrid();
        // Layers 0 and 1 have a single strip each, so {0, 1} spans the whole face and the later
        // strips narrow it.
        shape.add(coords, RayGrid::Strip{0, {0, 1}});
        shape.add(coords, RayGrid::Strip{1, {0, 1}});
        shape.add(coords, RayGrid::Strip{2, u});
        shape.add(coords, RayGrid::Strip{3, v});
        shape.add(coords, RayGrid::Strip{4, w});
        return shape;
    }

    inline IWire::pointer make_wire(WirePlaneLayer_t layer, int ident, int index, int chid,
                                    int segment = 0, int face = 0) {
        // The ray depends on the index alone: wire 14 lies at y = 14 in any layer, so it does not
        // follow the pitch of TestFace.
        const Ray ray(Point(0, index, 0), Point(0, index, 100));
        return std::make_shared<SimpleWire>(WirePlaneId(layer, face, 0), ident, index, chid, ray,
                                            segment);
    }

    /// The hand-made cluster of the array tests, vertex by vertex:
    ///  0-4   channels 10 (wires u13 and a segment on face 1), 11 (u14), 12 (u17), 20 (v14),
    ///        30 (w10)
    ///  5-9   wires u13, u14, u17, v14, w10
    ///  10-12 slices 1 (frame 7, start 100, channels 10, 11, 20, 30), 2 (frame 7, start 50,
    ///        channels 10 and 12), 3 (no frame, no activity)
    ///  13-14 blobs 1 (slice 1) and 2 (slice 2) on u [13, 18), v [14, 15), w [10, 11)
    ///  15    measure 5 of the u plane, channels 10, 11, 12
    /// Edges: slice-blob, blob-wire, wire-channel, b1-m, m-channel, and b2-b1 (stored so).
    struct HandCluster {
        // Must stay declared before anodes, whose initializer uses it; members are initialized in
        // declaration order.
        IAnodeFace::pointer face = std::make_shared<TestFace>();
        IAnodePlane::vector anodes{std::make_shared<TestAnode>(0, IAnodeFace::vector{face})};
        cluster_graph_t graph;
        IWire::pointer other_face_wire;

        HandCluster() {
            // Shares channel 10 with wire u13 but is no vertex of the graph. Channel 10 lists it
            // first, so code that takes a channel's first wire meets the one on face 1.
            other_face_wire = make_wire(kUlayer, 9013, 13, 10, 1, 1);
            std::vector<IWire::pointer> wires{
                make_wire(kUlayer, 1013, 13, 10), make_wire(kUlayer, 1014, 14, 11),
                make_wire(kUlayer, 1017, 17, 12), make_wire(kVlayer, 2014, 14, 20),
                make_wire(kWlayer, 3010, 10, 30)};
            std::vector<IChannel::pointer> chans{
                std::make_shared<SimpleChannel>(10, 0, IWire::vector{other_face_wire, wires[0]}),
                std::make_shared<SimpleChannel>(11, 1, IWire::vector{wires[1]}),
                std::make_shared<SimpleChannel>(12, 2, IWire::vector{wires[2]}),
                std::make_shared<SimpleChannel>(20, 3, IWire::vector{wires[3]}),
                std::make_shared<SimpleChannel>(30, 4, IWire::vector{wires[4]})};
            for (const auto& ch : chans)
                boost::add_vertex(cluster_node_t(ch), graph);
            for (const auto& w : wires)
                boost::add_vertex(cluster_node_t(w), graph);

            auto frame = std::make_shared<SimpleFrame>(7, 0.0, 500.0);
            ISlice::map_t act1{{chans[0], {1.0f, 0.5f}},
                               {chans[1], {2.0f, -0.25f}},
                               {chans[3], {4.0f, 1.0f}},
                               {chans[4], {3.0f, 0.5f}}};
            ISlice::map_t act2{{chans[0], {8.0f, 2.0f}}, {chans[2], {5.0f, 1.0f}}};
            auto s1 = std::make_shared<SimpleSlice>(frame, 1, 100.0, 50.0, act1);
            // Slice 2 starts before slice 1, so ident order and time order differ.
            auto s2 = std::make_shared<SimpleSlice>(frame, 2, 50.0, 50.0, act2);
            // Covers a slice without frame or activity; its vertex, 12, stays without edges.
            auto s3 = std::make_shared<SimpleSlice>(nullptr, 3, 0.0, 50.0);
            for (const ISlice::pointer& s :
                 {ISlice::pointer(s1), ISlice::pointer(s2), ISlice::pointer(s3)})
                boost::add_vertex(cluster_node_t(s), graph);

            // The u strip takes in wires 13, 14 and 17; indices 15 and 16 have no wire here.
            const auto shape = shape_of(*face, {13, 18}, {14, 15}, {10, 11});
            auto b1 = std::make_shared<SimpleBlob>(1, 3.0f, -1.5f, shape, s1, face);
            auto b2 = std::make_shared<SimpleBlob>(2, 4.0f, 2.0f, shape, s2, face);
            boost::add_vertex(cluster_node_t(IBlob::pointer(b1)), graph);
            boost::add_vertex(cluster_node_t(IBlob::pointer(b2)), graph);
            auto m = std::make_shared<SimpleMeasure>(
                5, WirePlaneId(kUlayer, 0, 0), IMeasure::value_t(3.0f, -0.5f),
                IChannel::vector{chans[0], chans[1], chans[2]});
            boost::add_vertex(cluster_node_t(IMeasure::pointer(m)), graph);

            boost::add_edge(10, 13, graph);
            boost::add_edge(11, 14, graph);
            // Both blobs are tied to all five wires, even where their slice has no activity, such
            // as channel 12 in slice 1. Wire vertex 5 + i goes with channel vertex i, so wires and
            // chans must keep the same order: w = 7 links u17 to channel 12.
            for (size_t w = 5; w < 10; ++w) {
                boost::add_edge(13, w, graph);
                boost::add_edge(14, w, graph);
                boost::add_edge(w, w - 5, graph);
            }
            boost::add_edge(14, 13, graph);
            boost::add_edge(13, 15, graph);
            for (size_t c = 0; c < 3; ++c)
                boost::add_edge(15, c, graph);
        }
    };

} // namespace ClusterTest
