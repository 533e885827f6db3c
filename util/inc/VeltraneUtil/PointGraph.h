#pragma once

#include "VeltraneUtil/PointCloudDataset.h"

namespace Veltrane {

    /// A graph over points: a dataset of node attributes (one row per node) and a dataset
    /// of edge attributes (one row per edge).
    class PointGraph {
      public:
        PointGraph() = default;
        PointGraph(const PointCloud::Dataset& nodes, const PointCloud::Dataset& edges)
            : m_nodes(nodes), m_edges(edges) {}
        PointGraph(PointCloud::Dataset&& nodes, PointCloud::Dataset&& edges)
            : m_nodes(std::move(nodes)), m_edges(std::move(edges)) {}

        const PointCloud::Dataset& nodes() const { return m_nodes; }
        PointCloud::Dataset& nodes() { return m_nodes; }
        const PointCloud::Dataset& edges() const { return m_edges; }
        PointCloud::Dataset& edges() { return m_edges; }

      private:
        PointCloud::Dataset m_nodes, m_edges;
    };

} // namespace Veltrane
