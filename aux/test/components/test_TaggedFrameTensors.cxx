/*
 * Checks the conversion of a frame to a tensor set, the conversion back, and the text dump of a
 * set. The writer turns a configured tag that has traces into a waveform and a channels tensor,
 * adding summary and channel mask tensors where the frame has such data. Tag and type in a
 * tensor's metadata identify it, while time, tick and the written tags sit in the metadata of the
 * set. The reader is given that output, or hand-built sets with absent or ill-formed tensors. Both
 * converters handle traces only for tags listed in their configuration, and both turn a null input
 * into a null output.
 */
#include "FrameTestHelpers.h"

#include "VeltraneAux/FrameTools.h"
#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneAux/TaggedFrameTensorSet.h"
#include "VeltraneAux/TaggedTensorSetFrame.h"
#include "VeltraneAux/TensorSetDump.h"
#include "VeltraneAux/TensorSetUnpacker.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Logging.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/PluginManager.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstring>
#include <sstream>

using namespace Veltrane;
using namespace Veltrane::Aux;
using FrameTest::frame;
using FrameTest::ramp;
using FrameTest::trace;

namespace {

    // Builds the configuration that writer and reader share. Order and repeated tags are kept,
    // which the duplicate tag test depends on.
    Configuration tags_cfg(const std::vector<std::pair<std::string, double>>& tags) {
        Configuration cfg;
        // An explicit array makes an empty list come out as [] and not as null.
        cfg["tensors"] = Json::arrayValue;
        for (const auto& [tag, pad] : tags) {
            Configuration one;
            one["tag"] = tag;
            one["pad"] = pad;
            cfg["tensors"].append(one);
        }
        return cfg;
    }

    // Uses a new converter for each call, so no configuration carries over from one call to the
    // next.
    ITensorSet::pointer write(const IFrame::pointer& f, const Configuration& cfg) {
        TaggedFrameTensorSet w;
        w.configure(cfg);
        ITensorSet::pointer out;
        EXPECT_TRUE(w(f, out));
        return out;
    }

    IFrame::pointer read(const ITensorSet::pointer& ts, const Configuration& cfg) {
        TaggedTensorSetFrame r;
        r.configure(cfg);
        IFrame::pointer out;
        EXPECT_TRUE(r(ts, out));
        return out;
    }

    // Copies the raw bytes out as elements of T, which must be the type the tensor was stored
    // with. size() is in bytes, so 16 bytes read as float give 4 values.
    template <typename T> std::vector<T> values(const ITensor::pointer& ten) {
        std::vector<T> ret(ten->size() / sizeof(T));
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (!ret.empty()) std::memcpy(ret.data(), ten->data(), ten->size());
        return ret;
    }

    // Captures the lines of the shared loggers while alive.
    struct Capture {
        // Must stay declared before the sink, which keeps a reference to this stream and is built
        // from it.
        std::ostringstream os;
        spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(os);
        Capture() {
            Log::add_output(sink);
            Log::logger("tens", true)->set_level(spdlog::level::trace);
        }
        // The sink is detached before the members are destroyed; otherwise the shared loggers
        // could still write to a stream that is gone.
        ~Capture() {
            Log::logger("tens", true)->set_level(spdlog::level::info);
            Log::remove_output(sink);
        }
        // Counts occurrences in the whole captured text, not lines. The search resumes one
        // character after each hit, so overlapping matches count too.
        size_t count(const std::string& what) const {
            const std::string text = os.str();
            size_t n = 0;
            for (auto pos = text.find(what); pos != std::string::npos;
                 pos = text.find(what, pos + 1))
                ++n;
            return n;
        }
    };

    // Labels the tensor in place and returns the same pointer, so a labelled tensor can be built
    // within one expression.
    std::shared_ptr<SimpleTensor> with_md(std::shared_ptr<SimpleTensor> ten, const std::string& tag,
                                          const std::string& type) {
        ten->metadata()["tag"] = tag;
        ten->metadata()["type"] = type;
        return ten;
    }

} // namespace

TEST(TaggedFrameTensorSet, DefaultConfigurationWritesOnlyTimes) {
    auto f = frame(3, 1.5, 0.5, {ramp(1, 0, 2)});
    TaggedFrameTensorSet w;
    EXPECT_EQ(w.default_configuration()["tensors"], Configuration(Json::arrayValue));
    ITensorSet::pointer out;
    ASSERT_TRUE(w(f, out)); // not configured at all
    ASSERT_TRUE(out);
    EXPECT_EQ(out->ident(), 3);
    // With no tag written there is no "tags" key at all, rather than an empty array.
    EXPECT_EQ(out->metadata().getMemberNames(), (std::vector<std::string>{"tick", "time"}));
    EXPECT_EQ(out->metadata()["time"].asDouble(), 1.5);
    EXPECT_TRUE(out->tensors()->empty());
    out = write(f, w.default_configuration());
    EXPECT_TRUE(out->tensors()->empty());

    // A null frame passes through as a null set, and the call still reports success.
    ITensorSet::pointer eos = write(nullptr, tags_cfg({{"", 0}}));
    EXPECT_EQ(eos, nullptr);
}

TEST(TaggedFrameTensorSet, DuplicateAndEmptyTagsWarnOnce) {
    auto f = frame(1, 0, 0.5, {ramp(1, 0, 2), ramp(2, 0, 2)});
    f->tag_traces("a", {0});
    Capture cap;
    auto ts = write(f, tags_cfg({{"a", 0}, {"none", 0}, {"a", 0}, {"none", 0}}));
    EXPECT_EQ(cap.count("Frame->Tensor: skipping duplicate tag 'a'"), 1u);
    EXPECT_EQ(cap.count("Frame->Tensor: no traces for tag 'none', skipping"), 1u);
    // The second 'none' is reported as a duplicate and not as empty again, so a tag counts as seen
    // even when it had no traces.
    EXPECT_EQ(cap.count("Frame->Tensor: skipping duplicate tag 'none'"), 1u);
    Configuration want(Json::arrayValue);
    want.append("a");
    EXPECT_EQ(ts->metadata()["tags"], want);
    // Only the waveform and channels of 'a' are written; the repeated and the empty entries add no
    // tensors.
    ASSERT_EQ(ts->tensors()->size(), 2u);
    EXPECT_EQ(get_tens(ts, "a", "waveform")->shape(), (ITensor::shape_t{1, 2}));
}

TEST(TaggedFrameTensorSet, OverlappingTracesSumInOneRow) {
    // The traces cover ticks 10 to 12 and 12 to 13, so they meet at tick 12, where 3 + 10 gives
    // 13. The row spans 10 to 13, hence four columns and a tbin of 10.
    auto f = frame(1, 0, 0.5, {trace(4, 10, {1, 2, 3}), trace(4, 12, {10, 20})});
    auto ts = write(f, tags_cfg({{"", 0}}));
    auto wf = get_tens(ts, "", "waveform");
    ASSERT_TRUE(wf);
    EXPECT_EQ(wf->shape(), (ITensor::shape_t{1, 4}));
    EXPECT_EQ(wf->element_size(), 4u);
    EXPECT_EQ(wf->metadata()["tbin"].asInt(), 10);
    EXPECT_EQ(values<float>(wf), (std::vector<float>{1, 2, 13, 20}));
    EXPECT_EQ(values<int32_t>(get_tens(ts, "", "channels")), (std::vector<int32_t>{4}));
    EXPECT_EQ(get_tens(ts, "", "summary"), nullptr);
}

TEST(TaggedFrameTensorSet, PadFillsAndAddsColumnMajor) {
    // Channel 7 comes first on purpose, as rows are sorted by channel and not by trace order. The
    // pad is a baseline that samples add to: channel 3 at tick 1 holds 1.5 + 2 = 3.5, and cells
    // without a sample hold 1.5.
    auto f = frame(1, 0, 0.5, {trace(7, 0, {1}), trace(3, 1, {2, 4})});
    auto ts = write(f, tags_cfg({{"", 1.5}}));
    auto wf = get_tens(ts, "", "waveform");
    EXPECT_EQ(wf->shape(), (ITensor::shape_t{2, 3}));
    EXPECT_EQ(wf->metadata()["pad"].asDouble(), 1.5);
    // rows (3, 7); element r + t*2
    EXPECT_EQ(values<float>(wf), (std::vector<float>{1.5, 2.5, 3.5, 1.5, 5.5, 1.5}));
    EXPECT_EQ(values<int32_t>(get_tens(ts, "", "channels")), (std::vector<int32_t>{3, 7}));
}

TEST(TaggedFrameTensorSet, SummaryPerChannelAndMasksPerTag) {
    Waveform::ChannelMaskMap cmm{{"noisy", {{5, {{0, 4}}}}},
                                 {"bad", {{9, {{1, 2}, {6, 8}}}, {2, {{3, 5}}}}}};
    auto f = frame(1, 0, 0.5, {ramp(1, 0, 2), ramp(1, 2, 2), ramp(2, 0, 1)}, cmm);
    // Traces 0 and 1 share channel 1, so their summaries add up to 1 + 2 = 3, while channel 2
    // keeps 5.
    f->tag_traces("g", {0, 1, 2}, {1.0, 2.0, 5.0});
    // Tagged without summary values, so 'h' gets no summary tensor.
    f->tag_traces("h", {2});
    auto ts = write(f, tags_cfg({{"g", 0}, {"h", 0}}));
    EXPECT_EQ(values<double>(get_tens(ts, "g", "summary")), (std::vector<double>{3.0, 5.0}));
    std::vector<std::string> types;
    for (const auto& ten : *ts->tensors()) {
        types.push_back(ten->metadata()["tag"].asString() + "/" +
                        ten->metadata()["type"].asString());
    }
    // Masks are repeated under each written tag and are not limited to its channels: 'h' covers
    // only channel 2 but still carries the ranges of channels 5 and 9.
    EXPECT_EQ(types, (std::vector<std::string>{
                         "g/waveform", "g/channels", "g/summary", "g/bad:cmm_range",
                         "g/bad:cmm_channel", "g/noisy:cmm_range", "g/noisy:cmm_channel",
                         "h/waveform", "h/channels", "h/bad:cmm_range", "h/bad:cmm_channel",
                         "h/noisy:cmm_range", "h/noisy:cmm_channel"}));
    auto rng = get_tens(ts, "h", "bad:cmm_range");
    EXPECT_EQ(rng->shape(), (ITensor::shape_t{3, 2}));
    // One row per range, stored column by column: the starts 3, 1, 6 and then the ends 5, 2, 8.
    // The rows are channel 2 (3, 5), then channel 9 (1, 2) and (6, 8).
    EXPECT_EQ(values<double>(rng), (std::vector<double>{3, 1, 6, 5, 2, 8}));
    // Parallel to the range rows, so channel 9 appears twice for its two ranges.
    EXPECT_EQ(values<double>(get_tens(ts, "h", "bad:cmm_channel")), (std::vector<double>{2, 9, 9}));
}

TEST(TaggedFrameTensorSet, ShortSummaryAddsNothingPastItsEnd) {
    auto f = frame(1, 0, 0.5, {ramp(1, 0, 2), ramp(2, 0, 2)});
    // Two traces but one summary value: the channel of the second trace stays at 0.
    f->tag_traces("g", {0, 1}, {4.0});
    auto ts = write(f, tags_cfg({{"g", 0}}));
    EXPECT_EQ(values<double>(get_tens(ts, "g", "summary")), (std::vector<double>{4.0, 0.0}));
}

TEST(TaggedTensorSets, RoundTrip) {
    Waveform::ChannelMaskMap cmm{{"bad", {{1, {{0, 1}}}}}};
    auto f =
        frame(17, 2.5, 0.25, {ramp(5, 3, 4), ramp(2, 1, 2), ramp(5, 8, 1), ramp(9, 0, 3)}, cmm);
    f->tag_traces("sig", {0, 1, 2}, {1.0, 2.0, 3.0});
    f->tag_frame("raw");
    // The empty tag selects only the traces that carry no tag, here the one on channel 9.
    auto ts = write(f, tags_cfg({{"sig", 0.5}, {"", 0}}));
    auto back = read(ts, tags_cfg({{"sig", 0}, {"", 0}}));
    ASSERT_TRUE(back);
    // The ident 17, the masks and the frame tag do not survive the trip; time, tick, trace tags
    // and summaries do.
    EXPECT_EQ(back->ident(), 0);
    EXPECT_EQ(back->time(), 2.5);
    EXPECT_EQ(back->tick(), 0.25);
    EXPECT_TRUE(back->masks().empty());
    EXPECT_TRUE(back->frame_tags().empty());
    EXPECT_EQ(back->trace_tags(), (IFrame::tag_list_t{"", "sig"}));
    // Summaries come back per channel in row order: 2 for channel 2, and 1 + 3 = 4 for channel 5,
    // whose two traces were merged.
    EXPECT_EQ(back->trace_summary("sig"), (IFrame::trace_summary_t{2.0, 4.0}));

    const auto sig = tagged_traces(back, "sig");
    ASSERT_EQ(sig.size(), 2u);
    EXPECT_EQ(channels(sig), (channel_list{2, 5}));
    // The tag's whole tick range 1..9, pad 0.5 where no sample lies.
    EXPECT_EQ(sig[0]->tbin(), 1);
    // The reader was configured with pad 0, yet the written 0.5 is still in the samples, so
    // reading does not take the pad off.
    EXPECT_EQ(sig[0]->charge(), (ITrace::ChargeSequence{1.5, 2.5, .5, .5, .5, .5, .5, .5}));
    EXPECT_EQ(sig[1]->charge(), (ITrace::ChargeSequence{.5, .5, 1.5, 2.5, 3.5, 4.5, .5, 1.5}));
    // The untagged trace comes back tagged with the empty tag.
    const auto& rest = back->tagged_traces("");
    // tagged_traces gives indices into the frame's trace list, not traces.
    ASSERT_EQ(rest.size(), 1u);
    const auto& tr = back->traces()->at(rest[0]);
    EXPECT_EQ(tr->channel(), 9);
    EXPECT_EQ(tr->charge(), (ITrace::ChargeSequence{1, 2, 3}));
    EXPECT_TRUE(back->trace_summary("").empty());
}

TEST(TaggedTensorSetFrame, DefaultsUnwantedAndMissing) {
    auto f = frame(1, 0, 0.5, {ramp(1, 0, 2)});
    f->tag_traces("a", {0});
    f->tag_traces("b", {0});
    auto ts = write(f, tags_cfg({{"a", 0}, {"b", 0}}));

    TaggedTensorSetFrame r;
    EXPECT_EQ(r.default_configuration()["tensors"], Configuration(Json::arrayValue));
    IFrame::pointer out;
    // Without configuration no tag is wanted, so both are ignored, but the tick is still taken
    // from the set's metadata.
    ASSERT_TRUE(r(ts, out));
    EXPECT_TRUE(out->traces()->empty());
    EXPECT_EQ(out->tick(), 0.5);
    ASSERT_TRUE(r(nullptr, out));
    EXPECT_EQ(out, nullptr);

    // Drop b's channels tensor: b is skipped with a warning, a is read.
    auto tens = std::make_shared<ITensor::vector>();
    for (const auto& ten : *ts->tensors()) {
        if (ten->metadata()["tag"] == "b" && ten->metadata()["type"] == "channels") continue;
        tens->push_back(ten);
    }
    Configuration md = ts->metadata();
    // With no tick in the metadata the reader falls back to 500, which is checked below.
    md.removeMember("tick");
    Capture cap;
    auto back =
        read(std::make_shared<SimpleTensorSet>(1, md, tens), tags_cfg({{"a", 0}, {"b", 0}}));
    EXPECT_EQ(cap.count("Tensor->Frame: failed to get channels tensor for tag b"), 1u);
    // A tag that could not be read is left out of the trace tags, although the configuration and
    // the set's metadata both name it.
    EXPECT_EQ(back->trace_tags(), (IFrame::tag_list_t{"a"}));
    EXPECT_EQ(back->tick(), 500.0);
}

TEST(TaggedTensorSetFrame, TagListedTwiceKeepsLastRecord) {
    auto f = frame(1, 0, 0.5, {ramp(1, 0, 2)});
    auto ts = write(f, tags_cfg({{"", 0}}));
    Configuration md = ts->metadata();
    // The metadata now lists the empty tag twice while the tensors exist once. Each entry is read,
    // giving two traces, and the second record replaces the first, so the tag points at index 1
    // alone.
    md["tags"].append("");
    auto back = read(std::make_shared<SimpleTensorSet>(1, md, ts->tensors()), tags_cfg({{"", 0}}));
    EXPECT_EQ(back->traces()->size(), 2u);
    EXPECT_EQ(back->tagged_traces(""), (IFrame::trace_list_t{1}));
}

// One rejected input. The label becomes the test name, the tensors come from a callable so that
// they are built when the case runs, and the message must match in full.
struct BadCase {
    const char* label;
    std::function<ITensor::vector()> tensors;
    std::string message;
};

class TaggedTensorSetFrameBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(TaggedTensorSetFrameBad, Rejected) {
    Configuration md;
    md["tags"].append("t");
    auto ts = std::make_shared<SimpleTensorSet>(
        1, md, std::make_shared<ITensor::vector>(GetParam().tensors()));
    TaggedTensorSetFrame r;
    r.configure(tags_cfg({{"t", 0}}));
    IFrame::pointer out;
    // Caught by hand because the message is compared as well; an exception of another type escapes
    // to the framework and fails the test.
    try {
        r(ts, out);
        FAIL() << "no exception";
    }
    catch (const ValueError& e) {
        EXPECT_EQ(error_message(e), GetParam().message);
    }
}

namespace {
    const std::vector<float> six(6, 1.0f);
    const std::vector<int32_t> two_ch{1, 2};
    // Reads as many floats from six as the shape asks for, so the product of its dimensions must
    // not exceed 6.
    ITensor::pointer wave(ITensor::shape_t shape) {
        return with_md(std::make_shared<SimpleTensor>(shape, six.data()), "t", "waveform");
    }
    // n must not exceed 2, the length of two_ch.
    ITensor::pointer chans(size_t n) {
        return with_md(std::make_shared<SimpleTensor>(ITensor::shape_t{n}, two_ch.data()), "t",
                       "channels");
    }
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, TaggedTensorSetFrameBad,
    ::testing::Values(
        BadCase{"waveform_1d",
                [] {
                    return ITensor::vector{wave({6}), chans(2)};
                },
                "TaggedTensorSetFrame: waveform tensor for tag 't' has 1 dimensions, want 2"},
        BadCase{"waveform_doubles",
                [] {
                    // Shape and element count are right, so only the 8-byte element size can cause
                    // the rejection.
                    std::vector<double> d(6);
                    return ITensor::vector{
                        with_md(std::make_shared<SimpleTensor>(ITensor::shape_t{2, 3}, d.data()),
                                "t", "waveform"),
                        chans(2)};
                },
                "TaggedTensorSetFrame: waveform tensor for tag 't' has 8-byte elements, want 4"},
        BadCase{"waveform_short",
                [] {
                    auto w = std::make_shared<SimpleTensor>(ITensor::shape_t{2, 3}, six.data());
                    // Cuts the storage to 20 bytes, which is 5 floats, while the shape still
                    // claims 2 x 3. The reader has to compare the actual size with the shape.
                    w->store().resize(5 * 4);
                    return ITensor::vector{with_md(w, "t", "waveform"), chans(2)};
                },
                "TaggedTensorSetFrame: waveform tensor for tag 't' has 5 elements, want 2 "
                "channels x 3 ticks"},
        BadCase{"channels_short",
                [] {
                    // One channel number for two waveform rows.
                    return ITensor::vector{wave({2, 3}), chans(1)};
                },
                "TaggedTensorSetFrame: channels tensor for tag 't' has 1 elements, want 2"},
        BadCase{"summary_short",
                [] {
                    std::vector<double> s(1);
                    return ITensor::vector{
                        wave({2, 3}), chans(2),
                        with_md(std::make_shared<SimpleTensor>(ITensor::shape_t{1}, s.data()), "t",
                                "summary")};
                },
                "TaggedTensorSetFrame: summary tensor for tag 't' has 1 elements, want 2"},
        BadCase{"summary_floats",
                [] {
                    // Two elements as wanted, but floats where the reader expects doubles.
                    return ITensor::vector{
                        wave({2, 3}), chans(2),
                        with_md(std::make_shared<SimpleTensor>(ITensor::shape_t{2}, six.data()),
                                "t", "summary")};
                },
                "TaggedTensorSetFrame: summary tensor for tag 't' has 4-byte elements, want 8"}),
    [](const auto& info) { return std::string(info.param.label); });

// Zero rows are valid input, unlike the cases above: no trace is made, yet the tag is still
// recorded on the frame.
TEST(TaggedTensorSetFrame, EmptyWaveformGivesNoTraces) {
    auto back =
        read(std::make_shared<SimpleTensorSet>(
                 1,
                 [] {
                     Configuration md;
                     md["tags"].append("t");
                     return md;
                 }(),
                 std::make_shared<ITensor::vector>(ITensor::vector{wave({0, 3}), chans(0)})),
             tags_cfg({{"t", 0}}));
    EXPECT_TRUE(back->traces()->empty());
    EXPECT_EQ(back->trace_tags(), (IFrame::tag_list_t{"t"}));
}

TEST(TaggedTensorSets, DumpText) {
    auto f = frame(4, 0, 0.5, {ramp(1, 0, 2), ramp(2, 0, 3)});
    auto ts = write(f, tags_cfg({{"", 0}}));
    // Fixes the exact text: ident and metadata on the first line, then one line per tensor. Each
    // dimension is followed by a space, hence the one before the closing bracket.
    EXPECT_EQ(dump(ts), "ITensorSet: 4, {\"tags\":[\"\"],\"tick\":0.5,\"time\":0.0}\n"
                        "tag: \"\", type: \"waveform\", shape: [2 3 ]\n"
                        "tag: \"\", type: \"channels\", shape: [2 ]\n");
}

TEST(TaggedTensorSets, ThroughRegistryAndAdaptor) {
    PluginManager::instance().add("VeltraneAux");
    auto w = Factory::lookup<IFrameTensorSet>("TaggedFrameTensorSet");
    auto r = Factory::lookup<ITensorSetFrame>("TaggedTensorSetFrame");
    ASSERT_TRUE(w && r);
    // The empty instance name refers to the object that the lookup without a name returned, as the
    // next assertion confirms for the writer. Configuring through this interface therefore affects
    // w.
    auto wc = Factory::find<IConfigurable>("TaggedFrameTensorSet", "");
    auto rc = Factory::find<IConfigurable>("TaggedTensorSetFrame", "");
    ASSERT_EQ(std::dynamic_pointer_cast<Interface>(wc), std::dynamic_pointer_cast<Interface>(w));
    wc->configure(tags_cfg({{"", 0}}));
    rc->configure(tags_cfg({{"", 0}}));

    // Calls go through the type-erased base from here on, with inputs and outputs held in
    // boost::any.
    IFunctionNodeBase& wn = *w;
    IFunctionNodeBase& rn = *r;
    // Declared as IFrame::pointer because boost::any remembers the exact type stored, and a
    // pointer to a derived type would not match it.
    IFrame::pointer f = frame(8, 1.0, 0.5, {ramp(3, 2, 3)});
    boost::any fin = f, tsout, fout;
    ASSERT_TRUE(wn(fin, tsout));
    ASSERT_TRUE(rn(tsout, fout));
    auto back = Node::unpack<IFrame>(fout);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->traces()->size(), 1u);
    EXPECT_EQ(back->traces()->at(0)->charge(), (ITrace::ChargeSequence{1, 2, 3}));
    EXPECT_EQ(back->traces()->at(0)->tbin(), 2);
    EXPECT_EQ(back->time(), 1.0);

    // A null pointer of the right type, which is not the same as an empty boost::any.
    boost::any eos = IFrame::pointer();
    ASSERT_TRUE(wn(eos, tsout));
    EXPECT_EQ(Node::unpack<ITensorSet>(tsout), nullptr);
}
