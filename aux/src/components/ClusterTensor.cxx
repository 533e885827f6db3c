/*
 * Converts a cluster to a tensor set under a datapath that may hold a pattern for the cluster's
 * identifier. Configuration tries the pattern once with a trial value, so that a bad one is
 * refused before the first call; the identifier goes into both the expanded path and the resulting
 * set.
 */
#include "VeltraneAux/ClusterTensor.h"

#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneAux/TensorDMcluster.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/String.h"

VELTRANE_FACTORY(ClusterTensor, Veltrane::Aux::ClusterTensor, Veltrane::INamed,
                 Veltrane::IClusterTensorSet, Veltrane::IConfigurable)

using namespace Veltrane;
using namespace Veltrane::Aux;

ClusterTensor::ClusterTensor() : Logger("ClusterTensor", "aux") {}
ClusterTensor::~ClusterTensor() {}

Configuration ClusterTensor::default_configuration() const {
    Configuration cfg;
    cfg["datapath"] = m_datapath;
    return cfg;
}

void ClusterTensor::configure(const Configuration& cfg) {
    const Configuration& dp = cfg["datapath"];
    // A missing or null entry keeps the path already held.
    if (dp.isNull()) return;
    if (!dp.isString()) {
        raise<ValueError>("ClusterTensor: \"datapath\" must be a string, got %s", dump_json(dp));
    }
    const std::string datapath = dp.asString();
    if (datapath.find('%') != std::string::npos) {
        // The pattern must take the cluster's identifier; find out now, not at a call.
        try {
            String::format(datapath, 0);
        }
        catch (const boost::io::format_error&) {
            raise<ValueError>("ClusterTensor: \"datapath\" pattern \"%s\" does not take one "
                              "integer",
                              datapath);
        }
    }
    // Assigned only after the checks, so a refused configuration leaves the earlier path in place.
    m_datapath = datapath;
}

bool ClusterTensor::operator()(const input_pointer& in, output_pointer& out) {
    // Cleared first, so a null input yields a null output and still counts as success.
    out = nullptr;
    if (!in) return true;
    // The guard spares building the graph dump when debug output is off.
    if (log->should_log(spdlog::level::debug)) {
        log->debug("call={} input cluster: {}", m_count, dumps(in->graph(), false));
    }
    ++m_count;

    const int ident = in->ident();
    std::string datapath = m_datapath;
    if (datapath.find('%') != std::string::npos) {
        datapath = String::format(datapath, ident);
    }
    const auto tens = TensorDM::as_tensors(in, datapath);
    out = TensorDM::as_tensorset(tens, ident, Json::objectValue);
    return true;
}
