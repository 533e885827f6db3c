#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IClusterSink.h"
#include "VeltraneIface/IConfigurable.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Veltrane::Jobs {

    /// Sink computing the blob shadow graph (BlobShadow::shadow()) and the cluster shadow
    /// graph (ClusterShadow::shadow()) of each cluster by each leaf type of "leaves" in
    /// order, keeping their sizes for the last cluster and the seconds of each step summed
    /// over the stream. Configuration (defaults): "leaves" (["w", "c"], each "w" for wires or
    /// "c" for channels). Clusters after the end of stream raise RuntimeError until
    /// configured again.
    class ClusterShadowSink : public Aux::Logger, public IClusterSink, public IConfigurable {
      public:
        /// The shadows of one leaf type.
        struct Shadows {
            char leaf{'w'};
            /// Of the last cluster: blob shadow vertices and edges, cluster shadow vertices
            /// (groups) and edges.
            size_t blobs{0}, blob_edges{0}, groups{0}, group_edges{0};
            /// Summed over the clusters.
            double blob_seconds{0}, cluster_seconds{0};
        };

        ClusterShadowSink();
        virtual ~ClusterShadowSink();

        bool operator()(const input_pointer& in) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

        /// One entry per leaf type of "leaves".
        const std::vector<Shadows>& shadows() const { return m_shadows; }
        size_t clusters() const { return m_clusters; }

      private:
        std::string m_leaves{"wc"};
        std::vector<Shadows> m_shadows;
        size_t m_clusters{0};
        bool m_configured{false}, m_ended{false};
    };

} // namespace Veltrane::Jobs
