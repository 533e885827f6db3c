// The tensor-set filter that adds keys to the sets' metadata.
#include "JobsTestHelpers.h"

#include "VeltraneAux/SimpleTensor.h"
#include "VeltraneAux/SimpleTensorSet.h"
#include "VeltraneIface/ITensorSetFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Veltrane;
using JobsTest::configured;
using ::testing::HasSubstr;

namespace {

    // Builds a set with one two-element tensor. The metadata is given as JSON text, so a test can
    // also pass null or an array where an object is expected.
    ITensorSet::pointer set_of(int ident, const std::string& md) {
        const float data[2]{1, 2};
        auto tens = std::make_shared<ITensor::vector>();
        tens->push_back(std::make_shared<Aux::SimpleTensor>(ITensor::shape_t{2}, data));
        return std::make_shared<Aux::SimpleTensorSet>(ident, TestSupport::parse_json(md),
                                                      ITensor::shared_vector(tens));
    }

    // Runs one set through the filter and expects it to report success. The result stays null if
    // the filter passes on nothing, and an exception travels on to the caller.
    ITensorSet::pointer through(ITensorSetFilter& filter, const ITensorSet::pointer& in) {
        ITensorSet::pointer out;
        EXPECT_TRUE(filter(in, out));
        return out;
    }

} // namespace

TEST(TensorSetMetadata, SetsTheKeysOfEverySetThenThoseOfItsIdent) {
    auto label = configured<ITensorSetFilter>(
        "TensorSetMetadata", "label",
        R"({"metadata": {"run": 7, "frame": "any"}, "by_ident": {"1": {"frame": "restored"},
            "-2": {"deep": {"a": [1]}}}})");
    struct Case {
        int ident;
        std::string in, out;
    };
    // The general keys are set first and those of the ident over them, so set 1 gets "restored"
    // instead of "any". Set 0 has no entry and gets the general keys alone. An incoming "run" of 1
    // is replaced by 7 while "kept" survives, and null metadata counts as an empty object.
    for (const Case& one :
         {Case{0, "{}", R"({"run": 7, "frame": "any"})"},
          Case{1, R"({"run": 1, "kept": true})",
               R"({"run": 7, "frame": "restored", "kept": true})"},
          Case{-2, "null", R"({"run": 7, "frame": "any", "deep": {"a": [1]}})"}}) {
        const auto in = set_of(one.ident, one.in);
        const auto out = through(*label, in);
        // Stops at a null result, which the lines below would dereference.
        ASSERT_TRUE(out) << one.ident;
        EXPECT_EQ(out->ident(), one.ident);
        EXPECT_EQ(out->metadata(), TestSupport::parse_json(one.out)) << one.ident;
        // Compares the shared pointers, not the tensor values, so an equal copy would fail.
        EXPECT_EQ(out->tensors(), in->tensors()); // the same tensors, shared
    }
    // A null input has to give a null output while the call itself still reports success.
    EXPECT_FALSE(through(*label, nullptr)); // the end of stream passes
    EXPECT_THAT(TestSupport::message_of<RuntimeError>([&] { through(*label, set_of(3, "[1]")); }),
                HasSubstr("TensorSetMetadata: set 3 has metadata that is no object: [1]"));
}

TEST(TensorSetMetadata, RefusesConfigurationNamingKeyAndValue) {
    JobsTest::load_plugins();
    auto cfgable = Factory::lookup<IConfigurable>("TensorSetMetadata", "bad");
    // Words are matched as part of the message. A key must be an integer from its first to its
    // last character and fit an int, which 99999999999 does not. Keys are compared as numbers, so
    // "1" and "01" both name set 1 and clash.
    for (const auto& [changes, words] : std::vector<std::pair<std::string, std::string>>{
             {R"({"metadata": [1]})",
              R"(TensorSetMetadata: "metadata" must be an object, got [1])"},
             {R"({"by_ident": "x"})", R"("by_ident" must be an object, got "x")"},
             {R"({"by_ident": {"x1": {}}})", R"("by_ident" key "x1" is not a set ident)"},
             {R"({"by_ident": {"1x": {}}})", R"("by_ident" key "1x" is not a set ident)"},
             {R"({"by_ident": {"": {}}})", R"("by_ident" key "" is not a set ident)"},
             {R"({"by_ident": {"99999999999": {}}})", R"(key "99999999999" is not a set ident)"},
             {R"({"by_ident": {"1": 2}})", R"("by_ident" entry "1" must be an object, got 2)"},
             {R"({"by_ident": {"1": {}, "01": {}}})", R"("by_ident" names set 1 twice)"}}) {
        // The change is merged over the defaults, so each case departs from a complete
        // configuration only in the key under test. The same object is configured again for each
        // case.
        const auto cfg = update(cfgable->default_configuration(), TestSupport::parse_json(changes));
        EXPECT_THAT(TestSupport::message_of<ValueError>([&] { cfgable->configure(cfg); }),
                    HasSubstr(words))
            << changes;
    }
}
