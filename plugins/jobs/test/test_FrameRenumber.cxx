// The frame filter that numbers a stream's frames in their order.
#include "FrameTestHelpers.h"
#include "JobsTestHelpers.h"

#include "VeltraneIface/IFrameFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

using namespace Veltrane;
using JobsTest::configured;
using ::testing::HasSubstr;

namespace {

    /// The filter's output for one frame (null for the end of stream).
    IFrame::pointer through(IFrameFilter& filter, const IFrame::pointer& in) {
        // A fresh null output for each call keeps an earlier frame from passing as this call's
        // result.
        IFrame::pointer out;
        EXPECT_TRUE(filter(in, out));
        return out;
    }

} // namespace

TEST(FrameRenumber, NumbersFramesInOrderAndSharesEverythingElse) {
    auto renumber = configured<IFrameFilter>("FrameRenumber", "odd", R"({"first": -3, "step": 2})");
    // A repeated ident and a zero show that the input idents play no part: frame n gets -3 + 2n,
    // so -3, -1 and 1.
    const std::vector<int> idents{7, 7, 0};
    const std::vector<int> wanted{-3, -1, 1};
    for (int round = 0; round < 2; ++round) { // the end of stream starts the numbers again
        for (size_t ind = 0; ind < idents.size(); ++ind) {
            const IFrame::pointer in = TestSupport::make_tagged_frame(idents[ind]);
            const auto out = through(*renumber, in);
            ASSERT_TRUE(out);
            EXPECT_EQ(out->ident(), wanted[ind]);
            // This compares pointers: renumbering must not copy the traces.
            EXPECT_EQ(out->traces(), in->traces()); // the same trace vector
            EXPECT_EQ(out->time(), in->time());
            EXPECT_EQ(out->tick(), in->tick());
            EXPECT_EQ(out->masks(), in->masks());
            EXPECT_EQ(out->frame_tags(), in->frame_tags());
            EXPECT_EQ(out->trace_tags(), in->trace_tags());
            for (const auto& tag : in->trace_tags()) {
                EXPECT_EQ(out->tagged_traces(tag), in->tagged_traces(tag));
                EXPECT_EQ(out->trace_summary(tag), in->trace_summary(tag));
            }
        }
        // Null goes in and null comes out. It also resets the count, without which the second
        // round would start at 3.
        EXPECT_FALSE(through(*renumber, nullptr));
    }
}

TEST(FrameRenumber, AnIdentBeyondTheIntRangeIsAnError) {
    // Starting one below the limit, the first two frames get 2147483646 and 2147483647, both still
    // valid idents.
    auto renumber = configured<IFrameFilter>(
        "FrameRenumber", "last", String::format(R"({"first": %d, "step": 1})", INT_MAX - 1));
    const IFrame::pointer in = TestSupport::make_tagged_frame(4);
    EXPECT_EQ(through(*renumber, in)->ident(), INT_MAX - 1);
    EXPECT_EQ(through(*renumber, in)->ident(), INT_MAX);
    IFrame::pointer out;
    // The frame number in the message counts from 0, so 2 is the third frame. The sum 2147483646 +
    // 2 does not fit an int and must be formed in a wider type to be reported.
    EXPECT_THAT(TestSupport::message_of<RuntimeError>([&] { (*renumber)(in, out); }),
                HasSubstr("FrameRenumber: frame 2 of the stream (ident 4) would get ident "
                          "2147483648, beyond the largest ident 2147483647"));
    // A refused frame leaves the output untouched.
    EXPECT_FALSE(out);
}
