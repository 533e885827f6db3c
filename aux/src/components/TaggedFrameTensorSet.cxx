#include "VeltraneAux/TaggedFrameTensorSet.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneAux/TensorSetDump.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Logging.h"
#include "VeltraneUtil/NamedFactory.h"

#include <algorithm>
#include <cstring>
#include <set>

VELTRANE_FACTORY(TaggedFrameTensorSet, Veltrane::Aux::TaggedFrameTensorSet,
                 Veltrane::IFrameTensorSet, Veltrane::IConfigurable)

using namespace Veltrane;
using namespace Veltrane::Aux;

TaggedFrameTensorSet::TaggedFrameTensorSet() {}
TaggedFrameTensorSet::~TaggedFrameTensorSet() {}

Configuration TaggedFrameTensorSet::default_configuration() const {
    Configuration cfg;
    cfg["tensors"] = Json::arrayValue;
    return cfg;
}

void TaggedFrameTensorSet::configure(const Configuration& cfg) { m_cfg = cfg; }

namespace {

    std::shared_ptr<SimpleTensor> tagged(std::shared_ptr<SimpleTensor> ten, const std::string& tag,
                                         const std::string& type) {
        ten->metadata()["tag"] = tag;
        ten->metadata()["type"] = type;
        return ten;
    }

} // namespace

bool TaggedFrameTensorSet::operator()(const IFrame::pointer& in, ITensorSet::pointer& out) {
    out = nullptr;
    if (!in) return true;
    auto log = Log::logger("tens", true);

    Configuration md;
    md["time"] = in->time();
    md["tick"] = in->tick();
    auto tens = std::make_shared<ITensor::vector>();
    std::set<std::string> seen;
    const auto cmm = in->masks();

    for (const auto& entry : m_cfg["tensors"]) {
        const std::string tag = get<std::string>(entry, "tag", "");
        if (!seen.insert(tag).second) {
            log->warn("Frame->Tensor: skipping duplicate tag '{}'", tag);
            continue;
        }
        const auto traces = tagged_traces(in, tag);
        if (traces.empty()) {
            log->warn("Frame->Tensor: no traces for tag '{}', skipping", tag);
            continue;
        }
        const double pad = get<double>(entry, "pad", 0.0);
        const auto [tlo, thi] = tbin_range(traces);
        const size_t nticks = thi - tlo;
        const channel_list chans = channels(traces, true);
        const size_t nchans = chans.size();

        // Waveform: the pad everywhere, then the samples added in.
        Array::array_xxf wave = Array::array_xxf::Constant(nchans, nticks, (float)pad);
        fill(wave, traces, chans.begin(), chans.end(), tlo);
        auto wten =
            tagged(std::make_shared<SimpleTensor>(ITensor::shape_t{nchans, nticks}, wave.data()),
                   tag, "waveform");
        wten->metadata()["pad"] = pad;
        wten->metadata()["tbin"] = tlo;

        auto cten = tagged(std::make_shared<SimpleTensor>(ITensor::shape_t{nchans}, chans.data()),
                           tag, "channels");

        const auto& summary = in->trace_summary(tag);
        std::shared_ptr<SimpleTensor> sten;
        if (!summary.empty()) {
            std::vector<double> per_chan(nchans, 0.0);
            const size_t nsum = std::min(summary.size(), traces.size());
            for (size_t k = 0; k < nsum; ++k) {
                const auto it = std::lower_bound(chans.begin(), chans.end(), traces[k]->channel());
                per_chan[it - chans.begin()] += summary[k];
            }
            sten = tagged(std::make_shared<SimpleTensor>(ITensor::shape_t{nchans}, per_chan.data()),
                          tag, "summary");
        }

        tens->push_back(wten);
        tens->push_back(cten);
        if (sten) tens->push_back(sten);

        for (const auto& [mname, cmask] : cmm) {
            log->trace("masks: {}", mname);
            size_t nranges = 0;
            for (const auto& [ch, ranges] : cmask)
                nranges += ranges.size();
            std::vector<double> rng(2 * nranges), rch(nranges);
            size_t i = 0;
            for (const auto& [ch, ranges] : cmask) {
                for (const auto& [first, end] : ranges) {
                    rng[i] = first;
                    rng[i + nranges] = end;
                    rch[i] = ch;
                    ++i;
                }
            }
            tens->push_back(
                tagged(std::make_shared<SimpleTensor>(ITensor::shape_t{nranges, 2}, rng.data()),
                       tag, mname + ":cmm_range"));
            tens->push_back(
                tagged(std::make_shared<SimpleTensor>(ITensor::shape_t{nranges}, rch.data()), tag,
                       mname + ":cmm_channel"));
        }
        md["tags"].append(tag);
    }

    out = std::make_shared<SimpleTensorSet>(in->ident(), md, tens);
    log->trace(dump(out));
    return true;
}
