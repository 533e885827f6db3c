#pragma once

#include "VeltraneIface/IChannel.h"
#include "VeltraneIface/IFrame.h"
#include "VeltraneIface/Measurement.h"

#include <unordered_map>

namespace Veltrane {

    /// Per-channel activity of a frame over one time span.
    class ISlice : public IData<ISlice> {
      public:
        /// A charge with its uncertainty.
        using value_t = Measurement<float>;

        /// Hashes a channel by its identifier.
        struct IdentHash {
            size_t operator()(const IChannel::pointer& ch) const {
                return std::hash<int>()(ch->ident());
            }
        };
        /// Two channels are one key when their identifiers agree.
        struct IdentEq {
            bool operator()(const IChannel::pointer& a, const IChannel::pointer& b) const {
                return a->ident() == b->ident();
            }
        };
        using map_t = std::unordered_map<IChannel::pointer, value_t, IdentHash, IdentEq>;

        virtual ~ISlice();
        /// The frame the slice was made from.
        virtual IFrame::pointer frame() const = 0;
        virtual int ident() const = 0;
        /// Start time of the span.
        virtual double start() const = 0;
        /// Duration of the span.
        virtual double span() const = 0;
        /// Charge per active channel.
        virtual map_t activity() const = 0;
    };

} // namespace Veltrane
