#pragma once

#include "VeltraneIface/IFrame.h"
#include "VeltraneIface/IFunctionNode.h"
#include "VeltraneIface/ITensorSet.h"

namespace Veltrane {

    /// Converts a tensor set into a frame.
    class ITensorSetFrame : public IFunctionNode<ITensorSet, IFrame> {
      public:
        virtual ~ITensorSetFrame();
        std::string signature() override { return type_name<ITensorSetFrame>(); }
    };

} // namespace Veltrane
