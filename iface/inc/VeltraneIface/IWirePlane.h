#pragma once

#include "VeltraneIface/IChannel.h"

namespace Veltrane {

    class Pimpos;

    /// One wire plane of an anode face: its wires in index order and their channels.
    class IWirePlane : public IComponent<IWirePlane> {
      public:
        virtual ~IWirePlane();
        /// Identifier of the plane within its face.
        virtual int ident() const = 0;
        /// The plane's layer, face and anode.
        virtual WirePlaneId planeid() const = 0;
        /// The plane's wire segments, by `IWire::index()`.
        virtual const IWire::vector& wires() const = 0;
        /// The channels with a segment in this plane, in the order of their first wire.
        virtual const IChannel::vector& channels() const = 0;
        /// The plane's coordinates: axis 0 the drift direction, axis 1 along the wires,
        /// axis 2 the pitch direction, and its pitch binning. Owned by the plane.
        virtual const Pimpos* pimpos() const = 0;
    };

} // namespace Veltrane
