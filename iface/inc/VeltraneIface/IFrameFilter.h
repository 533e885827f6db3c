#pragma once

#include "VeltraneIface/IFrame.h"
#include "VeltraneIface/IFunctionNode.h"

namespace Veltrane {

    /// Turns a frame into another frame.
    class IFrameFilter : public IFunctionNode<IFrame, IFrame> {
      public:
        virtual ~IFrameFilter();
        std::string signature() override { return type_name<IFrameFilter>(); }
    };

} // namespace Veltrane
