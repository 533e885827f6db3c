#pragma once

#include "VeltraneIface/Interface.h"

#include <vector>

namespace Veltrane {

    /// A run of charge samples on one channel starting at a time bin.
    class ITrace : public IData<ITrace> {
      public:
        using ChargeSequence = std::vector<float>;

        virtual ~ITrace();
        virtual int channel() const = 0;
        /// Time bin of the first sample relative to the frame time.
        virtual int tbin() const = 0;
        virtual const ChargeSequence& charge() const = 0;
    };

} // namespace Veltrane
