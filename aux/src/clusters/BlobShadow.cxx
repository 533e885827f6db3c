#include "VeltraneAux/BlobShadow.h"
#include "VeltraneUtil/Exceptions.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <list>
#include <set>
#include <tuple>
#include <type_traits>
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

    using BlobShadow::graph_t;
    using BlobShadow::vdesc_t;

    // The graph's own containers, public in boost's adjacency_list: the edge list and one
    // vertex's out-edge multiset of (target, edge-list iterator) entries ordered by target.
    using edge_list_t = decltype(graph_t::m_edges);
    using edge_iter_t = edge_list_t::iterator;
    using out_edges_t =
        std::remove_reference_t<decltype(std::declval<graph_t&>().out_edge_list(0))>;
    using stored_edge_t = out_edges_t::value_type;
    static_assert(std::is_same_v<edge_list_t, std::list<edge_list_t::value_type>>,
                  "the blob shadow fills a list of edges");
    static_assert(std::is_same_v<out_edges_t, std::multiset<stored_edge_t>>,
                  "the blob shadow fills ordered out-edge multisets");

    /// The edge of each (lower blob, upper blob, plane layer) made so far: open addressing
    /// in a power-of-two table, emptied in time proportional to its entries.
    class EdgeTable {
      public:
        /// The entry of the key; `fresh` when it was absent, its iterator then to be set.
        edge_iter_t& find(vdesc_t lo, vdesc_t hi, int layer, bool& fresh) {
            if (2 * (m_used.size() + 1) > m_slots.size()) grow();
            const size_t mask = m_slots.size() - 1;
            for (size_t pos = hash(lo, hi, layer) & mask;; pos = (pos + 1) & mask) {
                Slot& slot = m_slots[pos];
                if (slot.lo == kEmpty) {
                    slot = Slot{lo, hi, layer, {}};
                    m_used.push_back(pos);
                    fresh = true;
                    return slot.edge;
                }
                if (slot.lo == lo && slot.hi == hi && slot.layer == layer) {
                    fresh = false;
                    return slot.edge;
                }
            }
        }

        void clear() {
            for (const size_t pos : m_used)
                m_slots[pos].lo = kEmpty;
            m_used.clear();
        }

      private:
        static constexpr vdesc_t kEmpty = ~vdesc_t(0);
        struct Slot {
            vdesc_t lo{kEmpty}, hi{0};
            int layer{0};
            edge_iter_t edge;
        };

        static size_t hash(vdesc_t lo, vdesc_t hi, int layer) {
            std::uint64_t key = std::uint64_t(lo) * 0x9e3779b97f4a7c15ULL;
            key ^= (std::uint64_t(hi) + std::uint64_t(layer) * 0x632be59bd9b4e019ULL) + (key << 6) +
                   (key >> 2);
            key ^= key >> 31;
            key *= 0xbf58476d1ce4e5b9ULL;
            return size_t(key ^ (key >> 29));
        }

        void grow() {
            std::vector<Slot> old(std::max<size_t>(64, 2 * m_slots.size()));
            old.swap(m_slots);
            m_used.clear();
            bool fresh = false;
            for (const Slot& slot : old) {
                if (slot.lo != kEmpty) find(slot.lo, slot.hi, slot.layer, fresh) = slot.edge;
            }
        }

        std::vector<Slot> m_slots;
        std::vector<size_t> m_used;
    };

    /// The blob shadow built slice by slice. A pair of blobs sharing a leaf widens the edge
    /// of their plane layer, found in a hash table, or adds one at the end of the edge list;
    /// each slice's new edges then enter the out-edge multisets in (source, target, edge
    /// order), so that each insertion lands at its multiset's end (amortised constant time,
    /// nodes allocated one after the other). The graph is the one that boost::add_edge for
    /// each new edge in order makes; the table is emptied after each slice unless a blob
    /// belongs to two slices, whose edges may then meet.
    class ShadowBuilder {
      public:
        ShadowBuilder(const cluster_graph_t& cgraph, const std::vector<vdesc_t>& blob_vtx,
                      graph_t& bsg)
            : m_cgraph(cgraph), m_blob_vtx(blob_vtx), m_bsg(bsg),
              m_blob_slice(boost::num_vertices(bsg), kNoSlice),
              m_round_of(boost::num_vertices(bsg), 0), m_local(boost::num_vertices(bsg), 0) {}

        /// Join the blobs of one slice from its (leaf, blob) pairs, sorted.
        void
        add_slice(size_t svtx,
                  const std::vector<std::pair<cluster_vertex_t, cluster_vertex_t>>& leaf_blob) {
            if (!m_shared) {
                m_table.clear();
                if (holds_earlier_blob(svtx, leaf_blob)) {
                    // From now on the table holds every edge.
                    m_shared = true;
                    for (auto it = m_bsg.m_edges.begin(); it != m_bsg.m_edges.end(); ++it)
                        enter(it);
                }
            }
            auto first_new = m_bsg.m_edges.end();
            const bool none_before = m_bsg.m_edges.empty();
            if (!none_before) first_new = std::prev(first_new);
            for (size_t beg = 0, end = 0; beg < leaf_blob.size(); beg = end) {
                const auto leaf = leaf_blob[beg].first;
                for (end = beg + 1; end < leaf_blob.size() && leaf_blob[end].first == leaf; ++end) {
                }
                if (end - beg >= 2) join(leaf_blob, beg, end);
            }
            first_new = none_before ? m_bsg.m_edges.begin() : std::next(first_new);
            add_out_edges(first_new);
        }

      private:
        static constexpr size_t kNoSlice = ~size_t(0);

        /// Whether a blob of this slice belongs to an earlier one.
        bool holds_earlier_blob(
            size_t svtx,
            const std::vector<std::pair<cluster_vertex_t, cluster_vertex_t>>& leaf_blob) {
            bool ret = false;
            for (const auto& pair : leaf_blob) {
                auto& seen = m_blob_slice[m_blob_vtx[pair.second]];
                if (seen != kNoSlice && seen != svtx) ret = true;
                seen = svtx;
            }
            return ret;
        }

        /// Enter an edge of the edge list into the table.
        void enter(edge_iter_t it) {
            bool fresh = false;
            m_table.find(std::min(it->m_source, it->m_target), std::max(it->m_source, it->m_target),
                         int(it->get_property().wpid.layer()), fresh) = it;
        }

        /// Join each pair of the blobs [beg, end) of one leaf's run.
        void join(const std::vector<std::pair<cluster_vertex_t, cluster_vertex_t>>& leaf_blob,
                  size_t beg, size_t end) {
            const auto leaf = leaf_blob[beg].first;
            const auto [wpid, index] = plane_index(m_cgraph[leaf], leaf);
            const int layer = int(wpid.layer());
            for (size_t ind = beg; ind + 1 < end; ++ind) {
                const vdesc_t pvtx = m_blob_vtx[leaf_blob[ind].second];
                for (size_t jnd = ind + 1; jnd < end; ++jnd) {
                    const vdesc_t qvtx = m_blob_vtx[leaf_blob[jnd].second];
                    bool fresh = false;
                    auto& edge =
                        m_table.find(std::min(pvtx, qvtx), std::max(pvtx, qvtx), layer, fresh);
                    if (fresh) {
                        m_bsg.m_edges.emplace_back(pvtx, qvtx,
                                                   BlobShadow::Edge{index, index + 1, wpid});
                        edge = std::prev(m_bsg.m_edges.end());
                        continue;
                    }
                    auto& eprop = edge->get_property();
                    eprop.beg = std::min(eprop.beg, index);
                    eprop.end = std::max(eprop.end, index + 1);
                }
            }
        }

        /// The out-edges of the edges from first to the end of the edge list, by two stable
        /// counting sorts of their half-edges over the ends numbered in ascending order: by
        /// target, then by source.
        void add_out_edges(edge_iter_t first) {
            const auto last = m_bsg.m_edges.end();
            ++m_round;
            m_ends.clear();
            for (auto it = first; it != last; ++it) {
                for (const vdesc_t vtx : {it->m_source, it->m_target}) {
                    if (m_round_of[vtx] == m_round) continue;
                    m_round_of[vtx] = m_round;
                    m_ends.push_back(vtx);
                }
            }
            std::sort(m_ends.begin(), m_ends.end());
            for (size_t ind = 0; ind < m_ends.size(); ++ind)
                m_local[m_ends[ind]] = ind;

            // Each edge is a half-edge at each end (a loop two at its vertex).
            m_start.assign(m_ends.size() + 1, 0);
            for (auto it = first; it != last; ++it) {
                ++m_start[m_local[it->m_source] + 1];
                ++m_start[m_local[it->m_target] + 1];
            }
            for (size_t ind = 0; ind < m_ends.size(); ++ind)
                m_start[ind + 1] += m_start[ind];
            m_by_target.resize(m_start.back());
            m_next.assign(m_start.begin(), m_start.end() - 1);
            for (auto it = first; it != last; ++it) {
                m_by_target[m_next[m_local[it->m_target]]++] = {it->m_source, it};
                m_by_target[m_next[m_local[it->m_source]]++] = {it->m_target, it};
            }
            m_by_source.resize(m_by_target.size());
            m_next.assign(m_start.begin(), m_start.end() - 1);
            for (size_t tind = 0; tind < m_ends.size(); ++tind) {
                for (size_t pos = m_start[tind]; pos < m_start[tind + 1]; ++pos) {
                    const auto& half = m_by_target[pos];
                    m_by_source[m_next[m_local[half.vertex]]++] = {m_ends[tind], half.edge};
                }
            }
            for (size_t sind = 0; sind < m_ends.size(); ++sind) {
                auto& out = m_bsg.out_edge_list(m_ends[sind]);
                for (size_t pos = m_start[sind]; pos < m_start[sind + 1]; ++pos) {
                    const auto& half = m_by_source[pos];
                    out.insert(out.end(), stored_edge_t(half.vertex, half.edge));
                }
            }
        }

        /// An edge seen from one end: the vertex at the other end and the edge's entry.
        struct Half {
            vdesc_t vertex;
            edge_iter_t edge;
        };

        const cluster_graph_t& m_cgraph;
        const std::vector<vdesc_t>& m_blob_vtx;
        graph_t& m_bsg;
        std::vector<size_t> m_blob_slice; // per blob, the last slice that holds it
        bool m_shared{false};
        EdgeTable m_table;
        // Scratch of add_out_edges: per blob the last call that met it and its number there;
        // the ends met, offsets and half-edges.
        size_t m_round{0};
        std::vector<size_t> m_round_of, m_local;
        std::vector<vdesc_t> m_ends;
        std::vector<size_t> m_start, m_next;
        std::vector<Half> m_by_target, m_by_source;
    };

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
    ShadowBuilder builder(cgraph, blob_vtx, bsg);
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
        builder.add_slice(svtx, leaf_blob);
    }
    return bsg;
}
