#pragma once
// Checkers of frames and traces, and malformed tensors, for the conversion tests.

#include "FrameTestHelpers.h"
#include "RawTensor.h"
#include "TestHelpers.h"

#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneUtil/PointCloudDataset.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

namespace Veltrane::TestSupport {

    /// The "datapath" of a tensor's metadata.
    inline std::string datapath_of(const ITensor::pointer& ten) {
        return ten->metadata()["datapath"].asString();
    }

    /// A dataset of one array "x" of the values.
    inline PointCloud::Dataset x_dataset(const std::vector<double>& xs) {
        PointCloud::Dataset ds;
        ds.add("x", PointCloud::Array(xs));
        return ds;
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

} // namespace Veltrane::TestSupport

// Names the tests used before the helpers were shared.
namespace TensorTest {
    using namespace Veltrane;
    using namespace Veltrane::Aux;
    using TestSupport::expect_error;
    using TestSupport::expect_frame_eq;
    using TestSupport::expect_trace_eq;
    using TestSupport::LyingTensor;
    using TestSupport::make_frame;
    using TestSupport::make_tagged_frame;
    using TestSupport::traces_of;
    using TestSupport::TraceSpec;
} // namespace TensorTest
