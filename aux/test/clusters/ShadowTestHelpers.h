#pragma once

#include "ClusterTestHelpers.h"

#include <map>
#include <utility>
#include <vector>

/// Small clusters for the shadow tests, built blob by blob on the hand-made test face.
namespace ShadowTest {

    using namespace ClusterTest;

    struct Builder {
        IAnodeFace::pointer face = std::make_shared<TestFace>();
        cluster_graph_t graph;
        std::map<std::pair<int, int>, cluster_vertex_t> wires; // (plane, index) -> vertex
        std::map<int, cluster_vertex_t> chans;                 // channel ident -> vertex
        std::map<int, std::shared_ptr<SimpleChannel>> chan_objs;
        int nslices{0}, nblobs{0};

        static constexpr WirePlaneLayer_t layers[3] = {kUlayer, kVlayer, kWlayer};

        cluster_vertex_t slice(double start, double span = 50) {
            auto s = std::make_shared<SimpleSlice>(nullptr, nslices++, start, span);
            return boost::add_vertex(cluster_node_t(ISlice::pointer(s)), graph);
        }

        /// Wire `index` of plane 0, 1 or 2 and its channel (by default one per wire, ident
        /// 100 x plane + index, channel index its ident).
        cluster_vertex_t wire(int plane, int index, int chid = -1) {
            auto [it, fresh] = wires.try_emplace({plane, index}, 0);
            if (!fresh) return it->second;
            if (chid < 0) chid = 100 * plane + index;
            auto w = make_wire(layers[plane], 1000 * plane + index, index, chid);
            it->second = boost::add_vertex(cluster_node_t(w), graph);
            auto [cit, cfresh] = chans.try_emplace(chid, 0);
            if (cfresh) {
                auto ch = std::make_shared<SimpleChannel>(chid, chid, IWire::vector{w});
                chan_objs[chid] = ch;
                cit->second = boost::add_vertex(cluster_node_t(IChannel::pointer(ch)), graph);
            }
            else {
                chan_objs[chid]->add(w);
            }
            boost::add_edge(it->second, cit->second, graph);
            return it->second;
        }

        /// A blob of the slice at vertex svtx, linked to the given (plane, index) wires, with
        /// the shape of strips u, v and w.
        cluster_vertex_t blob(cluster_vertex_t svtx, const std::vector<std::pair<int, int>>& ws,
                              float value = 1, float unc = 0, std::pair<int, int> u = {13, 18},
                              std::pair<int, int> v = {14, 15}, std::pair<int, int> w = {10, 11}) {
            const auto& slice = std::get<cluster_node_t::slice_t>(graph[svtx].ptr);
            auto b = std::make_shared<SimpleBlob>(nblobs++, value, unc, shape_of(*face, u, v, w),
                                                  slice, face);
            const auto bvtx = boost::add_vertex(cluster_node_t(IBlob::pointer(b)), graph);
            boost::add_edge(svtx, bvtx, graph);
            for (const auto& [plane, index] : ws)
                boost::add_edge(bvtx, wire(plane, index), graph);
            return bvtx;
        }
    };

} // namespace ShadowTest
