#include "VeltraneAux/BlobShadow.h"
#include "VeltraneUtil/Exceptions.h"

#include <algorithm>
#include <climits>
#include <vector>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    /// The leaves of blobs. A blob's leaves follow its wire neighbours in ascending order,
    /// and for channel leaves each wire's channel neighbours in ascending order: the order
    /// of the directed copy whose edges point from slices to blobs, blobs to wires and
    /// wires to channels. Instead of that copy, node codes are read once into a compact
    /// table and each wire's channels are found once, so a wire's many blob neighbours
    /// are walked only the first time.
    class Leaves {
      public:
        Leaves(const cluster_graph_t& cg, char leaf_code) : m_cg(cg), m_leaf_code(leaf_code) {
            const size_t nvtx = boost::num_vertices(cg);
            m_codes.resize(nvtx);
            for (size_t vtx = 0; vtx < nvtx; ++vtx)
                m_codes[vtx] = cg[vtx].code();
            if (leaf_code == 'c') m_chan_range.assign(nvtx, {kUnknown, kUnknown});
        }

        char code(cluster_vertex_t vtx) const { return m_codes[vtx]; }

        /// Append the leaves of the blob at bvtx to `out`.
        void of_blob(cluster_vertex_t bvtx, std::vector<cluster_vertex_t>& out) {
            for (const auto wvtx :
                 boost::make_iterator_range(boost::adjacent_vertices(bvtx, m_cg))) {
                if (m_codes[wvtx] != 'w') continue;
                if (m_leaf_code == 'w') {
                    out.push_back(wvtx);
                    continue;
                }
                auto& range = m_chan_range[wvtx];
                if (range.first == kUnknown) {
                    range.first = m_chans.size();
                    for (const auto cvtx :
                         boost::make_iterator_range(boost::adjacent_vertices(wvtx, m_cg))) {
                        if (m_codes[cvtx] == 'c') m_chans.push_back(cvtx);
                    }
                    range.second = m_chans.size();
                }
                out.insert(out.end(), m_chans.begin() + range.first,
                           m_chans.begin() + range.second);
            }
        }

      private:
        static constexpr size_t kUnknown = ~size_t(0);
        const cluster_graph_t& m_cg;
        char m_leaf_code;
        std::vector<char> m_codes;
        std::vector<std::pair<size_t, size_t>> m_chan_range; // per wire, in m_chans
        std::vector<cluster_vertex_t> m_chans;
    };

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
    const size_t nvtx = boost::num_vertices(cgraph);
    constexpr vdesc_t none = ~vdesc_t(0);
    std::vector<vdesc_t> blob_vtx(nvtx, none);
    vdesc_t nblobs = 0;
    for (size_t vtx = 0; vtx < nvtx; ++vtx) {
        if (cgraph[vtx].code() == 'b') blob_vtx[vtx] = nblobs++;
    }
    graph_t bsg(nblobs);
    for (size_t vtx = 0; vtx < nvtx; ++vtx) {
        if (blob_vtx[vtx] != none) bsg[blob_vtx[vtx]].desc = vtx;
    }
    if (leaf_code != 'w' && leaf_code != 'c') return bsg;

    Leaves leaves(cgraph, leaf_code);
    // Per slice, (leaf, blob) for each leaf of each of its blobs; sorted, each leaf's run
    // lists its blobs in ascending order, a blob reaching a leaf twice listed twice.
    std::vector<std::pair<cluster_vertex_t, cluster_vertex_t>> leaf_blob;
    std::vector<cluster_vertex_t> mine;
    for (size_t svtx = 0; svtx < nvtx; ++svtx) {
        if (leaves.code(svtx) != 's') continue;
        leaf_blob.clear();
        for (const auto bvtx : boost::make_iterator_range(boost::adjacent_vertices(svtx, cgraph))) {
            if (leaves.code(bvtx) != 'b') continue;
            mine.clear();
            leaves.of_blob(bvtx, mine);
            for (const auto leaf : mine)
                leaf_blob.emplace_back(leaf, bvtx);
        }
        std::sort(leaf_blob.begin(), leaf_blob.end());
        for (size_t beg = 0, end = 0; beg < leaf_blob.size(); beg = end) {
            const auto leaf = leaf_blob[beg].first;
            for (end = beg + 1; end < leaf_blob.size() && leaf_blob[end].first == leaf; ++end) {
            }
            if (end - beg < 2) continue;
            const auto [wpid, index] = plane_index(cgraph[leaf], leaf);
            for (size_t ind = beg; ind + 1 < end; ++ind) {
                const vdesc_t pvtx = blob_vtx[leaf_blob[ind].second];
                for (size_t jnd = ind + 1; jnd < end; ++jnd) {
                    const vdesc_t qvtx = blob_vtx[leaf_blob[jnd].second];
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
