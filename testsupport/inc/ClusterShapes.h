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

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

/// Cluster graphs of every shape that the array form can hold, grown step by step as a byte
/// string says: the property tests and the fuzz targets of the cluster converters share
/// them. Header-only: the programs including it link Veltrane::Aux.
namespace Veltrane::Testing {

    /// Bytes read one at a time; zeros once they run out. The bytes must outlive it.
    class ShapeBytes {
      public:
        ShapeBytes(const std::uint8_t* data, size_t size) : m_data(data), m_left(size) {}
        explicit ShapeBytes(const std::vector<std::uint8_t>& bytes)
            : ShapeBytes(bytes.data(), bytes.size()) {}
        std::uint8_t byte() {
            if (!m_left) return 0;
            --m_left;
            return *m_data++;
        }
        unsigned word() { return byte() | (unsigned(byte()) << 8); }
        bool done() const { return m_left == 0; }

      private:
        const std::uint8_t* m_data;
        size_t m_left;
    };

    /// The steps of a shaped graph, as the first byte of a step names them (modulo their
    /// count). The bytes after it give the step's numbers.
    enum ShapeStep : std::uint8_t {
        inactive_channels, ///< word: channels active in no slice, without wires
        empty_vertices,    ///< byte: vertices holding nothing
        new_slice,         ///< frame (0: none), start, span
        new_blob,          ///< per plane first wire and width, value, uncertainty, measures
        blob_edge,         ///< two blobs to join
        active_channel,    ///< plane, wire: a channel active in the current slice, no blob
        nshape_steps
    };

    /// Grows a cluster graph on one face of three wire planes. Each wire has a channel of its
    /// own whose second wire, a segment on another face, is never in the graph. Blobs join
    /// their slice and exactly the wires of their strips, which with their channels join the
    /// graph when first used; a blob's channels are active in its slice; a blob's measures
    /// (one per plane) join it and its channels of the plane.
    class ShapedCluster {
      public:
        explicit ShapedCluster(IAnodeFace::pointer face) : m_face(std::move(face)) {}

        /// Run steps until the bytes end or max_steps were run; at most max_inactive
        /// channels active in no slice in all.
        cluster_graph_t grow(ShapeBytes& bytes, size_t max_steps = 64,
                             size_t max_inactive = 20000) {
            for (size_t step = 0; step < max_steps && !bytes.done(); ++step)
                run(ShapeStep(bytes.byte() % nshape_steps), bytes, max_inactive);
            return m_graph;
        }

      private:
        void run(ShapeStep step, ShapeBytes& bytes, size_t max_inactive) {
            switch (step) {
            case inactive_channels: {
                const size_t count = std::min<size_t>(bytes.word(), max_inactive - m_ninactive);
                for (size_t ind = 0; ind < count; ++ind) {
                    const int ident = 1000000 + int(m_ninactive++);
                    boost::add_vertex(
                        cluster_node_t(IChannel::pointer(
                            std::make_shared<Aux::SimpleChannel>(ident, ident, IWire::vector{}))),
                        m_graph);
                }
                break;
            }
            case empty_vertices:
                for (int ind = bytes.byte() % 16; ind > 0; --ind)
                    boost::add_vertex(m_graph);
                break;
            case new_slice:
                add_slice(bytes);
                break;
            case new_blob:
                add_blob(bytes);
                break;
            case blob_edge:
                if (m_blobs.size() > 1) {
                    const size_t a = m_blobs[bytes.byte() % m_blobs.size()];
                    const size_t b = m_blobs[bytes.byte() % m_blobs.size()];
                    if (a != b) boost::add_edge(a, b, m_graph);
                }
                break;
            case active_channel: {
                const int plane = bytes.byte() % 3;
                const int index = bytes.byte() % nwires(plane);
                if (!m_slice) add_slice(bytes);
                activate(channel_vertex(plane, index), bytes.byte());
                break;
            }
            default:
                break;
            }
        }

        int nwires(int plane) const { return m_face->raygrid().nstrips().at(plane + 2); }

        void add_slice(ShapeBytes& bytes) {
            const int frid = bytes.byte() % 4;
            const double start = 10.0 * bytes.byte(), span = 1.0 + bytes.byte();
            auto& frame = m_frames[frid];
            if (!frame && frid) frame = std::make_shared<Aux::SimpleFrame>(frid, 0.0, 500.0);
            m_slice = std::make_shared<Aux::SimpleSlice>(frame, int(m_nslices++), start, span);
            m_slice_vtx = boost::add_vertex(cluster_node_t(ISlice::pointer(m_slice)), m_graph);
        }

        /// The wire of a plane and index with its channel (and that channel's segment on face
        /// 1), made once.
        const IWire::pointer& wire(int plane, int index) {
            auto& slot = m_wires[{plane, index}];
            if (slot.wire) return slot.wire;
            static const WirePlaneLayer_t layers[] = {kUlayer, kVlayer, kWlayer};
            const int chid = 1000 * (plane + 1) + index;
            const Ray ray(Point(0, index, plane), Point(0, index, 100 + plane));
            slot.wire = std::make_shared<Aux::SimpleWire>(
                WirePlaneId(layers[plane], m_face->which(), m_face->anode()), 10 * chid, index,
                chid, ray, 0);
            auto segment = std::make_shared<Aux::SimpleWire>(WirePlaneId(layers[plane], 1, 9),
                                                             10 * chid + 1, index, chid, ray, 1);
            slot.channel = std::make_shared<Aux::SimpleChannel>(
                chid, chid, IWire::vector{slot.wire, IWire::pointer(segment)});
            return slot.wire;
        }

        size_t channel_vertex(int plane, int index) {
            wire(plane, index);
            auto& slot = m_wires.at({plane, index});
            if (!slot.cvtx) {
                slot.cvtx = boost::add_vertex(cluster_node_t(slot.channel), m_graph) + 1;
                if (slot.wvtx) boost::add_edge(slot.wvtx - 1, slot.cvtx - 1, m_graph);
            }
            return slot.cvtx - 1;
        }

        size_t wire_vertex(int plane, int index) {
            const auto& w = wire(plane, index);
            auto& slot = m_wires.at({plane, index});
            if (!slot.wvtx) {
                slot.wvtx = boost::add_vertex(cluster_node_t(w), m_graph) + 1;
                boost::add_edge(slot.wvtx - 1, channel_vertex(plane, index), m_graph);
            }
            return slot.wvtx - 1;
        }

        /// Make the channel of a vertex active in the current slice, once per slice.
        void activate(size_t cvtx, std::uint8_t charge) {
            const auto& chan = std::get<cluster_node_t::channel_t>(m_graph[cvtx].ptr);
            m_slice->activity().try_emplace(
                chan, ISlice::value_t(1.0f + charge, 0.125f * (int(charge) - 100)));
        }

        void add_blob(ShapeBytes& bytes) {
            if (!m_slice) add_slice(bytes);
            const auto& coords = m_face->raygrid();
            RayGrid::Blob shape;
            shape.add(coords, RayGrid::Strip{0, {0, 1}});
            shape.add(coords, RayGrid::Strip{1, {0, 1}});
            std::vector<std::pair<int, int>> bounds;
            for (int plane = 0; plane < 3; ++plane) {
                const int lo = bytes.byte() % nwires(plane);
                const int hi = std::min(nwires(plane), lo + 1 + bytes.byte() % 3);
                shape.add(coords, RayGrid::Strip{plane + 2, {lo, hi}});
                bounds.emplace_back(lo, hi);
            }
            const float value = bytes.byte(), unc = 0.25f * (int(bytes.byte()) - 128);
            const bool measures = bytes.byte() & 1;
            auto blob = std::make_shared<Aux::SimpleBlob>(int(m_blobs.size()), value, unc, shape,
                                                          m_slice, m_face);
            const size_t bvtx = boost::add_vertex(cluster_node_t(IBlob::pointer(blob)), m_graph);
            m_blobs.push_back(bvtx);
            boost::add_edge(m_slice_vtx, bvtx, m_graph);
            for (int plane = 0; plane < 3; ++plane) {
                std::vector<size_t> cvtxs;
                for (int index = bounds[plane].first; index < bounds[plane].second; ++index) {
                    boost::add_edge(bvtx, wire_vertex(plane, index), m_graph);
                    cvtxs.push_back(channel_vertex(plane, index));
                    activate(cvtxs.back(), std::uint8_t(value));
                }
                if (measures) add_measure(bvtx, plane, cvtxs);
            }
        }

        void add_measure(size_t bvtx, int plane, const std::vector<size_t>& cvtxs) {
            static const WirePlaneLayer_t layers[] = {kUlayer, kVlayer, kWlayer};
            IChannel::vector chans;
            for (auto cvtx : cvtxs)
                chans.push_back(std::get<cluster_node_t::channel_t>(m_graph[cvtx].ptr));
            auto meas = std::make_shared<Aux::SimpleMeasure>(
                int(m_nmeasures++), WirePlaneId(layers[plane], m_face->which(), m_face->anode()),
                IMeasure::value_t(float(cvtxs.size()), -0.5f), chans);
            const size_t mvtx = boost::add_vertex(cluster_node_t(IMeasure::pointer(meas)), m_graph);
            boost::add_edge(bvtx, mvtx, m_graph);
            for (auto cvtx : cvtxs)
                boost::add_edge(mvtx, cvtx, m_graph);
        }

        struct WireSlot {
            IWire::pointer wire;
            IChannel::pointer channel;
            size_t wvtx{0}, cvtx{0}; // vertex + 1, 0 while not in the graph
        };

        IAnodeFace::pointer m_face;
        cluster_graph_t m_graph;
        std::map<std::pair<int, int>, WireSlot> m_wires;
        std::map<int, std::shared_ptr<Aux::SimpleFrame>> m_frames;
        std::shared_ptr<Aux::SimpleSlice> m_slice;
        size_t m_slice_vtx{0};
        std::vector<size_t> m_blobs;
        size_t m_ninactive{0}, m_nslices{0}, m_nmeasures{0};
    };

} // namespace Veltrane::Testing
