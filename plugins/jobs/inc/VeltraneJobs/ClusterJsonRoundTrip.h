#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/IClusterFilter.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneJobs/ClusterJsonFiles.h"

#include <string>
#include <vector>

namespace Veltrane::Jobs {

    /// Function node carrying each cluster through the cluster JSON form: jsonify(), the text
    /// written when "outname" is set (as ClusterJsonSink writes it), then ClusterLoader on
    /// the faces of the anodes; the loaded cluster keeps the ident. A null cluster gives a
    /// null one. Configuration (defaults): "anodes" (["AnodePlane"], type:name of the
    /// configured anode planes whose faces the blobs name), "outname" ("": write nothing;
    /// else a file name with "%d", at most once, for the cluster ident and "%%" for "%",
    /// never written twice in a stream).
    class ClusterJsonRoundTrip : public Aux::Logger, public IClusterFilter, public IConfigurable {
      public:
        /// Seconds spent in each step since configured, summed over the clusters.
        struct Seconds {
            double jsonify{0}, write{0}, load{0};
        };

        ClusterJsonRoundTrip();
        virtual ~ClusterJsonRoundTrip();

        bool operator()(const input_pointer& in, output_pointer& out) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

        const Seconds& seconds() const { return m_seconds; }
        /// The file last written, or "".
        const std::string& last_written() const { return m_last_written; }

      private:
        std::vector<std::string> m_anode_tns{"AnodePlane"};
        std::string m_outname;
        IAnodePlane::vector m_anodes;
        ClusterJsonFiles m_files;
        Seconds m_seconds;
        std::string m_last_written;
    };

} // namespace Veltrane::Jobs
