// Test support loading: services and anode planes through the plug-ins loaded by name.
#include "TempFiles.h"
#include "TestHelpers.h"

#include "VeltraneAux/Testing.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFieldResponse.h"
#include "VeltraneIface/IWireSchema.h"
#include "VeltraneUtil/BoundingBox.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/Persist.h"
#include "VeltraneUtil/Testing.h"
#include "VeltraneUtil/WireSchema.h"

#include <gtest/gtest.h>

using namespace Veltrane;
using Veltrane::Testing::message_of;
using Veltrane::Testing::parse_json;

namespace {

    // Keeps the order of the vector, so comparing the result checks order as well as membership.
    std::vector<int> idents(const IAnodePlane::vector& anodes) {
        std::vector<int> ret;
        for (const auto& anode : anodes)
            ret.push_back(anode->ident());
        return ret;
    }

    // Drawing advances the generator, so two sequences compare equal only if both generators start
    // from the same state.
    std::vector<double> draws(IRandom& rnd) {
        std::vector<double> ret;
        for (int i = 0; i < 10; ++i)
            ret.push_back(rnd.uniform(0, 1));
        return ret;
    }

    /// A detector table of our own in front of the toy data, with wire files made from the
    /// small toy detector.
    class OwnTable : public ::testing::Test {
      protected:
        // Must be declared before env: members are initialised in order of declaration, and env's
        // value is built from the path of this directory.
        TestFiles::TempDir dir;
        TestFiles::ScopedEnv env{"VELTRANE_PATH",
                                 dir.str() + ":" + std::string(VELTRANE_SOURCE_DIR) + "/data"};

        void SetUp() override {
            // The temporary directory is still empty here, so this file comes from the data
            // directory, the second entry of the path.
            const auto small = Persist::load("toy-small-wires.json");
            // Three anodes sharing the one face, listed by two detector records out of
            // ident and position order.
            auto three = small;
            three["anodes"] =
                parse_json(R"([{"ident": 20, "faces": [0]}, {"ident": 21, "faces": [0]},
                               {"ident": 22, "faces": [0]}])");
            // The detector records refer to anodes by position in the array above, not by ident:
            // [2, 0] means idents 22 and 20, and [1] means 21.
            three["detectors"] =
                parse_json(R"([{"ident": 5, "anodes": [2, 0]}, {"ident": 3, "anodes": [1]}])");
            dir.write("three-wires.json", dump_json(three));
            auto none = small;
            // No detector record at all, whereas the next variant has one record with an empty
            // anode list; both must give no anodes.
            none["detectors"] = Json::arrayValue;
            dir.write("none-wires.json", dump_json(none));
            auto bare = small;
            bare["detectors"] = parse_json(R"([{"ident": 0, "anodes": []}])");
            dir.write("bare-wires.json", dump_json(bare));
            // Each entry drives one case. The second fields file of "listed" is not written here,
            // "nofields" lacks the key, and "notobject" is a string where an object is expected.
            dir.write("detectors.jsonnet", R"({
                three: {wires: "three-wires.json", fields: "toy-small-fields.json"},
                none: {wires: "none-wires.json", fields: "toy-small-fields.json"},
                bare: {wires: "bare-wires.json", fields: "toy-small-fields.json"},
                listed: {wires: "toy-small-wires.json",
                         fields: ["toy-small-fields.json", "no-such-fields.json"]},
                nofields: {wires: "toy-small-wires.json"},
                notobject: "toy-small-wires.json",
            })");
        }
    };

} // namespace

TEST(Testing, GetDftGivesOneInstance) {
    Testing::load_plugins({"VeltraneAux"}); // as the host has done
    // Compares pointers, so equal results mean one shared instance rather than two alike.
    EXPECT_EQ(Testing::get_dft(), Testing::get_dft());
}

TEST(Testing, GetRandomConfiguresTheGeneratorOfItsName) {
    auto def = Testing::get_random("default");
    auto tw = Testing::get_random("twister");
    EXPECT_NE(def, tw);
    EXPECT_EQ(Testing::get_random("twister"), tw);
    // Each draws as a Random configured by hand with that generator and the default seeds.
    for (const auto& [name, rnd] : {std::pair{std::string("default"), def}, {"twister", tw}}) {
        // The reference has an instance name of its own, so configuring it does not disturb the
        // generators held in def and tw.
        auto ref = Factory::lookup<IConfigurable>("Random", "reference");
        // Starting from the defaults leaves the seeds alone, and only the generator is changed.
        auto cfg = ref->default_configuration();
        cfg["generator"] = name;
        ref->configure(cfg);
        // The name leads to the instance that rnd already points to, so this call restarts the
        // sequence rnd is about to draw, whatever was drawn before.
        Testing::get_random(name); // reseeds
        EXPECT_EQ(draws(*rnd), draws(*Factory::find<IRandom>("Random", "reference"))) << name;
    }
    // Shows that the generator setting has an effect: if it were ignored, both would give the same
    // ten numbers from the same seeds.
    EXPECT_NE(draws(*Testing::get_random("default")), draws(*Testing::get_random("twister")));
    EXPECT_EQ(message_of<ValueError>([] { Testing::get_random("dice"); }),
              "Random: unknown \"generator\" \"dice\" (\"default\" or \"twister\")");
}

TEST(Testing, AnodesOfTheToyDetectors) {
    const auto large = Testing::anodes("toy-large");
    EXPECT_EQ(idents(large), (std::vector<int>{0, 1}));
    for (const auto& anode : large) {
        EXPECT_EQ(anode->channels().size(), 2560u);
        ASSERT_EQ(anode->nfaces(), 2);
        // The faces mirror each other about x = 0: face 0 spans 94.0 to 2560.4 and face 1 spans
        // -2560.4 to -94.0, with the lower x first in both rays.
        const Ray& f0 = anode->faces()[0]->sensitive().bounds();
        EXPECT_EQ(f0.first.x(), 94.0);
        EXPECT_EQ(f0.second.x(), 2560.4);
        const Ray& f1 = anode->faces()[1]->sensitive().bounds();
        EXPECT_EQ(f1.first.x(), -2560.4);
        EXPECT_EQ(f1.second.x(), -94.0);
    }
    // Vectors of pointers compare by address, so anodes built anew with the same content would
    // fail here.
    EXPECT_EQ(Testing::anodes("toy-large"), large); // the same instances
    const auto small = Testing::anodes("toy-small");
    EXPECT_EQ(idents(small), std::vector<int>{10});
    EXPECT_EQ(small[0]->nfaces(), 1);
    EXPECT_EQ(message_of<ValueError>([] { Testing::anodes("toy-huge"); }),
              "unknown detector \"toy-huge\"");
}

TEST_F(OwnTable, AnodesComeInStoreOrder) {
    // Neither sorted by detector ident, which would put 21 first, nor by anode ident: record 5
    // comes first in the file and gives 22 then 20, then record 3 gives 21.
    EXPECT_EQ(idents(Testing::anodes("three")), (std::vector<int>{22, 20, 21}));
    EXPECT_TRUE(Testing::anodes("none").empty());
    EXPECT_TRUE(Testing::anodes("bare").empty());
}

TEST_F(OwnTable, FieldsListGivesItsFirstFileAndMissingFieldsIsAnError) {
    EXPECT_EQ(idents(Testing::anodes("listed")), std::vector<int>{10});
    // The call above configured this shared component under the empty name, so it now holds the
    // fields of "listed".
    const auto& fr = Factory::find<IFieldResponse>("FieldResponse", "")->field_response();
    EXPECT_EQ(fr.planes.size(), 3u);
    EXPECT_EQ(fr.plane(2)->pitch, 5.0);

    // Leaves a store of three anodes in the wire schema, so the last check can tell whether the
    // failing call replaced it.
    Testing::anodes("three");
    EXPECT_EQ(message_of<ValueError>([] { Testing::anodes("nofields"); }),
              "unknown fields file for detector \"nofields\"");
    EXPECT_EQ(message_of<ValueError>([] { Testing::anodes("notobject"); }),
              "detector \"notobject\" of the detector table is not an object");
    // The wire schema is already configured with the detector's wires when that is raised.
    const auto& store = Factory::find<IWireSchema>("WireSchemaFile", "")->store();
    // One anode is the small toy detector named by "nofields"; three would mean the store of
    // "three" was still in place.
    EXPECT_EQ(store.anodes().size(), 1u);
}
