#pragma once
// Builders of traces and frames for tests and benchmarks (inline: they need Veltrane::Aux).

#include "VeltraneAux/SimpleFrame.h"

#include <memory>
#include <random>
#include <vector>

namespace Veltrane::TestSupport {

    /// One trace to build: channel, tbin, samples.
    struct TraceSpec {
        int channel;
        int tbin;
        std::vector<float> charge;
    };

    inline ITrace::pointer trace(int ch, int tbin, std::vector<float> q) {
        return std::make_shared<Aux::SimpleTrace>(ch, tbin, std::move(q));
    }

    /// A trace of n samples valued start, start+1, ...
    inline ITrace::pointer ramp(int ch, int tbin, size_t n, float start = 1.0f) {
        std::vector<float> q(n);
        for (size_t i = 0; i < n; ++i)
            q[i] = start + i;
        return trace(ch, tbin, std::move(q));
    }

    inline ITrace::vector traces(const std::vector<TraceSpec>& specs) {
        ITrace::vector ret;
        for (const auto& s : specs)
            ret.push_back(trace(s.channel, s.tbin, s.charge));
        return ret;
    }

    /// A frame of the traces; tag it through the returned SimpleFrame.
    inline std::shared_ptr<Aux::SimpleFrame>
    frame_of(int ident, const ITrace::vector& trs, double time = 0.0, double tick = 0.5,
             const Waveform::ChannelMaskMap& cmm = Waveform::ChannelMaskMap()) {
        return std::make_shared<Aux::SimpleFrame>(ident, time, trs, tick, cmm);
    }

    /// A frame of the traces of the specs.
    inline std::shared_ptr<Aux::SimpleFrame>
    make_frame(int ident, const std::vector<TraceSpec>& specs, double time = 0.0, double tick = 0.5,
               const Waveform::ChannelMaskMap& cmm = Waveform::ChannelMaskMap()) {
        return frame_of(ident, traces(specs), time, tick, cmm);
    }

    /// A frame of four traces (channels 1..4, tbin 10, 5 samples each), the frame tag
    /// "raw", trace tag "a" on traces 0 and 2 with a summary, "b" on trace 1 without
    /// one, and a mask "bad" on channel 3 with two ranges.
    inline std::shared_ptr<Aux::SimpleFrame> make_tagged_frame(int ident = 7) {
        std::vector<TraceSpec> specs;
        for (int ch = 1; ch <= 4; ++ch) {
            std::vector<float> charge;
            for (int ind = 0; ind < 5; ++ind)
                charge.push_back(float(10 * ch + ind) - 20.0f);
            specs.push_back({ch, 10, charge});
        }
        Waveform::ChannelMaskMap cmm;
        cmm["bad"][3] = {{0, 2}, {5, 7}};
        auto frame = make_frame(ident, specs, 1.5, 0.5, cmm);
        frame->tag_frame("raw");
        frame->tag_traces("a", {0, 2}, {1.5, 2.5});
        frame->tag_traces("b", {1});
        return frame;
    }

    /// A dense frame of channels 0..nchans-1 at tbin 0, nticks samples of Gaussian noise
    /// (sigma 3) each.
    inline IFrame::pointer noise_frame(int ident, int nchans, int nticks, unsigned seed,
                                       double time = 0.0, double tick = 500.0) {
        std::mt19937 rng(seed);
        std::normal_distribution<float> noise(0.0f, 3.0f);
        ITrace::vector trs;
        trs.reserve(nchans);
        for (int ch = 0; ch < nchans; ++ch) {
            ITrace::ChargeSequence q(nticks);
            for (auto& one : q)
                one = noise(rng);
            trs.push_back(std::make_shared<Aux::SimpleTrace>(ch, 0, std::move(q)));
        }
        return frame_of(ident, trs, time, tick);
    }

    /// The traces of a frame, or none.
    inline ITrace::vector traces_of(const IFrame::pointer& frame) {
        auto tv = frame ? frame->traces() : nullptr;
        return tv ? *tv : ITrace::vector();
    }

} // namespace Veltrane::TestSupport

// Names the tests used before the helpers were shared.
namespace FrameTest {
    using namespace Veltrane;
    using TestSupport::ramp;
    using TestSupport::trace;
    using TestSupport::traces;
    using TestSupport::TraceSpec;

    inline std::shared_ptr<Aux::SimpleFrame> frame(int ident, double time, double tick,
                                                   const ITrace::vector& trs,
                                                   const Waveform::ChannelMaskMap& cmm = {}) {
        return TestSupport::frame_of(ident, trs, time, tick, cmm);
    }
} // namespace FrameTest
