/*
 * Checks how named waveforms are loaded from JSON or Jsonnet files, looked up by name and
 * resampled onto a binning. The fixture gives a test a scratch directory as its file search path;
 * the test writes small files there, configures a component taken from the factory and then reads
 * it through its map interface. Instances are kept by name, so configuring the same name twice
 * acts on one object, and tests use names of their own to stay independent. The error tests also
 * fix which exception type is raised and what its message names.
 */
#include "TempFiles.h"
#include "TestHelpers.h"

#include "VeltraneIface/IWaveformMap.h"
#include "VeltraneUtil/Binning.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/PluginManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

using namespace Veltrane;
using TestFiles::ScopedEnv;
using TestFiles::TempDir;
using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using Veltrane::Testing::message_of;

namespace {

    // The sample values equal their times, 0, 10 and 20, so within that range the expected result
    // of interpolation is simply the probe time.
    const char* ramp_json =
        R"([{"name": "ramp", "start": 0, "period": 10, "samples": [0, 10, 20]}])";

    std::vector<float> resample(const IWaveform& wf, int nbins, double tmin, double tmax) {
        return wf.waveform_samples(Binning(nbins, tmin, tmax));
    }

    // Waveform files in a scratch directory that is the whole search path.
    class WaveformMapTest : public ::testing::Test {
      protected:
        // The directory has to be declared before env, because members are built in declaration
        // order and env takes its value from dir.
        TempDir dir;
        ScopedEnv env{"VELTRANE_PATH", dir.str()};

        // The plugin is added before the lookup so that the class is known. Repeated calls with
        // one name return the same instance, with whatever an earlier configuration left in it.
        static std::shared_ptr<IConfigurable> cfgable(const std::string& inst) {
            PluginManager::instance().add("VeltraneAux");
            return Factory::lookup<IConfigurable>("WaveformMap", inst);
        }

        // Gives the map view of the instance that cfgable() returns for the same name. The tests
        // call cfgable() first, directly or through configured().
        static IWaveformMap::pointer map_of(const std::string& inst) {
            return Factory::find<IWaveformMap>("WaveformMap", inst);
        }

        // A map configured with "filename" (a string or a list).
        static IWaveformMap::pointer configured(const std::string& inst, const Configuration& fn) {
            auto cfg = cfgable(inst);
            Configuration changes;
            changes["filename"] = fn;
            cfg->configure(update(cfg->default_configuration(), changes));
            return map_of(inst);
        }

        static Configuration list(const std::vector<std::string>& names) {
            Configuration ret(Json::arrayValue);
            for (const auto& one : names)
                ret.append(one);
            return ret;
        }
    };

} // namespace

TEST_F(WaveformMapTest, RegisteredUnderItsInterfacesAndEmptyUntilConfigured) {
    auto cfg = cfgable("fresh");
    auto map = map_of("fresh");
    ASSERT_TRUE(map);
    // The two pointers have different interface types, so both are cast to the common base to
    // check that they are one object.
    EXPECT_EQ(std::dynamic_pointer_cast<Interface>(map), std::dynamic_pointer_cast<Interface>(cfg));
    EXPECT_EQ(dump_json(cfg->default_configuration()), R"({"filename":""})");
    EXPECT_TRUE(map->waveform_names().empty());
    EXPECT_EQ(map->waveform_lookup("ramp"), nullptr);
}

TEST_F(WaveformMapTest, InterpolatesAndResamples) {
    dir.write("ramp.json", ramp_json);
    auto map = configured("ramp", "ramp.json");
    auto wf = map->waveform_lookup("ramp");
    ASSERT_TRUE(wf);
    EXPECT_EQ(wf->waveform_start(), 0.0);
    EXPECT_EQ(wf->waveform_period(), 10.0);
    EXPECT_THAT(wf->waveform_samples(), ElementsAre(0, 10, 20));
    // Four bins over 0 to 20 are 5 wide, so the probes fall at 0, 5, 10 and 15. The upper end, 20,
    // is not probed.
    EXPECT_THAT(resample(*wf, 4, 0, 20), ElementsAre(0, 5, 10, 15));
    // One bin per probe time: its lower edge.
    EXPECT_THAT(resample(*wf, 1, 5, 6), ElementsAre(5));
    // Before the start the first sample is held, not zero in general; here that sample happens to
    // be 0.
    EXPECT_THAT(resample(*wf, 1, -3, -2), ElementsAre(0));
    // The probes at 25, 30 and 35 lie past the last sample at 20, whose value is held.
    EXPECT_THAT(resample(*wf, 3, 25, 40), ElementsAre(20, 20, 20));
    EXPECT_TRUE(resample(*wf, 0, 0, 0).empty());
    EXPECT_EQ(map->waveform_lookup("other"), nullptr);
}

TEST_F(WaveformMapTest, DefaultsOneSampleAndEmptySamples) {
    // A waveform with no "samples" entry and one with an empty list are both accepted and behave
    // alike.
    dir.write("few.json", R"([{"name": "one", "samples": [0.1]}, {"name": "none"},
                              {"name": "nil", "samples": []}])");
    auto map = configured("few", "few.json");
    EXPECT_THAT(map->waveform_names(), UnorderedElementsAre("one", "none", "nil"));
    auto one = map->waveform_lookup("one");
    EXPECT_EQ(one->waveform_start(), 0.0);
    EXPECT_EQ(one->waveform_period(), 500000.0);
    // The value is stored as a float, so it has to be compared with 0.1f and not with the double
    // 0.1.
    EXPECT_THAT(one->waveform_samples(), ElementsAre(0.1f));
    // With one sample there is nothing to interpolate, so its value holds for every time, before
    // the start as well.
    EXPECT_THAT(resample(*one, 3, -1e7, 1e7), ElementsAre(0.1f, 0.1f, 0.1f));
    for (const auto* name : {"none", "nil"}) {
        auto wf = map->waveform_lookup(name);
        EXPECT_TRUE(wf->waveform_samples().empty());
        // With no samples the result still has one entry per bin, all zero.
        EXPECT_THAT(resample(*wf, 4, 0, 2e6), ElementsAre(0, 0, 0, 0));
    }
}

TEST_F(WaveformMapTest, ListOfFilesLaterReplacesEarlier) {
    // The name "x" occurs twice in this file and its last entry, 3, wins. The entry for "y" is
    // replaced by the one from the next file, so 2 becomes 4.
    dir.write("a.json", R"([{"name": "x", "samples": [1]}, {"name": "y", "samples": [2]},
                            {"name": "x", "samples": [3]}])");
    dir.write("sub/b.json", R"([{"name": "y", "samples": [4]}, {"name": "z", "samples": [5]}])");
    auto map = configured("list", list({"a.json", "sub/b.json"}));
    EXPECT_THAT(map->waveform_names(), UnorderedElementsAre("x", "y", "z"));
    EXPECT_THAT(map->waveform_lookup("x")->waveform_samples(), ElementsAre(3));
    EXPECT_THAT(map->waveform_lookup("y")->waveform_samples(), ElementsAre(4));
    EXPECT_THAT(map->waveform_lookup("z")->waveform_samples(), ElementsAre(5));
}

TEST_F(WaveformMapTest, JsonnetObjectOfWaveforms) {
    // The import is written relative to the search directory. Its range ends at n - 1, so ramp(3)
    // gives 0, 10, 20.
    dir.write("lib/shapes.libsonnet", "{ ramp(n):: [10 * i for i in std.range(0, n - 1)] }");
    dir.write("wfs.jsonnet", R"(
        local shapes = import "lib/shapes.libsonnet";
        { first: { name: "tri", start: 5, period: 2, samples: shapes.ramp(3) },
          second: { name: "abs", samples: [1.5] } })");
    auto map = configured("jsonnet", "wfs.jsonnet");
    // The names come from the "name" fields; the object keys "first" and "second" are ignored.
    EXPECT_THAT(map->waveform_names(), UnorderedElementsAre("tri", "abs"));
    auto tri = map->waveform_lookup("tri");
    EXPECT_EQ(tri->waveform_start(), 5.0);
    EXPECT_EQ(tri->waveform_period(), 2.0);
    // The probes are at 4, 5, 6, 7 and 8. Time 4 is before the start and gives the first sample, 5
    // is the start, and each further unit is half a period, adding 5.
    EXPECT_THAT(resample(*tri, 5, 4, 9), ElementsAre(0, 0, 5, 10, 15));
}

TEST_F(WaveformMapTest, ShippedExampleFoundOnThePath) {
    // Replaces the scratch directory as search path for this test. Being local, it is destroyed
    // before the fixture's own env.
    ScopedEnv data("VELTRANE_PATH", std::string(VELTRANE_SOURCE_DIR) + "/data");
    auto map = configured("example", "waveforms-example.json");
    EXPECT_THAT(map->waveform_names(), UnorderedElementsAre("ramp", "pulse", "flat"));
    auto pulse = map->waveform_lookup("pulse");
    // The bins are 500 wide, so the probes are at -1000, -500, 0 and 500.
    EXPECT_THAT(resample(*pulse, 4, -1000, 1000), ElementsAre(0, 0.25f, 1, 0.5f));
    // The one probe is at -250, halfway between 0.25 at -500 and 1 at 0, which gives 0.625.
    EXPECT_THAT(resample(*pulse, 1, -500 + 250, 0), ElementsAre(FloatEq(0.625f)));
}

TEST_F(WaveformMapTest, ConfigureRebuildsAndHandedOutWaveformsStayValid) {
    dir.write("a.json", R"([{"name": "a", "samples": [1, 2]}])");
    dir.write("b.json", R"([{"name": "b", "samples": [3]}])");
    auto map = configured("rebuild", "a.json");
    auto a = map->waveform_lookup("a");
    // Configures the same instance again, so the pointer in map sees the new content. The waveform
    // held in a is shared, which keeps it usable after the map has dropped it.
    configured("rebuild", "b.json");
    EXPECT_THAT(map->waveform_names(), ElementsAre("b"));
    EXPECT_EQ(map->waveform_lookup("a"), nullptr);
    EXPECT_THAT(a->waveform_samples(), ElementsAre(1, 2));
}

// The first field serves as both file name stem and test name suffix, so it must be unique and use
// only characters that GoogleTest accepts in names.
struct Malformed {
    std::string what, text;
};

// GoogleTest prints the parameter through this operator, so a failure shows the JSON text.
std::ostream& operator<<(std::ostream& os, const Malformed& bad) { return os << bad.text; }

class WaveformMapMalformed : public WaveformMapTest,
                             public ::testing::WithParamInterface<Malformed> {};

TEST_P(WaveformMapMalformed, RaisesNamingTheFile) {
    const auto fname = GetParam().what + ".json";
    dir.write(fname, GetParam().text);
    auto cfg = cfgable("malformed");
    Configuration changes;
    // Only "filename" is passed, without the defaults. The cases share one instance name, so a
    // failed configuration must not spoil the next one.
    changes["filename"] = fname;
    EXPECT_EQ(message_of<ValueError>([&] { cfg->configure(changes); }),
              "malformed waveform map file: " + fname);
}

// Several cases put a valid waveform first, to show that one bad entry fails the whole call. A
// numeric name such as 7 is an error and is not turned into text.
INSTANTIATE_TEST_SUITE_P(
    Files, WaveformMapMalformed,
    ::testing::Values(Malformed{"noname",
                                R"([{"name": "good", "samples": [1]}, {"samples": [1]}])"},
                      Malformed{"emptyname", R"([{"name": "good"}, {"name": "", "samples": [1]}])"},
                      Malformed{"numbername", R"([{"name": 7}])"}, Malformed{"scalar", R"(42)"},
                      Malformed{"element", R"([{"name": "good"}, 3])"},
                      Malformed{"samplesobject", R"([{"name": "w", "samples": {"a": 1}}])"},
                      Malformed{"samplestext", R"([{"name": "w", "samples": [1, "two"]}])"},
                      Malformed{"starttext", R"([{"name": "w", "start": "now"}])"}),
    [](const auto& info) { return info.param.what; });

// A failed configuration is not rolled back: entries read before the bad one remain in the map, so
// a caller that catches the error finds it partly filled.
TEST_F(WaveformMapTest, EarlierWaveformsOfTheFailingFileStay) {
    dir.write("partial.json", R"([{"name": "good", "samples": [1]}, {"samples": [2]}])");
    auto cfg = cfgable("partial");
    Configuration changes;
    changes["filename"] = "partial.json";
    EXPECT_THROW(cfg->configure(changes), ValueError);
    EXPECT_THAT(map_of("partial")->waveform_names(), ElementsAre("good"));
}

TEST_F(WaveformMapTest, MissingAndUnparsableFilesFailNamingTheFile) {
    auto cfg = cfgable("bad");
    Configuration changes;
    changes["filename"] = "absent.json";
    // A file that cannot be found is a RuntimeError listing the searched directories, whereas one
    // that is found but does not parse is a ValueError naming its full path.
    EXPECT_THAT(message_of<RuntimeError>([&] { cfg->configure(changes); }),
                HasSubstr("\"absent.json\" in any of the directories searched (" + dir.str()));
    const auto path = dir.write("broken.json", "[{\"name\": ");
    changes["filename"] = "broken.json";
    EXPECT_THAT(message_of<ValueError>([&] { cfg->configure(changes); }),
                HasSubstr("\"" + path + "\""));
}

TEST_F(WaveformMapTest, FilenameOfTheWrongType) {
    auto cfg = cfgable("wrongtype");
    for (const auto& fn : {Configuration(3), Configuration(Json::objectValue), list({})}) {
        Configuration changes;
        changes["filename"] = fn;
        if (fn.isArray()) {
            // The empty list becomes [5], a list whose element is not a string. The append changes
            // the copy in changes, as fn is const.
            changes["filename"].append(Configuration(5));
        }
        EXPECT_EQ(message_of<ValueError>([&] { cfg->configure(changes); }),
                  "WaveformMap: \"filename\" must be a file name or a list of them");
    }
}
