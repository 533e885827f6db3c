/*
 * Fixes the source node adapter to frames; a component implements the typed operator, and a null
 * frame ends the stream.
 */
#pragma once

#include "VeltraneIface/IFrame.h"
#include "VeltraneIface/ISourceNode.h"

namespace Veltrane {

    /// Makes frames.
    class IFrameSource : public ISourceNode<IFrame> {
      public:
        virtual ~IFrameSource();
        std::string signature() override { return type_name<IFrameSource>(); }
    };

} // namespace Veltrane
