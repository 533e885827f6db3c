#pragma once

#include "VeltraneIface/IAnodePlane.h"

namespace Veltrane::Aux {

    /// The wire-index range of one plane of a face.
    struct WirePlaneInfo {
        /// `index()` of the plane's first wire.
        int start_index{0};
        /// `index()` of the plane's last wire (inclusive).
        int end_index{0};
        /// The plane's number of wires.
        int total_wires{0};
    };

    /// The channels of the planes of the anode whose plane number (`WirePlaneId::index()`:
    /// 0 u, 1 v, 2 w) is `wire_plane_index`, face after face (null faces and planes
    /// skipped), each plane's channels in its order. A channel with segments on several
    /// faces (wrapped wires) is listed once, where it first appears. No such plane gives an
    /// empty list; a null anode raises ValueError.
    IChannel::vector plane_channels(const IAnodePlane::pointer& anode, int wire_plane_index);

    /// The info of the face's first plane of `layer`; all zeros when no plane has that
    /// layer or the plane has no wires. A null face raises ValueError.
    WirePlaneInfo get_wire_plane_info(const IAnodeFace::pointer& face, WirePlaneLayer_t layer);

} // namespace Veltrane::Aux
