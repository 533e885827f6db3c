#pragma once

#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/IFunctionNode.h"

namespace Veltrane {

    /// Turns a cluster into another cluster.
    class IClusterFilter : public IFunctionNode<ICluster, ICluster> {
      public:
        virtual ~IClusterFilter();
        std::string signature() override { return type_name<IClusterFilter>(); }
    };

} // namespace Veltrane
