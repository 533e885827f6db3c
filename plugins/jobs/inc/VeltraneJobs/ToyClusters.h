#pragma once

#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/ICluster.h"

#include <cstddef>

namespace Veltrane::Jobs {

    /// What a toy imaging of straight tracks makes.
    struct ToyClusterOptions {
        int ident{1};       ///< cluster and frame identifier
        int ntracks{3};     ///< tracks, spread over the anode's faces in turn
        int nslices{5};     ///< time slices, each seeing every track once
        int halfwidth{1};   ///< a track hits 2 halfwidth + 1 wires per plane
        double tick{500.0}; ///< sampling period, ns
        int slice_ticks{4}; ///< ticks per slice
        unsigned seed{1};   ///< of the track directions
        bool measures{true};
    };

    /// A cluster from a toy imaging on the faces of one anode: tracks run straight across a
    /// face over the slices; in each slice a track's point gives, per wire plane, a strip of
    /// wires around it, the three strips (with the face's two bounding layers) a blob on the
    /// face's ray grid, the strips' channels the slice's activity. Nodes: one slice per time
    /// slice, one blob per track and slice with three or more corners, the blobs' wires and
    /// their channels (the anode's own objects), one measure per blob and plane. Edges:
    /// slice-blob, blob-wire, wire-channel, blob-measure, measure-channel, and blob-blob
    /// between a track's blobs of consecutive slices. ValueError for an anode without faces.
    ICluster::pointer make_toy_cluster(const IAnodePlane::pointer& anode,
                                       const ToyClusterOptions& opts = {});

    /// Options for a cluster of about nblobs blobs: a hundred tracks (fewer for small counts)
    /// over as many slices as needed.
    ToyClusterOptions toy_cluster_options(size_t nblobs, unsigned seed = 1);

} // namespace Veltrane::Jobs
