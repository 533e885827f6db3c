#include "VeltraneAux/BlobShadow.h"
#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneUtil/Exceptions.h"

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <vector>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    using dgraph_t = cluster::directed::graph_t;

    /// The leaves of blob b, appended to `leaves` in out-edge order.
    void leaves_of(const dgraph_t& dg, cluster_vertex_t bvtx, char leaf_code,
                   std::vector<cluster_vertex_t>& leaves) {
        for (const auto& bedge : boost::make_iterator_range(boost::out_edges(bvtx, dg))) {
            const auto wvtx = boost::target(bedge, dg);
            if (dg[wvtx].code() != 'w') continue;
            if (leaf_code == 'w') {
                leaves.push_back(wvtx);
                continue;
            }
            for (const auto& wedge : boost::make_iterator_range(boost::out_edges(wvtx, dg))) {
                const auto cvtx = boost::target(wedge, dg);
                if (dg[cvtx].code() == 'c') leaves.push_back(cvtx);
            }
        }
    }

    /// The plane and index of a wire or channel leaf.
    std::pair<WirePlaneId, int> plane_index(const cluster_node_t& node, cluster_vertex_t vtx) {
        WirePlaneId wpid(0);
        int index = 0;
        if (node.code() == 'w') {
            const auto& wire = std::get<cluster_node_t::wire_t>(node.ptr);
            if (!wire) raise<ValueError>("blob shadow: wire node at vertex %d has no wire", vtx);
            wpid = wire->planeid();
            index = wire->index();
        }
        else {
            const auto& chan = std::get<cluster_node_t::channel_t>(node.ptr);
            if (!chan) {
                raise<ValueError>("blob shadow: channel node at vertex %d has no channel", vtx);
            }
            wpid = chan->planeid();
            index = chan->index();
        }
        if (index == INT_MAX) {
            raise<ValueError>("blob shadow: index %d of the %c node at vertex %d is out of range",
                              index, node.code(), vtx);
        }
        return {wpid, index};
    }

} // namespace

BlobShadow::graph_t BlobShadow::shadow(const cluster_graph_t& cgraph, char leaf_code) {
    graph_t bsg;
    const size_t nvtx = boost::num_vertices(cgraph);
    constexpr vdesc_t none = ~vdesc_t(0);
    std::vector<vdesc_t> blob_vtx(nvtx, none);
    for (size_t vtx = 0; vtx < nvtx; ++vtx) {
        if (cgraph[vtx].code() == 'b') blob_vtx[vtx] = boost::add_vertex(Node{vtx}, bsg);
    }
    if (leaf_code != 'w' && leaf_code != 'c') return bsg;

    const auto dg = cluster::directed::type_directed(cgraph, "sbmwc");
    std::unordered_map<cluster_vertex_t, std::vector<cluster_vertex_t>> leaf_blobs;
    std::vector<cluster_vertex_t> leaves;
    for (size_t svtx = 0; svtx < nvtx; ++svtx) {
        if (dg[svtx].code() != 's') continue;
        leaf_blobs.clear();
        for (const auto& sedge : boost::make_iterator_range(boost::out_edges(svtx, dg))) {
            const auto bvtx = boost::target(sedge, dg);
            if (dg[bvtx].code() != 'b') continue;
            leaves.clear();
            leaves_of(dg, bvtx, leaf_code, leaves);
            for (const auto leaf : leaves)
                leaf_blobs[leaf].push_back(bvtx);
        }
        for (const auto& [leaf, blobs] : leaf_blobs) {
            if (blobs.size() < 2) continue;
            const auto [wpid, index] = plane_index(dg[leaf], leaf);
            for (size_t ind = 0; ind + 1 < blobs.size(); ++ind) {
                const vdesc_t pvtx = blob_vtx[blobs[ind]];
                for (size_t jnd = ind + 1; jnd < blobs.size(); ++jnd) {
                    const vdesc_t qvtx = blob_vtx[blobs[jnd]];
                    bool widened = false;
                    for (const auto& edge :
                         boost::make_iterator_range(boost::edge_range(pvtx, qvtx, bsg))) {
                        auto& eprop = bsg[edge];
                        if (eprop.wpid.layer() != wpid.layer()) continue;
                        eprop.beg = std::min(eprop.beg, index);
                        eprop.end = std::max(eprop.end, index + 1);
                        widened = true;
                        break;
                    }
                    if (!widened) boost::add_edge(pvtx, qvtx, Edge{index, index + 1, wpid}, bsg);
                }
            }
        }
    }
    return bsg;
}
