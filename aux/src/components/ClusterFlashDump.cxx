/*
 * Rebuilds a pc-tree from each tensor set it receives and reports the number of children in a
 * debug line, after which the tree is dropped. The datapath pattern, tried out at configure time,
 * is expanded with the set's identifier on each call to select the tree.
 */
#include "VeltraneAux/ClusterFlashDump.h"

#include "VeltraneAux/TensorDMpointtree.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/String.h"

VELTRANE_FACTORY(ClusterFlashDump, Veltrane::Aux::ClusterFlashDump, Veltrane::INamed,
                 Veltrane::ITensorSetSink)

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    /// The datapath for a tensor set identifier; ValueError for a pattern that does not
    /// take exactly one integer.
    std::string datapath_for(const std::string& pattern, int ident) {
        // A path without a percent sign is the same for every set; "trees/%d" with identifier 7
        // becomes "trees/7".
        if (pattern.find('%') == std::string::npos) return pattern;
        try {
            return String::format(pattern, ident);
        }
        catch (const boost::io::format_error& err) {
            raise<ValueError>("bad datapath pattern \"%s\": %s", pattern, err.what());
        }
    }

} // namespace

ClusterFlashDump::ClusterFlashDump() : Logger("ClusterFlashDump", "aux") {}
ClusterFlashDump::~ClusterFlashDump() {}

Configuration ClusterFlashDump::default_configuration() const {
    Configuration cfg;
    cfg["datapath"] = m_datapath;
    return cfg;
}

void ClusterFlashDump::configure(const Configuration& cfg) {
    m_datapath = get<std::string>(cfg, "datapath", m_datapath);
    if (m_datapath.empty()) {
        raise<ValueError>("datapath must be provided");
    }
    datapath_for(m_datapath, 0); // refuse a bad pattern now rather than per call
}

bool ClusterFlashDump::operator()(const ITensorSet::pointer& in) {
    // A null set is accepted without any work or log line.
    if (!in) return true;
    const int ident = in->ident();
    const std::string datapath = datapath_for(m_datapath, ident);
    auto tens = in->tensors();
    // Used for a null tensor list, so that such a set still goes to as_pctree, as an empty list.
    const ITensor::vector none;
    const ITensor::vector& tv = tens ? *tens : none;
    auto root = TensorDM::as_pctree(tv, datapath);
    log->debug("got pc-tree ident {} with {} L2 children (clusters) in {} tensors", ident,
               root->nchildren(), tv.size());
    return true;
}
