#pragma once

#include "VeltraneAux/Logger.h"
#include "VeltraneIface/IBlobSampler.h"
#include "VeltraneIface/ICluster.h"
#include "VeltraneIface/IClusterTensorSet.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneUtil/PointTree.h"

#include <memory>
#include <string>
#include <vector>

namespace Veltrane::Jobs {

    /// The point-cloud tree of a cluster's blobs: under the root one node per group of blobs
    /// joined by blob-blob edges (a cluster, in the vertex order of their first blobs), under
    /// each one node per blob of the group in vertex order, whose local point clouds "3d"
    /// and "scalar" are the sampler's points and summary of the blob (blob index: the blob's
    /// ident). ValueError for a blob vertex without a blob.
    std::unique_ptr<PointCloud::Tree::Points::node_t>
    cluster_point_tree(const cluster_graph_t& graph, const IBlobSampler& sampler);

    /// The groups of blob vertices joined by blob-blob edges, each ascending, ordered by
    /// their first vertex.
    std::vector<std::vector<size_t>> blob_groups(const cluster_graph_t& graph);

    /// Function node writing each cluster's point-cloud tree (cluster_point_tree()) as a
    /// tensor set, with the point-cloud tree writer at "datapath" ("%d", when present,
    /// filled with the cluster's ident); the set's ident is the cluster's and its metadata
    /// an empty object. A null cluster gives a null set. Configuration (defaults):
    /// "sampler" ("BlobSampler", type:name of a configured blob sampler), "datapath"
    /// ("pointtrees/%d").
    class ClusterPointTree : public Aux::Logger, public IClusterTensorSet, public IConfigurable {
      public:
        ClusterPointTree();
        virtual ~ClusterPointTree();

        bool operator()(const input_pointer& in, output_pointer& out) override;

        Configuration default_configuration() const override;
        void configure(const Configuration& cfg) override;

      private:
        std::string m_sampler_tn{"BlobSampler"}, m_datapath{"pointtrees/%d"};
        IBlobSampler::pointer m_sampler;
    };

} // namespace Veltrane::Jobs
