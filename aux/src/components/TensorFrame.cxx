#include "VeltraneAux/TensorFrame.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

VELTRANE_FACTORY(TensorFrame, Veltrane::Aux::TensorFrame, Veltrane::INamed,
                 Veltrane::ITensorSetFrame)

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {
    const std::string default_dpre = "frames/[[:digit:]]+$";
}

TensorFrame::TensorFrame() : Logger("TensorFrame", "aux") {}
TensorFrame::~TensorFrame() {}

Configuration TensorFrame::default_configuration() const {
    Configuration cfg;
    cfg["dpre"] = m_dpre_text;
    cfg["baseline"] = m_baseline;
    cfg["offset"] = m_offset;
    cfg["scale"] = m_scale;
    return cfg;
}

void TensorFrame::configure(const Configuration& cfg) {
    const std::string dpre = get<std::string>(cfg, "dpre", default_dpre);
    m_dpre = std::regex(dpre, std::regex::ECMAScript);
    m_dpre_text = dpre;
    m_baseline = get<double>(cfg, "baseline", m_baseline);
    m_offset = get<double>(cfg, "offset", m_offset);
    m_scale = get<double>(cfg, "scale", m_scale);

    const double baseline = m_baseline, scale = m_scale, offset = m_offset;
    m_transform = [baseline, scale, offset](float x) -> float {
        return static_cast<float>((static_cast<double>(x) - offset) / scale - baseline);
    };
    // The transform leaves every float unchanged: skip it per sample.
    m_identity = baseline == 0 && scale == 1 && offset == 0;
}

bool TensorFrame::operator()(const input_pointer& in, output_pointer& out) {
    out = nullptr;
    if (!in) return true;
    auto tv = in->tensors();
    if (tv) {
        for (const auto& ten : *tv) {
            if (!ten) continue;
            const std::string datapath = ten->metadata()["datapath"].asString();
            if (std::regex_match(datapath, m_dpre)) {
                out = TensorDM::as_frame(*tv, datapath, m_identity ? nullptr : m_transform);
                break;
            }
        }
    }
    log->debug("call={} output frame: {}", m_count, taginfo(out));
    ++m_count;
    return true;
}
