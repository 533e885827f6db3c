/*
 * Simulates straight tracks crossing an anode and builds the cluster graph they would leave.
 * Tracks are drawn from a seeded generator, and every time slice samples them at one fraction of
 * their way. Within a slice, all hits first add their charge to the channel activity; only then is
 * the slice made and are blobs attached to it, because measures read that finished activity.
 * ToyGraph lives across the slices, so wires and channels are shared between blobs, and tracks
 * remember their latest blob to link it with the next.
 */
#include "ClusterFixture.h"

#include "VeltraneAux/SimpleBlob.h"
#include "VeltraneAux/SimpleCluster.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/SimpleMeasure.h"
#include "VeltraneAux/SimpleSlice.h"
#include "VeltraneAux/Testing.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/RayGrid.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_map>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    struct FaceGeom {
        IAnodeFace::pointer face;
        Point origin, along_a, along_b;                 // the active area as a parallelogram
        std::vector<std::vector<IWire::pointer>> wires; // per plane, by wire index
        std::vector<WirePlaneId> wpids;
    };

    FaceGeom face_geom(const IAnodeFace::pointer& face) {
        FaceGeom fg;
        fg.face = face;
        const auto& coords = face->raygrid();
        using RayGrid::coordinate_t;
        // Layers 0 and 1 bound the active area. Their rays 0 cross at the origin; moving to ray 1
        // of one layer at a time gives the two sides. A point with a and b both in 0 to 1
        // therefore lies inside the area.
        fg.origin = coords.ray_crossing(coordinate_t{0, 0}, coordinate_t{1, 0});
        fg.along_a = coords.ray_crossing(coordinate_t{0, 1}, coordinate_t{1, 0}) - fg.origin;
        fg.along_b = coords.ray_crossing(coordinate_t{0, 0}, coordinate_t{1, 1}) - fg.origin;
        for (const auto& plane : face->planes()) {
            std::vector<IWire::pointer> byind;
            for (const auto& wire : plane->wires()) {
                const int ind = wire->index();
                if (ind < 0) continue;
                // Gaps in the numbering stay null: wires 0 and 2 alone give three entries with a
                // null at 1, so readers must test each pointer.
                if (size_t(ind) >= byind.size()) byind.resize(ind + 1);
                byind[ind] = wire;
            }
            fg.wires.push_back(std::move(byind));
            fg.wpids.push_back(plane->planeid());
        }
        return fg;
    }

    struct Track {
        size_t face;
        double a0, b0, a1, b1;
        float charge;
        // Graph vertex of the track's latest blob, or -1 before the first one.
        long prev_blob{-1};
    };

    /// One track's hit in one slice: per plane the strip's wires.
    struct Hit {
        size_t track;
        std::vector<std::vector<IWire::pointer>> wires;
        RayGrid::Blob shape;
    };

    std::vector<Track> make_tracks(size_t nfaces, const Testing::ToyClusterOptions& opts) {
        std::mt19937 rng(opts.seed);
        std::uniform_real_distribution<double> where(0.1, 0.9);
        std::uniform_real_distribution<double> howmuch(1000.0, 5000.0);
        std::vector<Track> tracks;
        for (int itr = 0; itr < opts.ntracks; ++itr) {
            Track tr;
            // Faces are served in turn: three tracks on two faces get 0, 1, 0. The caller has to
            // make sure that nfaces is not zero.
            tr.face = size_t(itr) % nfaces;
            // The order of the draws is part of the result: reordering them changes the tracks a
            // given seed produces.
            tr.a0 = where(rng);
            tr.b0 = where(rng);
            tr.a1 = where(rng);
            tr.b1 = where(rng);
            tr.charge = float(howmuch(rng));
            tracks.push_back(tr);
        }
        return tracks;
    }

    /// A track's hit at fraction frac of its way: per plane the wires around its point and
    /// the blob they make; false when a plane has no wire there or the blob has fewer than
    /// three corners.
    bool hit_of(const Track& tr, size_t itr, const FaceGeom& fg, double frac, int halfwidth,
                Hit& hit) {
        const auto& coords = fg.face->raygrid();
        const double a = tr.a0 + frac * (tr.a1 - tr.a0);
        const double b = tr.b0 + frac * (tr.b1 - tr.b0);
        const Point pt = fg.origin + a * fg.along_a + b * fg.along_b;

        hit = Hit{itr, {}, {}};
        // These two strips confine the blob to the active area before the wire planes cut it down.
        hit.shape.add(coords, RayGrid::Strip{0, {0, 1}});
        hit.shape.add(coords, RayGrid::Strip{1, {0, 1}});
        for (size_t ip = 0; ip < fg.wires.size(); ++ip) {
            // Wire planes follow the two bounding layers, so plane 0 is layer 2.
            const int layer = int(ip) + 2;
            const auto& byind = fg.wires[ip];
            const int nwires = std::min<int>(int(byind.size()), coords.nstrips().at(layer));
            // Distance along the pitch divided by the pitch gives the strip number. With center 5
            // and halfwidth 1 the half-open range is 4 to 7, meaning wires 4, 5 and 6; with only
            // six wires it is cut to 4 and 5.
            const int center =
                int(std::floor(coords.pitch_location(pt, layer) / coords.pitch_mags()[layer]));
            const int lo = std::max(0, center - halfwidth);
            const int hi = std::min(nwires, center + halfwidth + 1);
            std::vector<IWire::pointer> wires;
            for (int ind = lo; ind < hi; ++ind) {
                if (byind[ind]) wires.push_back(byind[ind]);
            }
            // Stopping here leaves hit.wires shorter than the number of planes, which the return
            // test turns into false. It also spares add_activity() a division by zero.
            if (wires.empty()) break;
            hit.shape.add(coords, RayGrid::Strip{layer, {lo, hi}});
            hit.wires.push_back(std::move(wires));
        }
        return hit.wires.size() == fg.wires.size() && hit.shape.corners().size() >= 3;
    }

    /// The graph of a toy cluster as it grows: wires and channels made once, the anode's.
    class ToyGraph {
      public:
        explicit ToyGraph(IAnodePlane::pointer anode) : m_anode(std::move(anode)) {}
        cluster_graph_t graph;

        const IChannel::pointer& channel_of(const IWire::pointer& wire) {
            // The lookup inserts a null entry that is filled on first use. The returned reference
            // stays valid as the map grows, since unordered_map does not move its elements.
            auto& chan = m_chans[wire->channel()];
            if (!chan) {
                chan = m_anode->channel(wire->channel());
                if (!chan) {
                    raise<ValueError>("anode %d has no channel %d", m_anode->ident(),
                                      wire->channel());
                }
            }
            return chan;
        }
        size_t vertex_of_wire(const IWire::pointer& wire) {
            auto [it, fresh] = m_wire_vtx.try_emplace(wire.get(), 0);
            // Only a wire seen for the first time gets a vertex and its channel edge, so neither
            // is duplicated. Several wires may lead to one channel vertex.
            if (fresh) {
                it->second = boost::add_vertex(cluster_node_t(wire), graph);
                const auto& chan = channel_of(wire);
                auto [cit, cfresh] = m_chan_vtx.try_emplace(chan->ident(), 0);
                if (cfresh) cit->second = boost::add_vertex(cluster_node_t(chan), graph);
                boost::add_edge(it->second, cit->second, graph);
            }
            return it->second;
        }
        // Throws for a channel without a vertex, so vertex_of_wire() must have seen one of its
        // wires first.
        size_t vertex_of_channel(int chid) const { return m_chan_vtx.at(chid); }

        /// The charge of each track spread over its hit's wires, per plane, as channel
        /// activity.
        void add_activity(const Hit& hit, float charge, ISlice::map_t& activity) {
            for (const auto& wires : hit.wires) {
                // Every plane receives the full charge: 3000 over three wires adds 1000 to each
                // wire's channel. If another track adds 500 to one of them, that channel holds
                // 1500 with uncertainty sqrt(1500), about 38.7, recomputed from the sum.
                const float share = charge / float(wires.size());
                for (const auto& wire : wires) {
                    const auto& chan = channel_of(wire);
                    auto [it, fresh] = activity.try_emplace(chan, ISlice::value_t(0, 0));
                    const float q = it->second.value() + share;
                    it->second = ISlice::value_t(q, std::sqrt(q));
                }
            }
        }

        /// The blob of a hit in a slice with its wires and, when asked, one measure per
        /// plane; linked to the track's previous blob.
        void add_blob(const Hit& hit, Track& tr, const FaceGeom& fg,
                      const std::shared_ptr<SimpleSlice>& slice, size_t svtx, bool measures) {
            auto blob = std::make_shared<SimpleBlob>(
                m_blob_ident++, tr.charge, std::sqrt(tr.charge), hit.shape, slice, fg.face);
            const size_t bvtx = boost::add_vertex(cluster_node_t(IBlob::pointer(blob)), graph);
            boost::add_edge(svtx, bvtx, graph);
            for (size_t ip = 0; ip < hit.wires.size(); ++ip) {
                IChannel::vector mchans;
                for (const auto& wire : hit.wires[ip]) {
                    boost::add_edge(bvtx, vertex_of_wire(wire), graph);
                    const auto& chan = channel_of(wire);
                    // Wires of one plane can share a channel; listing it twice would count its
                    // charge twice in the measure.
                    if (std::find(mchans.begin(), mchans.end(), chan) == mchans.end())
                        mchans.push_back(chan);
                }
                if (measures) add_measure(bvtx, fg.wpids[ip], mchans, slice->activity());
            }
            // A slice in which the track had no hit is skipped over, so the link can span a gap.
            // Calls must come in slice order for the links to follow time.
            if (tr.prev_blob >= 0) boost::add_edge(size_t(tr.prev_blob), bvtx, graph);
            tr.prev_blob = long(bvtx);
        }

      private:
        void add_measure(size_t bvtx, WirePlaneId wpid, const IChannel::vector& mchans,
                         const ISlice::map_t& activity) {
            // Summed from the slice's activity, not the blob's own charge, so another track on the
            // same channels raises it. The lookup finds every channel because add_activity() has
            // already handled this hit.
            float sig = 0;
            for (const auto& chan : mchans)
                sig += activity.at(chan).value();
            auto meas = std::make_shared<SimpleMeasure>(
                m_meas_ident++, wpid, IMeasure::value_t(sig, std::sqrt(sig)), mchans);
            const size_t mvtx = boost::add_vertex(cluster_node_t(IMeasure::pointer(meas)), graph);
            boost::add_edge(bvtx, mvtx, graph);
            for (const auto& chan : mchans)
                boost::add_edge(mvtx, vertex_of_channel(chan->ident()), graph);
        }

        IAnodePlane::pointer m_anode;
        std::unordered_map<const IWire*, size_t> m_wire_vtx;
        std::unordered_map<int, size_t> m_chan_vtx;
        std::unordered_map<int, IChannel::pointer> m_chans;
        // Both counters run on through the whole cluster, so idents do not restart with a new
        // slice.
        int m_blob_ident{0}, m_meas_ident{0};
    };

} // namespace

ICluster::pointer Testing::make_toy_cluster(const IAnodePlane::pointer& anode,
                                            const ToyClusterOptions& opts) {
    std::vector<FaceGeom> faces;
    for (const auto& face : anode->faces()) {
        if (face) faces.push_back(face_geom(face));
    }
    // Also protects make_tracks(), which takes a remainder by the number of faces.
    if (faces.empty()) {
        raise<ValueError>("anode %d has no faces for a toy cluster", anode->ident());
    }
    std::vector<Track> tracks = make_tracks(faces.size(), opts);

    ToyGraph toy(anode);
    auto frame = std::make_shared<SimpleFrame>(opts.ident, 0.0, opts.tick);
    const double span = opts.tick * opts.slice_ticks;
    std::vector<Hit> hits;
    for (int islice = 0; islice < opts.nslices; ++islice) {
        // Five slices sample at 0, 0.25, 0.5, 0.75 and 1, covering both ends. A single slice takes
        // the middle, avoiding a division by zero.
        const double frac = opts.nslices > 1 ? double(islice) / (opts.nslices - 1) : 0.5;
        hits.clear();
        ISlice::map_t activity;
        for (size_t itr = 0; itr < tracks.size(); ++itr) {
            Hit hit;
            if (!hit_of(tracks[itr], itr, faces[tracks[itr].face], frac, opts.halfwidth, hit))
                continue;
            toy.add_activity(hit, tracks[itr].charge, activity);
            hits.push_back(std::move(hit));
        }
        auto slice = std::make_shared<SimpleSlice>(frame, islice, islice * span, span, activity);
        // The slice gets its vertex even when no track left a hit in it.
        const size_t svtx = boost::add_vertex(cluster_node_t(ISlice::pointer(slice)), toy.graph);
        for (auto& hit : hits) {
            auto& tr = tracks[hit.track];
            toy.add_blob(hit, tr, faces[tr.face], slice, svtx, opts.measures);
        }
    }
    return std::make_shared<SimpleCluster>(toy.graph, opts.ident);
}

Testing::ToyClusterOptions Testing::toy_cluster_options(size_t nblobs, unsigned seed) {
    ToyClusterOptions opts;
    opts.seed = seed;
    // A tenth of the blobs, held between 1 and 100, become tracks, and the slices are rounded up.
    // 255 blobs give 25 tracks and 11 slices, room for 275; 2000 give 100 and 20. Hits that
    // hit_of() rejects lower the real count.
    opts.ntracks = int(std::min<size_t>(100, std::max<size_t>(1, nblobs / 10)));
    opts.nslices = int((nblobs + opts.ntracks - 1) / opts.ntracks);
    return opts;
}

IAnodePlane::vector Testing::toy_anodes(const std::string& detector) {
    return Testing::anodes(detector);
}
