#pragma once

#include "VeltraneIface/IFaninNode.h"
#include "VeltraneIface/ITensorSet.h"

namespace Veltrane {

    /// Packs one tensor per port into a tensor set.
    class ITensorPacker : public IFaninNode<ITensor, ITensorSet, 0> {
      public:
        virtual ~ITensorPacker();
        std::string signature() override { return type_name<ITensorPacker>(); }
    };

} // namespace Veltrane
