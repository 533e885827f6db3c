#pragma once

#include "VeltraneIface/IFanoutNode.h"
#include "VeltraneIface/ITensorSet.h"

namespace Veltrane {

    /// Sends chosen tensors of a set to their own ports.
    class ITensorSetUnpacker : public IFanoutNode<ITensorSet, ITensor, 0> {
      public:
        virtual ~ITensorSetUnpacker();
        std::string signature() override { return type_name<ITensorSetUnpacker>(); }
    };

} // namespace Veltrane
