/*
 * Bundles a fixed number of tensors, one per input port, into a single tensor set. configure()
 * fixes the number of ports, and the call operator rejects input of another size unless the input
 * is empty or wholly null, which it treats as end of stream.
 */
#include "VeltraneAux/TensorPacker.h"

#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

#include <iostream>

VELTRANE_FACTORY(TensorPacker, Veltrane::Aux::TensorPacker, Veltrane::ITensorPacker,
                 Veltrane::IConfigurable)

using namespace Veltrane;
using namespace Veltrane::Aux;

TensorPacker::TensorPacker(size_t multiplicity)
    : m_multiplicity(multiplicity), log(Log::logger("sig", true)) {}

TensorPacker::~TensorPacker() {}

std::vector<std::string> TensorPacker::input_types() {
    return Node::type_names<ITensor>(m_multiplicity);
}

Configuration TensorPacker::default_configuration() const {
    Configuration cfg;
    cfg["multiplicity"] = (Json::UInt64)m_multiplicity;
    return cfg;
}

void TensorPacker::configure(const Configuration& cfg) {
    if (!cfg.isNull() && !cfg.isObject()) {
        raise<ValueError>("TensorPacker: configuration must be an object, got %s",
                          TensorDM::json_excerpt(cfg));
    }
    m_cfg = cfg;
    // Read as a signed value so that a negative setting is caught below; cast straight to size_t,
    // -1 would become a huge count.
    const long mult = get<long>(cfg, "multiplicity", (long)m_multiplicity);
    if (mult < 1) {
        raise<ValueError>("TensorPacker multiplicity must be positive");
    }
    if (size_t(mult) > max_multiplicity) {
        raise<ValueError>("TensorPacker multiplicity %d is above the limit of %d", mult,
                          max_multiplicity);
    }
    m_multiplicity = mult;
}

bool TensorPacker::operator()(const ITensor::vector& in, ITensorSet::pointer& out) {
    out = nullptr;
    size_t nnull = 0;
    for (const auto& ten : in) {
        if (!ten) ++nnull;
    }
    // This test comes before the size check, so an end of stream passes whatever its length.
    if (in.empty() || nnull == in.size()) {
        return true; // end of stream
    }
    if (nnull) {
        std::cerr << "Aux::TensorPacker: " << nnull << " input tensors missing\n";
    }
    if (in.size() != m_multiplicity) {
        std::cerr << "Aux::TensorPacker: got unexpected multiplicity, got:" << in.size()
                  << " want:" << m_multiplicity << "\n";
        raise<ValueError>("unexpected multiplicity");
    }
    // Null entries are kept, so the position of a tensor in the set still equals its port number.
    auto tens = std::make_shared<ITensor::vector>(in.begin(), in.end());
    // The level is tested first to spare the metadata copies and text building when tracing is
    // off.
    if (log->should_log(spdlog::level::trace)) {
        for (const auto& ten : *tens) {
            if (!ten) continue;
            const Configuration md = ten->metadata();
            // Metadata that is not an object cannot be looked up by key, so it is logged whole.
            const bool obj = md.isObject();
            log->trace("tag: {}, type: {}", TensorDM::json_excerpt(obj ? md["tag"] : md),
                       TensorDM::json_excerpt(obj ? md["type"] : md));
        }
    }
    out = std::make_shared<SimpleTensorSet>(0, Configuration(), tens);
    return true;
}
