/*
 * Computes the blob shadow and the cluster shadow of each incoming cluster, once per configured
 * leaf code, and records their sizes and run times in m_shadows. The graphs themselves are dropped
 * after each round; what remains is the statistics and the debug log. configure() resets these and
 * must run first, and after a null input, the end of the stream, further calls raise until it runs
 * again.
 */
#include "VeltraneJobs/ClusterShadowSink.h"

#include "ConfigChecks.h"

#include "VeltraneAux/BlobShadow.h"
#include "VeltraneAux/ClusterShadow.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

#include <chrono>

VELTRANE_FACTORY(ClusterShadowSink, Veltrane::Jobs::ClusterShadowSink, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::IClusterSink)

using namespace Veltrane;
using namespace Veltrane::Jobs;
namespace CC = Veltrane::Jobs::ConfigChecks;

namespace {

    const char* const k_shadow_sink = "ClusterShadowSink";

    double seconds_since(std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

} // namespace

ClusterShadowSink::ClusterShadowSink() : Logger(k_shadow_sink, "jobs") {}
ClusterShadowSink::~ClusterShadowSink() {}

Configuration ClusterShadowSink::default_configuration() const {
    Configuration cfg;
    cfg["leaves"] = Json::arrayValue;
    for (const char leaf : m_leaves)
        cfg["leaves"].append(std::string(1, leaf));
    return cfg;
}

void ClusterShadowSink::configure(const Configuration& cfg) {
    CC::require_object(cfg, k_shadow_sink);
    std::string leaves = m_leaves;
    // CC::strings() returns an empty list for an absent key and for [] alike, so absence is tested
    // first: it keeps the current leaves, while an explicit [] is refused below.
    if (!cfg.isNull() && !cfg["leaves"].isNull()) {
        leaves.clear();
        for (const auto& one : CC::strings(cfg, k_shadow_sink, "leaves")) {
            if (one != "w" && one != "c") {
                // Each accepted entry adds one character, so leaves.size() is the index of the
                // entry at hand: ["w", "x"] is refused at index 1.
                raise<ValueError>("%s: \"leaves\"[%d] must be \"w\" or \"c\", got \"%s\"",
                                  k_shadow_sink, leaves.size(), one);
            }
            leaves += one;
        }
        if (leaves.empty()) raise<ValueError>("%s: \"leaves\" must not be empty", k_shadow_sink);
    }
    m_leaves = leaves;
    m_shadows.clear();
    // One record per entry in the given order; a leaf listed twice is computed and timed twice.
    for (const char leaf : m_leaves) {
        m_shadows.emplace_back();
        m_shadows.back().leaf = leaf;
    }
    m_clusters = 0;
    m_configured = true;
    m_ended = false;
}

bool ClusterShadowSink::operator()(const input_pointer& in) {
    if (!m_configured) raise<RuntimeError>("%s: not configured", k_shadow_sink);
    if (m_ended) raise<RuntimeError>("%s: a cluster after the end of stream", k_shadow_sink);
    if (!in) {
        m_ended = true;
        log->debug("end of stream after {} clusters", m_clusters);
        return true;
    }
    for (auto& one : m_shadows) {
        auto t0 = std::chrono::steady_clock::now();
        const auto bsg = Aux::BlobShadow::shadow(in->graph(), one.leaf);
        // The times add up over the stream, whereas the four counts below are overwritten and
        // describe the latest cluster.
        one.blob_seconds += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        // Builds on the blob shadow just made from the same graph, so the order of the two steps
        // is fixed.
        const auto csg = Aux::ClusterShadow::shadow(in->graph(), bsg);
        one.cluster_seconds += seconds_since(t0);
        one.blobs = boost::num_vertices(bsg);
        one.blob_edges = boost::num_edges(bsg);
        one.groups = boost::num_vertices(csg);
        one.group_edges = boost::num_edges(csg);
        log->debug("cluster {}: blob shadow {}: {} blobs, {} edges; cluster shadow {}: {} groups, "
                   "{} edges",
                   in->ident(), one.leaf, one.blobs, one.blob_edges, one.leaf, one.groups,
                   one.group_edges);
    }
    ++m_clusters;
    return true;
}
