/*
 * Turns a stream of clusters into JSON output, passing each cluster's graph and ident to m_files,
 * which returns the path it used. configure() has to run before the first cluster. A null input
 * marks the end of the stream; after it a further call raises, even with another null, until
 * configure() runs again.
 */
#include "VeltraneJobs/ClusterJsonSink.h"

#include "ConfigChecks.h"

#include "VeltraneAux/ClusterHelpersJsonify.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

VELTRANE_FACTORY(ClusterJsonSink, Veltrane::Jobs::ClusterJsonSink, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::IClusterSink)

using namespace Veltrane;
using namespace Veltrane::Jobs;
namespace CC = Veltrane::Jobs::ConfigChecks;

namespace {
    const char* const k_json_sink = "ClusterJsonSink";
}

ClusterJsonSink::ClusterJsonSink() : Logger(k_json_sink, "jobs") {}
ClusterJsonSink::~ClusterJsonSink() {}

Configuration ClusterJsonSink::default_configuration() const {
    Configuration cfg;
    cfg["outname"] = m_outname;
    return cfg;
}

void ClusterJsonSink::configure(const Configuration& cfg) {
    CC::require_object(cfg, k_json_sink);
    const auto outname = CC::string(cfg, k_json_sink, "outname", m_outname);
    // Runs before the members are set: if it raises, m_outname and both flags keep their former
    // values.
    m_files.configure(k_json_sink, outname);
    m_outname = outname;
    m_configured = true;
    m_ended = false;
}

bool ClusterJsonSink::operator()(const input_pointer& in) {
    if (!m_configured) raise<RuntimeError>("%s: not configured", k_json_sink);
    if (m_ended) raise<RuntimeError>("%s: a cluster after the end of stream", k_json_sink);
    if (!in) {
        m_ended = true;
        log->debug("end of stream: wrote {} cluster files", m_files.written());
        return true;
    }
    const auto path = m_files.write(Aux::jsonify(in->graph()), in->ident());
    log->debug("cluster {} written to {}", in->ident(), path);
    return true;
}
