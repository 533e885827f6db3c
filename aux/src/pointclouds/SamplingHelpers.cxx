/*
 * Converts blobs and slice activity into named point-cloud arrays: the corners, mean center and
 * scalar summary of one blob, and per-plane datasets of live points and dead wires stored on a
 * tree root. The mean center can be computed from the corner dataset and then passed on to the
 * scalar one. Slice times become drift positions through time2drift, which reads the third wire
 * plane of a face, and become tick counts through slice_index. add_ctpc and add_dead_winds walk
 * the same activity and sort it by comparing uncertainty with dead_threshold, so both need the
 * same threshold and drift settings to agree.
 */
#include "VeltraneAux/SamplingHelpers.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Pimpos.h"
#include "VeltraneUtil/RayGrid.h"
#include "VeltraneUtil/String.h"
#include "VeltraneUtil/Units.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

using namespace Veltrane;

namespace {

    /// The collection plane of a face that has one with wires.
    const IWirePlane& collection_plane(const IAnodeFace::pointer& face) {
        if (!face) raise<ValueError>("no anode face given");
        const auto& planes = face->planes();
        // The size test comes first so that planes[2] is read only when it exists. Callers can
        // then use the first wire and the pimpos of the returned plane without checks of their
        // own.
        if (planes.size() < 3 || !planes[2]) {
            raise<ValueError>("anode face %d has %d wire planes, a collection plane needs 3",
                              face->ident(), planes.size());
        }
        if (planes[2]->wires().empty() || !planes[2]->wires().front()) {
            raise<ValueError>("anode face %d has no collection wires", face->ident());
        }
        if (!planes[2]->pimpos()) {
            raise<ValueError>("anode face %d has no collection plane coordinates", face->ident());
        }
        return *planes[2];
    }

    /// value / tick truncated toward zero; ValueError when it is no int.
    int slice_index(double value, double tick) {
        // Truncation drops the fraction on both sides of zero: 7 over a tick of 2 gives 3, and -7
        // over 2 gives -3.
        const double idx = std::trunc(value / tick);
        // The range test is negated so that NaN, which fails both comparisons, raises too. A tick
        // of 0 gives NaN or an infinity, and converting either to int would be undefined.
        if (!(idx >= double(std::numeric_limits<int>::min()) &&
              idx <= double(std::numeric_limits<int>::max()))) {
            raise<ValueError>("slice time %f over tick %f is no slice index", value, tick);
        }
        return int(idx);
    }

    ISlice::pointer slice_of(const IBlobSet::pointer& bs) {
        if (!bs) raise<ValueError>("null blob set");
        auto slice = bs->slice();
        if (!slice) raise<ValueError>("blob set %d has no slice", bs->ident());
        return slice;
    }

    PointCloud::Array one_double(double val) { return PointCloud::Array(std::vector<double>{val}); }
    PointCloud::Array one_int(int val) { return PointCloud::Array(std::vector<int>{val}); }

    /// The live-channel points of one plane.
    struct LivePoints {
        // Parallel arrays: entry i of each vector describes the same point, so a point must be
        // pushed to all seven together.
        std::vector<double> x, y, charge, charge_err;
        std::vector<int> cident, wind, slice_index;
    };

} // namespace

namespace Veltrane::Aux {

    // Maps a time linearly to an x position, starting from the center of the first collection
    // wire. With that wire at x = 100, an axis x component of -1, time plus offset of 10 and speed
    // 2, the result is 100 - 20 = 80.
    double time2drift(const IAnodeFace::pointer& anodeface, double time_offset, double drift_speed,
                      double time) {
        const IWirePlane& plane = collection_plane(anodeface);
        // The sign of this component decides whether x grows or falls with time, so later times
        // can have smaller x.
        const double xsign = plane.pimpos()->axis(0).x();
        const double xorig = plane.wires().front()->center().x();
        return xorig + xsign * (time + time_offset) * drift_speed;
    }

    // Each corner is a pair of ray coordinates, and the face's ray grid turns their crossing into
    // a point. A blob without corners gives three empty arrays, which calc_blob_center rejects.
    PointCloud::Dataset make_corner_dataset(const IBlob::pointer& iblob) {
        if (!iblob || !iblob->face()) raise<ValueError>("blob without a face");
        const auto& coords = iblob->face()->raygrid();
        std::vector<double> xs, ys, zs;
        for (const auto& corner : iblob->shape().corners()) {
            const Point pt = coords.ray_crossing(corner.first, corner.second);
            xs.push_back(pt.x());
            ys.push_back(pt.y());
            zs.push_back(pt.z());
        }
        PointCloud::Dataset ds;
        ds.add("x", PointCloud::Array(xs));
        ds.add("y", PointCloud::Array(ys));
        ds.add("z", PointCloud::Array(zs));
        return ds;
    }

    // Stores one-element arrays, so each value reads back as entry 0. The center and npoints are
    // taken as given and are not checked against the blob.
    PointCloud::Dataset make_scalar_dataset(const IBlob::pointer& iblob, const Point& center,
                                            int npoints, double tick) {
        if (!iblob) raise<ValueError>("null blob");
        auto slice = iblob->slice();
        if (!slice) raise<ValueError>("blob %d has no slice", iblob->ident());
        PointCloud::Dataset ds;
        ds.add("charge", one_double(iblob->value()));
        ds.add("center_x", one_double(center.x()));
        ds.add("center_y", one_double(center.y()));
        ds.add("center_z", one_double(center.z()));
        ds.add("npoints", one_int(npoints));
        ds.add("slice_index_min", one_int(slice_index(slice->start(), tick)));
        // This is the index at the slice's end, so for whole multiples of the tick it is one past
        // the last tick covered: start 8, span 4 and tick 2 give min 4 and max 6, covering ticks 4
        // and 5.
        ds.add("slice_index_max", one_int(slice_index(slice->start() + slice->span(), tick)));
        static const char* layer_names[] = {"u", "v", "w"};
        for (const auto& strip : iblob->shape().strips()) {
            // Wire planes sit at layer = plane index + 2, so layer 3 becomes "v". Other layers are
            // skipped, which also keeps the lookup in layer_names within its three entries.
            if (strip.layer < 2 || strip.layer > 4) continue;
            const std::string lname = layer_names[strip.layer - 2];
            ds.add(lname + "_wire_index_min", one_int(strip.bounds.first));
            ds.add(lname + "_wire_index_max", one_int(strip.bounds.second));
        }
        return ds;
    }

    // Takes the unweighted mean of the points along each axis. A missing array raises KeyError,
    // while empty or unequal arrays raise ValueError.
    Point calc_blob_center(const PointCloud::Dataset& ds) {
        std::vector<PointCloud::Span<double>> xyz;
        for (const char* name : {"x", "y", "z"}) {
            auto arr = ds.get(name);
            if (!arr) raise<KeyError>("point cloud has no array \"%s\"", name);
            xyz.push_back(arr->elements<double>());
        }
        const size_t npts = xyz[0].size();
        // Must come before the final division, which would otherwise be 0 / 0.
        if (!npts) raise<ValueError>("empty point cloud");
        if (xyz[1].size() != npts || xyz[2].size() != npts) {
            raise<ValueError>("point cloud arrays \"x\", \"y\", \"z\" differ in size: %d, %d, %d",
                              npts, xyz[1].size(), xyz[2].size());
        }
        double sum[3] = {0, 0, 0};
        for (int axis = 0; axis < 3; ++axis) {
            for (double val : xyz[axis])
                sum[axis] += val;
        }
        return Point(sum[0] / npts, sum[1] / npts, sum[2] / npts);
    }

    // Collects points for all slices first and writes the datasets at the end, one per plane that
    // has a live wire. The face argument names the datasets and also looks up the geometry, so it
    // must equal iface->which() once there is a live wire; otherwise at() throws.
    void add_ctpc(PointCloud::Tree::Points::node_t& root, const IBlobSet::vector& ibsv,
                  const IAnodeFace::pointer& iface, int face, double time_offset,
                  double drift_speed, double tick, double dead_threshold) {
        // Called for its checks alone: a null or incomplete face raises here, before iface is
        // dereferenced and even when there are no blob sets.
        collection_plane(iface);
        const auto& coords = iface->raygrid();
        std::map<int, std::vector<double>> proj_centers, pitches;
        for (int layer = 2; layer < coords.nlayers(); ++layer) {
            // Pushing from layer 2 on makes the vector position equal the plane index: layer 2
            // lands at 0, layer 4 at 2. The value is the layer center projected on its pitch
            // direction.
            proj_centers[iface->which()].push_back(
                coords.pitch_dirs()[layer].dot(coords.centers()[layer]));
            pitches[iface->which()].push_back(coords.pitch_mags()[layer]);
        }

        std::map<int, LivePoints> planes;
        for (const auto& bs : ibsv) {
            auto slice = slice_of(bs);
            const int sidx = slice_index(slice->start(), tick);
            const double x = time2drift(iface, time_offset, drift_speed, slice->start());
            for (const auto& [chan, meas] : slice->activity()) {
                // A measurement exactly at the threshold is kept here and is also taken as dead by
                // add_dead_winds, whose test is inclusive as well.
                if (meas.uncertainty() > dead_threshold) continue;
                // A channel gives one point per wire, each with the channel's full charge and
                // uncertainty rather than a share.
                for (const auto& wire : chan->wires()) {
                    const int plane = wire->planeid().index();
                    const int wind = wire->index();
                    // A negative plane index becomes a huge unsigned value, so at() throws instead
                    // of reading outside the vector.
                    const size_t pind = static_cast<size_t>(plane);
                    // Position along the pitch direction, half a pitch past wind * pitch. Wire 10
                    // with pitch 3 and projected center -300 gives 10.5 * 3 - 300 = -268.5.
                    const double y =
                        (wind + 0.5) * pitches.at(face).at(pind) + proj_centers.at(face).at(pind);
                    LivePoints& pts = planes[plane];
                    pts.x.push_back(x);
                    pts.y.push_back(y);
                    pts.charge.push_back(meas.value());
                    pts.charge_err.push_back(meas.uncertainty());
                    pts.cident.push_back(chan->ident());
                    pts.wind.push_back(wind);
                    pts.slice_index.push_back(sidx);
                }
            }
        }
        for (const auto& [plane, pts] : planes) {
            PointCloud::Dataset ds;
            ds.add("x", PointCloud::Array(pts.x));
            ds.add("y", PointCloud::Array(pts.y));
            ds.add("charge", PointCloud::Array(pts.charge));
            ds.add("charge_err", PointCloud::Array(pts.charge_err));
            ds.add("cident", PointCloud::Array(pts.cident));
            ds.add("wind", PointCloud::Array(pts.wind));
            ds.add("slice_index", PointCloud::Array(pts.slice_index));
            root.value().local_pcs().emplace(String::format("ctpc_f%dp%d", face, plane),
                                             std::move(ds));
        }
    }

    // Builds one drift range per dead wire over all slices, then writes the ranges per plane in
    // rising wire order, as the map keeps its keys sorted. A plane without dead wires gets no
    // dataset.
    void add_dead_winds(PointCloud::Tree::Points::node_t& root, const IBlobSet::vector& ibsv,
                        const IAnodeFace::pointer& iface, int face, double time_offset,
                        double drift_speed, double /*tick*/, double dead_threshold) {
        collection_plane(iface);
        // face -> plane -> wire -> dead drift range
        std::map<int, std::map<int, std::map<int, std::pair<double, double>>>> ranges;
        for (const auto& bs : ibsv) {
            auto slice = slice_of(bs);
            const double a = time2drift(iface, time_offset, drift_speed, slice->start());
            const double b =
                time2drift(iface, time_offset, drift_speed, slice->start() + slice->span());
            // The two ends are ordered first because the drift direction may make the later time
            // the smaller x. Ends at 80 mm and 70 mm give the range 69 mm to 81 mm with the
            // margin.
            const double lo = std::min(a, b) - 1.0 * units::mm;
            const double hi = std::max(a, b) + 1.0 * units::mm;
            for (const auto& [chan, meas] : slice->activity()) {
                if (meas.uncertainty() < dead_threshold) continue;
                for (const auto& wire : chan->wires()) {
                    auto& wires = ranges[face][wire->planeid().index()];
                    // emplace leaves an existing entry alone, so a wire seen before is widened
                    // below instead. Ranges 69 to 81 and 49 to 61 merge into 49 to 81, including
                    // the gap between them.
                    auto [it, fresh] = wires.emplace(wire->index(), std::make_pair(lo, hi));
                    if (!fresh) {
                        it->second.first = std::min(it->second.first, lo);
                        it->second.second = std::max(it->second.second, hi);
                    }
                }
            }
        }
        for (const auto& [fnum, planes] : ranges) {
            for (const auto& [plane, wires] : planes) {
                std::vector<double> xbeg, xend;
                std::vector<int> wind;
                for (const auto& [wnum, range] : wires) {
                    xbeg.push_back(range.first);
                    xend.push_back(range.second);
                    wind.push_back(wnum);
                }
                PointCloud::Dataset ds;
                ds.add("xbeg", PointCloud::Array(xbeg));
                ds.add("xend", PointCloud::Array(xend));
                ds.add("wind", PointCloud::Array(wind));
                root.value().local_pcs().emplace(String::format("dead_winds_f%dp%d", fnum, plane),
                                                 std::move(ds));
            }
        }
    }

} // namespace Veltrane::Aux
