#pragma once

#include "VeltraneIface/ICluster.h"
#include "VeltraneUtil/RayGrid.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

/// Comparison of a cluster graph with the graph read back from its array form, without
/// GoogleTest, so that tests and fuzz targets share it: each function gives the first
/// difference as text, or an empty string.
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
        /// Equal numbers, NaN equal to NaN: what the array form keeps.
        inline bool same(double a, double b) { return a == b || (a != a && b != b); }
        inline bool same(const Point& a, const Point& b) {
            return same(a.x(), b.x()) && same(a.y(), b.y()) && same(a.z(), b.z());
        }
        /// A float in an order that holds NaN: below every float.
        inline double ordered(float x) { return x != x ? -1e300 : double(x); }
        /// Channel ident -> (value, |uncertainty|) of a slice.
        inline std::vector<std::pair<int, std::pair<double, double>>>
        activity_of(const ISlice& slice) {
            std::vector<std::pair<int, std::pair<double, double>>> ret;
            for (const auto& [ch, val] : slice.activity())
                ret.push_back(
                    {ch->ident(), {ordered(val.value()), ordered(std::abs(val.uncertainty()))}});
            std::sort(ret.begin(), ret.end());
            return ret;
        }

        /// Collects the first of the named differences.
        struct Diff {
            std::string text;
            void check(bool same, const std::string& what) {
                if (!same && text.empty()) text = what + " differs";
            }
        };

        inline std::string wire_difference(const IWire& a, const IWire& b) {
            Diff d;
            d.check(a.ident() == b.ident(), "wire ident");
            d.check(a.planeid() == b.planeid(), "wire plane");
            d.check(a.index() == b.index(), "wire index");
            d.check(a.channel() == b.channel(), "wire channel");
            d.check(a.segment() == b.segment(), "wire segment");
            d.check(same(a.ray().first, b.ray().first) && same(a.ray().second, b.ray().second),
                    "wire ray");
            return d.text;
        }
        inline std::string channel_difference(const IChannel& a, const IChannel& b) {
            Diff d;
            d.check(a.ident() == b.ident(), "channel ident");
            d.check(a.index() == b.index(), "channel index");
            d.check(idents_of(a.wires()) == idents_of(b.wires()), "channel wires");
            return d.text;
        }
        inline std::string slice_difference(const ISlice& a, const ISlice& b) {
            Diff d;
            d.check(a.ident() == b.ident(), "slice ident");
            d.check(same(a.start(), b.start()), "slice start");
            d.check(same(a.span(), b.span()), "slice span");
            d.check(bool(b.frame()), "slice frame");
            if (b.frame()) {
                d.check((a.frame() ? a.frame()->ident() : -1) == b.frame()->ident(),
                        "slice frame ident");
            }
            d.check(activity_of(a) == activity_of(b), "slice activity");
            return d.text;
        }
        inline std::string measure_difference(const IMeasure& a, const IMeasure& b) {
            Diff d;
            d.check(a.ident() == b.ident(), "measure ident");
            d.check(same(a.signal().value(), b.signal().value()), "measure signal");
            d.check(same(std::abs(a.signal().uncertainty()), b.signal().uncertainty()),
                    "measure uncertainty");
            d.check(a.planeid() == b.planeid(), "measure plane");
            return d.text;
        }
        inline std::string blob_difference(const IBlob& a, const IBlob& b) {
            Diff d;
            d.check(a.ident() == b.ident(), "blob ident");
            d.check(same(a.value(), b.value()), "blob value");
            d.check(same(a.uncertainty(), b.uncertainty()), "blob uncertainty");
            d.check(a.face() == b.face(), "blob face");
            d.check(bool(b.slice()), "blob slice");
            if (b.slice()) d.check(a.slice()->ident() == b.slice()->ident(), "blob slice ident");
            d.check(a.shape().strips() == b.shape().strips(), "blob strips");
            d.check(same_corners(a.shape().corners(), b.shape().corners()), "blob corners");
            return d.text;
        }
    } // namespace detail

    /// The difference between the object of want and the one of got, as the array form keeps
    /// objects: identifiers, values (uncertainties of activities and measures by magnitude),
    /// planes, rays, frames by identifier, blob faces by pointer and shapes.
    inline std::string node_difference(const cluster_node_t& want, const cluster_node_t& got) {
        using namespace detail;
        if (want.code() != got.code()) {
            return std::string("node code '") + want.code() + "' read back as '" + got.code() + "'";
        }
        switch (want.code()) {
        case 'w':
            return wire_difference(*std::get<cluster_node_t::wire_t>(want.ptr),
                                   *std::get<cluster_node_t::wire_t>(got.ptr));
        case 'c':
            return channel_difference(*std::get<cluster_node_t::channel_t>(want.ptr),
                                      *std::get<cluster_node_t::channel_t>(got.ptr));
        case 's':
            return slice_difference(*std::get<cluster_node_t::slice_t>(want.ptr),
                                    *std::get<cluster_node_t::slice_t>(got.ptr));
        case 'm':
            return measure_difference(*std::get<cluster_node_t::meas_t>(want.ptr),
                                      *std::get<cluster_node_t::meas_t>(got.ptr));
        case 'b':
            return blob_difference(*std::get<cluster_node_t::blob_t>(want.ptr),
                                   *std::get<cluster_node_t::blob_t>(got.ptr));
        default:
            return "";
        }
    }

    /// The vertices of want that its array form names, ascending: every node other than a
    /// channel or a placeholder, and for each channel identifier active in a slice the last
    /// vertex holding a channel of that identifier.
    inline std::vector<size_t> named_vertices(const cluster_graph_t& want) {
        std::set<int> active;
        std::unordered_map<int, size_t> last_channel;
        const size_t nwant = boost::num_vertices(want);
        for (size_t vtx = 0; vtx < nwant; ++vtx) {
            const char code = want[vtx].code();
            if (code == 'c') last_channel[want[vtx].ident()] = vtx;
            if (code != 's') continue;
            for (const auto& [ch, val] :
                 std::get<cluster_node_t::slice_t>(want[vtx].ptr)->activity())
                active.insert(ch->ident());
        }
        std::vector<size_t> ret;
        for (size_t vtx = 0; vtx < nwant; ++vtx) {
            const char code = want[vtx].code();
            if (code == 'c') {
                const int ident = want[vtx].ident();
                if (active.count(ident) && last_channel.at(ident) == vtx) ret.push_back(vtx);
            }
            else if (code != 0) {
                ret.push_back(vtx);
            }
        }
        return ret;
    }

    /// The difference between want and got, read back from the array form of want: got
    /// holds every named vertex of want (named_vertices) in the same order with the same
    /// object, at the same descriptor when same_descriptors, followed only by wires that the
    /// array form adds; the edges among named vertices are the same (with every_edge those
    /// touching channels too, as when each channel's wires and measures are the active
    /// ones); vertices that hold nothing have no edges.
    inline std::string roundtrip_difference(const cluster_graph_t& want, const cluster_graph_t& got,
                                            bool every_edge = true, bool same_descriptors = true) {
        const auto named = named_vertices(want);
        const size_t ngot = boost::num_vertices(got);
        std::vector<size_t> held; // vertices of got holding an object
        for (size_t vtx = 0; vtx < ngot; ++vtx) {
            if (got[vtx].code() != 0) {
                held.push_back(vtx);
            }
            else if (boost::out_degree(vtx, got) != 0) {
                return "placeholder vertex " + std::to_string(vtx) + " has edges";
            }
        }
        if (held.size() < named.size()) {
            return std::to_string(named.size()) + " named vertices read back as " +
                   std::to_string(held.size());
        }
        std::unordered_map<size_t, size_t> to_got;
        for (size_t ind = 0; ind < named.size(); ++ind) {
            const size_t vtx = named[ind];
            if (same_descriptors && held[ind] != vtx) {
                return "vertex " + std::to_string(vtx) + " read back at " +
                       std::to_string(held[ind]);
            }
            const std::string diff = node_difference(want[vtx], got[held[ind]]);
            if (!diff.empty()) return "vertex " + std::to_string(vtx) + ": " + diff;
            to_got[vtx] = held[ind];
        }
        for (size_t ind = named.size(); ind < held.size(); ++ind) {
            if (got[held[ind]].code() != 'w') {
                return "vertex " + std::to_string(held[ind]) + " read back holds a '" +
                       got[held[ind]].code() + "' no vertex of the graph holds";
            }
        }
        std::set<std::pair<size_t, size_t>> ein, eout;
        for (auto edge : boost::make_iterator_range(boost::edges(want))) {
            const size_t a = boost::source(edge, want), b = boost::target(edge, want);
            if (!to_got.count(a) || !to_got.count(b)) continue;
            if (!every_edge && (want[a].code() == 'c' || want[b].code() == 'c')) continue;
            ein.insert(std::minmax(to_got[a], to_got[b]));
        }
        std::set<size_t> kept;
        for (const auto& [vtx, gvtx] : to_got)
            kept.insert(gvtx);
        for (auto edge : boost::make_iterator_range(boost::edges(got))) {
            const size_t a = boost::source(edge, got), b = boost::target(edge, got);
            if (!kept.count(a) || !kept.count(b)) continue;
            if (!every_edge && (got[a].code() == 'c' || got[b].code() == 'c')) continue;
            eout.insert(std::minmax(a, b));
        }
        if (ein != eout) {
            return std::to_string(ein.size()) + " edges among named vertices read back as " +
                   std::to_string(eout.size()) + " other edges";
        }
        return "";
    }

} // namespace Veltrane::Testing
