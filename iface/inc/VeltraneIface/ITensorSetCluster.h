#pragma once

#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/IFunctionNode.h"
#include "VeltraneIface/ITensorSet.h"

namespace Veltrane {

    /// Converts a tensor set into a cluster.
    class ITensorSetCluster : public IFunctionNode<ITensorSet, ICluster> {
      public:
        virtual ~ITensorSetCluster();
        std::string signature() override { return type_name<ITensorSetCluster>(); }
    };

} // namespace Veltrane
