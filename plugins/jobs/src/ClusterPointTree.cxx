/*
 * Converts a cluster graph into a tensor set holding a tree of sampled points. blob_groups()
 * splits the blob vertices into connected groups, cluster_point_tree() makes one child of the root
 * per group and below it one node per blob, and operator() turns the tree into tensors under a
 * datapath filled with the cluster's ident. configure() must have found the sampler before a
 * cluster arrives, while a null input passes through as a null output.
 */
#include "VeltraneJobs/ClusterPointTree.h"

#include "ConfigChecks.h"

#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneAux/TensorDMpointtree.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/PointCloudDataset.h"

#include <algorithm>
#include <optional>
#include <variant>

VELTRANE_FACTORY(ClusterPointTree, Veltrane::Jobs::ClusterPointTree, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::IClusterTensorSet)

using namespace Veltrane;
using namespace Veltrane::Jobs;
namespace CC = Veltrane::Jobs::ConfigChecks;

namespace {

    const char* const k_point_tree = "ClusterPointTree";

    bool blob_vertex(const cluster_graph_t& graph, size_t vtx) { return graph[vtx].code() == 'b'; }

} // namespace

// Finds the connected parts of the graph using only edges between blob vertices; a path through
// another kind of vertex does not join two blobs. With blobs 0, 2, 3, a non-blob 1 and edges 0-3,
// 0-1, 1-2 the result is {0, 3} and {2}. Groups are ordered by their smallest vertex, and a blob
// without blob neighbours forms a group of its own.
std::vector<std::vector<size_t>> Jobs::blob_groups(const cluster_graph_t& graph) {
    const size_t nvtx = boost::num_vertices(graph);
    std::vector<char> seen(nvtx, 0);
    std::vector<std::vector<size_t>> groups;
    for (size_t first = 0; first < nvtx; ++first) {
        if (seen[first] || !blob_vertex(graph, first)) continue;
        // Breadth first, the group itself the queue: no recursion on the cluster's size.
        std::vector<size_t> group{first};
        seen[first] = 1;
        for (size_t at = 0; at < group.size(); ++at) {
            for (auto [it, end] = boost::adjacent_vertices(group[at], graph); it != end; ++it) {
                const size_t next = *it;
                if (seen[next] || !blob_vertex(graph, next)) continue;
                // Marked when queued, not when visited, so a vertex reachable by several edges
                // enters the group once.
                seen[next] = 1;
                group.push_back(next);
            }
        }
        // Breadth-first order depends on the edges; sorting makes the order of the blobs follow
        // the vertex numbers.
        std::sort(group.begin(), group.end());
        groups.push_back(std::move(group));
    }
    return groups;
}

std::unique_ptr<PointCloud::Tree::Points::node_t>
Jobs::cluster_point_tree(const cluster_graph_t& graph, const IBlobSampler& sampler) {
    using PointCloud::Tree::Points;
    auto root = std::make_unique<Points::node_t>();
    for (const auto& group : blob_groups(graph)) {
        auto* cluster = root->insert(Points());
        for (size_t vtx : group) {
            const auto& blob = std::get<cluster_node_t::blob_t>(graph[vtx].ptr);
            if (!blob) raise<ValueError>("cluster vertex %d is a blob node without a blob", vtx);
            auto [points, summary] = sampler.sample_points(blob, blob->ident());
            PointCloud::named_pointclouds_t pcs;
            pcs.emplace("3d", std::move(points));
            pcs.emplace("scalar", std::move(summary));
            cluster->insert(Points(std::move(pcs)));
        }
    }
    return root;
}

ClusterPointTree::ClusterPointTree() : Logger(k_point_tree, "jobs") {}
ClusterPointTree::~ClusterPointTree() {}

Configuration ClusterPointTree::default_configuration() const {
    Configuration cfg;
    cfg["sampler"] = m_sampler_tn;
    cfg["datapath"] = m_datapath;
    return cfg;
}

void ClusterPointTree::configure(const Configuration& cfg) {
    CC::require_object(cfg, k_point_tree);
    const auto sampler_tn = CC::string(cfg, k_point_tree, "sampler", m_sampler_tn);
    const auto datapath = CC::string(cfg, k_point_tree, "datapath", m_datapath);
    if (datapath.empty()) raise<ValueError>("%s: \"datapath\" must not be empty", k_point_tree);
    // A trial fill with ident 0 that only tests the pattern, so that operator() can dereference
    // the result of fill_ident() without a check. "trees/%d" passes and gives "trees/7" for ident
    // 7; "trees/%s" is refused here.
    if (!CC::fill_ident(datapath, 0)) {
        raise<ValueError>("%s: \"datapath\" must be a datapath or a pattern of one integer "
                          "(\"%%d\"), got \"%s\"",
                          k_point_tree, datapath);
    }
    IBlobSampler::pointer sampler;
    try {
        sampler = Factory::find_tn<IBlobSampler>(sampler_tn);
    }
    catch (const FactoryException&) {
        raise<ValueError>("%s: \"sampler\" \"%s\" is no configured blob sampler", k_point_tree,
                          sampler_tn);
    }
    // The members change only after every check has passed, so a refused configuration leaves the
    // previous one in force.
    m_sampler_tn = sampler_tn;
    m_datapath = datapath;
    m_sampler = sampler;
}

bool ClusterPointTree::operator()(const input_pointer& in, output_pointer& out) {
    out = nullptr;
    if (!in) return true;
    if (!m_sampler) raise<RuntimeError>("%s: not configured", k_point_tree);
    const auto root = cluster_point_tree(in->graph(), *m_sampler);
    const auto tens = Aux::TensorDM::as_tensors(*root, *CC::fill_ident(m_datapath, in->ident()));
    out = Aux::TensorDM::as_tensorset(tens, in->ident(), Configuration(Json::objectValue));
    log->debug("cluster {}: {} clusters of blobs, {} tensors", in->ident(), root->nchildren(),
               tens.size());
    return true;
}
