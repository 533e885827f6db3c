// PlaneSelector reached by class name through the registries, as a host reaches it, on an
// anode of the small toy detector.
#include "LogCapture.h"
#include "PlaneTestHelpers.h"
#include "TestHelpers.h"

#include "VeltraneAux/PlaneTools.h"
#include "VeltraneAux/SimpleChannel.h"
#include "VeltraneAux/SimpleFrame.h"
#include "VeltraneAux/Testing.h"
#include "VeltraneIface/IFrameFilter.h"
#include "VeltraneIface/INamed.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/PluginManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/any.hpp>

#include <algorithm>
#include <climits>
#include <map>
#include <ostream>

using namespace Veltrane;
using ::testing::HasSubstr;
using Testing::message_of;
using Testing::parse_json;

namespace {

    /// The anode of the small toy detector, loaded once.
    const IAnodePlane::pointer& small_anode() {
        static const IAnodePlane::pointer anode = [] {
            PluginManager::instance().add("VeltraneAux");
            return Testing::anodes("toy-small").at(0);
        }();
        return anode;
    }

    const std::string kAnode = "AnodePlane:10";

    /// Channel `n` of plane `plane` of the small anode.
    int chan(int plane, size_t n) {
        return Aux::plane_channels(small_anode(), plane).at(n)->ident();
    }

    /// A selector instance made and configured through the registries, named as a host
    /// names it, with its logger at debug level.
    std::shared_ptr<IFrameFilter> selector(const std::string& inst, const std::string& changes) {
        small_anode();
        auto cfgable = Factory::lookup<IConfigurable>("PlaneSelector", inst);
        auto named = std::dynamic_pointer_cast<INamed>(cfgable);
        EXPECT_TRUE(named);
        named->set_name(inst);
        Log::logger("glue/PlaneSelector/" + inst, false)->set_level(spdlog::level::debug);
        Configuration cfg = cfgable->default_configuration();
        cfg["anode"] = kAnode;
        cfgable->configure(update(cfg, parse_json(changes)));
        return Factory::find<IFrameFilter>("PlaneSelector", inst);
    }

    ITrace::pointer trace(int ch) {
        return std::make_shared<Aux::SimpleTrace>(ch, 3, ITrace::ChargeSequence{1.0f, 2.0f});
    }

    /// Traces u0, u1, w0, w1, v0, w2; "gauss" on 0, 2, 4 (with a summary), "wiener" on 1, 2;
    /// frame tag "raw"; a channel mask. Untagged: 3 and 5.
    IFrame::pointer tagged_frame() {
        ITrace::vector traces{trace(chan(0, 0)), trace(chan(0, 1)), trace(chan(2, 0)),
                              trace(chan(2, 1)), trace(chan(1, 0)), trace(chan(2, 2))};
        Waveform::ChannelMaskMap cmm;
        cmm["bad"][chan(2, 0)].push_back({0, 2});
        auto frame = std::make_shared<Aux::SimpleFrame>(7, 0.5, traces, 0.25, cmm);
        frame->tag_traces("gauss", {0, 2, 4}, {1.0, 2.0, 3.0});
        frame->tag_traces("wiener", {1, 2});
        frame->tag_frame("raw");
        return frame;
    }

    /// Traces u0, w0, w1; no tags.
    IFrame::pointer plain_frame() {
        ITrace::vector traces{trace(chan(0, 0)), trace(chan(2, 0)), trace(chan(2, 1))};
        return std::make_shared<Aux::SimpleFrame>(8, 1.5, traces, 0.5);
    }

    struct SelectCase {
        const char* name;
        bool tagged; // tagged_frame() or plain_frame()
        const char* changes;
        std::vector<size_t> traces; // input trace index of each output trace
        std::map<std::string, IFrame::trace_list_t> tags;
        std::vector<std::string> frame_tags;
    };

    std::ostream& operator<<(std::ostream& os, const SelectCase& c) { return os << c.name; }

    class PlaneSelectorCase : public ::testing::TestWithParam<SelectCase> {};

} // namespace

TEST(PlaneSelector, RegisteredAsAFrameFilterAndConfigurable) {
    small_anode();
    const auto& cat = Factory::catalog();
    ASSERT_EQ(cat.count("PlaneSelector"), 1u);
    EXPECT_EQ(cat.at("PlaneSelector").interfaces,
              (std::vector<std::string>{"Veltrane::IFrameFilter", "Veltrane::IConfigurable"}));
    auto cfgable = Factory::lookup<IConfigurable>("PlaneSelector", "defaults");
    EXPECT_EQ(cfgable->default_configuration(),
              parse_json(R"({"anode": "AnodePlane", "plane": 0, "tags": [], "tag_rules": []})"));
}

TEST_P(PlaneSelectorCase, SelectsAndRenames) {
    const auto& c = GetParam();
    auto sel = selector(c.name, c.changes);
    const IFrame::pointer in = c.tagged ? tagged_frame() : plain_frame();
    IFrame::pointer out;
    ASSERT_TRUE((*sel)(in, out));
    ASSERT_TRUE(out);

    EXPECT_EQ(out->ident(), in->ident());
    EXPECT_EQ(out->time(), in->time());
    EXPECT_EQ(out->tick(), in->tick());
    ASSERT_TRUE(out->traces());
    std::vector<size_t> got;
    for (const auto& tr : *out->traces()) {
        // The input's own trace objects.
        const auto& intr = *in->traces();
        const auto it = std::find(intr.begin(), intr.end(), tr);
        ASSERT_NE(it, intr.end());
        got.push_back(it - intr.begin());
    }
    EXPECT_EQ(got, c.traces);

    std::map<std::string, IFrame::trace_list_t> tags;
    for (const auto& tag : out->trace_tags()) {
        tags[tag] = out->tagged_traces(tag);
        EXPECT_TRUE(out->trace_summary(tag).empty()) << tag;
    }
    EXPECT_EQ(tags, c.tags);
    EXPECT_EQ(out->frame_tags(), c.frame_tags);
    EXPECT_TRUE(out->masks().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaneSelectorCase,
    ::testing::Values(
        // No tags configured, no trace tags: every trace of the plane, untagged.
        SelectCase{"plain", false, R"({"plane": 2})", {1, 2}, {}, {}},
        SelectCase{"plain_u", false, R"({"plane": 0})", {0}, {}, {}},
        // The empty tag renamed: the traces get that tag.
        SelectCase{"plain_renamed",
                   false,
                   R"({"plane": 2, "tag_rules": [{"trace": {"": "all"}}]})",
                   {1, 2},
                   {{"all", {0, 1}}},
                   {}},
        // Only gauss, renamed: the plane's gauss traces under gauss0 alone; the gauss trace
        // of plane v is dropped.
        SelectCase{
            "gauss",
            true,
            R"({"plane": 0, "tags": ["gauss"], "tag_rules": [{"trace": {"gauss": "gauss0"}}]})",
            {0},
            {{"gauss0", {0}}},
            {}},
        // Every trace tag, then the untagged: a trace once per tag that selects it. Frame
        // tags are dropped without frame rules.
        SelectCase{"all_tags",
                   true,
                   R"({"plane": 2})",
                   {2, 2, 3, 5},
                   {{"gauss", {0}}, {"wiener", {1}}},
                   {}},
        // Two tags renamed to one: the later one's traces.
        SelectCase{"merged",
                   true,
                   R"({"plane": 0, "tag_rules": [{"trace": {"gauss|wiener": "sig"}}]})",
                   {0, 1},
                   {{"sig", {1}}},
                   {}},
        // One tag to several.
        SelectCase{
            "split",
            true,
            R"({"plane": 2, "tags": ["wiener"], "tag_rules": [{"trace": {"wiener": ["a", "b"]}}]})",
            {2},
            {{"a", {0}}, {"b", {0}}},
            {}},
        // A frame tag without traces of its own selects every trace.
        SelectCase{"frame_tag",
                   true,
                   R"({"plane": 2, "tags": ["raw"]})",
                   {2, 3, 5},
                   {{"raw", {0, 1, 2}}},
                   {}},
        // Frame rules: every matching rule; rule set 0 only.
        SelectCase{"frame_rules",
                   true,
                   R"({"plane": 2, "tags": ["gauss"],
                       "tag_rules": [{"frame": {"raw": "orig", ".*": "any", "x": "no"}},
                                     {"frame": {".*": "second"}}]})",
                   {2},
                   {{"gauss", {0}}},
                   {"any", "orig"}},
        // A frame without frame tags is the empty tag to the frame rules.
        SelectCase{"frame_rules_untagged",
                   false,
                   R"({"plane": 2, "tag_rules": [{"frame": {"": "none", ".+": "some"}}]})",
                   {1, 2},
                   {},
                   {"none"}},
        // Rule set 0 without a "frame" category, rule set 1 with one: no frame tags.
        SelectCase{"frame_rules_later",
                   true,
                   R"({"plane": 2, "tags": ["gauss"], "tag_rules": [{}, {"frame": {".*": "x"}}]})",
                   {2},
                   {{"gauss", {0}}},
                   {}},
        // A plane the anode does not have: nothing passes.
        SelectCase{"no_plane", true, R"({"plane": 5})", {}, {{"gauss", {}}, {"wiener", {}}}, {}}));

TEST(PlaneSelector, EndOfStreamAndCallCounts) {
    Testing::LogCapture logs;
    auto sel = selector("eos", R"({"plane": 2})");
    IFrame::pointer out = tagged_frame();
    EXPECT_TRUE((*sel)(nullptr, out));
    EXPECT_FALSE(out);
    EXPECT_TRUE((*sel)(plain_frame(), out));
    EXPECT_TRUE(out);
    EXPECT_THAT(logs.text(), HasSubstr("see EOS at call=0"));
    EXPECT_THAT(logs.text(), HasSubstr("call=1 no transform, keeping input tag: "));
    EXPECT_THAT(logs.text(),
                HasSubstr("call=1 input frame: ident=8 time=1.5 tick=0.5 with 3 traces."));
    EXPECT_THAT(logs.text(),
                HasSubstr("call=1 output frame: ident=8 time=1.5 tick=0.5 with 2 traces."));

    // Through the host's type-erased adaptor as well.
    std::shared_ptr<IFunctionNodeBase> node = sel;
    boost::any anyout;
    EXPECT_TRUE((*node)(boost::any(IFrame::pointer()), anyout));
    EXPECT_FALSE(boost::any_cast<IFrame::pointer>(anyout));
    EXPECT_THAT(logs.text(), HasSubstr("see EOS at call=2"));
}

TEST(PlaneSelector, ConfigurationLogLine) {
    Testing::LogCapture logs;
    selector("log_w", R"({"plane": 2})");
    const auto w = Aux::plane_channels(small_anode(), 2);
    int lo = w.front()->ident(), hi = lo;
    for (const auto& ch : w) {
        lo = std::min(lo, ch->ident());
        hi = std::max(hi, ch->ident());
    }
    EXPECT_THAT(logs.text(),
                HasSubstr("anode=AnodePlane:10 plane=2 nchans=" + std::to_string(w.size()) +
                          " in=[" + std::to_string(lo) + "," + std::to_string(hi) + "]"));
    selector("log_none", R"({"plane": 3})");
    EXPECT_THAT(logs.text(), HasSubstr("anode=AnodePlane:10 plane=3 nchans=0 in=[]"));
}

TEST(PlaneSelector, BadConfigurationAndInput) {
    small_anode();
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"tag_rules": [{"trace": {"gau(ss": "g"}}]})",
         "PlaneSelector: \"tag_rules\": tag rules: rule set 0, category \"trace\", rule "
         "\"gau(ss\": invalid regular expression"},
        {R"({"tags": "gauss"})",
         "PlaneSelector: \"tags\" must be a list of strings, got \"gauss\""},
        {R"({"tags": ["a", 3]})", "PlaneSelector: \"tags\"[1] must be a string, got 3"},
        {R"({"plane": "w"})", "PlaneSelector: \"plane\" must be an integer, got \"w\""},
        {R"({"anode": 10})", "PlaneSelector: \"anode\" must be a string, got 10"},
    };
    auto cfgable = Factory::lookup<IConfigurable>("PlaneSelector", "bad");
    for (const auto& one : cases) {
        const std::string& changes = one.first;
        const std::string& want = one.second;
        Configuration cfg = cfgable->default_configuration();
        cfg["anode"] = kAnode;
        EXPECT_THAT(
            message_of<ValueError>([&] { cfgable->configure(update(cfg, parse_json(changes))); }),
            HasSubstr(want))
            << changes;
    }
    Configuration cfg = cfgable->default_configuration();
    cfg["anode"] = "AnodePlane:nosuch";
    EXPECT_THROW(cfgable->configure(cfg), FactoryException);

    // A trace tag naming a trace the frame lacks.
    auto sel = selector("bad_input", R"({"plane": 2})");
    auto frame = std::make_shared<Aux::SimpleFrame>(1, 0.0, ITrace::vector{trace(chan(2, 0))}, 1.0);
    frame->tag_traces("gauss", {0, 4});
    IFrame::pointer out;
    EXPECT_THAT(
        message_of<ValueError>([&] { (*sel)(frame, out); }),
        HasSubstr("PlaneSelector: trace tag \"gauss\" names trace 4 of a frame of 1 traces"));
}

namespace {

    /// An anode by hand: one face, one u plane whose channels are `Ids::ids`.
    template <class Ids> class HandAnode : public IAnodePlane {
      public:
        HandAnode() {
            for (int chid : Ids::ids)
                m_chans.push_back(std::make_shared<Aux::SimpleChannel>(chid, int(m_chans.size())));
            m_faces.push_back(std::make_shared<PlaneTest::HandFace>(
                IWirePlane::vector{std::make_shared<PlaneTest::HandPlane>(
                    WirePlaneId(kUlayer), IWire::vector{}, m_chans)}));
        }
        int ident() const override { return 0; }
        const IAnodeFace::vector& faces() const override { return m_faces; }
        std::vector<int> channels() const override { return Ids::ids; }
        IChannel::pointer channel(int) const override { return nullptr; }
        IWire::vector wires() const override { return {}; }

      private:
        IAnodeFace::vector m_faces;
        IChannel::vector m_chans;
    };
    struct FewIds {
        static inline const std::vector<int> ids{-5, 3, 7};
    };
    struct SpreadIds {
        static inline const std::vector<int> ids{-5, 3, 1000000000, INT_MIN};
    };

    template <class Ids> void expect_selects(const std::string& cls) {
        static NamedFactory<HandAnode<Ids>> factory;
        Factory::associate<IAnodePlane>(cls, &factory);
        Factory::lookup<IAnodePlane>(cls, "hand");
        auto sel = selector(cls, R"({"anode": ")" + cls + R"(:hand"})");

        ITrace::vector traces;
        for (int chid : {-6, -5, 2, 3, 7, 8, INT_MIN, INT_MAX, 1000000000, 4})
            traces.push_back(trace(chid));
        IFrame::pointer out;
        ASSERT_TRUE((*sel)(std::make_shared<Aux::SimpleFrame>(1, 0.0, traces, 1.0), out));
        ITrace::vector want;
        for (const auto& tr : traces) {
            if (std::count(Ids::ids.begin(), Ids::ids.end(), tr->channel())) want.push_back(tr);
        }
        EXPECT_EQ(*out->traces(), want) << cls;
    }

} // namespace

TEST(PlaneSelector, ChannelsOfFewOrSpreadIdentifiers) {
    small_anode();
    // A plane's few close identifiers, and identifiers spread over the int range.
    expect_selects<FewIds>("HandAnodeFew");
    expect_selects<SpreadIds>("HandAnodeSpread");
}
