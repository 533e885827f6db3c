#pragma once

#include "VeltraneIface/IChannel.h"
#include "VeltraneIface/Measurement.h"

namespace Veltrane {

    /// The charge of a group of channels of one plane.
    class IMeasure : public IData<IMeasure> {
      public:
        /// A charge with its uncertainty.
        using value_t = Measurement<float>;

        virtual ~IMeasure();
        virtual int ident() const = 0;
        /// The measured charge.
        virtual value_t signal() const = 0;
        /// The plane of the channels.
        virtual WirePlaneId planeid() const = 0;
        /// The channels measured.
        virtual IChannel::vector channels() const = 0;
    };

} // namespace Veltrane
