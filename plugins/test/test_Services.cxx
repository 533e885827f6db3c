// The random-number and field-response services of the stand-in plug-ins.
#include "TempFiles.h"
#include "TestHelpers.h"

#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFieldResponse.h"
#include "VeltraneIface/IRandom.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/Persist.h"
#include "VeltraneUtil/Testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace Veltrane;
using ::testing::HasSubstr;
using Veltrane::Testing::message_of;
using Veltrane::Testing::parse_json;

namespace {

    IRandom::pointer random(const std::string& inst, const std::string& changes) {
        Testing::load_plugins({"VeltraneGen"});
        auto cfg = Factory::lookup<IConfigurable>("Random", inst);
        // Reconfiguring an instance name acts on the object that earlier callers already hold, and
        // the seeds test depends on this.
        cfg->configure(update(cfg->default_configuration(), parse_json(changes)));
        return Factory::find<IRandom>("Random", inst);
    }

    std::vector<double> draws(IRandom& rnd) {
        std::vector<double> ret;
        // Mixes three kinds of draw, 60 values in all, so that a match covers how each kind
        // advances the generator's state. The integers from range are held exactly as doubles.
        for (int i = 0; i < 20; ++i) {
            ret.push_back(rnd.normal(0, 1));
            ret.push_back(rnd.uniform(-1, 1));
            ret.push_back(rnd.range(0, 9));
        }
        return ret;
    }

} // namespace

TEST(Random, SameSeedsSameDrawsAndGeneratorsDiffer) {
    auto a = random("a", R"({"generator": "twister", "seeds": [7, 8]})");
    const auto first = draws(*a);
    // The returned pointer can be dropped because a refers to the same instance. Without this call
    // the next draws would continue the sequence instead of restarting it.
    random("a", R"({"generator": "twister", "seeds": [7, 8]})"); // reseeds
    EXPECT_EQ(draws(*a), first);
    auto b = random("b", R"({"generator": "default", "seeds": [7, 8]})");
    EXPECT_NE(draws(*b), first);
    // Changes the second seed alone, which shows that the seeds after the first count too.
    random("a", R"({"generator": "twister", "seeds": [7, 9]})");
    EXPECT_NE(draws(*a), first);
}

TEST(Random, DrawsStayInTheirRanges) {
    auto rnd = random("ranges", R"({"generator": "twister"})");
    // Record whether both ends of the range turn up, as range includes its upper limit. For three
    // equally likely values, the chance of 2000 draws missing one of them is negligible.
    bool low = false, high = false;
    for (int i = 0; i < 2000; ++i) {
        const int r = rnd->range(3, 5);
        ASSERT_GE(r, 3);
        ASSERT_LE(r, 5);
        low |= r == 3;
        high |= r == 5;
        const double u = rnd->uniform(2, 3);
        ASSERT_GE(u, 2);
        // Unlike range, uniform excludes its upper limit, hence the strict comparison.
        ASSERT_LT(u, 3);
        ASSERT_GE(rnd->exponential(2), 0);
        ASSERT_LE(rnd->binomial(4, 0.5), 4);
        ASSERT_GE(rnd->poisson(3), 0);
    }
    EXPECT_TRUE(low && high);
    // Zero width is a valid limit, not an error: the draw collapses to the mean or to the common
    // bound, so exact comparison is right.
    EXPECT_EQ(rnd->normal(4, 0), 4);
    EXPECT_EQ(rnd->poisson(0), 0);
    EXPECT_EQ(rnd->uniform(1, 1), 1);
}

TEST(Random, RejectsBadConfigurationAndParameters) {
    EXPECT_EQ(message_of<ValueError>([] { random("bad", R"({"generator": "dice"})"); }),
              "Random: unknown \"generator\" \"dice\" (\"default\" or \"twister\")");
    EXPECT_EQ(message_of<ValueError>([] { random("bad", R"({"seeds": 3})"); }),
              "Random: \"seeds\" must be a list of integers");
    EXPECT_EQ(message_of<ValueError>([] { random("bad", R"({"seeds": [1, "x"]})"); }),
              "Random: \"seeds\" must be a list of integers, got \"x\"");
    // The rejected attempts above used this same instance. Configuring it with the defaults must
    // still give a working generator for the parameter checks.
    auto rnd = random("bad", "{}");
    EXPECT_THAT(message_of<ValueError>([&] { rnd->binomial(3, 1.5); }), HasSubstr("binomial"));
    EXPECT_THAT(message_of<ValueError>([&] { rnd->poisson(-1); }), HasSubstr("poisson"));
    // A negative width is refused while zero is accepted, and likewise uniform refuses reversed
    // bounds but takes equal ones. For exponential, zero itself is already out of range.
    EXPECT_THAT(message_of<ValueError>([&] { rnd->normal(0, -1); }), HasSubstr("normal"));
    EXPECT_THAT(message_of<ValueError>([&] { rnd->uniform(2, 1); }), HasSubstr("uniform"));
    EXPECT_THAT(message_of<ValueError>([&] { rnd->exponential(0); }), HasSubstr("exponential"));
    EXPECT_THAT(message_of<ValueError>([&] { rnd->range(2, 1); }), HasSubstr("range"));
}

namespace {

    struct BadFields {
        std::string name;
        // Edits a valid field response document in place to introduce a single fault.
        std::function<void(Configuration&)> spoil;
        std::string message; // after the file name
    };
    // GoogleTest prints a parameter through this operator, so a failure shows the case name. It
    // has to stay in the namespace of BadFields to be found by argument-dependent lookup.
    std::ostream& operator<<(std::ostream& os, const BadFields& bf) { return os << bf.name; }

    class FieldResponseBad : public ::testing::TestWithParam<BadFields> {};

    // Returns the shared instance "test" without configuring it, so each caller supplies its own
    // file name and may find responses left by an earlier test.
    std::shared_ptr<IConfigurable> field_response() {
        Testing::load_plugins({"VeltraneSigProc"});
        return Factory::lookup<IConfigurable>("FieldResponse", "test");
    }

} // namespace

TEST(FieldResponse, LoadsTheToyResponses) {
    auto cfg = field_response();
    cfg->configure(parse_json(R"({"filename": "toy-large-fields.json"})"));
    // The reference points into the service object, which cfg keeps alive until the end of the
    // test.
    const auto& fr = Factory::find<IFieldResponse>("FieldResponse", "test")->field_response();
    ASSERT_EQ(fr.planes.size(), 3u);
    EXPECT_GT(fr.period, 0);
    EXPECT_GT(fr.speed, 0);
    for (int plane = 0; plane < 3; ++plane) {
        ASSERT_TRUE(fr.plane(plane));
        EXPECT_NEAR(fr.plane(plane)->pitch, 5.0, 0.5);
        ASSERT_FALSE(fr.plane(plane)->paths.empty());
        // Compares the first path of each plane with that of the first plane, since the responses
        // share one sample count.
        EXPECT_EQ(fr.plane(plane)->paths[0].current.size(), fr.planes[0].paths[0].current.size());
    }
    EXPECT_GT(fr.plane(0)->location, fr.plane(2)->location);
}

TEST_P(FieldResponseBad, RaisesValueErrorNamingFileAndEntry) {
    TestFiles::TempDir dir;
    auto json = Persist::load("toy-small-fields.json");
    GetParam().spoil(json);
    const std::string path = dir.write("f.json", dump_json(json));
    auto cfg = field_response();
    Configuration fn;
    fn["filename"] = path;
    // The whole message is compared, so it has to carry the file's path as well as the entry at
    // fault.
    EXPECT_EQ(message_of<ValueError>([&] { cfg->configure(fn); }),
              "FieldResponse: \"" + path + "\": " + GetParam().message);
}

// Each case breaks one thing, and its message gives the path to the entry with indices counted
// from 0. PlaneTwice sets the second entry to plane 0, which the first already holds; ShortPath
// cuts one path to 5 samples where the first has 40. The case names become test names, so they
// must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldResponseBad,
    ::testing::Values(
        BadFields{"NotAnObject", [](Configuration& j) { j = 3; }, "top level: expected an object"},
        BadFields{"OtherFormat", [](Configuration& j) { j["format"] = "x"; },
                  "format: expected \"veltrane-fields\""},
        BadFields{"NoPeriod", [](Configuration& j) { j.removeMember("period"); },
                  "top level: missing key \"period\""},
        BadFields{"ZeroSpeed", [](Configuration& j) { j["speed"] = 0; },
                  "speed: expected a positive number, got 0"},
        BadFields{"NoPlanes", [](Configuration& j) { j["planes"] = Json::arrayValue; },
                  "planes: expected a non-empty array, got []"},
        BadFields{"PlaneTwice", [](Configuration& j) { j["planes"][1]["plane"] = 0; },
                  "planes[1].plane: plane 0 given twice"},
        BadFields{"PlaneNumber", [](Configuration& j) { j["planes"][1]["plane"] = 5; },
                  "planes[1].plane: expected a plane number 0, 1 or 2"},
        BadFields{"CurrentNotNumber",
                  [](Configuration& j) { j["planes"][2]["paths"][1]["current"][3] = "x"; },
                  "planes[2].paths[1].current[3]: expected a finite number, got \"x\""},
        BadFields{"ShortPath",
                  [](Configuration& j) { j["planes"][1]["paths"][0]["current"].resize(5); },
                  "planes[1].paths[0].current: 5 samples where the first path has 40"}),
    [](const auto& info) { return info.param.name; });

TEST(FieldResponse, NeedsAFileName) {
    auto cfg = field_response();
    EXPECT_EQ(message_of<ValueError>([&] { cfg->configure(cfg->default_configuration()); }),
              "FieldResponse: \"filename\" must name a field response file");
    // A file that cannot be found is a RuntimeError, whereas an empty name or faulty content is a
    // ValueError.
    EXPECT_THAT(message_of<RuntimeError>(
                    [&] { cfg->configure(parse_json(R"({"filename": "none.json"})")); }),
                HasSubstr("\"none.json\""));
}
