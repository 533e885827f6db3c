/*
 * Fixes the sink node adapter to clusters; a component implements the typed operator and receives
 * each cluster already unpacked.
 */
#pragma once

#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/ISinkNode.h"

namespace Veltrane {

    /// Consumes clusters.
    class IClusterSink : public ISinkNode<ICluster> {
      public:
        virtual ~IClusterSink();
        std::string signature() override { return type_name<IClusterSink>(); }
    };

} // namespace Veltrane
