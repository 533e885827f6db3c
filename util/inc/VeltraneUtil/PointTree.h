#pragma once

#include "VeltraneUtil/NaryTree.h"
#include "VeltraneUtil/PointCloudDataset.h"

#include <map>
#include <string>

namespace Veltrane::PointCloud {

    /// Point clouds by name.
    using named_pointclouds_t = std::map<std::string, Dataset>;

    namespace Tree {

        /// The value of a point-cloud tree node: the node's named local point clouds.
        class Points {
          public:
            using node_t = NaryTree::Node<Points>;

            Points() = default;
            explicit Points(const named_pointclouds_t& pcs) : m_lpcs(pcs) {}
            explicit Points(named_pointclouds_t&& pcs) : m_lpcs(std::move(pcs)) {}

            /// The local point clouds of this node.
            named_pointclouds_t& local_pcs() { return m_lpcs; }
            const named_pointclouds_t& local_pcs() const { return m_lpcs; }

            /// The node holding this value; null for a value outside a tree.
            node_t* node() const { return m_node; }

            /// Called by the node that takes this value.
            void on_construct(node_t* node) { m_node = node; }

          private:
            named_pointclouds_t m_lpcs;
            node_t* m_node{nullptr};
        };

    } // namespace Tree

} // namespace Veltrane::PointCloud
