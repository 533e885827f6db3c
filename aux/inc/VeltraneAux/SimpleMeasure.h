#pragma once

#include "VeltraneIface/IMeasure.h"

namespace Veltrane::Aux {

    /// The charge of a group of channels of one plane.
    class SimpleMeasure : public IMeasure {
      public:
        SimpleMeasure(int ident, WirePlaneId wpid, const value_t& signal,
                      const IChannel::vector& chans);
        virtual ~SimpleMeasure();

        /// The stored identifier when it lies in [0, INT_MAX); otherwise the smallest
        /// identifier of the channels, or INT_MAX without channels.
        int ident() const override;
        value_t signal() const override { return sig; }
        WirePlaneId planeid() const override { return wpid; }
        IChannel::vector channels() const override { return chans; }

      private:
        int id;
        WirePlaneId wpid;
        value_t sig;
        IChannel::vector chans;
    };

} // namespace Veltrane::Aux
