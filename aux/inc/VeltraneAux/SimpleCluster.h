#pragma once

#include "VeltraneIface/ICluster.h"

namespace Veltrane::Aux {

    /// A cluster that owns a copy of its graph; the graph's nodes share their objects.
    class SimpleCluster : public ICluster {
      public:
        SimpleCluster(const cluster_graph_t& g, int ident);
        virtual ~SimpleCluster();

        int ident() const override { return m_ident; }
        const cluster_graph_t& graph() const override { return m_graph; }
        /// The graph, for the builder before publication.
        cluster_graph_t& graph() { return m_graph; }

      private:
        int m_ident;
        cluster_graph_t m_graph;
    };

} // namespace Veltrane::Aux
