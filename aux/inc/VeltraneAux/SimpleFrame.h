#pragma once

#include "VeltraneIface/IFrame.h"

#include <map>

namespace Veltrane::Aux {

    /// A trace that owns its samples.
    class SimpleTrace : public ITrace {
      public:
        SimpleTrace(int chid, int tbin, const ChargeSequence& charge);
        SimpleTrace(int chid, int tbin, ChargeSequence&& charge);
        /// ncharges samples of 0.
        SimpleTrace(int chid, int tbin, size_t ncharges);
        virtual ~SimpleTrace();

        int channel() const override { return m_chid; }
        int tbin() const override { return m_tbin; }
        const ChargeSequence& charge() const override { return m_charge; }
        /// The samples, for filling before publication.
        ChargeSequence& charge() { return m_charge; }
        /// Set the channel before publication.
        void set_channel(int chid) { m_chid = chid; }

      private:
        int m_chid;
        int m_tbin;
        ChargeSequence m_charge;
    };

    /// A frame sharing its traces. Tags are added while the producer still holds it as
    /// a SimpleFrame; once published as IFrame::pointer it is not changed again.
    class SimpleFrame : public IFrame {
      public:
        /// Trace indices and per-trace summary of one trace tag.
        struct SimpleTraceInfo {
            IFrame::trace_list_t indices;
            IFrame::trace_summary_t summary;
            SimpleTraceInfo() = default;
            SimpleTraceInfo(const IFrame::trace_list_t& ind, const IFrame::trace_summary_t& sum)
                : indices(ind), summary(sum) {}
            /// Indices copied from a contiguous read-only range; no summary.
            SimpleTraceInfo(const size_t* ind, size_t nind) : indices(ind, ind + nind) {}
            /// Indices and summary copied from contiguous read-only ranges.
            SimpleTraceInfo(const size_t* ind, size_t nind, const double* sum, size_t nsum)
                : indices(ind, ind + nind), summary(sum, sum + nsum) {}
        };

        /// Copies the trace pointers into a new shared vector.
        SimpleFrame(int ident, double time, const ITrace::vector& traces, double tick,
                    const Waveform::ChannelMaskMap& cmm = Waveform::ChannelMaskMap());
        /// Shares the trace vector.
        SimpleFrame(int ident, double time, ITrace::shared_vector traces, double tick,
                    const Waveform::ChannelMaskMap& cmm = Waveform::ChannelMaskMap());
        /// No traces (null trace vector) and no masks.
        SimpleFrame(int ident, double time, double tick);
        virtual ~SimpleFrame();

        const tag_list_t& frame_tags() const override { return m_frame_tags; }
        const tag_list_t& trace_tags() const override { return m_trace_tags; }
        const trace_list_t& tagged_traces(const tag_t& tag) const override;
        const trace_summary_t& trace_summary(const tag_t& tag) const override;
        ITrace::shared_vector traces() const override { return m_traces; }
        Waveform::ChannelMaskMap masks() const override { return m_cmm; }
        int ident() const override { return m_ident; }
        double time() const override { return m_time; }
        double tick() const override { return m_tick; }

        /// Append a frame tag (duplicates kept).
        void tag_frame(const tag_t& tag);
        /// Set (replace) the traces and summary of a trace tag.
        void tag_traces(const tag_t& tag, const IFrame::trace_list_t& indices,
                        const IFrame::trace_summary_t& summary = IFrame::trace_summary_t());
        void set_time(double time) { m_time = time; }

      private:
        int m_ident;
        double m_time;
        double m_tick;
        ITrace::shared_vector m_traces;
        Waveform::ChannelMaskMap m_cmm;
        tag_list_t m_frame_tags;
        tag_list_t m_trace_tags;
        std::map<tag_t, SimpleTraceInfo> m_trace_info;
    };

} // namespace Veltrane::Aux
