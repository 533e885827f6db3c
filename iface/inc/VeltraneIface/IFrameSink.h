/*
 * Fixes the sink node adapter to frames; a component implements the typed operator and receives
 * unpacked frame pointers.
 */
#pragma once

#include "VeltraneIface/IFrame.h"
#include "VeltraneIface/ISinkNode.h"

namespace Veltrane {

    /// Consumes frames.
    class IFrameSink : public ISinkNode<IFrame> {
      public:
        virtual ~IFrameSink();
        std::string signature() override { return type_name<IFrameSink>(); }
    };

} // namespace Veltrane
