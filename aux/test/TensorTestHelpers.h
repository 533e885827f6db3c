#pragma once

#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneUtil/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

/// Builders and checkers for the frame and tensor conversion tests.
namespace TensorTest {

    using namespace Veltrane;
    using namespace Veltrane::Aux;

    /// One trace to build.
    struct TraceSpec {
        int chid;
        int tbin;
        std::vector<float> charge;
    };

    /// A frame of the given traces; tag it through the returned SimpleFrame.
    inline std::shared_ptr<SimpleFrame>
    make_frame(int ident, const std::vector<TraceSpec>& specs, double time = 0.0, double tick = 0.5,
               const Waveform::ChannelMaskMap& cmm = Waveform::ChannelMaskMap()) {
        ITrace::vector traces;
        for (const auto& spec : specs) {
            traces.push_back(std::make_shared<SimpleTrace>(spec.chid, spec.tbin, spec.charge));
        }
        return std::make_shared<SimpleFrame>(ident, time, traces, tick, cmm);
    }

    /// A frame of four traces (channels 1..4, tbin 10, 5 samples each), the frame tag
    /// "raw", trace tag "a" on traces 0 and 2 with a summary, "b" on trace 1 without
    /// one, and a mask "bad" on channel 3 with two ranges.
    inline std::shared_ptr<SimpleFrame> make_tagged_frame(int ident = 7) {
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

    /// The traces of a frame, or none.
    inline ITrace::vector traces_of(const IFrame::pointer& frame) {
        auto tv = frame ? frame->traces() : nullptr;
        return tv ? *tv : ITrace::vector();
    }

    /// Same channel, tbin and samples (each within tol).
    inline void expect_trace_eq(const ITrace& got, const ITrace& want, float tol = 0.0f) {
        EXPECT_EQ(got.channel(), want.channel());
        EXPECT_EQ(got.tbin(), want.tbin());
        const auto& gq = got.charge();
        const auto& wq = want.charge();
        ASSERT_EQ(gq.size(), wq.size()) << "channel " << want.channel();
        for (size_t ind = 0; ind < gq.size(); ++ind) {
            EXPECT_NEAR(gq[ind], wq[ind], tol) << "channel " << want.channel() << " sample " << ind;
        }
    }

    /// Same identifiers, times, tags, tag lists, summaries, masks and traces.
    inline void expect_frame_eq(const IFrame::pointer& got, const IFrame::pointer& want,
                                float tol = 0.0f) {
        ASSERT_TRUE(got);
        ASSERT_TRUE(want);
        EXPECT_EQ(got->ident(), want->ident());
        EXPECT_DOUBLE_EQ(got->time(), want->time());
        EXPECT_DOUBLE_EQ(got->tick(), want->tick());
        EXPECT_EQ(got->frame_tags(), want->frame_tags());
        EXPECT_EQ(got->trace_tags(), want->trace_tags());
        for (const auto& tag : want->trace_tags()) {
            EXPECT_EQ(got->tagged_traces(tag), want->tagged_traces(tag)) << "tag " << tag;
            EXPECT_EQ(got->trace_summary(tag), want->trace_summary(tag)) << "tag " << tag;
        }
        EXPECT_EQ(got->masks(), want->masks());
        const auto gtr = traces_of(got);
        const auto wtr = traces_of(want);
        ASSERT_EQ(gtr.size(), wtr.size());
        for (size_t ind = 0; ind < gtr.size(); ++ind)
            expect_trace_eq(*gtr[ind], *wtr[ind], tol);
    }

    /// Assert that the call throws E with exactly the message.
    template <typename E>
    void expect_error(const std::function<void()>& call, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no exception, expected: " << message;
        }
        catch (const E& err) {
            EXPECT_EQ(error_message(err), message);
        }
    }

    /// A tensor whose shape and bytes are given independently, for malformed input.
    class LyingTensor : public ITensor {
      public:
        LyingTensor(const std::type_info& type, size_t elsize, shape_t shape, size_t nbytes,
                    Configuration md)
            : m_type(type), m_elsize(elsize), m_shape(std::move(shape)), m_bytes(nbytes),
              m_md(std::move(md)) {}
        const std::type_info& element_type() const override { return m_type; }
        size_t element_size() const override { return m_elsize; }
        shape_t shape() const override { return m_shape; }
        const std::byte* data() const override {
            return m_bytes.empty() ? nullptr : m_bytes.data();
        }
        size_t size() const override { return m_bytes.size(); }
        Configuration metadata() const override { return m_md; }

      private:
        const std::type_info& m_type;
        size_t m_elsize;
        shape_t m_shape;
        std::vector<std::byte> m_bytes;
        Configuration m_md;
    };

} // namespace TensorTest
