/*
 * Converts a frame into a flat tensor set holding, for each configured tag, a dense channel by
 * tick waveform, its channel list, an optional per-channel summary and the frame's masks.
 * configure() stores the tag and pad pairs, and operator() works through them in order. The
 * tensors of one tag belong together through their "tag" and "type" metadata, and their rows
 * follow the same channel list. Tags that yield tensors are listed in the set's metadata, which is
 * where TaggedTensorSetFrame looks for them when reading such a set back.
 */
#include "VeltraneAux/TaggedFrameTensorSet.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneAux/TensorSetDump.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Logging.h"
#include "VeltraneUtil/NamedFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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

void TaggedFrameTensorSet::configure(const Configuration& cfg) {
    if (!cfg.isNull() && !cfg.isObject()) {
        raise<ValueError>("TaggedFrameTensorSet: configuration must be an object, got %s",
                          TensorDM::json_excerpt(cfg));
    }
    // A null configuration is used directly as the list; iterating over it does nothing, which
    // leaves no entries.
    const Configuration& jtens = cfg.isObject() ? cfg["tensors"] : cfg;
    if (!jtens.isNull() && !jtens.isArray()) {
        raise<ValueError>("TaggedFrameTensorSet: \"tensors\" must be a list, got %s",
                          TensorDM::json_excerpt(jtens));
    }
    // Filled apart from the member, so that a bad entry raises without disturbing the entries
    // already in use.
    std::vector<Entry> entries;
    for (const auto& entry : jtens) {
        if (!entry.isObject()) {
            raise<ValueError>("TaggedFrameTensorSet: \"tensors\" entries must be objects, got %s",
                              TensorDM::json_excerpt(entry));
        }
        const double pad = get<double>(entry, "pad", 0.0);
        // The pad lies under each sample of the waveform, so a NaN or infinity would spoil cells
        // that hold real data too.
        if (!std::isfinite(pad)) raise<ValueError>("TaggedFrameTensorSet: \"pad\" must be finite");
        entries.push_back({get<std::string>(entry, "tag", ""), pad});
    }
    m_cfg = cfg;
    m_entries = std::move(entries);
}

namespace {

    // Labels the tensor in place and hands the same pointer back, so a newly made tensor can be
    // wrapped in one expression.
    std::shared_ptr<SimpleTensor> tagged(std::shared_ptr<SimpleTensor> ten, const std::string& tag,
                                         const std::string& type) {
        ten->metadata()["tag"] = tag;
        ten->metadata()["type"] = type;
        return ten;
    }

    /// The (lowest tick, tick count) of the traces, refused when a trace ends beyond the int
    /// range of ticks or the waveform would be padded beyond the dense limits.
    std::pair<int, size_t> waveform_span(const ITrace::vector& traces, const std::string& tag,
                                         size_t nchans) {
        // The limits start reversed so that the first trace sets both. Traces must not be empty,
        // or lo would keep its starting value and not fit the int returned below.
        long lo = std::numeric_limits<long>::max(), hi = std::numeric_limits<long>::min();
        size_t nsamples = 0;
        for (const auto& trace : traces) {
            // Summed as long, because tbin plus size may pass the int range that the next test
            // guards.
            const long end = long(trace->tbin()) + long(trace->charge().size());
            if (end > long(std::numeric_limits<int>::max())) {
                raise<ValueError>("Frame->Tensor: a trace of tag '%s' ends beyond the int range "
                                  "of ticks",
                                  tag);
            }
            lo = std::min(lo, long(trace->tbin()));
            hi = std::max(hi, end);
            nsamples += trace->charge().size();
        }
        // Traces at tick 10 with 5 samples and at tick 12 with 8 give lo = 10, hi = 20 and 10
        // ticks. Empty traces sharing one tbin give 0 ticks.
        const size_t nticks = hi > lo ? size_t(hi - lo) : 0;
        // Dividing first detects an overflowing product without computing it; the count is then
        // pinned to the maximum instead of wrapping round to a small, harmless-looking number.
        const bool huge = nticks && nchans > std::numeric_limits<size_t>::max() / nticks;
        const size_t cells = huge ? std::numeric_limits<size_t>::max() : nchans * nticks;
        // Both conditions must hold: the array is large and the samples fill too little of it.
        // Small arrays may be sparse, and large ones are accepted when they are well filled.
        if (cells > TensorDM::max_dense_padded_samples &&
            cells / TensorDM::max_dense_padding > nsamples) {
            raise<ValueError>("Frame->Tensor: waveform of tag '%s' would be %d channels x %d "
                              "ticks for %d samples",
                              tag, nchans, nticks, nsamples);
        }
        return {int(lo), nticks};
    }

    /// The per-channel sum of the tag's summary values, or null without a summary.
    std::shared_ptr<SimpleTensor> summary_tensor(const IFrame& frame, const std::string& tag,
                                                 const ITrace::vector& traces,
                                                 const channel_list& chans) {
        const auto& summary = frame.trace_summary(tag);
        if (summary.empty()) return nullptr;
        std::vector<double> per_chan(chans.size(), 0.0);
        // Summary values pair with traces by position, and the shorter of the two sets how many
        // are used.
        const size_t nsum = std::min(summary.size(), traces.size());
        for (size_t k = 0; k < nsum; ++k) {
            // The channel list must be sorted and contain the channel of each trace, or the search
            // would give a wrong slot or one past the end. Traces on channels 5, 7 and 5 with
            // values 1, 2 and 3 give 4 for channel 5 and 2 for channel 7.
            const auto it = std::lower_bound(chans.begin(), chans.end(), traces[k]->channel());
            per_chan[it - chans.begin()] += summary[k];
        }
        return tagged(
            std::make_shared<SimpleTensor>(ITensor::shape_t{chans.size()}, per_chan.data()), tag,
            "summary");
    }

    /// Per mask name, its ranges (nranges, 2) column-major and their channels.
    void add_mask_tensors(const Waveform::ChannelMaskMap& cmm, const std::string& tag,
                          ITensor::vector& tens, const Log::logptr_t& log) {
        for (const auto& [mname, cmask] : cmm) {
            log->trace("masks: {}", mname);
            size_t nranges = 0;
            for (const auto& [ch, ranges] : cmask)
                nranges += ranges.size();
            // With 3 ranges, the starts fill elements 0 to 2 and the ends 3 to 5. The channel is
            // repeated for each of its ranges, so entry i of both tensors describes the same
            // range.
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
            tens.push_back(
                tagged(std::make_shared<SimpleTensor>(ITensor::shape_t{nranges, 2}, rng.data()),
                       tag, mname + ":cmm_range"));
            tens.push_back(
                tagged(std::make_shared<SimpleTensor>(ITensor::shape_t{nranges}, rch.data()), tag,
                       mname + ":cmm_channel"));
        }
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

    for (const auto& [tag, pad] : m_entries) {
        // A second entry for a tag would add tensors that cannot be told apart by tag and type, so
        // the first entry and its pad win.
        if (!seen.insert(tag).second) {
            log->warn("Frame->Tensor: skipping duplicate tag '{}'", tag);
            continue;
        }
        const auto traces = tagged_traces(in, tag);
        // Besides avoiding empty tensors, this check upholds the need of waveform_span() for at
        // least one trace.
        if (traces.empty()) {
            log->warn("Frame->Tensor: no traces for tag '{}', skipping", tag);
            continue;
        }
        const channel_list chans = channels(traces, true);
        const size_t nchans = chans.size();
        const auto [tlo, nticks] = waveform_span(traces, tag, nchans);

        // Waveform: the pad everywhere, then the samples added in.
        Array::array_xxf wave = Array::array_xxf::Constant(nchans, nticks, (float)pad);
        // Ticks count from tlo, so column 0 is the tag's earliest tick. The array's memory goes
        // into the tensor as it lies, and TaggedTensorSetFrame reads row r at tick t from element
        // r + t * nchans, so the storage order matters.
        fill(wave, traces, chans.begin(), chans.end(), tlo);
        auto wten =
            tagged(std::make_shared<SimpleTensor>(ITensor::shape_t{nchans, nticks}, wave.data()),
                   tag, "waveform");
        wten->metadata()["pad"] = pad;
        // Without the start tick a reader could not place column 0 in time.
        wten->metadata()["tbin"] = tlo;
        tens->push_back(wten);
        tens->push_back(
            tagged(std::make_shared<SimpleTensor>(ITensor::shape_t{nchans}, chans.data()), tag,
                   "channels"));
        if (auto sten = summary_tensor(*in, tag, traces, chans)) tens->push_back(sten);
        // Masks belong to the frame and not to a tag, so the same ones are written again under
        // each tag.
        add_mask_tensors(cmm, tag, *tens, log);
        // Reached only by tags that were not skipped, so the list names just those with tensors in
        // the set.
        md["tags"].append(tag);
    }

    out = std::make_shared<SimpleTensorSet>(in->ident(), md, tens);
    if (log->should_log(spdlog::level::trace)) log->trace(dump(out));
    return true;
}
