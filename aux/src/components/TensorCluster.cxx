/*
 * Finds the first tensor whose datapath matches a configured pattern and converts the cluster it
 * heads. configure() compiles the pattern and looks up the anodes that the conversion needs;
 * operator() scans the tensors in order and hands the whole set to as_cluster() with the matching
 * path. A null input ends the stream and returns true, while a set with no match or with a cluster
 * that fails to convert is logged and returns false.
 */
#include "VeltraneAux/TensorCluster.h"

#include "VeltraneAux/ClusterHelpers.h"
#include "VeltraneAux/TensorDMcluster.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/NamedFactory.h"

VELTRANE_FACTORY(TensorCluster, Veltrane::Aux::TensorCluster, Veltrane::INamed,
                 Veltrane::ITensorSetCluster)

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {
    // The whole datapath has to match, so "clusters/12" is taken, but "clusters/12/nodes" and
    // "a/clusters/12" are not.
    const std::string default_cluster_dpre = "clusters/[[:digit:]]+$";

    std::string datapath_of(const ITensor::pointer& ten) {
        // A null tensor, or one whose datapath is missing or not a string, yields the empty
        // string, so the scan needs no checks of its own.
        if (!ten) return "";
        Configuration holder;
        const Configuration& dp = TensorDM::metadata_of(*ten, holder)["datapath"];
        return dp.isString() ? dp.asString() : "";
    }
} // namespace

TensorCluster::TensorCluster() : Logger("TensorCluster", "aux") {}
TensorCluster::~TensorCluster() {}

Configuration TensorCluster::default_configuration() const {
    Configuration cfg;
    cfg["dpre"] = default_cluster_dpre;
    cfg["anodes"] = Json::arrayValue;
    return cfg;
}

void TensorCluster::configure(const Configuration& cfg) {
    const Configuration& dpre = cfg["dpre"];
    if (!dpre.isNull() && !dpre.isString()) {
        raise<ValueError>("TensorCluster: \"dpre\" must be a string, got %s", dump_json(dpre));
    }
    m_dpre = dpre.isNull() ? default_cluster_dpre : dpre.asString();
    m_regex = std::make_unique<std::regex>(
        TensorDM::compile_dpre("TensorCluster", m_dpre, max_dpre_length));

    const Configuration& janodes = cfg["anodes"];
    if (!janodes.isNull() && !janodes.isArray()) {
        raise<ValueError>("TensorCluster: \"anodes\" must be an array of type:name strings, "
                          "got %s",
                          dump_json(janodes));
    }
    m_anodes.clear();
    for (const auto& jtn : janodes) {
        if (!jtn.isString()) {
            raise<ValueError>("TensorCluster: \"anodes\" entry %s is not a type:name string",
                              dump_json(jtn));
        }
        m_anodes.push_back(Factory::find_tn<IAnodePlane>(jtn.asString()));
    }
}

bool TensorCluster::operator()(const input_pointer& in, output_pointer& out) {
    out = nullptr;
    if (!in) {
        log->debug("EOS at call={}", m_count);
        ++m_count;
        return true;
    }
    // Covers use without configure(): the pattern is compiled on the first real input and kept for
    // later calls.
    if (!m_regex) {
        m_regex = std::make_unique<std::regex>(
            TensorDM::compile_dpre("TensorCluster", m_dpre, max_dpre_length));
    }
    const auto tv = in->tensors();
    const ITensor::vector none;
    const ITensor::vector& tens = tv ? *tv : none;

    auto list_datapaths = [&]() {
        for (const auto& ten : tens)
            log->error("\t{}", datapath_of(ten));
    };

    for (const auto& ten : tens) {
        const std::string datapath = datapath_of(ten);
        // Tested before matching because the depth of a std::regex match can grow with the length
        // of the text. This raise lies outside the try block, so it reaches the caller instead of
        // becoming a false return.
        if (datapath.size() > max_dpre_datapath) {
            raise<ValueError>("TensorCluster: a datapath of %d characters is too long to match "
                              "against \"dpre\" (at most %d)",
                              datapath.size(), max_dpre_datapath);
        }
        if (!std::regex_match(datapath, *m_regex)) continue;
        try {
            out = TensorDM::as_cluster(tens, m_anodes, datapath);
        }
        catch (const ValueError& err) {
            // Only ValueError is turned into a logged failure; other exceptions pass through. The
            // count rises after the message, so the log shows the number of this call.
            out = nullptr;
            log->error("{}", error_message(err));
            log->error("failed to convert cluster at call={} with tensor datapaths:", m_count);
            ++m_count;
            list_datapaths();
            return false;
        }
        // The first match settles the result, and further clusters in the same set are ignored.
        break;
    }

    if (out) {
        if (log->should_log(spdlog::level::debug)) {
            log->debug("call={} output cluster: {}", m_count, dumps(out->graph(), false));
        }
        ++m_count;
        return true;
    }
    // Also reached when the conversion gave a null cluster without raising. The paths listed next
    // show what the pattern was tried against.
    log->error("no tensor datapath matching {} at call={}. checked:", m_dpre, m_count);
    ++m_count;
    list_datapaths();
    return false;
}
