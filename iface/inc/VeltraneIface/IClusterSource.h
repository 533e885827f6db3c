/*
 * Fixes the source node adapter to clusters; a component implements the typed operator, and a null
 * cluster ends the stream.
 */
#pragma once

#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/ISourceNode.h"

namespace Veltrane {

    /// Makes clusters.
    class IClusterSource : public ISourceNode<ICluster> {
      public:
        virtual ~IClusterSource();
        std::string signature() override { return type_name<IClusterSource>(); }
    };

} // namespace Veltrane
