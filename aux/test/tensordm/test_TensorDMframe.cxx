/*
 * Writes frames as lists of tensors, reads them back and checks what survives in each layout. A
 * frame tensor comes first and its metadata lists the datapaths of the trace tensors and of the
 * tracedata datasets, which hold channels, tag indices and summaries; the reader follows these
 * lists. The sparse layout has a tensor per trace, unified one padded matrix, tagged one matrix
 * per trace tag. Malformed input is made by appending tensors to a good list, since the last one
 * at a datapath wins. Later tests cover threads, large frames, refused writes and random frames.
 */
#include "TensorTestHelpers.h"
#include "VeltraneAux/TensorDMdataset.h"
#include "VeltraneAux/TensorDMframe.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <thread>

using namespace Veltrane;
using namespace Veltrane::Aux;
using namespace Veltrane::Aux::TensorDM;
using TensorTest::expect_error;
using TensorTest::expect_frame_eq;
using TensorTest::make_frame;
using TensorTest::make_tagged_frame;
using TensorTest::traces_of;

namespace {
    // With its inverse below, exact in float for the small values used here, so round trips can be
    // compared with equality. The offset makes fwd(0) = 1, which tells a transformed padding
    // sample from an untouched 0.
    const sample_transform_t fwd = [](float x) { return 2.0f * x + 1.0f; };
    const sample_transform_t inv = [](float x) { return (x - 1.0f) / 2.0f; };

    // Keeps the order of the list, so a comparison checks both which tensors are written and in
    // what order.
    std::vector<std::string> datapaths(const ITensor::vector& tens) {
        std::vector<std::string> ret;
        for (const auto& ten : tens)
            ret.push_back(ten->metadata()["datapath"].asString());
        return ret;
    }

    std::vector<std::string> strings(const Configuration& jarr) {
        std::vector<std::string> ret;
        for (const auto& one : jarr)
            ret.push_back(one.asString());
        return ret;
    }
} // namespace

TEST(TensorDMframe, UnifiedRoundTripRestoresFrame) {
    auto frame = make_tagged_frame(7);
    auto tens = as_tensors(frame, "frames/7", FrameTensorMode::unified, false, fwd);
    // Only tag a has a summary, so only its dataset holds a summary array. The dataset at "_"
    // belongs to no tag and holds the channel of each row.
    EXPECT_EQ(datapaths(tens),
              (std::vector<std::string>{
                  "frames/7", "frames/7/traces", "frames/7/tracedata/_",
                  "frames/7/tracedata/_/arrays/chid", "frames/7/tracedata/a",
                  "frames/7/tracedata/a/arrays/index", "frames/7/tracedata/a/arrays/summary",
                  "frames/7/tracedata/b", "frames/7/tracedata/b/arrays/index"}));
    const auto md = tens[0]->metadata();
    EXPECT_EQ(md["datatype"].asString(), "frame");
    EXPECT_EQ(md["ident"].asInt(), 7);
    EXPECT_DOUBLE_EQ(md["time"].asDouble(), 1.5);
    EXPECT_DOUBLE_EQ(md["tick"].asDouble(), 0.5);
    EXPECT_EQ(strings(md["tags"]), (std::vector<std::string>{"raw"}));
    EXPECT_EQ(strings(md["traces"]), (std::vector<std::string>{"frames/7/traces"}));
    EXPECT_EQ(strings(md["tracedata"]),
              (std::vector<std::string>{"frames/7/tracedata/_", "frames/7/tracedata/a",
                                        "frames/7/tracedata/b"}));
    const auto& trace = *tens[1];
    EXPECT_EQ(trace.dtype(), "f4");
    // Four traces by five ticks. The first column is tick 10, which the tensor keeps as its tbin.
    EXPECT_EQ(trace.shape(), (ITensor::shape_t{4, 5}));
    EXPECT_EQ(trace.metadata()["tbin"].asInt(), 10);
    const float* samples = reinterpret_cast<const float*>(trace.data());
    EXPECT_FLOAT_EQ(samples[0], fwd(-10.0f)); // row 0, tick 10 of channel 1
    // Rows follow one another with 5 samples each, so index 19 is row 3, column 4, the last of the
    // 20.
    EXPECT_FLOAT_EQ(samples[5 * 3 + 4], fwd(24.0f));

    auto back = as_frame(tens, "frames/7", inv);
    expect_frame_eq(back, frame);
    // An empty datapath selects the first frame tensor.
    expect_frame_eq(as_frame(TensorIndex(tens), "", inv), frame);
}

TEST(TensorDMframe, SparseKeepsEachTracesTbinAndLength) {
    // The traces differ in start and length, channel 5 occurs twice, one trace is empty and one
    // starts before tick 0. This layout must keep all of that without padding or summing.
    auto frame = make_frame(3, {{5, 0, {1, 2, 3}}, {9, 40, {4}}, {5, 7, {}}, {2, -3, {5, 6}}});
    frame->tag_traces("odd", {1, 3}, {0.5, 0.25});
    for (bool truncate : {false, true}) {
        auto tens = as_tensors(frame, "f", FrameTensorMode::sparse, truncate, nullptr);
        const auto md = tens[0]->metadata();
        EXPECT_EQ(strings(md["traces"]), (std::vector<std::string>{"f/traces/0", "f/traces/1",
                                                                   "f/traces/2", "f/traces/3"}));
        // The frame tensor is tens[0], so trace i is at tens[i + 1]: this is the single sample of
        // channel 9, and tens[4] is the trace that starts at tick -3.
        EXPECT_EQ(tens[2]->shape(), (ITensor::shape_t{1}));
        EXPECT_EQ(tens[2]->dtype(), truncate ? "i2" : "f4");
        EXPECT_EQ(tens[4]->metadata()["tbin"].asInt(), -3);
        // The samples are whole numbers within the range of short, so truncation loses nothing and
        // both passes can expect the original frame.
        expect_frame_eq(as_frame(tens, "f"), frame);
    }
}

TEST(TensorDMframe, TaggedConcatenatesTagBlocks) {
    auto frame = make_tagged_frame(1);
    frame->tag_traces("c", {2, 3, 0}, {1.0}); // summary of the wrong length
    auto tens = as_tensors(frame, "fr", FrameTensorMode::tagged, false, fwd);
    const auto md = tens[0]->metadata();
    EXPECT_EQ(strings(md["traces"]),
              (std::vector<std::string>{"fr/traces/a", "fr/traces/b", "fr/traces/c"}));
    EXPECT_EQ(strings(md["tracedata"]),
              (std::vector<std::string>{"fr/tracedata/a", "fr/tracedata/b", "fr/tracedata/c"}));
    TensorIndex ti(tens);
    EXPECT_TRUE(ti.get("fr/tracedata/a/arrays/summary", nullptr));
    // One summary value for three traces does not match, so the writer drops the summary and keeps
    // the tag.
    EXPECT_FALSE(ti.get("fr/tracedata/c/arrays/summary", nullptr));
    EXPECT_EQ(ti.at("fr/traces/c")->shape(), (ITensor::shape_t{3, 5}));

    auto back = as_frame(ti, "fr", inv);
    const auto orig = traces_of(frame);
    const auto got = traces_of(back);
    // Tag a names traces 0 and 2, b names 1, and c names 2, 3 and 0. Traces 0 and 2 are therefore
    // written twice, and the frame read back has six traces where the original has four.
    const std::vector<size_t> order{0, 2, 1, 2, 3, 0}; // a, b, c blocks
    ASSERT_EQ(got.size(), order.size());
    for (size_t ind = 0; ind < order.size(); ++ind) {
        TensorTest::expect_trace_eq(*got[ind], *orig[order[ind]]);
    }
    // Indices are renumbered to the place of each block in the concatenation: 0 and 1 for a, 2 for
    // b, 3 to 5 for c.
    EXPECT_EQ(back->tagged_traces("a"), (IFrame::trace_list_t{0, 1}));
    EXPECT_EQ(back->tagged_traces("b"), (IFrame::trace_list_t{2}));
    EXPECT_EQ(back->tagged_traces("c"), (IFrame::trace_list_t{3, 4, 5}));
    EXPECT_EQ(back->trace_summary("a"), (IFrame::trace_summary_t{1.5, 2.5}));
    EXPECT_TRUE(back->trace_summary("c").empty());
    EXPECT_EQ(back->frame_tags(), frame->frame_tags());
    EXPECT_EQ(back->masks(), frame->masks());
}

TEST(TensorDMframe, DenseRowsSpanTheWholeTickRange) {
    // The traces cover ticks 5 to 6, tick 3 and ticks 6 to 8, so the common range is 3 to 8: six
    // columns and a tbin of 3.
    auto frame = make_frame(2, {{1, 5, {1, 2}}, {2, 3, {3}}, {3, 6, {4, 5, 6}}});
    for (auto mode : {FrameTensorMode::unified, FrameTensorMode::tagged}) {
        // One tag over all traces in their order gives the tagged matrix the same rows as the
        // unified one, so both modes share the expectations.
        frame->tag_traces("all", {0, 1, 2});
        auto tens = as_tensors(frame, "f", mode, false, fwd);
        // Read without the inverse to see the samples as stored. The transform applies to padding
        // too, so gaps hold fwd(0) = 1 and not 0.
        auto back = as_frame(tens, "f", nullptr);
        const auto got = traces_of(back);
        ASSERT_EQ(got.size(), 3u);
        const float z = fwd(0.0f);
        const std::vector<std::vector<float>> want{{z, z, fwd(1), fwd(2), z, z},
                                                   {fwd(3), z, z, z, z, z},
                                                   {z, z, z, fwd(4), fwd(5), fwd(6)}};
        for (size_t ind = 0; ind < 3; ++ind) {
            EXPECT_EQ(got[ind]->tbin(), 3);
            EXPECT_EQ(got[ind]->channel(), int(ind) + 1);
            EXPECT_EQ(got[ind]->charge(), want[ind]);
        }
    }
}

TEST(TensorDMframe, UnifiedSumsTracesOfOneChannelIntoTheLaterRow) {
    // The two traces of channel 4 cover ticks 0 to 1 and 1 to 2, so they overlap at tick 1.
    auto frame = make_frame(2, {{4, 0, {1, 2}}, {8, 0, {5, 5}}, {4, 1, {10, 20}}});
    auto tens = as_tensors(frame, "f", FrameTensorMode::unified, false, fwd);
    auto back = as_frame(tens, "f", inv);
    const auto got = traces_of(back);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]->channel(), 4);
    // The earlier row of the channel is left at zero but not removed, so the number and order of
    // rows still match the traces.
    EXPECT_EQ(got[0]->charge(), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(got[1]->charge(), (std::vector<float>{5, 5, 0}));
    EXPECT_EQ(got[2]->channel(), 4);
    // The overlap gives 2 + 10 = 12. Summing has to come before the transform: transformed first,
    // the sample would be 5 + 21 = 26 and would read back as 12.5.
    EXPECT_EQ(got[2]->charge(), (std::vector<float>{1, 12, 20}));
}

TEST(TensorDMframe, TruncationTowardZeroAndSaturation) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto frame =
        make_frame(1, {{0, 0, {2.9f, -2.9f, 0.5f, 1e6f, -1e6f, nan, 32767.0f, -32768.0f}}});
    // The fraction is cut off, so -2.9 gives -2 and not -3; values beyond the range of short stop
    // at its ends, and NaN gives 0. C++ leaves a plain cast of NaN or of an out-of-range value
    // undefined, so these need handling before the conversion.
    const std::vector<short> want{2, -2, 0, 32767, -32768, 0, 32767, -32768};
    for (auto mode : {FrameTensorMode::unified, FrameTensorMode::sparse}) {
        auto tens = as_tensors(frame, "f", mode, true, nullptr);
        // With a single trace the unified matrix has one row, so both layouts hold the same
        // samples in tens[1].
        ASSERT_EQ(tens[1]->dtype(), "i2");
        ASSERT_EQ(tens[1]->size(), want.size() * sizeof(short));
        const short* got = reinterpret_cast<const short*>(tens[1]->data());
        EXPECT_EQ(std::vector<short>(got, got + want.size()), want);
        auto back = traces_of(as_frame(tens, "f"));
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0]->charge(), std::vector<float>(want.begin(), want.end()));
    }
}

TEST(TensorDMframe, EmptyTraceListGivesEmptyDenseTensor) {
    auto frame = make_frame(4, {});
    // The empty tag gives the tagged layout a matrix to write, so tens[1] is a trace tensor in
    // both modes.
    frame->tag_traces("none", {});
    for (auto mode : {FrameTensorMode::unified, FrameTensorMode::tagged}) {
        auto tens = as_tensors(frame, "f", mode, false, nullptr);
        ASSERT_GE(tens.size(), 2u);
        EXPECT_EQ(tens[1]->shape(), (ITensor::shape_t{0, 0}));
        EXPECT_EQ(tens[1]->size(), 0u);
        // Without traces there is no earliest tick, and tbin is written as 0.
        EXPECT_EQ(tens[1]->metadata()["tbin"].asInt(), 0);
        auto back = as_frame(tens, "f");
        EXPECT_TRUE(traces_of(back).empty());
        EXPECT_TRUE(back->tagged_traces("none").empty());
    }
    // A frame with a null trace vector.
    auto bare = std::make_shared<SimpleFrame>(5, 0.0, 1.0);
    auto tens = as_tensors(bare, "b", FrameTensorMode::unified, false, nullptr);
    EXPECT_TRUE(traces_of(as_frame(tens, "b")).empty());
    auto empty = as_trace_tensor(ITrace::vector(), "x", true);
    // The element type follows the truncate flag even when there is no sample to convert.
    EXPECT_EQ(empty->dtype(), "i2");
    EXPECT_EQ(empty->shape(), (ITensor::shape_t{0, 0}));
}

TEST(TensorDMframe, ChannelMasksJsonAndReaderKeys) {
    Waveform::ChannelMaskMap cmm;
    cmm["bad"][12] = {{1, 3}, {7, 9}};
    const auto jcmm = as_config(cmm);
    Configuration want;
    // JSON object keys are strings, so channel 12 becomes the key "12", and each range becomes an
    // array of two numbers.
    want["bad"]["12"][0][0] = 1;
    want["bad"]["12"][0][1] = 3;
    want["bad"]["12"][1][0] = 7;
    want["bad"]["12"][1][1] = 9;
    EXPECT_EQ(jcmm, want);
    EXPECT_EQ(as_cmm(jcmm), cmm);
    // A null configuration reads as no masks, while an empty map is written as an empty object and
    // not as null.
    EXPECT_TRUE(as_cmm(Configuration()).empty());
    EXPECT_TRUE(as_config(Waveform::ChannelMaskMap()).isObject());
    EXPECT_EQ(as_config(Waveform::ChannelMaskMap()).size(), 0u);

    // Written under "masks" and read back from there...
    auto frame = make_frame(1, {{12, 0, {1}}}, 0, 1, cmm);
    auto tens = as_tensors(frame, "f", FrameTensorMode::unified, false, nullptr);
    EXPECT_EQ(tens[0]->metadata()["masks"], want);
    EXPECT_EQ(as_frame(tens, "f")->masks(), cmm);

    // ...but "cmm" takes precedence when present.
    auto md = tens[0]->metadata();
    Waveform::ChannelMaskMap other;
    other["noisy"][1] = {{0, 1}};
    md["cmm"] = as_config(other);
    // Takes over the datapath "f" from tens[0]. It still carries "masks" as well, so the result
    // shows which of the two keys is preferred.
    tens.push_back(std::make_shared<SimpleTensor>(md));
    EXPECT_EQ(as_frame(tens, "f")->masks(), other);
}

TEST(TensorDMframe, WithoutTracedataChannelsAreUnknown) {
    auto frame = make_frame(1, {{12, 0, {1}}, {13, 0, {2}}});
    auto tens = as_tensors(frame, "f", FrameTensorMode::unified, false, nullptr);
    auto md = tens[0]->metadata();
    // The tracedata list is what links rows to channels. Without it the reader does not fail but
    // gives each trace the channel -1.
    md.removeMember("tracedata");
    auto back = as_frame(ITensor::vector{std::make_shared<SimpleTensor>(md), tens[1]}, "f");
    for (const auto& trace : traces_of(back))
        EXPECT_EQ(trace->channel(), -1);
}

TEST(TensorDMframe, RestoredTagsFollowTheFramesOrder) {
    auto frame = make_tagged_frame();
    auto tens = as_tensors(frame, "f", FrameTensorMode::unified, false, nullptr);
    // Put the tracedata of "b" before that of "a".
    auto md = tens[0]->metadata();
    Configuration td(Json::arrayValue);
    td.append("f/tracedata/b");
    td.append("f/tracedata/_");
    td.append("f/tracedata/a");
    md["tracedata"] = td;
    tens.push_back(std::make_shared<SimpleTensor>(md));
    auto back = as_frame(tens, "f");
    // The datasets are now listed with b first, yet the tags come back with a before b, so their
    // order does not depend on the list.
    EXPECT_EQ(back->trace_tags(), (IFrame::tag_list_t{"a", "b"}));
    expect_frame_eq(back, frame);
}

// Malformed frame tensors: each case appends tensors that replace those at their datapath.
struct MalformedCase {
    // Also becomes part of the test's name, so it must be unique and may hold only letters, digits
    // and underscores.
    std::string name;
    // Receives the good tensors of the unified layout, the frame tensor at index 0 and the trace
    // matrix at index 1, and returns those to append. A tensor at a new datapath matters only if
    // the frame tensor in force leads to it.
    std::function<ITensor::vector(const ITensor::vector&)> extra;
    std::string message;
    // Set where the failure is a lookup in the index, which throws KeyError; content the reader
    // cannot accept throws ValueError.
    bool keyerror{false};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MalformedCase. It makes a failure print the case's name.
void PrintTo(const MalformedCase& param, std::ostream* os) { *os << param.name; }

class TensorDMframeMalformed : public ::testing::TestWithParam<MalformedCase> {};

namespace {
    // Relies on the writer putting the frame tensor first. The result is a copy, so a case can
    // edit it and leave the good tensors as they are.
    Configuration frame_md(const ITensor::vector& tens) { return tens[0]->metadata(); }

    // Keeps the datapath of the original frame tensor, so the copy with one changed key replaces
    // it in lookups.
    ITensor::pointer with_md(const ITensor::vector& tens, const std::string& key,
                             const Configuration& value) {
        auto md = frame_md(tens);
        md[key] = value;
        return std::make_shared<SimpleTensor>(md);
    }

    // Starts from an array value, so an empty list would give [] and not null.
    Configuration list(const std::vector<Configuration>& items) {
        Configuration ret(Json::arrayValue);
        for (const auto& one : items)
            ret.append(one);
        return ret;
    }

    // Goes through the regular writer, so the dataset itself is well formed and only its content
    // can offend the frame reader. An empty tag leaves the key out, which makes the dataset the
    // tagless one.
    ITensor::vector dataset(const std::string& path, const std::string& tag,
                            std::vector<std::pair<std::string, PointCloud::Array>> arrays) {
        PointCloud::Dataset ds;
        if (!tag.empty()) ds.metadata()["tag"] = tag;
        for (auto& [name, arr] : arrays)
            ds.add(name, arr);
        return as_tensors(ds, path);
    }

    // Type, shape and byte count are independent here, so they can contradict each other. The
    // tensor replaces the good matrix at "f/traces" and carries no tbin.
    ITensor::pointer trace_tensor(const std::type_info& type, size_t elsize, ITensor::shape_t shape,
                                  size_t nbytes) {
        Configuration md;
        md["datatype"] = "trace";
        md["datapath"] = "f/traces";
        return std::make_shared<TensorTest::LyingTensor>(type, elsize, shape, nbytes, md);
    }

    using A = PointCloud::Array;
    using idx_t = std::vector<size_t>;
} // namespace

TEST_P(TensorDMframeMalformed, IsRejected) {
    const auto& param = GetParam();
    auto frame = make_tagged_frame();
    // A set that reads back without error, so a failure comes from what the case appends.
    auto tens = as_tensors(frame, "f", FrameTensorMode::unified, false, nullptr);
    const auto extra = param.extra(tens);
    tens.insert(tens.end(), extra.begin(), extra.end());
    if (param.keyerror) {
        expect_error<KeyError>([&] { as_frame(tens, "f"); }, param.message);
    }
    else {
        expect_error<ValueError>([&] { as_frame(tens, "f"); }, param.message);
    }
}

// The good frame has 4 traces of 5 ticks, so its float matrix takes 4 x 5 x 4 = 80 bytes. Many of
// the numbers below follow from this.
INSTANTIATE_TEST_SUITE_P(
    Cases, TensorDMframeMalformed,
    ::testing::Values(
        MalformedCase{"MissingTrace",
                      [](const ITensor::vector& t) {
                          return ITensor::vector{with_md(t, "traces", list({"f/nope"}))};
                      },
                      "no tensor at datapath \"f/nope\"", true},
        MalformedCase{"ThreeDimensions",
                      [](const ITensor::vector&) {
                          // The byte count agrees with the shape, 1 x 2 x 2 x 4 = 16, so only the
                          // number of dimensions is wrong.
                          return ITensor::vector{trace_tensor(typeid(float), 4, {1, 2, 2}, 16)};
                      },
                      "bad trace array shape"},
        MalformedCase{"NoDimensions",
                      [](const ITensor::vector&) {
                          // Over no dimensions the product is 1 element, which 4 bytes would
                          // satisfy, so a check of the size alone would let this through.
                          return ITensor::vector{trace_tensor(typeid(float), 4, {}, 4)};
                      },
                      "bad trace array shape"},
        MalformedCase{"DoubleSamples",
                      [](const ITensor::vector&) {
                          // Here 4 x 5 x 8 = 160 is consistent, and only the element type is
                          // refused.
                          return ITensor::vector{trace_tensor(typeid(double), 8, {4, 5}, 160)};
                      },
                      "bad numeric type for trace"},
        MalformedCase{"TooFewBytes",
                      [](const ITensor::vector&) {
                          // One byte less than the 80 needed.
                          return ITensor::vector{trace_tensor(typeid(float), 4, {4, 5}, 79)};
                      },
                      "trace tensor at \"f/traces\" has 79 bytes, its shape needs 80"},
        MalformedCase{"TracedataNotString",
                      [](const ITensor::vector& t) {
                          return ITensor::vector{with_md(t, "tracedata", list({3}))};
                      },
                      "malformed tracedata datapath in frame tensor"},
        MalformedCase{"TracedataNull",
                      [](const ITensor::vector& t) {
                          // JsonCpp converts null to an empty string, and an empty datapath means
                          // a lookup by datatype. The entry must therefore be refused for its type
                          // before any conversion.
                          return ITensor::vector{with_md(t, "tracedata", list({Configuration()}))};
                      },
                      "malformed tracedata datapath in frame tensor"},
        MalformedCase{
            "TaggedWithoutIndex",
            [](const ITensor::vector&) {
                // Replaces the good dataset of tag a, which had an index. A summary alone does not
                // say which traces the tag covers.
                return dataset("f/tracedata/a", "a", {{"summary", A(std::vector<double>{1, 2})}});
            },
            "tagged tracedata has no index for tag a"},
        MalformedCase{
            "IndexOfFourBytes",
            [](const ITensor::vector&) {
                // The message gives the expected size first: an index takes 8 bytes per element
                // and unsigned has 4. Element sizes are compared, so indices 0 and 2 being in
                // range does not help.
                return dataset("f/tracedata/a", "a", {{"index", A(std::vector<unsigned>{0, 2})}});
            },
            "element size mismatch 8 != 4"},
        MalformedCase{"SummaryOfFourBytes",
                      [](const ITensor::vector&) {
                          return dataset("f/tracedata/a", "a",
                                         {{"index", A(idx_t{0, 2})},
                                          {"summary", A(std::vector<float>{1, 2})}});
                      },
                      "element size mismatch 8 != 4"},
        MalformedCase{"TaggedChidOfEightBytes",
                      [](const ITensor::vector&) {
                          // Channels take 4 bytes, so here the array given is too wide, the
                          // reverse of the two cases above.
                          return dataset(
                              "f/tracedata/a", "a",
                              {{"index", A(idx_t{0, 2})}, {"chid", A(std::vector<long>{1, 2})}});
                      },
                      "element size mismatch 4 != 8"},
        MalformedCase{"TaggedChidLength",
                      [](const ITensor::vector&) {
                          // Arrays of one dataset share their major size: use a 2-D index.
                          idx_t ind{0, 1, 2, 3};
                          // The index has major size 2, as chid does, so the dataset can be built,
                          // yet it holds four indices for two channels.
                          return dataset("f/tracedata/a", "a",
                                         {{"index", A(ind.data(), {2, 2}, false)},
                                          {"chid", A(std::vector<int>{1, 2})}});
                      },
                      "tagged tracedata chid array size mismatch"},
        MalformedCase{
            "TaggedIndexOutOfRange",
            [](const ITensor::vector&) {
                // Four traces allow the indices 0 to 3, so 4 is the first one out of range.
                return dataset("f/tracedata/a", "a",
                               {{"index", A(idx_t{0, 4})}, {"chid", A(std::vector<int>{1, 2})}});
            },
            "tagged tracedata at \"f/tracedata/a\": index 4 for tag \"a\" is out of range of 4 "
            "traces"},
        MalformedCase{"TaglessChidLength",
                      [](const ITensor::vector&) {
                          // The tagless chid needs one entry for each trace of the frame, not one
                          // for the array's own use.
                          return dataset("f/tracedata/_", "", {{"chid", A(std::vector<int>{1})}});
                      },
                      "tagless tracedata chid array size=1 mismatch with traces=4"},
        MalformedCase{
            "TaglessChidOfTwoBytes",
            [](const ITensor::vector&) {
                // The length of four is right, which leaves the element size as the only error.
                return dataset("f/tracedata/_", "", {{"chid", A(std::vector<short>{1, 2, 3, 4})}});
            },
            "element size mismatch 4 != 2"},
        MalformedCase{"TaglessWithoutChid",
                      [](const ITensor::vector&) {
                          return dataset("f/tracedata/_", "", {{"x", A(std::vector<int>{1})}});
                      },
                      "tagless tracedata at \"f/tracedata/_\" has no chid array"},
        // Failures keep their order even though channels are read before the traces.
        MalformedCase{
            "BadTraceBeforeBadChid",
            [](const ITensor::vector&) {
                // This dataset alone would fail as in TaglessChidLength; the bad trace appended
                // next must be the one reported.
                auto ret = dataset("f/tracedata/_", "", {{"chid", A(std::vector<int>{1})}});
                ret.push_back(trace_tensor(typeid(float), 4, {}, 4));
                return ret;
            },
            "bad trace array shape"},
        MalformedCase{"BadTraceBeforeMissingTracedata",
                      [](const ITensor::vector& t) {
                          return ITensor::vector{with_md(t, "tracedata", list({"f/nope"})),
                                                 trace_tensor(typeid(float), 4, {}, 4)};
                      },
                      "bad trace array shape"},
        MalformedCase{"MissingTracedata",
                      [](const ITensor::vector& t) {
                          return ITensor::vector{with_md(t, "tracedata", list({"f/nope"}))};
                      },
                      "no tensor at datapath \"f/nope\"", true},
        // Exhaustion, overflow and foreign types from outside input.
        MalformedCase{
            "RowsWithoutSamplesBeyondTracedata",
            [](const ITensor::vector&) {
                // The shape needs 0 bytes, so the byte check passes, and without a further limit
                // the reader would make a trace for each declared row. The limit of 7 matches the
                // good tracedata: 4 channels, 2 indices of a and 1 of b.
                return ITensor::vector{trace_tensor(typeid(float), 4, {1000000000000000000, 0}, 0)};
            },
            "trace tensor at \"f/traces\" declares 1000000000000000000 traces without "
            "samples, more than its frame's tracedata holds (7)"},
        MalformedCase{"TbinAtIntMax",
                      [](const ITensor::vector& t) {
                          // Starts from the metadata of the good matrix and keeps its type, shape
                          // and 80 bytes, so tbin is the only thing wrong. The next two cases do
                          // the same.
                          auto md = t[1]->metadata();
                          // The largest int. With 5 ticks the end would be 2147483652, so the
                          // reader must find this out without adding in int.
                          md["tbin"] = 2147483647;
                          return ITensor::vector{std::make_shared<TensorTest::LyingTensor>(
                              typeid(float), 4, ITensor::shape_t{4, 5}, 80, md)};
                      },
                      "trace tensor at \"f/traces\" with \"tbin\" 2147483647 and 5 ticks ends "
                      "beyond the int range of ticks"},
        MalformedCase{"TbinNotNumber",
                      [](const ITensor::vector& t) {
                          auto md = t[1]->metadata();
                          md["tbin"] = "abc";
                          return ITensor::vector{std::make_shared<TensorTest::LyingTensor>(
                              typeid(float), 4, ITensor::shape_t{4, 5}, 80, md)};
                      },
                      "metadata \"tbin\" of \"f/traces\" must be an integer in int range, got "
                      "\"abc\""},
        MalformedCase{"TbinBeyondInt",
                      [](const ITensor::vector& t) {
                          auto md = t[1]->metadata();
                          // A whole number, so it fails on range alone.
                          md["tbin"] = 1e10;
                          return ITensor::vector{std::make_shared<TensorTest::LyingTensor>(
                              typeid(float), 4, ITensor::shape_t{4, 5}, 80, md)};
                      },
                      "metadata \"tbin\" of \"f/traces\" must be an integer in int range, got "
                      "10000000000.0"},
        MalformedCase{
            "IdentBeyondInt",
            [](const ITensor::vector& t) { return ITensor::vector{with_md(t, "ident", 3e9)}; },
            "metadata \"ident\" of \"f\" must be an integer in int range, got "
            "3000000000.0"},
        MalformedCase{
            "TimeNotNumber",
            [](const ITensor::vector& t) { return ITensor::vector{with_md(t, "time", "noon")}; },
            "metadata \"time\" of \"f\" must be a number, got \"noon\""},
        MalformedCase{"FrameTagNotString",
                      [](const ITensor::vector& t) {
                          // The message quotes the whole value of the key and not just the bad
                          // entry, hence the double brackets.
                          return ITensor::vector{with_md(t, "tags", list({list({1})}))};
                      },
                      "metadata \"tags\" of \"f\" must be an array of strings, got [[1]]"},
        MalformedCase{
            "TraceListedTwice",
            [](const ITensor::vector& t) {
                // Read twice, the matrix would give 8 traces against the 4 channels in the
                // tracedata.
                return ITensor::vector{with_md(t, "traces", list({"f/traces", "f/traces"}))};
            },
            "frame tensor lists \"f/traces\" twice in \"traces\""},
        MalformedCase{"TaggedIndexPastTracesWithoutChid",
                      [](const ITensor::vector&) {
                          // No chid here, so the range check on indices must not depend on there
                          // being channels to assign.
                          return dataset("f/tracedata/a", "a", {{"index", A(idx_t{0, 9})}});
                      },
                      "tagged tracedata at \"f/tracedata/a\": index 9 for tag \"a\" is out of "
                      "range of 4 traces"},
        MalformedCase{"TracedataSharingAnArray",
                      [](const ITensor::vector& t) {
                          // Built by hand because the regular writer gives each dataset its own
                          // arrays. The map of c points at the index of a, which is a valid index
                          // in itself, so the reader has to notice that two datasets use one
                          // array.
                          Configuration md;
                          md["datatype"] = "pcdataset";
                          md["datapath"] = "f/tracedata/c";
                          md["tag"] = "c";
                          md["arrays"]["index"] = "f/tracedata/a/arrays/index";
                          auto fmd = frame_md(t);
                          // Without this entry the reader would not come across the new dataset.
                          fmd["tracedata"].append("f/tracedata/c");
                          return ITensor::vector{std::make_shared<SimpleTensor>(fmd),
                                                 std::make_shared<SimpleTensor>(md)};
                      },
                      "tracedata at \"f/tracedata/c\" shares the array at "
                      "\"f/tracedata/a/arrays/index\" with another dataset"},
        MalformedCase{"MaskChannelNotNumber",
                      [](const ITensor::vector& t) {
                          Configuration cmm;
                          // Channels are the keys under a mask, in decimal text, and "x" is no
                          // number.
                          cmm["bad"]["x"] = list({list({0, 1})});
                          return ITensor::vector{with_md(t, "cmm", cmm)};
                      },
                      "malformed channel \"x\" of mask \"bad\""},
        MalformedCase{"MaskRangeNotIntegers",
                      [](const ITensor::vector& t) {
                          Configuration cmm;
                          // The channel is valid here, and it is the first bound of its range that
                          // is text.
                          cmm["bad"]["3"] = list({list({"a", 1})});
                          return ITensor::vector{with_md(t, "cmm", cmm)};
                      },
                      "malformed mask range of mask \"bad\" channel 3"},
        MalformedCase{"DatasetMetadataNotObject",
                      [](const ITensor::vector&) {
                          Configuration md;
                          md["datatype"] = "pcdataset";
                          md["datapath"] = "f/tracedata/a";
                          // An array where an object from names to datapaths is expected.
                          md["arrays"] = list({1});
                          return ITensor::vector{std::make_shared<SimpleTensor>(md)};
                      },
                      "malformed \"arrays\" of pcdataset at datapath \"f/tracedata/a\": [1]"},
        MalformedCase{"FrameOfOtherType",
                      [](const ITensor::vector&) {
                          // The datapath now belongs to a trace tensor. The lookup fails and does
                          // not go back to the earlier frame tensor at the same path.
                          return ITensor::vector{make_metadata_tensor("trace", "f")};
                      },
                      "tensor at datapath \"f\" is not of datatype \"frame\"", true}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST(TensorDMframeThreaded, ConcurrentConversionsOfOneFrame) {
    // All threads read this one frame, so the conversions must not change it. Tensors and restored
    // frames stay local to each thread.
    const IFrame::pointer frame = make_tagged_frame(9);
    const auto modes = {FrameTensorMode::unified, FrameTensorMode::tagged, FrameTensorMode::sparse};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int ind = 0; ind < 4; ++ind) {
        // Capturing by reference holds only because the threads are joined below, before these
        // locals go out of scope.
        threads.emplace_back([&] {
            for (int rep = 0; rep < 50; ++rep) {
                for (auto mode : modes) {
                    auto tens = as_tensors(frame, "f", mode, false, fwd);
                    auto back = as_frame(tens, "f", inv);
                    if (traces_of(back).empty() || back->ident() != 9) ++failures;
                }
            }
        });
    }
    for (auto& thr : threads)
        thr.join();
    EXPECT_EQ(failures.load(), 0);
}

// Frames large enough that the dense conversions split their rows over threads: channels
// with several traces summed into their last row, traces that start early, late or end short,
// in both element types, with and without a transform; the rows are those of a plain
// reference and read back as its traces.
TEST(TensorDMframeThreaded, LargeDenseFramesMatchTheRowByRowReference) {
    const int nchan = 300, ntick = 3000;
    std::vector<TensorTest::TraceSpec> specs;
    for (int ch = 0; ch < nchan; ++ch) {
        // Lengths run from 3000 down to 3000 - 66 = 2934 and starts from 0 to 12, so rows need
        // padding at both ends.
        std::vector<float> charge(ntick - (ch % 7) * 11);
        // Quarters from -50 to 50. They and the sums of two traces are exact in float, so the
        // result can be compared with the reference by plain equality, whatever the order of
        // summing.
        for (size_t ind = 0; ind < charge.size(); ++ind)
            charge[ind] = float(int((ch * 31 + ind * 7) % 401) - 200) / 4.0f;
        specs.push_back({ch, (ch % 5) * 3, charge});
    }
    // Channels 0, 9, up to 297: 34 more traces, which makes 334 rows.
    for (int ch = 0; ch < nchan; ch += 9) // a second trace of some channels
        specs.push_back({ch, 20 + ch % 13, std::vector<float>(500, 0.5f * float(ch % 4))});
    const auto frame = make_frame(4, specs, 0.0, 0.5);

    // Row of each channel's last trace, the traces of a row in trace order, summed.
    const int tbeg = 0;
    // Channel 0 starts at tick 0 and nothing starts earlier, so only the end is searched. It is
    // 3012, for instance from channel 14, which starts at 12 with 3000 samples.
    int tend = 0;
    for (const auto& spec : specs)
        tend = std::max(tend, spec.tbin + int(spec.charge.size()));
    const size_t ncols = size_t(tend - tbeg);
    std::vector<int> lastrow(nchan, -1);
    // Later traces overwrite earlier ones, so channel 9 ends up with row 301, where its second
    // trace is, and row 9 stays zero.
    for (size_t ind = 0; ind < specs.size(); ++ind)
        lastrow[specs[ind].channel] = int(ind);
    std::vector<std::vector<float>> rows(specs.size(), std::vector<float>(ncols, 0.0f));
    // Sums the samples untransformed; the transform is applied only in the comparisons, in the
    // same order as in the writer.
    for (const auto& spec : specs) {
        auto& row = rows[lastrow[spec.channel]];
        for (size_t ind = 0; ind < spec.charge.size(); ++ind)
            row[spec.tbin - tbeg + ind] += spec.charge[ind];
    }

    // Allows the conversions up to four threads, independent of the default, so the split into
    // rows can take place.
    tbb::task_arena arena(4);
    for (bool truncate : {false, true}) {
        for (const auto& pair :
             {std::pair{sample_transform_t(), sample_transform_t()}, std::pair{fwd, inv}}) {
            // Both functions are empty in the first pass, so each use below tests them before
            // calling.
            const sample_transform_t &tr = pair.first, &back = pair.second;
            SCOPED_TRACE(::testing::Message()
                         << "truncate " << truncate << " transform " << bool(tr));
            ITensor::vector tens;
            IFrame::pointer restored;
            // Both conversions have to run inside the arena for its number of threads to apply to
            // them.
            arena.execute([&] {
                tens = as_tensors(frame, "f", FrameTensorMode::unified, truncate, tr);
                restored = as_frame(tens, "f", back);
            });
            const auto& dense = *tens[1];
            ASSERT_EQ(dense.shape(), (ITensor::shape_t{specs.size(), ncols}));
            // Mismatches are counted, as 334 x 3012 is about a million samples and one report for
            // each would drown the result.
            size_t bad = 0;
            for (size_t row = 0; row < specs.size(); ++row) {
                for (size_t col = 0; col < ncols; ++col) {
                    const float want = tr ? tr(rows[row][col]) : rows[row][col];
                    const size_t at = row * ncols + col;
                    if (truncate) {
                        const short got = reinterpret_cast<const short*>(dense.data())[at];
                        // No saturation is involved: sums stay within 51.5, and 2 x 51.5 + 1 = 104
                        // is far inside the range of short.
                        bad += got != short(std::trunc(want));
                    }
                    else {
                        bad += reinterpret_cast<const float*>(dense.data())[at] != want;
                    }
                }
            }
            EXPECT_EQ(bad, 0u);
            const auto back_traces = traces_of(restored);
            ASSERT_EQ(back_traces.size(), specs.size());
            // Every 37th row and 101st column are enough for the way back, since the whole matrix
            // has been compared above.
            for (size_t row = 0; row < specs.size(); row += 37) {
                const auto& charge = back_traces[row]->charge();
                ASSERT_EQ(charge.size(), ncols);
                EXPECT_EQ(back_traces[row]->channel(), specs[row].channel);
                for (size_t col = 0; col < ncols; col += 101) {
                    // Truncation acts on the transformed value, before the inverse. A sample of
                    // 0.25 becomes 1.5, is stored as 1 and reads back as 0.
                    float want = tr ? tr(rows[row][col]) : rows[row][col];
                    if (truncate) want = std::trunc(want);
                    EXPECT_FLOAT_EQ(charge[col], back ? back(want) : want);
                }
            }
        }
    }
}

TEST(TensorDMframe, ModeIsPlainEnumerationWithNames) {
    // Holds the modes to these numbers and to use without a scope, which a scoped enumeration
    // would not allow.
    static_assert(sparse == 0 && tagged == 1 && unified == 2);
    for (FrameTensorMode mode : {sparse, tagged, unified}) {
        EXPECT_EQ(frame_tensor_mode(frame_tensor_mode_name(mode)), mode);
    }
    // An integer outside the enumeration and an unknown name both fall back to sparse and raise no
    // error.
    EXPECT_STREQ(frame_tensor_mode_name(FrameTensorMode(7)), "sparse");
    EXPECT_EQ(frame_tensor_mode("spars"), sparse);
}

// What a writer cannot represent it refuses before writing, naming the datapath.
TEST(TensorDMframe, WritersRefuseWhatCannotReadBack) {
    // Two samples a billion ticks apart. As a float matrix they would take 2 x 1000000001 x 4
    // bytes, about 8 GB, almost all of it padding.
    auto far = make_frame(1, {{1, 0, {1}}, {2, 1000000000, {2}}});
    expect_error<ValueError>(
        [&] { as_tensors(far, "f", unified); },
        "dense trace tensor at \"f/traces\" would be 2 traces x 1000000001 ticks for 2 samples; "
        "write such a frame in the sparse layout");
    // The frame tensor, two traces, the tagless dataset and its chid array.
    EXPECT_EQ(as_tensors(far, "f", sparse).size(), 5u);

    // The end of this trace lies one past the largest int. Unlike the wide frame above, it is
    // refused in the sparse layout too.
    auto late = make_frame(1, {{1, 2147483647, {1}}});
    for (auto mode : {sparse, tagged, unified}) {
        // Gives the tagged layout a block that contains the late trace.
        late->tag_traces("a", {0});
        expect_error<ValueError>([&] { as_tensors(late, "f", mode); },
                                 std::string("trace at \"") +
                                     (mode == sparse   ? "f/traces/0"
                                      : mode == tagged ? "f/traces/a"
                                                       : "f/traces") +
                                     "\" with tbin 2147483647 and 1 samples ends beyond the int "
                                     "range of ticks");
    }

    auto underscore = make_frame(1, {{1, 0, {1}}});
    // The unified layout uses the name "_" for its tagless dataset, so this tag would take the
    // same datapath. The tagged layout writes no such dataset and can keep the tag, as the round
    // trip below shows.
    underscore->tag_traces("_", {0});
    expect_error<ValueError>([&] { as_tensors(underscore, "f", unified); },
                             "frame at \"f\" cannot be written: two of its tensors would share "
                             "the datapath \"f/tracedata/_\" (check its trace tags)");
    expect_frame_eq(as_frame(as_tensors(underscore, "f", tagged), "f"), underscore);

    auto badindex = make_frame(1, {{1, 0, {1}}});
    // Tagging accepts an index beyond the frame's single trace, so the writer has to check it
    // before using it to reach a trace.
    badindex->tag_traces("a", {3});
    expect_error<ValueError>([&] { as_tensors(badindex, "f", tagged); },
                             "trace tag \"a\" holds index 3 of a frame of 1 traces");
}

// Randomised frames, tags "" and odd ones included: the sparse layout gives the frame back;
// the dense layouts give it back when its traces are aligned and each in one tag (in tag
// order); and in every layout what reads back writes again to the same tensors.
TEST(TensorDMframe, RandomFramesRoundTripInEveryLayout) {
    // The fixed seed lets a failing repetition be run again.
    std::mt19937 rng(20261222);
    const std::vector<std::string> tag_pool{"", "a", "x/y", "with space", "ü", "-1", "0"};
    for (int rep = 0; rep < 60; ++rep) {
        // Even repetitions use one start, one length and distinct channels, which a dense layout
        // needs to give the frame back. Odd ones vary starts and lengths and can repeat a channel.
        const bool aligned = rep % 2 == 0;
        const int ntraces = int(rng() % 6);
        const int tbin = int(rng() % 5) - 2, len = int(rng() % 4);
        std::vector<TensorTest::TraceSpec> specs;
        for (int ind = 0; ind < ntraces; ++ind) {
            std::vector<float> charge(aligned ? len : rng() % 4);
            for (auto& val : charge)
                val = float(int(rng() % 200) - 100) / 4.0f;
            specs.push_back(
                {aligned ? ind : int(rng() % 3), aligned ? tbin : int(rng() % 9) - 4, charge});
        }
        auto frame = make_frame(int(rng() % 9) - 4, specs, rep * 0.5, 0.5);
        if (rng() % 2) frame->tag_frame(tag_pool[rng() % tag_pool.size()]);
        // Tags over consecutive blocks, so that the tagged layout's order is the frame's.
        std::vector<std::string> tags = tag_pool;
        std::shuffle(tags.begin(), tags.end(), rng);
        // Only the first three tags are used. Sorted, they receive their blocks in the order in
        // which the tagged layout writes them.
        std::sort(tags.begin(), tags.begin() + 3); // trace tags are kept sorted
        size_t next = 0;
        for (int ind = 0; ind < 3; ++ind) {
            // The first two tags take 0 to 2 traces each, as far as any are left, and the third
            // takes the rest, so each trace has exactly one tag. Five traces with draws of 2 and 0
            // give blocks of 2, 0 and 3.
            const size_t count =
                ind == 2 ? ntraces - next : std::min<size_t>(rng() % 3, ntraces - next);
            IFrame::trace_list_t indices(count);
            std::iota(indices.begin(), indices.end(), next);
            next += count;
            IFrame::trace_summary_t summary;
            // A summary is either absent or as long as the index list, because one of another
            // length would not be written and the frames would then differ.
            if (rng() % 2) summary.assign(count, 0.25 * ind);
            frame->tag_traces(tags[ind], indices, summary);
        }
        for (auto mode : {sparse, tagged, unified}) {
            SCOPED_TRACE(::testing::Message() << "rep " << rep << " mode " << mode);
            // Relies on the defaults for truncation and transform, which must leave the samples as
            // they are.
            const auto once = as_tensors(frame, "fr", mode);
            const auto back = as_frame(once, "fr");
            // In a dense layout an unaligned frame comes back with padded rows and with repeated
            // channels summed, so it is not compared with the original.
            if (mode == sparse || aligned) expect_frame_eq(back, frame);
            // Whatever the first pass changed, the second must change nothing more: padded rows
            // already span the whole tick range, and the zero rows left by summing add nothing
            // when summed again.
            const auto again = as_tensors(back, "fr", mode);
            ASSERT_EQ(again.size(), once.size());
            for (size_t ind = 0; ind < once.size(); ++ind) {
                EXPECT_EQ(again[ind]->metadata(), once[ind]->metadata());
                EXPECT_EQ(again[ind]->shape(), once[ind]->shape());
                ASSERT_EQ(again[ind]->size(), once[ind]->size());
                // A tensor without bytes may have a null data pointer, which memcmp must not be
                // given even for a length of 0.
                if (once[ind]->size()) {
                    EXPECT_EQ(std::memcmp(again[ind]->data(), once[ind]->data(), once[ind]->size()),
                              0);
                }
            }
        }
    }
}
