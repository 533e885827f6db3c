/*
 * Joins the tensors of several input sets into one output set. configure() checks the port numbers
 * against the multiplicity, and the call operator relies on that when it indexes its inputs. The
 * output takes its ident from one chosen port and its tensors from the ports listed in
 * m_tensor_order.
 */
#include "VeltraneAux/TensorSetFanin.h"

#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

VELTRANE_FACTORY(TensorSetFanin, Veltrane::Aux::TensorSetFanin, Veltrane::INamed,
                 Veltrane::IConfigurable, Veltrane::ITensorSetFanin)

using namespace Veltrane;
using namespace Veltrane::Aux;

TensorSetFanin::TensorSetFanin() : Logger("TensorSetFanin", "aux") {}
TensorSetFanin::~TensorSetFanin() {}

std::vector<std::string> TensorSetFanin::input_types() {
    return Node::type_names<ITensorSet>(m_multiplicity < 0 ? 0 : m_multiplicity);
}

Configuration TensorSetFanin::default_configuration() const {
    Configuration cfg;
    cfg["ident_port"] = m_ident_port;
    return cfg;
}

void TensorSetFanin::configure(const Configuration& cfg) {
    if (!cfg.isNull() && !cfg.isObject()) {
        raise<ValueError>("TensorSetFanin: configuration must be an object, got %s",
                          TensorDM::json_excerpt(cfg));
    }
    // The default of -1 makes the key mandatory, since a missing value fails the next check.
    const int mult = get<int>(cfg, "multiplicity", -1);
    if (mult < 0 || mult > max_multiplicity) {
        raise<ValueError>("illegal 'multiplicity' value: %d", mult);
    }
    const int port = get<int>(cfg, "ident_port", m_ident_port);
    // This also rejects a multiplicity of 0, for which no port number is in range.
    if (port < 0 || port >= mult) {
        raise<ValueError>("illegal 'ident_port' value: %d", port);
    }
    const Configuration jorder = branch(cfg, "tensor_order");
    if (!jorder.isNull() && !jorder.isArray()) {
        raise<ValueError>("illegal 'tensor_order' value: %s", TensorDM::json_excerpt(jorder));
    }
    auto order = get<std::vector<int>>(cfg, "tensor_order", m_tensor_order);
    for (int one : order) {
        if (one < 0 || one >= mult) {
            raise<ValueError>("illegal 'tensor_order' port: %d", one);
        }
    }
    // Members change only after the checks have passed, so a rejected configuration leaves the
    // previous one in force.
    m_multiplicity = mult;
    m_ident_port = port;
    m_tensor_order = order;
    if ((int)m_tensor_order.size() != m_multiplicity) {
        log->warn("configured to ignore some ports, I hope this is what you want");
    }
}

bool TensorSetFanin::operator()(const ITensorSet::vector& in, ITensorSet::pointer& out) {
    out = nullptr;
    if (in.empty()) {
        return true;
    }
    for (const auto& one : in) {
        // A single null input ends the call with a null output, even if other ports hold data.
        if (!one) return true; // end of stream
    }
    if ((int)in.size() != m_multiplicity) {
        raise<ValueError>("TensorSetFanin: got %d inputs, configured for %d", in.size(),
                          m_multiplicity);
    }
    const int ident = in[m_ident_port]->ident();
    ITensor::vector tens;
    // With order [1, 0], tensors a and b on port 0 and c on port 1, the result is c, a, b. A port
    // left out of the order contributes nothing.
    for (int port : m_tensor_order) {
        const auto& ts = in[port];
        if (log->should_log(spdlog::level::debug)) {
            log->debug("port={} ident={} md={}", port, ts->ident(), dump_json(ts->metadata()));
        }
        auto tv = ts->tensors();
        if (tv) tens.insert(tens.end(), tv->begin(), tv->end());
    }
    // The metadata of the input sets is not carried over; the output gets an empty object.
    out = TensorDM::as_tensorset(tens, ident, Json::objectValue);
    return true;
}
