#include "VeltraneJobs/ClusterJsonSink.h"

#include "ConfigChecks.h"

#include "VeltraneAux/ClusterHelpersJsonify.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/OutputFile.h"

VELTRANE_FACTORY(ClusterJsonSink, Veltrane::Jobs::ClusterJsonSink, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::IClusterSink)

using namespace Veltrane;
using namespace Veltrane::Jobs;
namespace CC = Veltrane::Jobs::ConfigChecks;

namespace {

    const char* const k_json_sink = "ClusterJsonSink";

    /// The file name of a cluster ident: "%d" replaced by the ident, "%%" by "%".
    /// ValueError for any other use of "%" and for more than one "%d".
    std::string cluster_file(const std::string& pattern, int ident) {
        std::string ret;
        int nident = 0;
        for (size_t pos = 0; pos < pattern.size(); ++pos) {
            if (pattern[pos] != '%') {
                ret += pattern[pos];
                continue;
            }
            const char next = pos + 1 < pattern.size() ? pattern[pos + 1] : '\0';
            if (next == '%') {
                ret += '%';
            }
            else if (next == 'd' && ++nident == 1) {
                ret += std::to_string(ident);
            }
            else {
                raise<ValueError>("%s: \"outname\" must hold at most one \"%%d\" and no other "
                                  "\"%%\" but \"%%%%\", got \"%s\"",
                                  k_json_sink, pattern);
            }
            ++pos;
        }
        return ret;
    }

} // namespace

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
    if (outname.empty()) raise<ValueError>("%s: \"outname\" must not be empty", k_json_sink);
    const auto first = cluster_file(outname, 0);
    const auto why = Output::why_not_target(first);
    if (!why.empty()) {
        raise<ValueError>("%s: \"outname\" \"%s\": cannot write %s: %s", k_json_sink, outname,
                          first, why);
    }
    m_outname = outname;
    m_written.clear();
    m_configured = true;
    m_ended = false;
}

bool ClusterJsonSink::operator()(const input_pointer& in) {
    if (!m_configured) raise<RuntimeError>("%s: not configured", k_json_sink);
    if (m_ended) raise<RuntimeError>("%s: a cluster after the end of stream", k_json_sink);
    if (!in) {
        m_ended = true;
        log->debug("end of stream: wrote {} cluster files", m_written.size());
        return true;
    }
    const auto path = cluster_file(m_outname, in->ident());
    if (m_written.count(path)) {
        raise<RuntimeError>("%s: cluster %d would overwrite %s, written earlier in this stream "
                            "(give \"outname\" a \"%%d\" for the cluster ident)",
                            k_json_sink, in->ident(), path);
    }
    Output::write_file(path, dump_json(Aux::jsonify(in->graph())) + "\n");
    m_written.insert(path);
    log->debug("cluster {} written to {}", in->ident(), path);
    return true;
}
