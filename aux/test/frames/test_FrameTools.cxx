/*
 * Checks the helpers that describe, select, rasterise, compare, split, sum and dump frames. Most
 * tests build small frames from ramps, whose samples rise by one from a start value of 1 unless
 * another is given, so the expected numbers can be read off directly. The fills are also compared
 * with a plain loop over random and dense traces. Throughout, a null frame, a null trace vector
 * and an empty trace vector are treated as separate inputs, since the helpers may answer each
 * differently.
 */
#include "FrameTestHelpers.h"
#include "LogCapture.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Logging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

using namespace Veltrane;
using namespace Veltrane::Aux;
using FrameTest::frame;
using FrameTest::ramp;
using FrameTest::trace;

namespace {

    // Reference for the five-argument fill, written straight from its definition.
    void naive_fill(Array::array_xxf& array, const ITrace::vector& traces,
                    const channel_list& chans, int tbin) {
        // A channel listed twice keeps its last row, because later entries overwrite earlier ones.
        // Channels listed beyond the number of array rows are left out.
        std::map<int, int> rows;
        for (int i = 0; i < (int)chans.size() && i < array.rows(); ++i)
            rows[chans[i]] = i;
        for (const auto& tr : traces) {
            auto it = rows.find(tr->channel());
            if (it == rows.end()) continue;
            const int d = tr->tbin() - tbin;
            // Exactly one of these can be non-zero. A trace at tick 8 with reference tick 10 skips
            // two samples and starts in column 0; one at tick 12 skips none and starts in column
            // 2.
            const int skip = std::max(0, -d), col = std::max(0, d);
            for (int k = 0; skip + k < (int)tr->charge().size() && col + k < array.cols(); ++k) {
                array(it->second, col + k) += tr->charge()[skip + k];
            }
        }
    }

    // Copies a row into a vector so that expectations can be written as plain lists and printed on
    // failure.
    std::vector<float> row(const Array::array_xxf& a, int r) {
        std::vector<float> ret;
        for (int c = 0; c < a.cols(); ++c)
            ret.push_back(a(r, c));
        return ret;
    }

} // namespace

TEST(FrameToolsName, IdentAndNull) {
    EXPECT_EQ(name(frame(7, 0, 0.5, {})), "frame_7");
    EXPECT_EQ(name(frame(-3, 0, 0.5, {})), "frame_-3");
    EXPECT_EQ(name(nullptr), "(null frame)");
}

// The frame comes from a function so that it is built when the test runs, not when the table of
// cases is set up.
struct TaginfoCase {
    const char* label;
    std::function<IFrame::pointer()> make;
    std::string text;
};

class FrameToolsTaginfo : public ::testing::TestWithParam<TaginfoCase> {};

TEST_P(FrameToolsTaginfo, Text) { EXPECT_EQ(taginfo(GetParam().make()), GetParam().text); }

// Numbers appear with the six significant digits of a default stream, so 1234567 reads
// 1.23457e+06. A trace tag shows its count of indices and then, in brackets, its count of summary
// values: two indices without a summary read "w":2 [0].
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameToolsTaginfo,
    ::testing::Values(
        TaginfoCase{"plain",
                    [] {
                        return frame(1, 0, 0.5, {ramp(1, 0, 2), ramp(2, 0, 2)});
                    },
                    "frame: ident=1 time=0 tick=0.5 with 2 traces.  frame tags:[ ] 0 tagged "
                    "trace sets:[ ] cmm:[ ]"},
        TaginfoCase{"tagged",
                    [] {
                        auto f = frame(1, 0, 0.5, {ramp(1, 0, 2), ramp(2, 0, 2)});
                        f->tag_frame("raw");
                        f->tag_traces("gauss", {1}, {3.0});
                        return f;
                    },
                    "frame: ident=1 time=0 tick=0.5 with 2 traces.  frame tags:[ \"raw\" ] 1 "
                    "tagged trace sets:[ \"gauss\":1 [1] ] cmm:[ ]"},
        TaginfoCase{"masks_and_numbers",
                    [] {
                        // The summary counts channels per mask, not ranges, so "alt" shows 1
                        // although its only channel has no ranges. The masks are printed in name
                        // order, not in the order given here.
                        Waveform::ChannelMaskMap cmm{{"bad", {{1, {{0, 3}}}, {2, {{1, 2}}}}},
                                                     {"alt", {{5, {}}}}};
                        auto f = frame(12, 1234567.0, 1.0 / 3, {ramp(1, 0, 2)}, cmm);
                        f->tag_traces("w", {0, 0});
                        return f;
                    },
                    "frame: ident=12 time=1.23457e+06 tick=0.333333 with 1 traces.  frame "
                    "tags:[ ] 1 tagged trace sets:[ \"w\":2 [0] ] cmm:[ alt:1 bad:2 ]"},
        TaginfoCase{"null_traces",
                    [] {
                        // Built without a trace argument, the frame has a null trace vector, which
                        // is reported differently from an empty one.
                        auto f = std::make_shared<SimpleFrame>(2, 0.0, 0.5);
                        f->tag_frame("raw");
                        return f;
                    },
                    "frame: ident=2 time=0 tick=0.5 with  null trace ptr!\"raw\" ] 0 tagged "
                    "trace sets:[ ] cmm:[ ]"},
        TaginfoCase{"null_frame", [] { return IFrame::pointer(); }, "(null frame pointer)"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FrameToolsSelect, ChannelsInOrderOrUnique) {
    ITrace::vector trs{ramp(5, 0, 1), ramp(3, 0, 1), ramp(5, 0, 1)};
    EXPECT_EQ(channels(trs), (channel_list{5, 3, 5}));
    // Asking for unique channels also sorts them, so the order of the traces is lost.
    EXPECT_EQ(channels(trs, true), (channel_list{3, 5}));
    EXPECT_TRUE(channels({}, true).empty());
}

TEST(FrameToolsSelect, TbinRange) {
    // The range is half-open: the earliest start is 2 and the latest end is 10 + 5 = 15.
    EXPECT_EQ(tbin_range({ramp(1, 10, 5), ramp(4, 2, 3)}), std::make_pair(2, 15));
    // A trace without samples still counts with its start tick.
    EXPECT_EQ(tbin_range({ramp(1, -4, 0)}), std::make_pair(-4, -4));
    EXPECT_EQ(tbin_range({}), std::make_pair(0, 0));
}

TEST(FrameToolsSelect, TaggedUntaggedAndFrameTags) {
    ITrace::vector trs{ramp(1, 0, 1), ramp(2, 0, 1), ramp(3, 0, 1), ramp(4, 0, 1)};
    auto f = frame(1, 0, 0.5, trs);
    // The indices are deliberately out of order, as the selection must return traces in the order
    // of the tag's list.
    f->tag_traces("b", {3, 1});
    f->tag_traces("c", {1});
    f->tag_frame("all");
    f->tag_frame("b");
    IFrame::pointer pf = f;

    EXPECT_EQ(tagged_traces(pf, "b"), (ITrace::vector{trs[3], trs[1]}));
    // A trace is untagged only if no trace tag refers to it, which leaves indices 0 and 2. Frame
    // tags do not count.
    EXPECT_EQ(untagged_traces(pf), (ITrace::vector{trs[0], trs[2]}));
    EXPECT_EQ(tagged_traces(pf, ""), untagged_traces(pf));
    // A tag found only on the frame selects all its traces. For "b", which is both a frame tag and
    // a trace tag, the trace tag takes precedence.
    EXPECT_EQ(tagged_traces(pf, "all"), trs);
    EXPECT_TRUE(tagged_traces(pf, "none").empty());
    EXPECT_TRUE(tagged_traces(nullptr, "b").empty());
    EXPECT_TRUE(untagged_traces(nullptr).empty());
}

TEST(FrameToolsSelect, EmptyTraceTagFallsBackToFrameTag) {
    ITrace::vector trs{ramp(1, 0, 1), ramp(2, 0, 1)};
    auto f = frame(1, 0, 0.5, trs);
    // A trace tag with an empty index list is treated as if it were absent, so the lookup goes on
    // to the frame tag and returns every trace.
    f->tag_traces("x", {});
    f->tag_frame("x");
    EXPECT_EQ(tagged_traces(f, "x"), trs);
}

TEST(FrameToolsSelect, NullTraceVector) {
    auto f = std::make_shared<SimpleFrame>(1, 0.0, 0.5);
    f->tag_frame("raw");
    EXPECT_TRUE(untagged_traces(f).empty());
    EXPECT_TRUE(tagged_traces(f, "raw").empty());
    // Index 0 points into a vector that does not exist, so this lookup throws, while the lookups
    // above that need no index return nothing.
    f->tag_traces("t", {0});
    EXPECT_THROW(tagged_traces(f, "t"), std::out_of_range);
}

TEST(FrameToolsSelect, OutOfRangeIndexThrows) {
    auto f = frame(1, 0, 0.5, {ramp(1, 0, 1), ramp(2, 0, 1)});
    // With two traces the last valid index is 1. Selecting untagged traces throws as well, because
    // it has to go through the indices of the tags.
    f->tag_traces("t", {0, 2});
    EXPECT_THROW(tagged_traces(f, "t"), std::out_of_range);
    EXPECT_THROW(untagged_traces(f), std::out_of_range);
    EXPECT_THROW(tagged_traces(f, ""), std::out_of_range);
}

TEST(FrameToolsFill, DensePicture) {
    Array::array_xxf arr = Array::array_xxf::Constant(3, 3, 9.0f);
    // This form sizes the array itself and discards the old nines. Rows follow ascending channel
    // and columns span ticks 2 to 15, so channel 4, starting at tick 10, begins in column 8.
    auto chans = fill(arr, {ramp(4, 10, 5), ramp(1, 2, 3)});
    EXPECT_EQ(chans, (channel_list{1, 4}));
    ASSERT_EQ(arr.rows(), 2);
    ASSERT_EQ(arr.cols(), 13);
    EXPECT_EQ(row(arr, 0), (std::vector<float>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(row(arr, 1), (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5}));
}

TEST(FrameToolsFill, DensePictureOfNothing) {
    Array::array_xxf arr = Array::array_xxf::Constant(3, 3, 9.0f);
    // Nothing to draw shrinks the array to size zero instead of leaving the old contents in place.
    EXPECT_TRUE(fill(arr, ITrace::vector{}).empty());
    EXPECT_EQ(arr.size(), 0);
}

TEST(FrameToolsFill, OffsetSkipsLeadingSamples) {
    Array::array_xxf arr = Array::array_xxf::Zero(1, 6);
    channel_list chans{7};
    // The trace starts two ticks before the reference tick, so samples 1 and 2 are dropped and 3
    // lands in column 0.
    fill(arr, {ramp(7, 8, 5)}, chans.begin(), chans.end(), 10);
    EXPECT_EQ(row(arr, 0), (std::vector<float>{3, 4, 5, 0, 0, 0}));
}

TEST(FrameToolsFill, AddsKeepsShapeAndLaterChannelWins) {
    Array::array_xxf arr = Array::array_xxf::Constant(3, 4, 1.0f);
    channel_list chans{3, 5, 3, 8}; // 3 takes row 2; 8 would be row 3, beyond the array
    // This form adds to what is there and keeps the shape. Channel 5 has nine samples but only
    // columns 2 and 3 are left for it, giving 1 + 1 and 1 + 2. Channel 9 is not listed and is
    // ignored.
    fill(arr, {ramp(3, 0, 4), ramp(5, 2, 9), ramp(8, 0, 2), ramp(9, 0, 2)}, chans.begin(),
         chans.end(), 0);
    EXPECT_EQ(arr.rows(), 3);
    EXPECT_EQ(arr.cols(), 4);
    EXPECT_EQ(row(arr, 0), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(row(arr, 1), (std::vector<float>{1, 1, 2, 3}));
    EXPECT_EQ(row(arr, 2), (std::vector<float>{2, 3, 4, 5}));
}

// The blocked fill against the plain definition over random traces: overlaps, repeated
// channels, traces hanging over both ends, crowded row blocks.
TEST(FrameToolsFill, MatchesDefinitionOnRandomTraces) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 20; ++round) {
        const int nrows = 1 + rng() % 70, ncols = 1 + rng() % 700;
        // Every fourth round uses 400 traces, so that many of them share rows and overlap.
        const int ntr = (round % 4 == 0) ? 400 : 1 + rng() % 120;
        ITrace::vector trs;
        for (int i = 0; i < ntr; ++i) {
            // Drawing from ten more channels than there are rows makes some traces miss the
            // channel list.
            const int ch = rng() % (nrows + 10);
            // The cast must come before the subtraction, as the generator's result is unsigned and
            // would wrap instead of going negative.
            const int tb = (int)(rng() % (ncols + 200)) - 100;
            // Samples are small whole numbers, and the 0.25 background is also exact in binary, so
            // the sums carry no rounding error. The exact comparison therefore holds whatever
            // order a fill adds the traces in.
            trs.push_back(ramp(ch, tb, rng() % 300, (float)(rng() % 17)));
        }
        // The list is five longer than the array has rows and may repeat channels, which tests
        // both the dropped tail and the rule that the last entry wins.
        channel_list chans;
        for (int i = 0; i < nrows + 5; ++i)
            chans.push_back(rng() % (nrows + 10));
        const int tbin = (int)(rng() % 50) - 25;
        Array::array_xxf got = Array::array_xxf::Constant(nrows, ncols, 0.25f), want = got;
        fill(got, trs, chans.begin(), chans.end(), tbin);
        naive_fill(want, trs, chans, tbin);
        ASSERT_TRUE((got == want).all()) << "round " << round;

        Array::array_xxf dense;
        // The channels returned by the dense fill serve as the row order for the reference, and
        // the tick range supplies its width and first column.
        auto rows = fill(dense, trs);
        auto [t0, t1] = tbin_range(trs);
        Array::array_xxf ref = Array::array_xxf::Zero(rows.size(), t1 - t0);
        naive_fill(ref, trs, rows, t0);
        ASSERT_TRUE((dense == ref).all()) << "round " << round;
    }
}

// Dense frames, one trace per channel over the whole span, as detectors give them.
TEST(FrameToolsFill, MatchesDefinitionOnDenseFrames) {
    std::mt19937 rng(99);
    for (int nch : {16, 37, 64}) {
        for (int nt : {3, 130, 257}) {
            ITrace::vector trs;
            for (int ch = 0; ch < nch; ++ch)
                trs.push_back(ramp(100 + ch, 5, nt, (float)(rng() % 9)));
            // Shuffling makes sure that rows are assigned by channel and not by the order in which
            // the traces arrive.
            std::shuffle(trs.begin(), trs.end(), rng);
            Array::array_xxf dense;
            auto rows = fill(dense, trs);
            Array::array_xxf ref = Array::array_xxf::Zero(nch, nt);
            naive_fill(ref, trs, rows, 5);
            ASSERT_TRUE((dense == ref).all()) << nch << " x " << nt;

            // The traces start at tick 5, so with reference tick 6 the first sample is cut off and
            // the remaining nt - 1 fill the columns exactly.
            Array::array_xxf got = Array::array_xxf::Constant(nch, nt - 1, 0.5f), want = got;
            fill(got, trs, rows.begin(), rows.end(), 6);
            naive_fill(want, trs, rows, 6);
            ASSERT_TRUE((got == want).all()) << nch << " x " << nt;
        }
    }
}

TEST(FrameToolsRaster, ClipsAtBlockEnd) {
    Array::array_xxf block = Array::array_xxf::Zero(2, 4);
    // Column 0 is tick 0. The first trace loses its third sample at the right edge. The one
    // starting at -1 is dropped whole, where the fill with a reference tick would keep its later
    // samples. The third starts past the end, and channel 7 is not listed.
    raster(block, {ramp(6, 2, 3), ramp(6, -1, 3), ramp(6, 4, 1), ramp(7, 0, 1)}, {6, 2});
    EXPECT_EQ(row(block, 0), (std::vector<float>{0, 0, 1, 2}));
    EXPECT_EQ(row(block, 1), (std::vector<float>{0, 0, 0, 0}));
}

TEST(FrameToolsRaster, RepeatedChannelTakesLastRow) {
    Array::array_xxf block = Array::array_xxf::Zero(3, 2);
    // Channel 6 is listed for rows 0 and 2 and is drawn only in the last of them.
    raster(block, {ramp(6, 0, 2)}, {6, 1, 6});
    EXPECT_EQ(row(block, 0), (std::vector<float>{0, 0}));
    EXPECT_EQ(row(block, 2), (std::vector<float>{1, 2}));
}

TEST(FrameToolsRaster, TooFewRowsRejected) {
    Array::array_xxf block = Array::array_xxf::Zero(1, 4);
    try {
        raster(block, {ramp(6, 0, 2)}, {6, 7});
        // Reached only if nothing was thrown, which would otherwise let the test pass without
        // checking the message.
        FAIL() << "no exception";
    }
    catch (const ValueError& e) {
        EXPECT_EQ(error_message(e), "raster: block has 1 rows for 2 channels");
    }
}

struct CmpCase {
    double time;
    int want;
};

class FrameToolsFrmtcmp : public ::testing::TestWithParam<CmpCase> {};

TEST_P(FrameToolsFrmtcmp, SidesOfSamples) {
    // Samples span ticks 0 to 100 at time 0, tick 1.
    auto f = frame(1, 0, 1.0, {ramp(1, 0, 60), ramp(2, 40, 60)});
    // The result tells where the samples lie relative to the time: -1 when they end at or before
    // it, +1 when they start at or after it, and 0 when it falls strictly inside. Hence 100, the
    // exclusive end, gives -1 and 0, the first tick, gives +1.
    EXPECT_EQ(frmtcmp(f, GetParam().time), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameToolsFrmtcmp,
                         ::testing::Values(CmpCase{100, -1}, CmpCase{150, -1}, CmpCase{0, +1},
                                           CmpCase{-5, +1}, CmpCase{50, 0}, CmpCase{99.9, 0},
                                           CmpCase{0.1, 0}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(FrameToolsFrmtcmp, NoTracesAndNullFrame) {
    auto empty = frame(1, 10.0, 1.0, {});
    auto null_traces = std::make_shared<SimpleFrame>(1, 10.0, 1.0);
    // Without samples the span shrinks to the frame's own time. At exactly that time both sides
    // would fit, and -1 is the expected answer.
    for (IFrame::pointer f : {IFrame::pointer(empty), IFrame::pointer(null_traces)}) {
        EXPECT_EQ(frmtcmp(f, 10.0), -1);
        EXPECT_EQ(frmtcmp(f, 9.0), +1);
    }
    EXPECT_THROW(frmtcmp(nullptr, 0.0), ValueError);
}

TEST(FrameToolsSplit, CutsTraceAtNearestTick) {
    auto whole = ramp(3, 0, 10);
    auto early = ramp(4, 0, 2), late = ramp(5, 6, 2);
    Waveform::ChannelMaskMap cmm{{"bad", {{1, {{0, 1}}}}}};
    auto f = frame(9, 2.0, 0.5, {whole, early, late}, cmm);
    f->tag_frame("raw");
    // The time is 3.9, which is (3.9 - 2.0) / 0.5 = 3.8 ticks into the frame. Rounding to 4 leaves
    // samples 0 to 3 in the first part.
    auto [before, after] = split(f, 2.0 + 3.8 * 0.5); // nearest tick 4
    ASSERT_TRUE(before && after);
    // Both parts keep the original start time, so the position of the later part is carried by its
    // traces' start ticks. Masks and frame tags are not passed on.
    for (const auto& part : {before, after}) {
        EXPECT_EQ(part->ident(), 9);
        EXPECT_EQ(part->time(), 2.0);
        EXPECT_EQ(part->tick(), 0.5);
        EXPECT_TRUE(part->masks().empty());
        EXPECT_TRUE(part->frame_tags().empty());
    }
    const auto& b = *before->traces();
    const auto& a = *after->traces();
    ASSERT_EQ(b.size(), 2u);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(b[0]->tbin(), 0);
    EXPECT_EQ(b[0]->charge(), (ITrace::ChargeSequence{1, 2, 3, 4}));
    // A trace that lies wholly on one side is handed over as the same object; only a trace
    // crossing the cut is rebuilt.
    EXPECT_EQ(b[1], early);
    EXPECT_EQ(a[0]->tbin(), 4);
    EXPECT_EQ(a[0]->channel(), 3);
    EXPECT_EQ(a[0]->charge(), (ITrace::ChargeSequence{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(a[1], late);
}

TEST(FrameToolsSplit, WholeFrameOnOneSide) {
    auto f = frame(1, 0.0, 1.0, {ramp(1, 0, 10)});
    // When the cut misses the samples, the original frame itself is returned on one side and null
    // on the other.
    EXPECT_EQ(split(f, 10.0), std::make_pair(IFrame::pointer(f), IFrame::pointer()));
    EXPECT_EQ(split(f, 0.0), std::make_pair(IFrame::pointer(), IFrame::pointer(f)));
    EXPECT_EQ(split(nullptr, 0.0), std::make_pair(IFrame::pointer(), IFrame::pointer()));
    auto none = frame(2, 0.0, 1.0, {});
    // A frame without traces, cut at its own time, goes to the first side, in line with the -1
    // from frmtcmp.
    EXPECT_EQ(split(none, 0.0).first, none);
    EXPECT_THROW(split(f, std::nan("")), ValueError);
}

TEST(FrameToolsSum, TicksMustMatchExactly) {
    auto a = frame(1, 0.0, 0.5, {ramp(1, 0, 2)});
    auto b = frame(2, 0.0, 0.5000001, {ramp(1, 0, 2)});
    // Ticks that differ even slightly give a null result rather than an exception, and so does a
    // list without a usable frame.
    EXPECT_EQ(sum({a, b}, 3), nullptr);
    EXPECT_EQ(sum({}, 3), nullptr);
    EXPECT_EQ(sum({nullptr}, 3), nullptr);
}

TEST(FrameToolsSum, AlignsByTimeAndAddsPerChannel) {
    Waveform::ChannelMaskMap cmm{{"bad", {{1, {{0, 1}}}}}};
    auto a = frame(1, 0.0, 0.5, {ramp(7, 1, 3), ramp(2, 0, 1, 5.0f)}, cmm);
    auto b = frame(2, 1.0, 0.5, {ramp(7, 0, 2, 10.0f), ramp(3, 0, 1)});
    a->tag_frame("raw");
    // The later frame comes first and a null sits between the two, so the result must take its
    // start time from the earliest frame and not from the first one listed.
    auto s = sum({b, nullptr, a}, 42);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ident(), 42);
    EXPECT_EQ(s->time(), 0.0);
    EXPECT_EQ(s->tick(), 0.5);
    EXPECT_TRUE(s->masks().empty());
    EXPECT_TRUE(s->frame_tags().empty());
    const auto& trs = *s->traces();
    ASSERT_EQ(trs.size(), 3u);
    // Each channel ends up with one trace, and the traces are in ascending channel order whatever
    // the input order.
    EXPECT_EQ(channels(trs), (channel_list{2, 3, 7}));
    EXPECT_EQ(trs[1]->tbin(), 2); // tick 0 of the frame at time 1 lands at tick 2
    EXPECT_EQ(trs[2]->tbin(), 1);
    // a: ticks 1..3 = 1,2,3; b: ticks 2..3 = 10,11
    EXPECT_EQ(trs[2]->charge(), (ITrace::ChargeSequence{1, 12, 14}));
    EXPECT_EQ(trs[0]->charge(), (ITrace::ChargeSequence{5}));
}

TEST(FrameToolsSum, SpanCoversAllSegments) {
    auto a = frame(1, 0.0, 1.0, {ramp(1, 5, 2), ramp(1, 0, 1), ramp(1, 1, 2)});
    auto s = sum({a}, 0);
    const auto& tr = (*s->traces())[0];
    EXPECT_EQ(tr->tbin(), 0);
    // The three pieces cover ticks 5 to 6, 0, and 1 to 2. They merge into a single trace over
    // ticks 0 to 6, with zeros at ticks 3 and 4, which no piece covers.
    EXPECT_EQ(tr->charge(), (ITrace::ChargeSequence{1, 1, 2, 0, 0, 1, 2}));
}

class FrameToolsDump : public ::testing::Test {
  protected:
    std::string dump(const IFrame::pointer& f) {
        // The capture must be in place before the dump and still be alive when its text is read.
        TestSupport::LogCapture capture;
        auto log = Log::logger("test_dump_frame", true);
        // Lets messages down to debug level through, so that the checks do not depend on the
        // default level.
        log->set_level(spdlog::level::debug);
        dump_frame(f, log);
        return capture.text();
    }
};

TEST_F(FrameToolsDump, ReportsNanInfAndTotals) {
    const float inf = std::numeric_limits<float>::infinity();
    Waveform::ChannelMaskMap cmm{{"bad", {{1, {{0, 1}}}, {2, {{0, 1}}}}}};
    // The reported sample number is the position within the trace, not the tick: the NaN at
    // position 1 belongs to tick 3. Negative infinity is also reported as INF.
    auto f = frame(1, 0, 0.5, {trace(4, 2, {1, std::nanf(""), -inf}), trace(5, 4, {3, 5})}, cmm);
    const std::string text = dump(f);
    EXPECT_NE(text.find("Frame: channel 4 rms is NaN\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Frame: channel 4 sample 1 is NaN\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Frame: channel 4 sample 2 is INF\n"), std::string::npos) << text;
    // A channel with only finite samples gets no line of its own.
    EXPECT_EQ(text.find("channel 5"), std::string::npos) << text;
    // One bad channel turns the mean and the total rms into NaN, but start tick and length still
    // average normally: (2 + 4) / 2 = 3 and (3 + 2) / 2 = 2.5. The mask line counts channels.
    EXPECT_NE(text.find("Frame: 2 traces, <mean>=nan TotRMS=nan <tbin>=3 <len>=2.5\n\tbad : 2"),
              std::string::npos)
        << text;
}

TEST_F(FrameToolsDump, TotalRmsIsRootOfSummedSquares) {
    // rms 1 and rms 2 -> sqrt(5); means 1 and 4
    auto f = frame(1, 0, 0.5, {trace(1, 0, {0, 2}), trace(2, 2, {2, 6})});
    EXPECT_NE(dump(f).find("Frame: 2 traces, <mean>=2.5 TotRMS=2.23607 <tbin>=1 <len>=2\n"),
              std::string::npos);
}

TEST_F(FrameToolsDump, EmptyNullTracesAndNullFrame) {
    // Averages over no traces come out as NaN, whereas the total rms is a plain sum and stays 0.
    const std::string none = "Frame: 0 traces, <mean>=nan TotRMS=0 <tbin>=nan <len>=nan\n";
    EXPECT_NE(dump(frame(1, 0, 0.5, {})).find(none), std::string::npos);
    EXPECT_NE(dump(std::make_shared<SimpleFrame>(1, 0.0, 0.5)).find(none), std::string::npos);
    EXPECT_NE(dump(nullptr).find("Frame: (null frame pointer)"), std::string::npos);
}

TEST(FrameToolsSum, OffsetsBeyondTickRangeRejected) {
    auto a = frame(1, 0.0, 1.0, {ramp(1, 0, 2)});
    // At one tick per unit of time the offset is 1e12 ticks, far above the 2147483647 that a
    // 32-bit int can hold.
    auto far = frame(2, 1e12, 1.0, {ramp(1, 0, 2)});
    EXPECT_THROW(sum({a, far}, 0), ValueError);
    // The frame offset 2147483000 fits by itself, but adding the trace's start tick of 1000 gives
    // 2147484000, so the limit has to be checked on the sum.
    auto late = frame(3, 2147483000.0, 1.0, {ramp(1, 1000, 2)});
    EXPECT_THROW(sum({a, late}, 0), ValueError);
    // Times cannot be turned into ticks when the tick is zero, so even a single frame is refused.
    auto still = frame(4, 0.0, 0.0, {ramp(1, 0, 2)});
    EXPECT_THROW(sum({still}, 0), ValueError);
}
