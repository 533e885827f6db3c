/*
 * Converts a tensor set into a frame. The call operator walks the set until a tensor's "datapath"
 * metadata matches the configured pattern, then passes that path and the whole set to the
 * conversion, so one set yields at most one frame. configure() prepares the two things each call
 * relies on, the compiled pattern and the linear transform.
 */
#include "VeltraneAux/TensorFrame.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/NamedFactory.h"

VELTRANE_FACTORY(TensorFrame, Veltrane::Aux::TensorFrame, Veltrane::INamed,
                 Veltrane::ITensorSetFrame)

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {
    // matches() compares the configured text with this constant to pick its shortcut, so a change
    // here needs the same change in is_default_frame_path().
    const std::string default_frame_dpre = "frames/[[:digit:]]+$";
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
    if (!cfg.isNull() && !cfg.isObject()) {
        raise<ValueError>("TensorFrame: configuration must be an object, got %s",
                          TensorDM::json_excerpt(cfg));
    }
    const std::string dpre = get<std::string>(cfg, "dpre", default_frame_dpre);
    // Compiled before the text is stored, so that a throw here leaves m_dpre and m_dpre_text still
    // describing the same pattern.
    m_dpre = TensorDM::compile_dpre("TensorFrame", dpre, max_dpre_length);
    m_dpre_text = dpre;
    m_baseline = get<double>(cfg, "baseline", m_baseline);
    m_offset = get<double>(cfg, "offset", m_offset);
    m_scale = get<double>(cfg, "scale", m_scale);
    m_transform = TensorDM::linear_transform(m_baseline, m_scale, m_offset, true);
}

namespace {
    /// Whole match of the default pattern frames/[[:digit:]]+, without the regular-expression
    /// engine (which recurses per character).
    bool is_default_frame_path(const std::string& path) {
        static const std::string prefix = "frames/";
        // At least one digit must follow the 7-character prefix: "frames/12" passes, while
        // "frames/" fails here and "frames/1a" fails in the loop.
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
            return false;
        }
        for (size_t ind = prefix.size(); ind < path.size(); ++ind) {
            if (path[ind] < '0' || path[ind] > '9') return false;
        }
        return true;
    }
} // namespace

bool TensorFrame::matches(const std::string& datapath) const {
    if (m_dpre_text == default_frame_dpre) return is_default_frame_path(datapath);
    // The limit bounds the recursion of the regular-expression engine; the default pattern
    // returned above and needs no such bound.
    if (datapath.size() > max_dpre_datapath) {
        raise<ValueError>("TensorFrame: a datapath of %d characters is too long to match "
                          "against \"dpre\" (at most %d)",
                          datapath.size(), max_dpre_datapath);
    }
    return std::regex_match(datapath, m_dpre);
}

bool TensorFrame::operator()(const input_pointer& in, output_pointer& out) {
    out = nullptr;
    if (!in) return true;
    auto tv = in->tensors();
    if (tv) {
        for (const auto& ten : *tv) {
            // Null entries are skipped, and the first match in set order wins.
            if (!ten) continue;
            Configuration holder;
            const Configuration& md = TensorDM::metadata_of(*ten, holder);
            const std::string datapath = TensorDM::md_string(md, "datapath", "tensor set");
            if (matches(datapath)) {
                out = TensorDM::as_frame(*tv, datapath, m_transform);
                break;
            }
        }
    }
    log->debug("call={} output frame: {}", m_count, taginfo(out));
    ++m_count;
    return true;
}
