#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/IClusterFanin.h"
#include "VeltraneIface/IConfigurable.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Veltrane::Jobs {

    /// What a round trip of a cluster graph keeps: the node counts by type and the blob
    /// categories of dumps(), and the edge counts by type whichever way an edge is stored.
    std::string kept_counts(const cluster_graph_t& graph);

    /// Fan-in node comparing the clusters of "multiplicity" inputs, one from each per call:
    /// port 0 the reference, each other port a cluster made from it (a round trip), which
    /// keeps the reference's counts when its kept_counts() are the reference's. Passes the
    /// reference on. Every port has the reference's ident; clusters of a port that ends
    /// before the others raise RuntimeError. Keeps the last comparison and counts the
    /// clusters compared and those of each port that differed. Configuration (defaults):
    /// "multiplicity" (2, from 2 to 64).
    class ClusterCompare : public Aux::Logger, public IClusterFanin, public IConfigurable {
      public:
        /// One call: the cluster ident, each port's dumps() and whether each port kept the
        /// reference's counts (true for port 0).
        struct Comparison {
            int ident{0};
            std::vector<std::string> summaries;
            std::vector<bool> kept;
        };

        ClusterCompare();
        virtual ~ClusterCompare();

        std::vector<std::string> input_types() override;
        bool operator()(const input_vector& in, output_pointer& out) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

        /// The last comparison; ident 0 and no summaries before the first.
        const Comparison& last() const { return m_last; }
        size_t compared() const { return m_compared; }
        /// Per port, the clusters whose counts differed from the reference's.
        const std::vector<size_t>& differed() const { return m_differed; }

      private:
        int m_multiplicity{2};
        Comparison m_last;
        size_t m_compared{0};
        std::vector<size_t> m_differed;
    };

} // namespace Veltrane::Jobs
