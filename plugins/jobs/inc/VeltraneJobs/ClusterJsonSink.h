#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IClusterSink.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneJobs/ClusterJsonFiles.h"

#include <string>

namespace Veltrane::Jobs {

    /// Sink writing each cluster it receives as the cluster JSON of the cluster command's
    /// --json (jsonify(), which ClusterLoader and --load read back), one whole file per
    /// cluster as it comes. Configuration: "outname" ("cluster-%d.json"), the file name, where
    /// "%d" (at most once) stands for the cluster ident and "%%" for "%". A stream never
    /// writes one file twice: a second cluster for the same file (a name without "%d", or a
    /// repeated ident) raises RuntimeError and leaves the first cluster's file as it was.
    /// Clusters after the end of stream raise RuntimeError until configured again.
    class ClusterJsonSink : public Aux::Logger, public IClusterSink, public IConfigurable {
      public:
        ClusterJsonSink();
        virtual ~ClusterJsonSink();

        bool operator()(const input_pointer& in) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        std::string m_outname{"cluster-%d.json"};
        bool m_configured{false}, m_ended{false};
        ClusterJsonFiles m_files;
    };

} // namespace Veltrane::Jobs
