#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/IClusterSource.h"
#include "VeltraneIface/IConfigurable.h"

#include <string>

namespace Veltrane::Jobs {

    /// Source of "count" toy clusters, then the end of stream. Cluster i (ident "ident" + i)
    /// is the one make_toy_cluster() images on the anode with toy_cluster_options("blobs",
    /// "seed" + i), as the cluster command builds it. Configuration (defaults): "anode"
    /// ("AnodePlane", type:name of a configured anode plane), "blobs" (1000, about how many
    /// blobs each cluster has), "seed" (1), "count" (1), "ident" (0, of the first cluster).
    class ToyClusterSource : public Aux::Logger, public IClusterSource, public IConfigurable {
      public:
        ToyClusterSource();
        virtual ~ToyClusterSource();

        bool operator()(output_pointer& out) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        std::string m_anode_tn{"AnodePlane"};
        int m_blobs{1000};
        unsigned m_seed{1};
        int m_count{1};
        int m_ident{0};
        IAnodePlane::pointer m_anode;
        int m_next{0};
    };

} // namespace Veltrane::Jobs
