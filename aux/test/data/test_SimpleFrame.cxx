/*
 * Checks the basic trace and frame classes: construction, tagging, and what readers see through
 * the const interfaces. The pattern throughout is that an object is filled through its concrete
 * type and then handed out as a pointer to const, after which it is only read. The last test
 * depends on this order, as it reads one frame from several threads without a lock.
 */
#include "FrameTestHelpers.h"

#include "VeltraneAux/SimpleFrame.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Veltrane;
using namespace Veltrane::Aux;

TEST(SimpleTrace, SampleCountGivesZeros) {
    // The size_t cast makes it clear that 5 is a number of samples. The negative start bin must be
    // kept as it is.
    SimpleTrace tr(3, -2, size_t(5));
    EXPECT_EQ(tr.channel(), 3);
    EXPECT_EQ(tr.tbin(), -2);
    EXPECT_EQ(tr.charge(), ITrace::ChargeSequence(5, 0.0f));
}

TEST(SimpleTrace, FilledBeforePublication) {
    auto tr = std::make_shared<SimpleTrace>(1, 0, size_t(2));
    tr->charge()[1] = 4.5f;
    tr->set_channel(9);
    ITrace::pointer pub = tr;
    EXPECT_EQ(pub->channel(), 9);
    EXPECT_EQ(pub->charge(), (ITrace::ChargeSequence{0.0f, 4.5f}));
}

TEST(SimpleFrame, UnknownTagGivesEmptyLists) {
    SimpleFrame fr(1, 0.0, 0.5);
    EXPECT_TRUE(fr.tagged_traces("nope").empty());
    EXPECT_TRUE(fr.trace_summary("nope").empty());
    // Repeats the check with one tag stored, as a lookup could behave differently once the frame
    // is no longer empty.
    fr.tag_traces("a", {0}, {1.0});
    EXPECT_TRUE(fr.tagged_traces("b").empty());
    EXPECT_TRUE(fr.trace_summary("b").empty());
}

TEST(SimpleFrame, RetaggingReplacesAndTagsStaySorted) {
    SimpleFrame fr(1, 0.0, 0.5);
    fr.tag_traces("b", {0, 1}, {1.0, 2.0});
    fr.tag_traces("a", {2});
    // Tagging "b" again without a summary must also clear the old one; two summary values beside
    // one trace index would no longer match.
    fr.tag_traces("b", {3});
    EXPECT_EQ(fr.trace_tags(), (IFrame::tag_list_t{"a", "b"}));
    EXPECT_EQ(fr.tagged_traces("b"), (IFrame::trace_list_t{3}));
    EXPECT_TRUE(fr.trace_summary("b").empty());
    EXPECT_EQ(fr.tagged_traces("a"), (IFrame::trace_list_t{2}));
}

TEST(SimpleFrame, TraceTagsInByteOrder) {
    SimpleFrame fr(1, 0.0, 0.5);
    // The last tag in byte order starts with 0xc3, which is above 'z' only if bytes compare as
    // unsigned. The empty tag is legal and sorts first.
    for (const char* tag : {"z", "\xc3\xa9", "B", "a", ""})
        fr.tag_traces(tag, {});
    EXPECT_EQ(fr.trace_tags(), (IFrame::tag_list_t{"", "B", "a", "z", "\xc3\xa9"}));
}

TEST(SimpleFrame, FrameTagsKeepDuplicatesInOrder) {
    SimpleFrame fr(1, 0.0, 0.5);
    fr.tag_frame("x");
    fr.tag_frame("y");
    fr.tag_frame("x");
    EXPECT_EQ(fr.frame_tags(), (IFrame::tag_list_t{"x", "y", "x"}));
}

TEST(SimpleFrame, SharingConstructorKeepsTheVector) {
    auto sv = std::make_shared<const ITrace::vector>(ITrace::vector{FrameTest::ramp(1, 0, 3)});
    Waveform::ChannelMaskMap cmm{{"bad", {{4, {{0, 10}}}}}};
    SimpleFrame fr(7, 1.5, sv, 0.5, cmm);
    // Comparing addresses shows that the frame holds the caller's vector itself and not a copy.
    EXPECT_EQ(fr.traces().get(), sv.get());
    EXPECT_EQ(fr.masks(), cmm);
    EXPECT_EQ(fr.ident(), 7);
    EXPECT_EQ(fr.time(), 1.5);
    EXPECT_EQ(fr.tick(), 0.5);
}

TEST(SimpleFrame, CopyingConstructorSharesTracesNotVector) {
    ITrace::vector trs{FrameTest::ramp(1, 0, 3), FrameTest::ramp(2, 1, 2)};
    SimpleFrame fr(1, 0.0, trs, 0.5);
    ASSERT_TRUE(fr.traces());
    EXPECT_EQ(*fr.traces(), trs);
    // Clearing the caller's vector leaves the frame with both traces, as it has its own vector of
    // the same trace pointers.
    trs.clear();
    EXPECT_EQ(fr.traces()->size(), 2u);
    EXPECT_EQ(fr.traces().get(), fr.traces().get());
}

TEST(SimpleFrame, TracelessFrame) {
    SimpleFrame fr(3, 2.0, 0.5);
    // Without traces the pointer itself is null, not an empty vector, so a reader has to test it
    // before use.
    EXPECT_FALSE(fr.traces());
    EXPECT_TRUE(fr.masks().empty());
    EXPECT_TRUE(fr.frame_tags().empty());
    EXPECT_TRUE(fr.trace_tags().empty());
    fr.set_time(4.0);
    EXPECT_EQ(fr.time(), 4.0);
}

TEST(SimpleFrame, TraceInfoFromViews) {
    const size_t ind[] = {4, 2, 9};
    const double summ[] = {1.5, 2.5};
    SimpleFrame::SimpleTraceInfo a(ind, 3);
    EXPECT_EQ(a.indices, (IFrame::trace_list_t{4, 2, 9}));
    EXPECT_TRUE(a.summary.empty());
    // The count limits what is copied: two of the three indices are taken.
    SimpleFrame::SimpleTraceInfo b(ind, 2, summ, 2);
    EXPECT_EQ(b.indices, (IFrame::trace_list_t{4, 2}));
    EXPECT_EQ(b.summary, (IFrame::trace_summary_t{1.5, 2.5}));
}

TEST(SimpleFrameThreaded, PublishedFrameReadConcurrently) {
    auto fr = FrameTest::frame(1, 0.0, 0.5, {FrameTest::ramp(1, 0, 3)});
    // The tag is set before any thread starts, because nothing guards the frame against a write
    // during reads.
    fr->tag_traces("t", {0}, {2.0});
    IFrame::pointer pub = fr;
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 1000; ++k) {
                // Each thread asks for a tag of its own that does not exist. A lookup that
                // inserted missing tags would change the shared frame while others read it.
                if (!pub->tagged_traces("missing" + std::to_string(i)).empty()) ++bad;
                if (pub->tagged_traces("t").size() != 1) ++bad;
            }
        });
    }
    // All threads are joined before the count is checked, so the result is final.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad, 0);
}
