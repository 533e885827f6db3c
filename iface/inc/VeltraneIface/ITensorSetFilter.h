#pragma once

#include "VeltraneIface/IFunctionNode.h"
#include "VeltraneIface/ITensorSet.h"

namespace Veltrane {

    /// Turns a tensor set into another tensor set.
    class ITensorSetFilter : public IFunctionNode<ITensorSet, ITensorSet> {
      public:
        virtual ~ITensorSetFilter();
        std::string signature() override { return type_name<ITensorSetFilter>(); }
    };

} // namespace Veltrane
