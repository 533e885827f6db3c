#pragma once

#include "VeltraneIface/IWire.h"

namespace Veltrane {

    /// One readout channel and the wire segments connected to it.
    class IChannel : public IData<IChannel> {
      public:
        virtual ~IChannel();
        /// Detector-unique channel identifier.
        virtual int ident() const = 0;
        /// Position of the channel in its anode's channel list.
        virtual int index() const = 0;
        /// The channel's wire segments, in `IWireCompareSegment` order.
        virtual const IWire::vector& wires() const = 0;
        /// The plane of the channel's first segment; WirePlaneId(kUnknownLayer) without wires.
        virtual WirePlaneId planeid() const {
            const auto& ws = wires();
            if (ws.empty() || !ws.front()) return WirePlaneId(kUnknownLayer);
            return ws.front()->planeid();
        }
    };

} // namespace Veltrane
