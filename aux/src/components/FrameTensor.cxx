/*
 * Turns a frame into a tensor set in two steps: as_tensors() makes the tensors under a datapath,
 * then as_tensorset() bundles them with the frame's ident. configure() reads the settings and
 * prepares the transform that operator() hands on with each frame, so it has to run first for them
 * to take hold. A null frame gives a null output and still returns true.
 */
#include "VeltraneAux/FrameTensor.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/String.h"

VELTRANE_FACTORY(FrameTensor, Veltrane::Aux::FrameTensor, Veltrane::INamed,
                 Veltrane::IFrameTensorSet, Veltrane::IConfigurable)

using namespace Veltrane;
using namespace Veltrane::Aux;
using TensorDM::FrameTensorMode;

FrameTensor::FrameTensor() : Logger("FrameTensor", "aux") {}
FrameTensor::~FrameTensor() {}

Configuration FrameTensor::default_configuration() const {
    Configuration cfg;
    cfg["datapath"] = m_datapath;
    cfg["mode"] = TensorDM::frame_tensor_mode_name(m_mode);
    cfg["digitize"] = m_digitize;
    cfg["baseline"] = m_baseline;
    cfg["offset"] = m_offset;
    cfg["scale"] = m_scale;
    return cfg;
}

void FrameTensor::configure(const Configuration& cfg) {
    if (!cfg.isNull() && !cfg.isObject()) {
        raise<ValueError>("FrameTensor: configuration must be an object, got %s",
                          TensorDM::json_excerpt(cfg));
    }
    m_datapath = get<std::string>(cfg, "datapath", m_datapath);
    m_mode = TensorDM::frame_tensor_mode(get<std::string>(cfg, "mode", "tagged"));
    m_digitize = get<bool>(cfg, "digitize", m_digitize);
    m_baseline = get<double>(cfg, "baseline", m_baseline);
    m_offset = get<double>(cfg, "offset", m_offset);
    m_scale = get<double>(cfg, "scale", m_scale);

    // Built last because it combines the three numbers read above; a later change to one of them
    // has no effect until this is rebuilt.
    m_transform = TensorDM::linear_transform(m_baseline, m_scale, m_offset);
}

bool FrameTensor::operator()(const input_pointer& in, output_pointer& out) {
    out = nullptr;
    if (!in) return true;
    log->debug("call={} input frame: {}", m_count, taginfo(in));
    ++m_count;

    std::string datapath = m_datapath;
    // The path may hold a format code for the ident: "frames/%d" becomes "frames/7" for ident 7.
    // Without a percent sign it is used as it stands.
    if (datapath.find('%') != std::string::npos) {
        datapath = String::format(datapath, in->ident());
    }
    auto tens = TensorDM::as_tensors(in, datapath, m_mode, m_digitize, m_transform);
    out = TensorDM::as_tensorset(tens, in->ident(), Json::objectValue);
    return true;
}
