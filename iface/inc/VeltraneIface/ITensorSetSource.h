/*
 * Binds the generic source node to tensor sets and gives it this interface's own type name as
 * signature.
 */
#pragma once

#include "VeltraneIface/ISourceNode.h"
#include "VeltraneIface/ITensorSet.h"

namespace Veltrane {

    /// Makes tensor sets.
    class ITensorSetSource : public ISourceNode<ITensorSet> {
      public:
        virtual ~ITensorSetSource();
        std::string signature() override { return type_name<ITensorSetSource>(); }
    };

} // namespace Veltrane
