/*
 * Converts each cluster to JSON and loads a new cluster from it, timing the steps separately. The
 * load uses the JSON value in memory, not the file, so writing is a side branch that an empty
 * "outname" skips. configure() must supply the anodes first, and it also restarts the timings.
 */
#include "VeltraneJobs/ClusterJsonRoundTrip.h"

#include "ConfigChecks.h"

#include "VeltraneAux/ClusterHelpersJsonify.h"
#include "VeltraneAux/ClusterHelpersLoader.h"
#include "VeltraneAux/SimpleCluster.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

#include <chrono>

VELTRANE_FACTORY(ClusterJsonRoundTrip, Veltrane::Jobs::ClusterJsonRoundTrip, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::IClusterFilter)

using namespace Veltrane;
using namespace Veltrane::Jobs;
namespace CC = Veltrane::Jobs::ConfigChecks;

namespace {

    const char* const k_json_round_trip = "ClusterJsonRoundTrip";

    /// The result of a call, its seconds added to total.
    template <typename F> auto timed(double& total, F&& call) {
        // Uses the steady clock, so changes of the system time cannot distort the sums. If the
        // call raises, nothing is added to the total.
        const auto t0 = std::chrono::steady_clock::now();
        auto ret = call();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return ret;
    }

} // namespace

ClusterJsonRoundTrip::ClusterJsonRoundTrip() : Logger(k_json_round_trip, "jobs") {}
ClusterJsonRoundTrip::~ClusterJsonRoundTrip() {}

Configuration ClusterJsonRoundTrip::default_configuration() const {
    Configuration cfg;
    cfg["anodes"] = Json::arrayValue;
    for (const auto& tn : m_anode_tns)
        cfg["anodes"].append(tn);
    cfg["outname"] = m_outname;
    return cfg;
}

void ClusterJsonRoundTrip::configure(const Configuration& cfg) {
    const std::string who = k_json_round_trip;
    CC::require_object(cfg, who);
    auto anode_tns = m_anode_tns;
    auto anodes = CC::anode_planes(cfg, who, "anodes", anode_tns);
    const auto outname = CC::string(cfg, who, "outname", m_outname);
    // An empty name leaves m_files as it was, which does no harm because operator() then never
    // uses it. This step can raise, so it comes before the members below are replaced.
    if (!outname.empty()) m_files.configure(who, outname);
    m_anode_tns = anode_tns;
    m_anodes = std::move(anodes);
    m_outname = outname;
    m_seconds = Seconds();
    m_last_written.clear();
}

bool ClusterJsonRoundTrip::operator()(const input_pointer& in, output_pointer& out) {
    out = nullptr;
    // Tested before the null input, so an unconfigured node raises even for a null cluster.
    if (m_anodes.empty()) raise<RuntimeError>("%s: not configured", k_json_round_trip);
    if (!in) return true;
    const auto jgraph = timed(m_seconds.jsonify, [&] { return Aux::jsonify(in->graph()); });
    if (!m_outname.empty()) {
        m_last_written = timed(m_seconds.write, [&] { return m_files.write(jgraph, in->ident()); });
        log->debug("cluster {} written to {}", in->ident(), m_last_written);
    }
    // Built outside the timed call, so the load seconds leave out the loader's construction.
    const Aux::ClusterLoader loader(m_anodes);
    out = timed(m_seconds.load, [&] {
        return std::make_shared<Aux::SimpleCluster>(loader.load(jgraph), in->ident());
    });
    return true;
}
