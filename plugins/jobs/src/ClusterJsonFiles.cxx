/*
 * Turns a file name pattern and a cluster ident into a path and writes the JSON there, remembering
 * the paths of the stream so that none is reused. configure() must come before write(), which
 * takes its pattern and error prefix from it.
 */
#include "VeltraneJobs/ClusterJsonFiles.h"

#include "ConfigChecks.h"

#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/OutputFile.h"

using namespace Veltrane;

namespace {

    /// The file name of a cluster ident: "%d" replaced by the ident, "%%" by "%".
    /// ValueError for any other use of "%" and for more than one "%d".
    std::string cluster_file(const std::string& who, const std::string& pattern, int ident) {
        auto ret = Jobs::ConfigChecks::fill_ident(pattern, ident);
        if (!ret) {
            raise<ValueError>("%s: \"outname\" must hold at most one \"%%d\" and no other "
                              "\"%%\" but \"%%%%\", got \"%s\"",
                              who, pattern);
        }
        return *ret;
    }

} // namespace

void Jobs::ClusterJsonFiles::configure(const std::string& who, const std::string& outname) {
    if (outname.empty()) raise<ValueError>("%s: \"outname\" must not be empty", who);
    const auto first = cluster_file(who, outname, 0);
    const auto why = Output::why_not_target(first);
    if (!why.empty()) {
        raise<ValueError>("%s: \"outname\" \"%s\": cannot write %s: %s", who, outname, first, why);
    }
    // Stored only after the checks have passed, so a refused pattern leaves the earlier settings
    // and the set of written paths intact.
    m_who = who;
    m_outname = outname;
    m_written.clear();
}

std::string Jobs::ClusterJsonFiles::write(const Configuration& jgraph, int ident) {
    const auto path = cluster_file(m_who, m_outname, ident);
    // Keyed by path, not ident: with "out.json", cluster 1 is refused after cluster 0 although the
    // idents differ.
    if (m_written.count(path)) {
        raise<RuntimeError>("%s: cluster %d would overwrite %s, written earlier in this stream "
                            "(give \"outname\" a \"%%d\" for the cluster ident)",
                            m_who, ident, path);
    }
    check_utf8(jgraph, "cluster JSON file \"" + path + "\"");
    Output::write_file(path, dump_json(jgraph) + "\n");
    // Recorded only after the write returns, so a write that raises does not block a later attempt
    // at the same path.
    m_written.insert(path);
    return path;
}
