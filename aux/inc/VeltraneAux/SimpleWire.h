/*
 * Holds one wire segment's plane, numbers and ray as members and answers the IWire getters from
 * them, offering no setters.
 */
#pragma once

#include "VeltraneIface/IWire.h"

namespace Veltrane::Aux {

    /// A wire segment that stores its values.
    class SimpleWire : public IWire {
      public:
        // The ident, index and channel arguments are adjacent ints, so swapping them still
        // compiles; keep this order. Omitting segment gives 0.
        SimpleWire(WirePlaneId wpid, int ident, int index, int channel, const Ray& ray,
                   int segment = 0);
        virtual ~SimpleWire();

        int ident() const override { return m_ident; }
        WirePlaneId planeid() const override { return m_wpid; }
        int index() const override { return m_index; }
        int channel() const override { return m_channel; }
        int segment() const override { return m_segment; }
        Ray ray() const override { return m_ray; }

      private:
        WirePlaneId m_wpid;
        int m_ident;
        int m_index;
        int m_channel;
        int m_segment;
        Ray m_ray;
    };

} // namespace Veltrane::Aux
