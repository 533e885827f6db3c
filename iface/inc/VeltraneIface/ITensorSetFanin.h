#pragma once

#include "VeltraneIface/IFaninNode.h"
#include "VeltraneIface/ITensorSet.h"

namespace Veltrane {

    /// Merges several tensor sets into one.
    class ITensorSetFanin : public IFaninNode<ITensorSet, ITensorSet, 0> {
      public:
        virtual ~ITensorSetFanin();
        std::string signature() override { return type_name<ITensorSetFanin>(); }
    };

} // namespace Veltrane
