#pragma once

#include "VeltraneIface/IAnodeFace.h"
#include "VeltraneIface/IBlob.h"
#include "VeltraneIface/IBlobSet.h"
#include "VeltraneIface/Point.h"
#include "VeltraneUtil/PointTree.h"

namespace Veltrane::Aux {

    /// The drift coordinate of charge seen at `time`: the x of the face's first collection
    /// wire plus the sign of the collection plane's drift axis times (time + time_offset)
    /// times drift_speed. ValueError for a face with fewer than three planes or without
    /// collection wires.
    double time2drift(const IAnodeFace::pointer& anodeface, double time_offset, double drift_speed,
                      double time);

    /// The blob's corners as points: "x", "y", "z" (f8), in corner order.
    PointCloud::Dataset make_corner_dataset(const IBlob::pointer& iblob);

    /// One row describing a blob: "charge", "center_x", "center_y", "center_z" (f8),
    /// "npoints", "slice_index_min", "slice_index_max" (i4, slice times over tick,
    /// truncated) and, per strip of a wire layer (2, 3, 4 for u, v, w),
    /// "<u|v|w>_wire_index_min" and "..._max" (i4) of its bounds.
    PointCloud::Dataset make_scalar_dataset(const IBlob::pointer& iblob, const Point& center,
                                            int npoints, double tick);

    /// The mean of the "x", "y", "z" (f8) arrays. KeyError naming a missing array;
    /// ValueError "empty point cloud", or "element size mismatch 8 != N" for arrays that
    /// are not of doubles.
    Point calc_blob_center(const PointCloud::Dataset& ds);

    /// Add to root's local point clouds, per plane p of face `face` that saw any, the live
    /// channels of the blob sets' slices (uncertainty not above dead_threshold) as
    /// "ctpc_f<face>p<p>": "x" (drift position of the slice start), "y" (pitch location of
    /// the wire centre), "charge", "charge_err" (f8), "cident", "wind", "slice_index" (i4);
    /// one point per wire of a channel. A cloud already of that name stays. `face` must be
    /// the face's number (std::out_of_range otherwise); ValueError for a face as
    /// time2drift refuses or a blob set without a slice.
    void add_ctpc(PointCloud::Tree::Points::node_t& root, const IBlobSet::vector& ibsv,
                  const IAnodeFace::pointer& iface, int face, double time_offset,
                  double drift_speed, double tick, double dead_threshold);

    /// Add to root's local point clouds, per plane p that has any, the dead wires (channels
    /// with uncertainty at least dead_threshold) as "dead_winds_f<face>p<p>": "xbeg",
    /// "xend" (f8, the union over slices of the drift range widened by 1 mm each side),
    /// "wind" (i4). A cloud already of that name stays.
    void add_dead_winds(PointCloud::Tree::Points::node_t& root, const IBlobSet::vector& ibsv,
                        const IAnodeFace::pointer& iface, int face, double time_offset,
                        double drift_speed, double tick, double dead_threshold);

} // namespace Veltrane::Aux
