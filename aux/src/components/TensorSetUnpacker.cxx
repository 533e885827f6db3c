/*
 * Splits a tensor set into one tensor per output port, each port being defined by a tag and a
 * type. configure() validates the two lists and keeps them in m_cfg, from which the call operator
 * reads them again to look up each port with get_tens().
 */
#include "VeltraneAux/TensorSetUnpacker.h"

#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

VELTRANE_FACTORY(TensorSetUnpacker, Veltrane::Aux::TensorSetUnpacker, Veltrane::ITensorSetUnpacker,
                 Veltrane::IConfigurable)

using namespace Veltrane;
using namespace Veltrane::Aux;

// Returns the first tensor in set order whose tag and type both match, or null if the set is null,
// has no tensors or holds no match.
ITensor::pointer Veltrane::Aux::get_tens(const ITensorSet::pointer& in, std::string tag,
                                         std::string type) {
    if (!in) return nullptr;
    auto tens = in->tensors();
    if (!tens) return nullptr;
    // Wrapped as JSON strings so that the comparison includes the value type: a missing or numeric
    // tag in the metadata matches no string.
    const Configuration jtag(tag), jtype(type);
    for (const auto& ten : *tens) {
        if (!ten) continue;
        const Configuration md = ten->metadata();
        if (!md.isObject()) continue;
        if (md["tag"] == jtag && md["type"] == jtype) {
            return ten;
        }
    }
    return nullptr;
}

TensorSetUnpacker::TensorSetUnpacker(size_t multiplicity)
    : m_multiplicity(multiplicity), log(Log::logger("sig", true)) {}
TensorSetUnpacker::~TensorSetUnpacker() {}

std::vector<std::string> TensorSetUnpacker::output_types() {
    return Node::type_names<ITensor>(m_multiplicity);
}

Configuration TensorSetUnpacker::default_configuration() const {
    Configuration cfg;
    cfg["multiplicity"] = (Json::UInt64)m_multiplicity;
    cfg["tags"] = Json::arrayValue;
    cfg["types"] = Json::arrayValue;
    return cfg;
}

void TensorSetUnpacker::configure(const Configuration& cfg) {
    if (!cfg.isNull() && !cfg.isObject()) {
        raise<ValueError>("TensorSetUnpacker: configuration must be an object, got %s",
                          TensorDM::json_excerpt(cfg));
    }
    const Configuration tags = branch(cfg, "tags");
    const Configuration types = branch(cfg, "types");
    // The number of ports comes from the length of "tags"; the "multiplicity" key is not read
    // here.
    const size_t ntags = tags.isArray() ? tags.size() : 0;
    if (ntags < 1) {
        raise<ValueError>("TensorSetUnpacker multiplicity must be positive");
    }
    if (ntags > max_multiplicity) {
        raise<ValueError>("TensorSetUnpacker: %d \"tags\" are above the limit of %d ports", ntags,
                          max_multiplicity);
    }
    // Surplus "types" entries are accepted and ignored, as only the first ntags are used.
    if (!types.isArray() || types.size() < ntags) {
        raise<ValueError>("TensorSetUnpacker needs one \"types\" entry per tag, got %d for %d tags",
                          types.isArray() ? types.size() : 0, ntags);
    }
    for (Json::ArrayIndex ind = 0; ind < ntags; ++ind) {
        if (!tags[ind].isString() || !types[ind].isString()) {
            raise<ValueError>(
                "TensorSetUnpacker \"tags\" and \"types\" entries must be strings (port %d)", ind);
        }
    }
    // Stored after the checks, since the call operator indexes both lists up to m_multiplicity
    // without testing them again.
    m_cfg = cfg;
    m_multiplicity = ntags;
}

bool TensorSetUnpacker::operator()(const ITensorSet::pointer& in, ITensor::vector& out) {
    // Every port starts as null, so at end of stream the output still has its full length. A port
    // whose tensor is not found also stays null.
    out.assign(m_multiplicity, nullptr);
    if (!in) {
        log->debug("TensorSetUnpacker: see EOS");
        return true;
    }
    const Configuration tags = m_cfg["tags"];
    const Configuration types = m_cfg["types"];
    for (size_t ind = 0; ind < m_multiplicity; ++ind) {
        out[ind] = get_tens(in, tags[(Json::ArrayIndex)ind].asString(),
                            types[(Json::ArrayIndex)ind].asString());
    }
    return true;
}
