// TensorPacker, TensorSetFanin and TensorSetUnpacker reached as the host reaches them.
#include "LogCapture.h"
#include "TensorTestHelpers.h"
#include "TestHelpers.h"

#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/TensorDMcommon.h"
#include "VeltraneAux/TensorDMdataset.h"
#include "VeltraneAux/TensorDMframe.h"
#include "VeltraneAux/TensorSetUnpacker.h"
#include "VeltraneIface/ITensorPacker.h"
#include "VeltraneIface/ITensorSetFanin.h"
#include "VeltraneIface/ITensorSetFrame.h"
#include "VeltraneIface/ITensorSetUnpacker.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"

#include <gtest/gtest.h>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    // Builds a tensor that carries only metadata. Each call makes a new object, so the pointer
    // comparisons in the tests can tell apart two tensors with the same tag and type.
    ITensor::pointer tagged(const std::string& tag, const std::string& type) {
        Configuration md;
        md["tag"] = tag;
        md["type"] = type;
        return std::make_shared<SimpleTensor>(md);
    }

    // The ident goes in twice, as the ident of the set and as "from" in its metadata, so a test
    // can check separately which of the two a node passes on.
    ITensorSet::pointer tset(int ident, const ITensor::vector& tens) {
        Configuration md;
        md["from"] = ident;
        return TensorDM::as_tensorset(tens, ident, md);
    }

    // Loads the plugin first so that the class name can be resolved, then obtains the instance as
    // an IConfigurable, lays the changes over its defaults and configures it. The final find
    // returns the same named instance under the interface wanted. Instances are kept by class and
    // name, so a test that reuses a name gets an object that was already configured.
    template <typename IFace>
    std::shared_ptr<IFace> configured(const std::string& cls, const std::string& inst,
                                      const Configuration& changes) {
        PluginManager::instance().add("VeltraneAux");
        auto cfgable = Factory::lookup<IConfigurable>(cls, inst);
        auto cfg = update(cfgable->default_configuration(), changes);
        cfgable->configure(cfg);
        return Factory::find<IFace>(cls, inst);
    }

} // namespace

TEST(TensorPacker, PacksInPortOrderAndEndsOnAllNull) {
    auto packer = configured<ITensorPacker>("TensorPacker", "p3",
                                            Testing::parse_json(R"({"multiplicity": 3})"));
    // These are type names as GCC and Clang mangle them, each part preceded by its length: 8 for
    // Veltrane, 7 for ITensor. Renaming the interface or moving it to another namespace changes
    // the expected text.
    EXPECT_EQ(packer->input_types(), std::vector<std::string>(3, "N8Veltrane7ITensorE"));
    EXPECT_EQ(packer->signature(), "N8Veltrane13ITensorPackerE");
    // The base class call takes type-erased ports, so each value has to be boxed as exactly
    // ITensor::pointer. boost::any_cast matches the exact type and does no pointer conversion.
    IFaninNodeBase& node = *packer;

    auto a = tagged("a", "x"), b = tagged("b", "y"), c = tagged("c", "z");
    boost::any out;
    ASSERT_TRUE(
        node(any_vector{ITensor::pointer(a), ITensor::pointer(b), ITensor::pointer(c)}, out));
    auto ts = boost::any_cast<ITensorSet::pointer>(out);
    ASSERT_TRUE(ts);
    EXPECT_EQ(ts->ident(), 0);
    // The metadata is a JSON null here, not the empty object that the fan-in test below expects.
    EXPECT_TRUE(ts->metadata().isNull());
    EXPECT_EQ(*ts->tensors(), (ITensor::vector{a, b, c}));

    ITensor::pointer none;
    // Null on all three ports marks the end of the stream. The call still returns true and the
    // output holds a typed null set pointer; an empty boost::any would make the cast on the next
    // line throw.
    ASSERT_TRUE(node(any_vector{none, none, none}, out));
    EXPECT_EQ(boost::any_cast<ITensorSet::pointer>(out), nullptr);

    testing::internal::CaptureStderr();
    // One null among three is a gap, not an end. The packer reports the count on stderr and keeps
    // the null in place, so position i in the set still means port i.
    ASSERT_TRUE(node(any_vector{ITensor::pointer(a), none, ITensor::pointer(c)}, out));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Aux::TensorPacker: 1 input tensors missing\n");
    ts = boost::any_cast<ITensorSet::pointer>(out);
    EXPECT_EQ(*ts->tensors(), (ITensor::vector{a, none, c}));

    testing::internal::CaptureStderr();
    EXPECT_EQ(Testing::message_of<ValueError>([&] {
                  // Two inputs against a configured three raise an error. The counts appear only
                  // in the stderr line, while the exception text stays general.
                  node(any_vector{ITensor::pointer(a), ITensor::pointer(b)}, out);
              }),
              "unexpected multiplicity");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Aux::TensorPacker: got unexpected multiplicity, got:2 want:3\n");
}

// A packer's idle port leaves a null entry, which every reader skips.
TEST(TensorPacker, MissingTensorIsSkippedByReaders) {
    auto frame = TensorTest::make_tagged_frame(7);
    ITensor::vector tens = TensorDM::as_tensors(frame, "frames/7", TensorDM::unified);
    // Puts one gap in the middle and one at the end. Position 0 is left alone because the index
    // check below expects the frame tensor there.
    tens.insert(tens.begin() + 1, nullptr);
    tens.push_back(nullptr);
    Configuration cfg;
    // The multiplicity is taken after both nulls are added, since the packer throws when the
    // number of inputs differs from it.
    cfg["multiplicity"] = Json::UInt64(tens.size());
    auto packer = configured<ITensorPacker>("TensorPacker", "pnull", cfg);
    ITensorSet::pointer ts;
    testing::internal::CaptureStderr();
    ASSERT_TRUE((*packer)(tens, ts));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Aux::TensorPacker: 2 input tensors missing\n");
    ASSERT_TRUE(ts);

    // The frame, the dataset and the index are each read from the list with gaps, and must come
    // out as if the nulls were not there.
    TensorTest::expect_frame_eq(TensorDM::as_frame(*ts->tensors(), "frames/7"), frame);
    EXPECT_EQ(TensorDM::as_dataset(ts, "frames/7/tracedata/_").get("chid")->size_major(), 4u);
    const TensorDM::TensorIndex ti(*ts->tensors());
    // The index holds two entries fewer than the list, one for each null added above.
    EXPECT_EQ(ti.tensors().size(), tens.size() - 2);
    EXPECT_EQ(ti.at_of("frame"), tens[0]);

    PluginManager::instance().add("VeltraneAux");
    auto tf = Factory::lookup<ITensorSetFrame>("TensorFrame", "tfnull");
    // The cast gives a second view of the same object, so configuring it here also sets up the
    // node called through tf.
    auto tfcfg = std::dynamic_pointer_cast<IConfigurable>(tf);
    tfcfg->configure(tfcfg->default_configuration());
    IFrame::pointer back;
    ASSERT_TRUE((*tf)(ts, back));
    TensorTest::expect_frame_eq(back, frame);
}

TEST(TensorPacker, MultiplicityMustBePositive) {
    PluginManager::instance().add("VeltraneAux");
    auto cfgable = Factory::lookup<IConfigurable>("TensorPacker", "bad");
    // The default of 0 is itself rejected, so a configuration has to state the number of ports.
    EXPECT_EQ(cfgable->default_configuration()["multiplicity"].asInt(), 0);
    EXPECT_EQ(Testing::message_of<ValueError>(
                  [&] { cfgable->configure(cfgable->default_configuration()); }),
              "TensorPacker multiplicity must be positive");
}

TEST(TensorSetFanin, IdentPortAndTensorOrder) {
    // Both settings differ from what the default gives. The order [1, 0] puts the tensors of port
    // 1 first, so inputs {a} and {b, c} come out as b, c, a, and the ident is 11, from port 1.
    auto fanin = configured<ITensorSetFanin>(
        "TensorSetFanin", "f2",
        Testing::parse_json(R"({"multiplicity": 2, "ident_port": 1, "tensor_order": [1, 0]})"));
    EXPECT_EQ(fanin->input_types().size(), 2u);
    auto a = tagged("a", "x"), b = tagged("b", "y"), c = tagged("c", "z");
    boost::any out;
    IFaninNodeBase& node = *fanin;
    ASSERT_TRUE(node(any_vector{tset(10, {a}), tset(11, {b, c})}, out));
    auto ts = boost::any_cast<ITensorSet::pointer>(out);
    EXPECT_EQ(ts->ident(), 11);
    // The "from" entries of the inputs are not carried over. JsonCpp compares value types too, so
    // a null value would not equal this empty object.
    EXPECT_EQ(ts->metadata(), Configuration(Json::objectValue));
    EXPECT_EQ(*ts->tensors(), (ITensor::vector{b, c, a}));

    // A null on port 1 alone gives a null output, whereas the packer above keeps a gap for a
    // missing input.
    ASSERT_TRUE(node(any_vector{tset(10, {a}), ITensorSet::pointer()}, out));
    EXPECT_EQ(boost::any_cast<ITensorSet::pointer>(out), nullptr);
}

TEST(TensorSetFanin, DefaultOrderWarnsAndTakesPortZero) {
    // The capture has to be in place before the fan-in is configured, because the warning is
    // issued during configuration.
    Testing::LogCapture logs;
    auto fanin = configured<ITensorSetFanin>("TensorSetFanin", "fdef",
                                             Testing::parse_json(R"({"multiplicity": 2})"));
    EXPECT_TRUE(logs.contains("configured to ignore some ports, I hope this is what you want"));
    ITensorSet::pointer out;
    auto a = tagged("a", "x"), b = tagged("b", "y");
    ASSERT_TRUE((*fanin)(ITensorSet::vector{tset(1, {a}), tset(2, {b})}, out));
    // Without "tensor_order" the tensors of port 1 are dropped: only a comes through, and the
    // ident is 1 from port 0.
    EXPECT_EQ(*out->tensors(), (ITensor::vector{a}));
    EXPECT_EQ(out->ident(), 1);
}

TEST(TensorSetFanin, ConfigurationErrors) {
    PluginManager::instance().add("VeltraneAux");
    auto cfgable = Factory::lookup<IConfigurable>("TensorSetFanin", "errs");
    EXPECT_EQ(cfgable->default_configuration(), Testing::parse_json(R"({"ident_port": 0})"));
    // The cases also fix the order of the checks. A missing multiplicity counts as -1 and fails at
    // once, while 0 gets past that check and fails because port 0 is already outside an empty
    // range. With two ports, 0 and 1 are the legal numbers.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({})", "illegal 'multiplicity' value: -1"},
        {R"({"multiplicity": 0})", "illegal 'ident_port' value: 0"},
        {R"({"multiplicity": 2, "ident_port": 2})", "illegal 'ident_port' value: 2"},
        {R"({"multiplicity": 2, "ident_port": -1})", "illegal 'ident_port' value: -1"},
        {R"({"multiplicity": 2, "tensor_order": [0, 2]})", "illegal 'tensor_order' port: 2"},
    };
    for (const auto& [cfg, msg] : cases) {
        // The init capture gives the lambda an ordinary name for cfg, since C++17 does not let a
        // lambda capture a structured binding directly.
        EXPECT_EQ(Testing::message_of<ValueError>(
                      [&, &cfg = cfg] { cfgable->configure(Testing::parse_json(cfg)); }),
                  msg)
            << cfg;
    }
}

TEST(TensorSetUnpacker, PicksByTagAndType) {
    // Tags and types are paired by position, so output 0 wants "a" with "x" and output 1 wants "b"
    // with "y".
    auto unpacker = configured<ITensorSetUnpacker>(
        "TensorSetUnpacker", "u2",
        Testing::parse_json(R"({"tags": ["a", "b"], "types": ["x", "y"]})"));
    EXPECT_EQ(unpacker->output_types(), std::vector<std::string>(2, "N8Veltrane7ITensorE"));
    auto ax = tagged("a", "x");
    IFanoutNodeBase& node = *unpacker;
    // The vector starts with five entries to show that the node sets the size to its two outputs.
    any_vector out(5);
    // The first tensor has the right tag but the wrong type, and the last two both match. The
    // earlier match, ax, must win, and output 1 is null because nothing has tag "b".
    ASSERT_TRUE(node(boost::any(tset(1, {tagged("a", "y"), ax, tagged("a", "x")})), out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(boost::any_cast<ITensor::pointer>(out[0]), ax);
    EXPECT_EQ(boost::any_cast<ITensor::pointer>(out[1]), nullptr);

    // A null set still fills both outputs, each with a null tensor, so every downstream port sees
    // the end.
    ASSERT_TRUE(node(boost::any(ITensorSet::pointer()), out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(boost::any_cast<ITensor::pointer>(out[0]), nullptr);
}

TEST(TensorSetUnpacker, ConfigurationErrors) {
    PluginManager::instance().add("VeltraneAux");
    auto cfgable = Factory::lookup<IConfigurable>("TensorSetUnpacker", "errs");
    // Leaving out both lists is the same error as giving empty ones. Lists of unequal length are
    // refused because the pairing by position would break.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"tags": [], "types": []})", "TensorSetUnpacker multiplicity must be positive"},
        {R"({})", "TensorSetUnpacker multiplicity must be positive"},
        {R"({"tags": ["a", "b"], "types": ["x"]})",
         "TensorSetUnpacker needs one \"types\" entry per tag, got 1 for 2 tags"},
    };
    for (const auto& [cfg, msg] : cases) {
        EXPECT_EQ(Testing::message_of<ValueError>(
                      [&, &cfg = cfg] { cfgable->configure(Testing::parse_json(cfg)); }),
                  msg)
            << cfg;
    }
}

TEST(GetTens, MatchesStringsExactly) {
    Configuration numeric;
    numeric["tag"] = 1;
    numeric["type"] = "x";
    // The second tensor has no tag or type at all. The typed null pointer only tells the
    // constructor the element type.
    auto ts = tset(0, {std::make_shared<SimpleTensor>(numeric),
                       std::make_shared<SimpleTensor>(ITensor::shape_t{1}, (const int*)nullptr)});
    // JsonCpp would convert the number 1 to the string "1" on request, so this guards against a
    // comparison that converts first. A null or empty set also gives null.
    EXPECT_EQ(get_tens(ts, "1", "x"), nullptr);
    EXPECT_EQ(get_tens(nullptr, "a", "x"), nullptr);
    EXPECT_EQ(get_tens(tset(0, {}), "a", "x"), nullptr);
}
