#pragma once

#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/IFaninNode.h"

namespace Veltrane {

    /// Makes one cluster of one cluster from each of several inputs.
    class IClusterFanin : public IFaninNode<ICluster, ICluster, 0> {
      public:
        virtual ~IClusterFanin();
        std::string signature() override { return type_name<IClusterFanin>(); }
    };

} // namespace Veltrane
