/*
 * Builds a synthetic cluster graph by running straight tracks across anode faces. A ToyImager
 * first prepares the geometry of each face and draws the tracks, then walks the slices: it finds
 * where each track hits, spreads the charge over channels, and adds vertices for slices, blobs,
 * wires, channels and optionally measures. Edges are gathered along the way and inserted together
 * at the end. The same anode and options, seed included, give the same tracks, and
 * toy_cluster_options picks track and slice counts for a desired number of blobs.
 */
#include "VeltraneJobs/ToyClusters.h"

#include "VeltraneAux/SimpleBlob.h"
#include "VeltraneAux/SimpleCluster.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/SimpleMeasure.h"
#include "VeltraneAux/SimpleSlice.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/RayGrid.h"

// The library's bulk edge insertion, internal to it but exported.
#include "clusters/detail/ClusterGraphEdges.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_map>
#include <utility>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    // Precomputed data for one face. A point is origin + a * along_a + b * along_b, with a and b
    // from 0 to 1 spanning the active area.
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
        // Layers 0 and 1 bound the active area. Their rays numbered 0 cross at the origin, and
        // moving to ray 1 in one layer at a time gives the two sides.
        fg.origin = coords.ray_crossing(coordinate_t{0, 0}, coordinate_t{1, 0});
        fg.along_a = coords.ray_crossing(coordinate_t{0, 1}, coordinate_t{1, 0}) - fg.origin;
        fg.along_b = coords.ray_crossing(coordinate_t{0, 0}, coordinate_t{1, 1}) - fg.origin;
        for (const auto& plane : face->planes()) {
            std::vector<IWire::pointer> byind;
            for (const auto& wire : plane->wires()) {
                const int ind = wire->index();
                if (ind < 0) continue;
                // Grown on demand because wires need not come in index order. Indices without a
                // wire stay null, and readers must skip them.
                if (size_t(ind) >= byind.size()) byind.resize(ind + 1);
                byind[ind] = wire;
            }
            fg.wires.push_back(std::move(byind));
            fg.wpids.push_back(plane->planeid());
        }
        return fg;
    }

    // A straight line from (a0, b0) in the first slice to (a1, b1) in the last, in the face's
    // fractional coordinates. prev_blob is the vertex of the track's latest blob, or -1 before it
    // has one.
    struct Track {
        size_t face;
        double a0, b0, a1, b1;
        float charge;
        long prev_blob{-1};
    };

    /// One track's hit in one slice: per plane the strip's wires.
    struct Hit {
        size_t track;
        std::vector<std::vector<IWire::pointer>> wires;
        RayGrid::Blob shape;
    };

    std::vector<Track> make_tracks(const Jobs::ToyClusterOptions& opts, size_t nfaces) {
        std::mt19937 rng(opts.seed);
        // Both ends stay between 0.1 and 0.9, so each point on the line between them lies inside
        // the active area too.
        std::uniform_real_distribution<double> where(0.1, 0.9);
        std::uniform_real_distribution<double> howmuch(1000.0, 5000.0);
        std::vector<Track> tracks;
        for (int itr = 0; itr < opts.ntracks; ++itr) {
            Track tr;
            // Tracks are dealt to the faces in turn: with two faces, five tracks go to 0, 1, 0, 1,
            // 0.
            tr.face = size_t(itr) % nfaces;
            // One draw per statement fixes the order in which the values leave the generator, so a
            // seed gives the same tracks.
            tr.a0 = where(rng);
            tr.b0 = where(rng);
            tr.a1 = where(rng);
            tr.b1 = where(rng);
            tr.charge = float(howmuch(rng));
            tracks.push_back(tr);
        }
        return tracks;
    }

    /// The cluster graph of one toy imaging, built slice by slice.
    class ToyImager {
      public:
        ToyImager(const IAnodePlane::pointer& anode, const Jobs::ToyClusterOptions& opts)
            : m_anode(anode), m_opts(opts) {
            for (const auto& face : anode->faces()) {
                if (face) m_faces.push_back(face_geom(face));
            }
            // Must precede make_tracks, which takes a remainder by the number of faces.
            if (m_faces.empty()) {
                raise<ValueError>("anode %d has no faces for a toy cluster", anode->ident());
            }
            m_tracks = make_tracks(opts, m_faces.size());
        }

        /// Build into an empty graph, the cluster's own (the graph type copies on every move).
        void build(cluster_graph_t& graph) {
            m_graph = &graph;
            auto frame = std::make_shared<SimpleFrame>(m_opts.ident, 0.0, m_opts.tick);
            const double span = m_opts.tick * m_opts.slice_ticks;
            for (int islice = 0; islice < m_opts.nslices; ++islice) {
                // Runs from 0 in the first slice to 1 in the last, so 5 slices use 0, 0.25, 0.5,
                // 0.75 and 1. A single slice uses the middle, which also avoids dividing by zero.
                const double frac =
                    m_opts.nslices > 1 ? double(islice) / (m_opts.nslices - 1) : 0.5;
                ISlice::map_t activity;
                // The hits are found before the slice is made because the slice is constructed
                // with the finished activity.
                const auto hits = slice_hits(frac, activity);
                auto slice =
                    std::make_shared<SimpleSlice>(frame, islice, islice * span, span, activity);
                add_slice(slice, hits, activity);
            }
            Aux::detail::add_edges(graph, std::move(m_edges));
            m_edges = {};
            m_graph = nullptr;
        }

      private:
        const IChannel::pointer& channel_of(const IWire::pointer& wire) {
            // The lookup is cached by channel ident, so equal idents give the same pointer, which
            // the search in add_slice relies on. References into an unordered_map survive later
            // insertions, so the returned one stays valid.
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
            // The wire's address serves as the key; m_faces keeps the wires alive for as long as
            // the map is used.
            auto [it, fresh] = m_wire_vtx.try_emplace(wire.get(), 0);
            if (fresh) {
                it->second = boost::add_vertex(cluster_node_t(wire), *m_graph);
                const auto& chan = channel_of(wire);
                // Several wires can lead to one channel, so the channel vertex is looked up
                // separately. The wire to channel edge is made once, when the wire is first seen.
                auto [cit, cfresh] = m_chan_vtx.try_emplace(chan->ident(), 0);
                if (cfresh) cit->second = boost::add_vertex(cluster_node_t(chan), *m_graph);
                m_edges.emplace_back(it->second, cit->second);
            }
            return it->second;
        }

        /// A track's strips of wires at a fraction of its way; false when it misses a plane
        /// or its blob has fewer than three corners.
        bool track_hit(const Track& tr, double frac, Hit& hit) const {
            const auto& fg = m_faces[tr.face];
            const auto& coords = fg.face->raygrid();
            const double a = tr.a0 + frac * (tr.a1 - tr.a0);
            const double b = tr.b0 + frac * (tr.b1 - tr.b0);
            const Point pt = fg.origin + a * fg.along_a + b * fg.along_b;
            // The first two strips limit the blob to the active area. Wire planes follow from
            // layer 2, hence the offset below.
            hit.shape.add(coords, RayGrid::Strip{0, {0, 1}});
            hit.shape.add(coords, RayGrid::Strip{1, {0, 1}});
            for (size_t ip = 0; ip < fg.wires.size(); ++ip) {
                const int layer = int(ip) + 2;
                const auto& byind = fg.wires[ip];
                const int nwires = std::min<int>(int(byind.size()), coords.nstrips().at(layer));
                // The distance along the pitch direction divided by the wire spacing, rounded
                // down, gives the wire index at the point.
                const int center =
                    int(std::floor(coords.pitch_location(pt, layer) / coords.pitch_mags()[layer]));
                // The strip is half-open and cut at the plane's edges. With halfwidth 2, center 10
                // gives wires 8 to 12, while center 1 gives only 0 to 3.
                const int lo = std::max(0, center - m_opts.halfwidth);
                const int hi = std::min(nwires, center + m_opts.halfwidth + 1);
                std::vector<IWire::pointer> wires;
                for (int ind = lo; ind < hi; ++ind) {
                    if (byind[ind]) wires.push_back(byind[ind]);
                }
                // Stopping leaves fewer wire lists than planes, so the test below returns false.
                // The hit is then partly filled and the caller drops it.
                if (wires.empty()) break;
                hit.shape.add(coords, RayGrid::Strip{layer, {lo, hi}});
                hit.wires.push_back(std::move(wires));
            }
            return hit.wires.size() == fg.wires.size() && hit.shape.corners().size() >= 3;
        }

        /// The hits of every track in one slice, their charge added to the activity.
        std::vector<Hit> slice_hits(double frac, ISlice::map_t& activity) {
            std::vector<Hit> hits;
            for (size_t itr = 0; itr < m_tracks.size(); ++itr) {
                const auto& tr = m_tracks[itr];
                Hit hit{itr, {}, {}};
                if (!track_hit(tr, frac, hit)) continue;
                for (const auto& wires : hit.wires) {
                    // Each plane sees the full charge: 3000 over 5 wires adds 600 per wire in
                    // every plane.
                    const float share = tr.charge / float(wires.size());
                    for (const auto& wire : wires) {
                        const auto& chan = channel_of(wire);
                        // An existing entry is kept, so tracks or wires sharing a channel add up.
                        // Shares of 600 and 400 give 1000, with an uncertainty of the square root,
                        // about 31.6.
                        auto [it, fresh] = activity.try_emplace(chan, ISlice::value_t(0, 0));
                        const float q = it->second.value() + share;
                        it->second = ISlice::value_t(q, std::sqrt(q));
                    }
                }
                hits.push_back(std::move(hit));
            }
            return hits;
        }

        /// The measure of a blob's strip of one plane, with its edges to the channels.
        void add_measure(size_t bvtx, const WirePlaneId& wpid, const IChannel::vector& mchans,
                         const ISlice::map_t& activity) {
            // Sums whole channel activities, so charge from other tracks on the same channels is
            // included and the signal can exceed the blob's own charge.
            float sig = 0;
            for (const auto& chan : mchans)
                sig += activity.at(chan).value();
            auto meas = std::make_shared<SimpleMeasure>(
                m_meas_ident++, wpid, IMeasure::value_t(sig, std::sqrt(sig)), mchans);
            const size_t mvtx =
                boost::add_vertex(cluster_node_t(IMeasure::pointer(meas)), *m_graph);
            m_edges.emplace_back(bvtx, mvtx);
            for (const auto& chan : mchans)
                m_edges.emplace_back(mvtx, m_chan_vtx.at(chan->ident()));
        }

        void add_slice(const ISlice::pointer& slice, const std::vector<Hit>& hits,
                       const ISlice::map_t& activity) {
            const size_t svtx = boost::add_vertex(cluster_node_t(slice), *m_graph);
            for (const auto& hit : hits) {
                // A non-const reference, since prev_blob is updated on the stored track.
                auto& tr = m_tracks[hit.track];
                const auto& fg = m_faces[tr.face];
                auto blob = std::make_shared<SimpleBlob>(
                    m_blob_ident++, tr.charge, std::sqrt(tr.charge), hit.shape, slice, fg.face);
                const size_t bvtx =
                    boost::add_vertex(cluster_node_t(IBlob::pointer(blob)), *m_graph);
                m_edges.emplace_back(svtx, bvtx);
                for (size_t ip = 0; ip < hit.wires.size(); ++ip) {
                    IChannel::vector mchans;
                    for (const auto& wire : hit.wires[ip]) {
                        m_edges.emplace_back(bvtx, vertex_of_wire(wire));
                        const auto& chan = channel_of(wire);
                        // Wires sharing a channel must list it once, or add_measure would count
                        // its charge twice and repeat its edge.
                        if (std::find(mchans.begin(), mchans.end(), chan) == mchans.end())
                            mchans.push_back(chan);
                    }
                    if (m_opts.measures) add_measure(bvtx, fg.wpids[ip], mchans, activity);
                }
                // Links the track's blobs in slice order. If the track missed slices in between,
                // the edge spans the gap to its last blob.
                if (tr.prev_blob >= 0) m_edges.emplace_back(size_t(tr.prev_blob), bvtx);
                tr.prev_blob = long(bvtx);
            }
        }

        IAnodePlane::pointer m_anode;
        Jobs::ToyClusterOptions m_opts;
        std::vector<FaceGeom> m_faces;
        std::vector<Track> m_tracks;
        cluster_graph_t* m_graph{nullptr};
        /// The edges in the order they are made, added at the end at once: the ordered
        /// out-edge sets of the wires and channels, which nearly every blob and measure
        /// joins, would otherwise cost a walk down a deep tree per edge.
        Aux::detail::edge_ends_t m_edges;
        std::unordered_map<const IWire*, size_t> m_wire_vtx;
        std::unordered_map<int, size_t> m_chan_vtx;
        std::unordered_map<int, IChannel::pointer> m_chans;
        int m_blob_ident{0}, m_meas_ident{0};
    };

} // namespace

ICluster::pointer Jobs::make_toy_cluster(const IAnodePlane::pointer& anode,
                                         const ToyClusterOptions& opts) {
    auto cluster = std::make_shared<SimpleCluster>(cluster_graph_t(), opts.ident);
    // The graph is filled in place inside the cluster, and the temporary imager is gone once build
    // returns.
    ToyImager(anode, opts).build(cluster->graph());
    return cluster;
}

Jobs::ToyClusterOptions Jobs::toy_cluster_options(size_t nblobs, unsigned seed) {
    ToyClusterOptions opts;
    opts.seed = seed;
    // One track per ten blobs, kept between 1 and 100: 5 blobs give 1 track, 250 give 25, and 1000
    // or more give 100.
    opts.ntracks = int(std::min<size_t>(100, std::max<size_t>(1, nblobs / 10)));
    // Rounds up, so 255 blobs on 25 tracks need 11 slices. That allows up to 275 blobs, and fewer
    // appear when tracks miss a plane.
    opts.nslices = int((nblobs + opts.ntracks - 1) / opts.ntracks);
    return opts;
}
