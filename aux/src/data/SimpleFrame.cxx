/*
 * Implements traces and the frame that holds them. The frame's traces are set at construction,
 * while tags are added afterwards with tag_frame() and tag_traces(). Trace tags map to lists of
 * indices and summaries, so tagging leaves the traces themselves untouched.
 */
#include "VeltraneAux/SimpleFrame.h"

using namespace Veltrane;
using namespace Veltrane::Aux;

SimpleTrace::SimpleTrace(int chid, int tbin, const ChargeSequence& charge)
    : m_chid(chid), m_tbin(tbin), m_charge(charge) {}
SimpleTrace::SimpleTrace(int chid, int tbin, ChargeSequence&& charge)
    : m_chid(chid), m_tbin(tbin), m_charge(std::move(charge)) {}
// Makes a trace of ncharges zeros.
SimpleTrace::SimpleTrace(int chid, int tbin, size_t ncharges)
    : m_chid(chid), m_tbin(tbin), m_charge(ncharges, 0.0f) {}

SimpleFrame::SimpleFrame(int ident, double time, const ITrace::vector& traces, double tick,
                         const Waveform::ChannelMaskMap& cmm)
    : m_ident(ident), m_time(time), m_tick(tick),
      m_traces(std::make_shared<const ITrace::vector>(traces)), m_cmm(cmm) {}

// Shares the caller's vector, where the constructor above copies it.
SimpleFrame::SimpleFrame(int ident, double time, ITrace::shared_vector traces, double tick,
                         const Waveform::ChannelMaskMap& cmm)
    : m_ident(ident), m_time(time), m_tick(tick), m_traces(std::move(traces)), m_cmm(cmm) {}

SimpleFrame::SimpleFrame(int ident, double time, double tick)
    : m_ident(ident), m_time(time), m_tick(tick) {}

namespace {
    const SimpleFrame::SimpleTraceInfo& empty_info() {
        // The lookups below return references, so an unknown tag needs an empty object that
        // outlives the call.
        static const SimpleFrame::SimpleTraceInfo empty;
        return empty;
    }
} // namespace

const IFrame::trace_list_t& SimpleFrame::tagged_traces(const tag_t& tag) const {
    auto it = m_trace_info.find(tag);
    return it == m_trace_info.end() ? empty_info().indices : it->second.indices;
}

const IFrame::trace_summary_t& SimpleFrame::trace_summary(const tag_t& tag) const {
    auto it = m_trace_info.find(tag);
    return it == m_trace_info.end() ? empty_info().summary : it->second.summary;
}

void SimpleFrame::tag_frame(const tag_t& tag) { m_frame_tags.push_back(tag); }

void SimpleFrame::tag_traces(const tag_t& tag, const IFrame::trace_list_t& indices,
                             const IFrame::trace_summary_t& summary) {
    // Tagging again with the same name replaces its indices and summary.
    auto& info = m_trace_info[tag];
    info.indices = indices;
    info.summary = summary;
    // Rebuilt from the map keys, so a reused tag is listed once.
    m_trace_tags.clear();
    for (const auto& [name, _] : m_trace_info) {
        m_trace_tags.push_back(name);
    }
}
