#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/IClusterSource.h"
#include "VeltraneIface/IConfigurable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Veltrane::Jobs {

    /// The JSON value of a cluster JSON file, read whole. Raises ValueError naming the file
    /// for a file it cannot read and text that does not parse ("cannot parse cluster JSON
    /// file "PATH": <the parser's message>"), and before reading for a file whose size times
    /// bytes_per_json_byte exceeds the memory the process may use.
    Configuration read_cluster_json(const std::string& path);

    /// The cluster of a cluster JSON file (as jsonify() writes it and the cluster command's
    /// --json) of read_cluster_json(), loaded by ClusterLoader on the faces of the given
    /// anodes; ValueError naming the file as read_cluster_json() does and for a graph the
    /// loader refuses.
    ICluster::pointer load_cluster_json(const std::string& path, const IAnodePlane::vector& anodes,
                                        int ident);

    /// Peak bytes that loading a cluster JSON file takes per byte of the file, measured.
    constexpr uint64_t bytes_per_json_byte = 48;

    /// Source of the clusters of cluster JSON files, one per file in order
    /// (load_cluster_json(); file i gives cluster "ident" + i), then the end of stream.
    /// Configuration (defaults): "inputs" ([], the file names: each an existing regular file
    /// whose load fits in memory, checked at configure), "anodes" (["AnodePlane"], type:name
    /// of the configured anode planes whose faces the blobs name), "ident" (0).
    class ClusterJsonSource : public Aux::Logger, public IClusterSource, public IConfigurable {
      public:
        ClusterJsonSource();
        virtual ~ClusterJsonSource();

        bool operator()(output_pointer& out) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        std::vector<std::string> m_inputs, m_anode_tns{"AnodePlane"};
        int m_ident{0};
        IAnodePlane::vector m_anodes;
        size_t m_next{0};
        bool m_ended{true};
    };

} // namespace Veltrane::Jobs
