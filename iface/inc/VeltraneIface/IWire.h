#pragma once

#include "VeltraneIface/Interface.h"
#include "VeltraneIface/Point.h"
#include "VeltraneIface/WirePlaneId.h"

#include <functional>

namespace Veltrane {

    /// One wire segment: a straight piece of a readout channel's wire in one plane.
    class IWire : public IData<IWire> {
      public:
        virtual ~IWire();
        /// Detector-unique identifier of this segment.
        virtual int ident() const = 0;
        /// The plane the segment lies in.
        virtual WirePlaneId planeid() const = 0;
        /// Position of the segment in its plane, in pitch order.
        virtual int index() const = 0;
        /// Identifier of the channel the segment connects to.
        virtual int channel() const = 0;
        /// Segment number along its channel, 0 nearest the readout.
        virtual int segment() const = 0;
        /// The segment's end points, tail to head.
        virtual Ray ray() const = 0;
        /// The segment's midpoint.
        virtual Point center() const {
            const Ray r = ray();
            return 0.5 * (r.first + r.second);
        }
    };

    /// Wire order of a channel: smaller segment number first; equal segment numbers by
    /// object address, so the order is strict and total.
    struct IWireCompareSegment {
        bool operator()(const IWire::pointer& a, const IWire::pointer& b) const {
            const int sa = a->segment(), sb = b->segment();
            if (sa != sb) return sa < sb;
            return std::less<const IWire*>()(a.get(), b.get());
        }
    };

} // namespace Veltrane
