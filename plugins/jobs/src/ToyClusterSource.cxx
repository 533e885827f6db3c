/*
 * Emits a fixed number of toy clusters on a configured anode, then one null output to mark the end
 * of the stream, then returns false. The counter m_next drives this, and it also shifts the seed
 * and ident so that successive clusters differ but can be reproduced. Configure must come first,
 * and calling it again restarts the sequence.
 */
#include "VeltraneJobs/ToyClusterSource.h"

#include "ConfigChecks.h"

#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneJobs/ToyClusters.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

#include <climits>

VELTRANE_FACTORY(ToyClusterSource, Veltrane::Jobs::ToyClusterSource, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::IClusterSource)

using namespace Veltrane;
using namespace Veltrane::Jobs;
namespace CC = Veltrane::Jobs::ConfigChecks;

namespace {
    const char* const k_toy_source = "ToyClusterSource";
}

ToyClusterSource::ToyClusterSource() : Logger(k_toy_source, "jobs") {}
ToyClusterSource::~ToyClusterSource() {}

Configuration ToyClusterSource::default_configuration() const {
    Configuration cfg;
    cfg["anode"] = m_anode_tn;
    cfg["blobs"] = m_blobs;
    // Widened to a signed 64-bit value, which holds the full unsigned range.
    cfg["seed"] = (Json::Int64)m_seed;
    cfg["count"] = m_count;
    cfg["ident"] = m_ident;
    return cfg;
}

void ToyClusterSource::configure(const Configuration& cfg) {
    const std::string who = k_toy_source;
    CC::require_object(cfg, who);
    const auto anode_tn = CC::string(cfg, who, "anode", m_anode_tn);
    const int blobs = int(CC::integer(cfg, who, "blobs", m_blobs, 1, 1000000));
    const auto seed = unsigned(CC::integer(cfg, who, "seed", m_seed, 0, UINT_MAX));
    const int count = int(CC::integer(cfg, who, "count", m_count, 0, INT_MAX));
    // The limit depends on count, so count is read first. It keeps m_ident + m_next within int:
    // with count 10 the largest ident accepted is INT_MAX - 10.
    const int ident = int(CC::integer(cfg, who, "ident", m_ident, 0, INT_MAX - count));
    IAnodePlane::pointer anode;
    try {
        anode = Factory::find_tn<IAnodePlane>(anode_tn);
    }
    catch (const FactoryException&) {
        raise<ValueError>("%s: \"anode\" \"%s\" is no configured anode plane", who, anode_tn);
    }
    // The face list can hold null entries, so a non-empty list is not enough. Checking here
    // reports the problem before the first cluster is asked for.
    bool has_face = false;
    for (const auto& face : anode->faces())
        has_face = has_face || bool(face);
    if (!has_face) raise<ValueError>("%s: \"anode\" \"%s\" has no faces", who, anode_tn);
    m_anode_tn = anode_tn;
    m_blobs = blobs;
    m_seed = seed;
    m_count = count;
    m_ident = ident;
    m_anode = anode;
    m_next = 0;
}

bool ToyClusterSource::operator()(output_pointer& out) {
    out = nullptr;
    if (!m_anode) raise<RuntimeError>("%s: not configured", k_toy_source);
    if (m_next > m_count) return false; // the stream has ended
    // With count 2, two calls give clusters, the third gives null with true, and later calls
    // return false. Count 0 starts directly with the null.
    if (m_next == m_count) {
        ++m_next;
        log->debug("end of stream after {} clusters", m_count);
        return true;
    }
    // The sum is unsigned, so a seed near the top of the range wraps round to 0.
    auto opts = toy_cluster_options(size_t(m_blobs), m_seed + unsigned(m_next));
    opts.ident = m_ident + m_next;
    out = make_toy_cluster(m_anode, opts);
    // Advanced only after the cluster is made, so a call that throws does not use up its number.
    ++m_next;
    // Dumping the graph costs work, so it is done only when debug messages are wanted.
    if (log->should_log(spdlog::level::debug)) {
        log->debug("cluster {}: {}", out->ident(), Aux::dumps(out->graph()));
    }
    return true;
}
