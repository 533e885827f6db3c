/*
 * Builds traces and frames in memory for frame tests: sample vectors become traces, singly or from
 * a spec list, and a list of traces becomes a frame.
 */
#pragma once

#include "VeltraneAux/SimpleFrame.h"

#include <memory>
#include <vector>

namespace FrameTest {

    using namespace Veltrane;

    /// One trace spec: channel, tbin, samples.
    struct TraceSpec {
        int ch;
        int tbin;
        std::vector<float> q;
    };

    inline ITrace::pointer trace(int ch, int tbin, std::vector<float> q) {
        return std::make_shared<Aux::SimpleTrace>(ch, tbin, std::move(q));
    }

    /// A trace of n samples valued start, start+1, ...
    inline ITrace::pointer ramp(int ch, int tbin, size_t n, float start = 1.0f) {
        // With n = 3 and the default start the samples are 1, 2, 3; n = 0 gives a trace without
        // samples.
        std::vector<float> q(n);
        for (size_t i = 0; i < n; ++i)
            q[i] = start + i;
        return trace(ch, tbin, std::move(q));
    }

    inline ITrace::vector traces(const std::vector<TraceSpec>& specs) {
        ITrace::vector ret;
        for (const auto& s : specs)
            ret.push_back(trace(s.ch, s.tbin, s.q));
        return ret;
    }

    inline std::shared_ptr<Aux::SimpleFrame> frame(int ident, double time, double tick,
                                                   const ITrace::vector& trs,
                                                   const Waveform::ChannelMaskMap& cmm = {}) {
        // The constructor wants the traces before the tick, the other way round from this
        // function.
        return std::make_shared<Aux::SimpleFrame>(ident, time, trs, tick, cmm);
    }

} // namespace FrameTest
