/*
 * Checks that the clusters arriving together on several ports carry the same counts, taking port 0
 * as the reference. Each call first settles whether the stream has ended, then requires one common
 * ident, then compares the kept_counts() text of each port with that of port 0. A difference is
 * only tallied and logged, and port 0's cluster is passed on either way. configure() sets the
 * number of ports and clears the results that the calls build up.
 */
#include "VeltraneJobs/ClusterCompare.h"

#include "ConfigChecks.h"

#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

VELTRANE_FACTORY(ClusterCompare, Veltrane::Jobs::ClusterCompare, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::IClusterFanin)

using namespace Veltrane;
using namespace Veltrane::Jobs;
namespace CC = Veltrane::Jobs::ConfigChecks;

namespace {
    const char* const k_compare = "ClusterCompare";
}

// Keeps the Aux::dumps() text up to and including its first "]" and appends " key:number" for each
// entry of Aux::count(), so two graphs match when these strings are equal. Without a "]", find()
// gives npos, npos + 1 wraps to 0, and only the appended counts are left to compare.
std::string Jobs::kept_counts(const cluster_graph_t& graph) {
    std::string ret = Aux::dumps(graph);
    ret = ret.substr(0, ret.find(']') + 1);
    for (const auto& [key, num] : Aux::count(graph, false, true))
        ret += " " + key + ":" + std::to_string(num);
    return ret;
}

ClusterCompare::ClusterCompare() : Logger(k_compare, "jobs") {}
ClusterCompare::~ClusterCompare() {}

std::vector<std::string> ClusterCompare::input_types() {
    return Node::type_names<ICluster>(size_t(m_multiplicity));
}

Configuration ClusterCompare::default_configuration() const {
    Configuration cfg;
    cfg["multiplicity"] = m_multiplicity;
    return cfg;
}

void ClusterCompare::configure(const Configuration& cfg) {
    CC::require_object(cfg, k_compare);
    m_multiplicity = int(CC::integer(cfg, k_compare, "multiplicity", m_multiplicity, 2, 64));
    m_last = Comparison();
    m_compared = 0;
    // One tally per port, because operator() indexes this by port; entry 0 stays 0, since port 0
    // always counts as kept.
    m_differed.assign(size_t(m_multiplicity), 0);
}

bool ClusterCompare::operator()(const input_vector& in, output_pointer& out) {
    out = nullptr;
    if (in.size() != size_t(m_multiplicity)) {
        raise<RuntimeError>("%s: got %d inputs, configured for %d", k_compare, in.size(),
                            m_multiplicity);
    }
    size_t ended = 0;
    for (const auto& one : in)
        ended += one ? 0 : 1;
    // The stream ends only when all ports are null together: with two ports, two nulls return true
    // with a null output, while a single null goes on to the loop below and raises.
    if (ended == in.size()) {
        log->debug("end of stream after {} clusters", m_compared);
        return true;
    }
    for (size_t port = 0; port < in.size(); ++port) {
        if (!in[port]) {
            raise<RuntimeError>("%s: port %d ended while another port had a cluster", k_compare,
                                port);
        }
        if (in[port]->ident() != in[0]->ident()) {
            raise<RuntimeError>("%s: cluster %d on port %d, cluster %d on port 0", k_compare,
                                in[port]->ident(), port, in[0]->ident());
        }
    }
    Comparison cmp;
    cmp.ident = in[0]->ident();
    const auto want = kept_counts(in[0]->graph());
    for (size_t port = 0; port < in.size(); ++port) {
        const auto& graph = in[port]->graph();
        cmp.summaries.push_back(Aux::dumps(graph));
        cmp.kept.push_back(port == 0 || kept_counts(graph) == want);
        if (!cmp.kept.back()) ++m_differed[port];
        log->debug("cluster {} port {}: {}{}", cmp.ident, port, cmp.summaries.back(),
                   port == 0 ? "" : (cmp.kept.back() ? " (counts kept)" : " (counts differ)"));
    }
    m_last = std::move(cmp);
    ++m_compared;
    out = in[0];
    return true;
}
