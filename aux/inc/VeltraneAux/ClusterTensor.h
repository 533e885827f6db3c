#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IClusterTensorSet.h"
#include "VeltraneIface/IConfigurable.h"

#include <cstdint>
#include <string>

namespace Veltrane::Aux {

    /// Function node writing each cluster as a tensor set (the cluster tensors under the
    /// datapath pattern "datapath", "%d" filled with the cluster's identifier). The set's
    /// identifier is the cluster's and its metadata an empty object; a null cluster gives a
    /// null set.
    class ClusterTensor : public Logger, public IConfigurable, public IClusterTensorSet {
      public:
        ClusterTensor();
        virtual ~ClusterTensor();

        bool operator()(const input_pointer& in, output_pointer& out) override;
        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        std::string m_datapath{"clusters/%d"};
        uint64_t m_count{0};
    };

} // namespace Veltrane::Aux
