/*
 * Exercises the pair of components that turn a frame into a tensor set and back. Most tests build
 * a Converters, which looks both components up under one instance name and configures them, then
 * send frames through write() and the resulting or hand-made sets through read(). Instances live
 * in a registry shared by the whole process, so each test takes its own instance name to keep its
 * settings apart. Tests of log output also name the component and attach a LogCapture before
 * making the call.
 */
#include "TensorTestHelpers.h"
#include "VeltraneAux/FrameTensor.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneAux/TensorFrame.h"
#include "VeltraneIface/IFrameTensorSet.h"
#include "VeltraneIface/ITensorSetFrame.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Logging.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/PluginManager.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

using namespace Veltrane;
using namespace Veltrane::Aux;
using TensorTest::expect_frame_eq;
using TensorTest::make_frame;
using TensorTest::make_tagged_frame;
using TensorTest::traces_of;

namespace {

    /// The converters of a fresh pair of instance names, configured through the registry.
    struct Converters {
        std::shared_ptr<IFrameTensorSet> ft;
        std::shared_ptr<ITensorSetFrame> tf;

        // An omitted tfcfg leaves the reader on its defaults, so a test that changes the sample
        // transform in ftcfg must pass matching values here to get its input back.
        Converters(const std::string& name, const Configuration& ftcfg,
                   const Configuration& tfcfg = Configuration()) {
            PluginManager::instance().add("VeltraneAux");
            ft = Factory::lookup<IFrameTensorSet>("FrameTensor", name);
            tf = Factory::lookup<ITensorSetFrame>("TensorFrame", name);
            configure(ft, ftcfg);
            configure(tf, tfcfg);
        }
        // The cast is needed because the component is held by its converter interface. ASSERT_TRUE
        // can only stand in a function returning void, which a constructor is not; a failed cast
        // therefore ends this helper but not the constructor or the test.
        template <typename P> static void configure(const P& comp, const Configuration& cfg) {
            auto cfgable = std::dynamic_pointer_cast<IConfigurable>(comp);
            ASSERT_TRUE(cfgable);
            // The given keys are laid over the defaults, so a test states just the settings it
            // changes.
            cfgable->configure(update(cfgable->default_configuration(), cfg));
        }
        // A false return is recorded as a failure but does not stop the test, and the caller still
        // receives whatever is in out, possibly null.
        ITensorSet::pointer write(const IFrame::pointer& frame) {
            ITensorSet::pointer out;
            EXPECT_TRUE((*ft)(frame, out));
            return out;
        }
        IFrame::pointer read(const ITensorSet::pointer& ts) {
            IFrame::pointer out;
            EXPECT_TRUE((*tf)(ts, out));
            return out;
        }
    };

    Configuration cfg_of(const std::string& json) {
        Configuration cfg;
        std::istringstream in(json);
        in >> cfg;
        return cfg;
    }

    // Paths come back in tensor order, so element 0 belongs to the first tensor of the set. A null
    // set is not handled.
    std::vector<std::string> datapaths(const ITensorSet::pointer& ts) {
        std::vector<std::string> ret;
        for (const auto& ten : *ts->tensors()) {
            ret.push_back(ten->metadata()["datapath"].asString());
        }
        return ret;
    }

    /// Captures the lines of one logger at debug level.
    struct LogCapture {
        // Must be declared before sink, which keeps a reference to this stream and is built from
        // it.
        std::ostringstream text;
        spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
        explicit LogCapture(const std::string& logger) {
            Log::logger(logger, false)->set_level(spdlog::level::debug);
            Log::add_output(sink);
        }
        // The sink is detached while text still exists; otherwise later log lines would be written
        // to a destroyed stream. The logger's level stays at debug.
        ~LogCapture() { Log::remove_output(sink); }
    };

} // namespace

TEST(FrameTensor, RegisteredUnderItsInterfaces) {
    auto& named = Singleton<NamedFactoryRegistry<INamed>>::Instance();
    auto& fts = Singleton<NamedFactoryRegistry<IFrameTensorSet>>::Instance();
    auto& tsf = Singleton<NamedFactoryRegistry<ITensorSetFrame>>::Instance();
    auto& cfg = Singleton<NamedFactoryRegistry<IConfigurable>>::Instance();
    EXPECT_TRUE(named.known_types().count("FrameTensor"));
    EXPECT_TRUE(fts.known_types().count("FrameTensor"));
    EXPECT_TRUE(cfg.known_types().count("FrameTensor"));
    EXPECT_TRUE(named.known_types().count("TensorFrame"));
    EXPECT_TRUE(tsf.known_types().count("TensorFrame"));
    EXPECT_FALSE(cfg.known_types().count("TensorFrame"));
    // Still configurable through the registry's fallback search.
    PluginManager::instance().add("VeltraneAux");
    auto tf = Factory::lookup<IConfigurable>("TensorFrame", "tfcfg");
    ASSERT_TRUE(tf);
    EXPECT_EQ(tf->default_configuration()["dpre"].asString(), "frames/[[:digit:]]+$");
}

TEST(FrameTensor, DefaultConfigurations) {
    Converters conv("defaults", Configuration());
    auto ftcfg = std::dynamic_pointer_cast<IConfigurable>(conv.ft)->default_configuration();
    EXPECT_EQ(ftcfg["datapath"].asString(), "frames/%d");
    EXPECT_EQ(ftcfg["mode"].asString(), "tagged");
    EXPECT_FALSE(ftcfg["digitize"].asBool());
    // Samples are stored as (x + baseline) * scale + offset, so the values 0, 1 and 0 leave them
    // unchanged by default.
    EXPECT_EQ(ftcfg["baseline"].asDouble(), 0.0);
    EXPECT_EQ(ftcfg["offset"].asDouble(), 0.0);
    EXPECT_EQ(ftcfg["scale"].asDouble(), 1.0);
    auto tfcfg = std::dynamic_pointer_cast<IConfigurable>(conv.tf)->default_configuration();
    EXPECT_EQ(tfcfg["dpre"].asString(), "frames/[[:digit:]]+$");
    EXPECT_EQ(tfcfg["scale"].asDouble(), 1.0);
}

TEST(FrameTensor, NullInputGivesNullOutputSilently) {
    Converters conv("nulls", Configuration());
    // The instance name is the last part of the logger name opened below, so both must use the
    // same string.
    std::dynamic_pointer_cast<INamed>(conv.ft)->set_name("nulls");
    std::dynamic_pointer_cast<INamed>(conv.tf)->set_name("nulls");
    LogCapture ftlog("aux/FrameTensor/nulls"), tflog("aux/TensorFrame/nulls");
    // write() and read() also expect the call to return true: a null input counts as success.
    // Unlike a set without a matching tensor, it leaves no log line.
    EXPECT_EQ(conv.write(nullptr), nullptr);
    EXPECT_EQ(conv.read(nullptr), nullptr);
    EXPECT_EQ(ftlog.text.str(), "");
    EXPECT_EQ(tflog.text.str(), "");
}

// One layout to try. The paths are those expected for ident 7, and the list must not be empty
// because the test reads the samples behind its first entry.
struct ModeCase {
    std::string mode;
    std::vector<std::string> trace_paths;
};

void PrintTo(const ModeCase& param, std::ostream* os) { *os << param.mode; }

class FrameTensorModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FrameTensorModes, RoundTripThroughTypeErasedNodes) {
    const auto& param = GetParam();
    Configuration ftcfg = cfg_of(R"({"baseline": 1.5, "scale": 4.0, "offset": -3.0})");
    ftcfg["mode"] = param.mode;
    // The reader gets the writer's values and undoes the transform with them: a stored -37 becomes
    // (-37 + 3) / 4 - 1.5 = -10.
    Configuration tfcfg = cfg_of(R"({"baseline": 1.5, "scale": 4.0, "offset": -3.0})");
    Converters conv("mode_" + param.mode, ftcfg, tfcfg);

    auto frame = make_tagged_frame(7);
    // boost::any keeps the exact type it is given and any_cast does not convert, so the frame is
    // wrapped explicitly as IFrame::pointer.
    boost::any in = IFrame::pointer(frame), mid, out;
    ASSERT_TRUE((*std::dynamic_pointer_cast<IFunctionNodeBase>(conv.ft))(in, mid));
    auto ts = boost::any_cast<ITensorSet::pointer>(mid);
    ASSERT_TRUE(ts);
    EXPECT_EQ(ts->ident(), 7);
    EXPECT_EQ(ts->metadata(), Configuration(Json::objectValue));
    TensorDM::TensorIndex ti(*ts->tensors());
    for (const auto& path : param.trace_paths)
        EXPECT_TRUE(ti.get(path, nullptr)) << path;
    // Stored samples are transformed.
    auto trace = ti.at(param.trace_paths[0]);
    // The first sample is -10, so the stored value is -8.5 * 4 - 3 = -37.
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(trace->data())[0], (-10.0f + 1.5f) * 4 - 3);

    ASSERT_TRUE((*std::dynamic_pointer_cast<IFunctionNodeBase>(conv.tf))(mid, out));
    auto back = boost::any_cast<IFrame::pointer>(out);
    ASSERT_TRUE(back);
    // Tagged mode writes traces tag by tag, so order and count can differ from the input and whole
    // frames can't be compared. Here output trace 1, the second of "a", is input trace 2. The
    // other modes give back an equal frame.
    if (param.mode == "tagged") {
        EXPECT_EQ(traces_of(back).size(), 3u); // a (two traces) then b
        EXPECT_EQ(back->tagged_traces("a"), (IFrame::trace_list_t{0, 1}));
        TensorTest::expect_trace_eq(*traces_of(back)[1], *traces_of(frame)[2], 1e-5f);
    }
    else {
        expect_frame_eq(back, frame, 1e-5f);
    }
}

// The unknown mode "bogus" expects the same paths as "sparse", which pins the fallback layout.
// Each mode also serves as the test name suffix, so it must be unique and made of characters that
// gtest accepts.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FrameTensorModes,
    ::testing::Values(ModeCase{"unified", {"frames/7/traces"}},
                      ModeCase{"tagged", {"frames/7/traces/a", "frames/7/traces/b"}},
                      ModeCase{"sparse", {"frames/7/traces/0", "frames/7/traces/3"}},
                      ModeCase{"bogus", {"frames/7/traces/0", "frames/7/traces/3"}}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.mode; });

TEST(FrameTensor, DatapathPattern) {
    // A datapath without %d is used as it stands, so the ident does not appear in it.
    Converters plain("dp_plain", cfg_of(R"({"datapath": "frames"})"));
    auto ts = plain.write(make_frame(7, {{1, 0, {1}}}));
    EXPECT_EQ(datapaths(ts)[0], "frames");
    Converters fmt("dp_fmt", Configuration());
    EXPECT_EQ(datapaths(fmt.write(make_frame(7, {{1, 0, {1}}})))[0], "frames/7");
    EXPECT_EQ(datapaths(fmt.write(make_frame(-1, {{1, 0, {1}}})))[0], "frames/-1");
    // The default pattern does not take a negative ident.
    EXPECT_EQ(fmt.read(fmt.write(make_frame(-1, {{1, 0, {1}}}))), nullptr);
}

TEST(FrameTensor, DigitizeTruncatesTowardZero) {
    Converters conv("digitize", cfg_of(R"({"digitize": true, "mode": "unified"})"));
    // Truncation gives 3 and -3, where rounding would give 4 and -4 and flooring would give 3 and
    // -4. The lost fraction does not come back on reading.
    auto ts = conv.write(make_frame(1, {{1, 0, {3.7f, -3.7f}}}));
    auto ten = TensorDM::TensorIndex(*ts->tensors()).at("frames/1/traces");
    ASSERT_EQ(ten->dtype(), "i2");
    // The cast relies on the dtype check above, which stops the test unless the samples are
    // two-byte signed integers.
    const short* got = reinterpret_cast<const short*>(ten->data());
    EXPECT_EQ(got[0], 3);
    EXPECT_EQ(got[1], -3);
    EXPECT_EQ(traces_of(conv.read(ts))[0]->charge(), (std::vector<float>{3, -3}));
}

TEST(FrameTensor, DpreSelectsTheFirstWholeMatch) {
    Converters conv("dpre", cfg_of(R"({"mode": "unified"})"));
    // An empty "traces" list lets a lone metadata tensor stand for a complete frame.
    auto mdten = [](const std::string& path, int ident) {
        Configuration md;
        md["ident"] = ident;
        md["traces"] = Json::arrayValue;
        return TensorDM::make_metadata_tensor("frame", path, md);
    };
    auto read_one = [&](const ITensor::vector& tens) {
        return conv.read(TensorDM::as_tensorset(tens, 0));
    };
    // Each path holds part of the default pattern but fails as a whole: one has a tail after the
    // digits, one a prefix before "frames", one no digit.
    for (const std::string path : {"frames/7/traces", "x/frames/7", "frames/"}) {
        EXPECT_EQ(read_one({mdten(path, 1)}), nullptr) << path;
    }
    // "x/frames/1" is passed over, then "frames/2" wins because it precedes "frames/3". The
    // result's ident comes from that tensor's metadata, not from the set, whose ident is 0.
    auto got = read_one({mdten("x/frames/1", 1), mdten("frames/2", 2), mdten("frames/3", 3)});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ident(), 2);
}

TEST(FrameTensor, UnmatchedSetLogsNullFrame) {
    Converters conv("nomatch", Configuration());
    std::dynamic_pointer_cast<INamed>(conv.tf)->set_name("nomatch");
    LogCapture cap("aux/TensorFrame/nomatch");
    auto ts = TensorDM::as_tensorset({TensorDM::make_metadata_tensor("frame", "other")}, 0);
    EXPECT_EQ(conv.read(ts), nullptr);
    EXPECT_NE(cap.text.str().find("call=0 output frame: (null frame pointer)"), std::string::npos)
        << cap.text.str();
    // The captured text keeps growing, so the call number is what tells this line from the first
    // one. An unmatched set still advances the count.
    EXPECT_EQ(conv.read(ts), nullptr);
    EXPECT_NE(cap.text.str().find("call=1 output frame: (null frame pointer)"), std::string::npos);
}

TEST(FrameTensor, MatchingTensorOfOtherDatatypeRaises) {
    Converters conv("otherdt", Configuration());
    // The datapath matches the default pattern, so the tensor is selected and its datatype then
    // raises an error; it is not skipped like an unmatched path.
    auto ts = TensorDM::as_tensorset({TensorDM::make_metadata_tensor("trace", "frames/1")}, 0);
    IFrame::pointer out;
    TensorTest::expect_error<KeyError>(
        [&] { (*conv.tf)(ts, out); },
        "tensor at datapath \"frames/1\" is not of datatype \"frame\"");
}

TEST(FrameTensor, InvalidDpreFailsConfigure) {
    PluginManager::instance().add("VeltraneAux");
    auto tf = Factory::lookup<IConfigurable>("TensorFrame", "baddpre");
    // The bracket in the pattern is never closed. The error must come from configure() itself,
    // before any tensor set is read.
    EXPECT_THROW(tf->configure(cfg_of(R"({"dpre": "frames/[("})")), ValueError);
}
