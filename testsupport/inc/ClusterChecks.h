#pragma once

#include "VeltraneIface/ICluster.h"
#include "VeltraneUtil/RayGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

/// Checks of cluster graphs shared by the cluster tests. Header-only: they need GoogleTest,
/// which the test programs link.
namespace Veltrane::Testing {

    namespace detail {
        inline std::vector<int> idents_of(const IChannel::vector& chans) {
            std::vector<int> ret;
            for (const auto& ch : chans)
                ret.push_back(ch->ident());
            std::sort(ret.begin(), ret.end());
            return ret;
        }
        inline std::vector<int> idents_of(const IWire::vector& wires) {
            std::vector<int> ret;
            for (const auto& w : wires)
                ret.push_back(w->ident());
            return ret;
        }
        inline bool same_corners(const RayGrid::crossings_t& a, const RayGrid::crossings_t& b) {
            if (a.size() != b.size()) return false;
            for (size_t ind = 0; ind < a.size(); ++ind) {
                if (a[ind].first != b[ind].first || a[ind].second != b[ind].second) return false;
            }
            return true;
        }
        /// Channel ident -> (value, |uncertainty|) of a slice.
        inline std::vector<std::pair<int, std::pair<float, float>>>
        activity_of(const ISlice& slice) {
            std::vector<std::pair<int, std::pair<float, float>>> ret;
            for (const auto& [ch, val] : slice.activity())
                ret.push_back({ch->ident(), {val.value(), std::abs(val.uncertainty())}});
            std::sort(ret.begin(), ret.end());
            return ret;
        }
        inline std::string where(size_t vtx) { return "vertex " + std::to_string(vtx); }
    } // namespace detail

    /// Expect the node of got to hold an object equal to the one of want, as the array form
    /// keeps it: identifiers, values (uncertainties of activities and measures by magnitude),
    /// planes, rays, frames by identifier, blob faces by pointer and shapes.
    inline void expect_same_node(const cluster_node_t& want, const cluster_node_t& got,
                                 size_t vtx) {
        SCOPED_TRACE(detail::where(vtx));
        ASSERT_EQ(want.code(), got.code());
        switch (want.code()) {
        case 'w': {
            const auto& a = std::get<cluster_node_t::wire_t>(want.ptr);
            const auto& b = std::get<cluster_node_t::wire_t>(got.ptr);
            EXPECT_EQ(a->ident(), b->ident());
            EXPECT_EQ(a->planeid(), b->planeid());
            EXPECT_EQ(a->index(), b->index());
            EXPECT_EQ(a->channel(), b->channel());
            EXPECT_EQ(a->segment(), b->segment());
            EXPECT_EQ(a->ray(), b->ray());
            break;
        }
        case 'c': {
            const auto& a = std::get<cluster_node_t::channel_t>(want.ptr);
            const auto& b = std::get<cluster_node_t::channel_t>(got.ptr);
            EXPECT_EQ(a->ident(), b->ident());
            EXPECT_EQ(a->index(), b->index());
            EXPECT_EQ(detail::idents_of(a->wires()), detail::idents_of(b->wires()));
            break;
        }
        case 's': {
            const auto& a = std::get<cluster_node_t::slice_t>(want.ptr);
            const auto& b = std::get<cluster_node_t::slice_t>(got.ptr);
            EXPECT_EQ(a->ident(), b->ident());
            EXPECT_EQ(a->start(), b->start());
            EXPECT_EQ(a->span(), b->span());
            ASSERT_TRUE(b->frame());
            EXPECT_EQ(a->frame() ? a->frame()->ident() : -1, b->frame()->ident());
            EXPECT_EQ(detail::activity_of(*a), detail::activity_of(*b));
            break;
        }
        case 'm': {
            const auto& a = std::get<cluster_node_t::meas_t>(want.ptr);
            const auto& b = std::get<cluster_node_t::meas_t>(got.ptr);
            EXPECT_EQ(a->ident(), b->ident());
            EXPECT_EQ(a->signal().value(), b->signal().value());
            EXPECT_EQ(std::abs(a->signal().uncertainty()), b->signal().uncertainty());
            EXPECT_EQ(a->planeid(), b->planeid());
            break;
        }
        case 'b': {
            const auto& a = std::get<cluster_node_t::blob_t>(want.ptr);
            const auto& b = std::get<cluster_node_t::blob_t>(got.ptr);
            EXPECT_EQ(a->ident(), b->ident());
            EXPECT_EQ(a->value(), b->value());
            EXPECT_EQ(a->uncertainty(), b->uncertainty());
            EXPECT_EQ(a->face(), b->face());
            ASSERT_TRUE(b->slice());
            EXPECT_EQ(a->slice()->ident(), b->slice()->ident());
            EXPECT_EQ(a->shape().strips(), b->shape().strips());
            EXPECT_TRUE(detail::same_corners(a->shape().corners(), b->shape().corners()));
            break;
        }
        default:
            break;
        }
    }

    /// Expect got, read back from the array form of want, to hold every blob, slice, measure,
    /// wire and active channel of want at its descriptor with the same values, and the edges
    /// among them. A channel is active when a slice's activity holds it; with every_edge the
    /// edges that touch channels must come back too (as when each channel's wires and
    /// measures are the active ones), else only edges between other nodes are compared.
    inline void expect_cluster_roundtrip(const cluster_graph_t& want, const cluster_graph_t& got,
                                         bool every_edge = true) {
        const size_t nwant = boost::num_vertices(want);
        ASSERT_GE(boost::num_vertices(got), nwant);

        std::set<int> active;
        for (auto vtx : boost::make_iterator_range(boost::vertices(want))) {
            if (want[vtx].code() != 's') continue;
            for (const auto& [ch, val] :
                 std::get<cluster_node_t::slice_t>(want[vtx].ptr)->activity())
                active.insert(ch->ident());
        }
        auto kept = [&](const cluster_graph_t& graph, size_t vtx) {
            const char code = graph[vtx].code();
            if (code == 'c') return active.count(graph[vtx].ident()) > 0;
            return code != 0;
        };
        for (size_t vtx = 0; vtx < nwant; ++vtx) {
            if (!kept(want, vtx)) continue;
            expect_same_node(want[vtx], got[vtx], vtx);
        }

        using edge_set = std::set<std::pair<size_t, size_t>>;
        auto edges_of = [&](const cluster_graph_t& graph) {
            edge_set ret;
            for (auto edge : boost::make_iterator_range(boost::edges(graph))) {
                size_t a = boost::source(edge, graph), b = boost::target(edge, graph);
                if (a >= nwant || b >= nwant) continue;
                if (!kept(want, a) || !kept(want, b)) continue;
                if (!every_edge && (want[a].code() == 'c' || want[b].code() == 'c')) continue;
                ret.insert(std::minmax(a, b));
            }
            return ret;
        };
        const edge_set ein = edges_of(want), eout = edges_of(got);
        EXPECT_EQ(ein.size(), eout.size());
        EXPECT_TRUE(ein == eout);
        // Vertices that nothing names are empty placeholders without edges, or new wires.
        for (size_t vtx = 0; vtx < boost::num_vertices(got); ++vtx) {
            const bool named = vtx < nwant && kept(want, vtx);
            if (named) continue;
            const char code = got[vtx].code();
            if (code == 0) {
                EXPECT_EQ(boost::out_degree(vtx, got), 0u) << detail::where(vtx);
            }
            else {
                EXPECT_EQ(code, 'w') << detail::where(vtx);
            }
        }
    }

} // namespace Veltrane::Testing
