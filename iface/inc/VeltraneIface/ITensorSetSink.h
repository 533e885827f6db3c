#pragma once

#include "VeltraneIface/ISinkNode.h"
#include "VeltraneIface/ITensorSet.h"

namespace Veltrane {

    /// Consumes tensor sets; reports the signature of its sink template.
    class ITensorSetSink : public ISinkNode<ITensorSet> {
      public:
        virtual ~ITensorSetSink();
    };

} // namespace Veltrane
