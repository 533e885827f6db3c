#pragma once

#include "VeltraneIface/IFrame.h"
#include "VeltraneIface/IHydraNode.h"

namespace Veltrane {

    /// Merges several frame streams into one.
    class IFrameMerge : public IHydraNodeVT<IFrame, std::tuple<IFrame>, 0> {
      public:
        virtual ~IFrameMerge();
        std::string signature() override { return type_name<IFrameMerge>(); }
    };

} // namespace Veltrane
