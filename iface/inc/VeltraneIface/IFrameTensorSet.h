#pragma once

#include "VeltraneIface/IFrame.h"
#include "VeltraneIface/IFunctionNode.h"
#include "VeltraneIface/ITensorSet.h"

namespace Veltrane {

    /// Converts a frame into a tensor set.
    class IFrameTensorSet : public IFunctionNode<IFrame, ITensorSet> {
      public:
        virtual ~IFrameTensorSet();
        std::string signature() override { return type_name<IFrameTensorSet>(); }
    };

} // namespace Veltrane
