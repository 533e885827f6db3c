#pragma once

#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/IFunctionNode.h"
#include "VeltraneIface/ITensorSet.h"

namespace Veltrane {

    /// Converts a cluster into a tensor set.
    class IClusterTensorSet : public IFunctionNode<ICluster, ITensorSet> {
      public:
        virtual ~IClusterTensorSet();
        std::string signature() override { return type_name<IClusterTensorSet>(); }
    };

} // namespace Veltrane
