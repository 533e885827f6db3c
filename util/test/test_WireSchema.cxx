/*
 * Tests the reader of wire geometry files and the test helpers that load detector tables and
 * plugins. A store holds flat lists of detectors, anodes, faces, planes and wires, where each
 * record names its parts by position in the next list. The bad input cases start from one minimal
 * valid document, spoil a single thing in it and compare the whole error message. The later tests
 * go through real files, which are looked up by name along VELTRANE_PATH.
 */
#include "TempFiles.h"
#include "TestHelpers.h"

#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Testing.h"
#include "VeltraneUtil/WireSchema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>

using namespace Veltrane;
using ::testing::HasSubstr;
using Veltrane::Testing::message_of;

namespace {

    // Two wires in one plane of one face of one anode of one detector.
    const char* kMinimal = R"({"format": "veltrane-wires", "version": 1,
        "detectors": [{"ident": 0, "anodes": [0]}],
        "anodes": [{"ident": 0, "faces": [0]}],
        "faces": [{"ident": 0, "planes": [0]}],
        "planes": [{"ident": 0, "wires": [0, 1]}],
        "wires": [[0, 0, 0, 0, 0, 0, 0, 1, 0], [1, 1, 0, 0, 0, 5, 0, 1, 5]]})";

    // One way to break kMinimal. The name becomes part of the test name, so it must be unique and
    // hold only letters, digits and underscores. The spoil function edits the parsed JSON in
    // place.
    struct BadCase {
        std::string name;
        std::function<void(Configuration&)> spoil;
        std::string message; // after the file name
    };
    std::ostream& operator<<(std::ostream& os, const BadCase& bc) { return os << bc.name; }

    class WireSchemaBad : public ::testing::TestWithParam<BadCase> {};

} // namespace

TEST(WireSchema, MinimalStoreHasItsRecordsAndPositions) {
    const auto store = WireSchema::parse_text(kMinimal, "t.json");
    ASSERT_EQ(store.detectors().size(), 1u);
    EXPECT_EQ(store.detectors()[0].anodes, std::vector<int>{0});
    EXPECT_EQ(store.anode(0).faces, std::vector<int>{0});
    // Turns the positions listed in the plane into the wire records themselves.
    const auto wires = store.wires(store.planes()[0]);
    ASSERT_EQ(wires.size(), 2u);
    EXPECT_EQ(wires[1].channel, 1);
    // A row is ident, channel, segment, then tail and head. Row 1 ends in 0, 0, 5, 0, 1, 5, so its
    // tail is (0, 0, 5) and its head (0, 1, 5).
    EXPECT_EQ(wires[1].head, Point(0, 1, 5));
    const auto box = store.bounding_box(store.faces()[0]);
    // The box spans the tails and heads of both wires: the low corner is the tail of wire 0 and
    // the high corner the head of wire 1.
    EXPECT_EQ(box.bounds(), Ray(Point(0, 0, 0), Point(0, 1, 5)));
    // An anode is looked up here by its ident, not its position, and an unknown ident raises an
    // error.
    EXPECT_EQ(message_of<ValueError>([&] { store.anode(3); }), "WireSchema: no anode with ident 3");
}

// A default store can be queried at once and gives empty lists.
TEST(WireSchema, EmptyStoreBeforeLoading) {
    const WireSchema::Store store;
    EXPECT_TRUE(store.detectors().empty());
    EXPECT_TRUE(store.wires().empty());
}

TEST_P(WireSchemaBad, RaisesValueErrorNamingFileAndEntry) {
    // Parsed afresh for every case, so the damage done by one spoil function never reaches the
    // next.
    auto json = Testing::parse_json(kMinimal);
    GetParam().spoil(json);
    // The whole message is compared, so a case must break one rule only; a second fault could be
    // reported in its place.
    EXPECT_EQ(message_of<ValueError>([&] { WireSchema::parse(json, "t.json"); }),
              "WireSchema: \"t.json\": " + GetParam().message);
}

// Positions are checked against the list they point into: kMinimal has 2 wires, so 0 and 1 are
// valid and 7 is not. The value 1e20 fails earlier, as it does not fit an integer. An ident has
// its own range, apart from the position of its record, and two planes of one face may not share
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireSchemaBad,
    ::testing::Values(
        BadCase{"NotAnObject", [](Configuration& j) { j = Json::arrayValue; },
                "top level: expected an object, got []"},
        BadCase{"NoFormat", [](Configuration& j) { j.removeMember("format"); },
                "top level: missing key \"format\""},
        BadCase{"OtherFormat", [](Configuration& j) { j["format"] = "wires"; },
                "format: expected \"veltrane-wires\", got \"wires\""},
        BadCase{"NewerVersion", [](Configuration& j) { j["version"] = 2; },
                "version: unsupported version 2 (this reader knows 1)"},
        BadCase{"NoWires", [](Configuration& j) { j.removeMember("wires"); },
                "top level: missing key \"wires\""},
        BadCase{"RecordNotObject", [](Configuration& j) { j["faces"][0] = 3; },
                "faces[0]: expected an object, got 3"},
        BadCase{"NoIdent", [](Configuration& j) { j["anodes"][0].removeMember("ident"); },
                "anodes[0]: missing key \"ident\""},
        BadCase{"IdentNotInteger", [](Configuration& j) { j["planes"][0]["ident"] = "u"; },
                "planes[0].ident: expected an integer, got \"u\""},
        BadCase{"PartsNotList", [](Configuration& j) { j["planes"][0]["wires"] = 3; },
                "planes[0].wires: expected an array, got 3"},
        BadCase{"PositionTooLarge", [](Configuration& j) { j["planes"][0]["wires"][1] = 7; },
                "planes[0].wires[1]: position 7 out of range (2 wires)"},
        BadCase{"PositionNegative", [](Configuration& j) { j["faces"][0]["planes"][0] = -1; },
                "faces[0].planes[0]: position -1 out of range (1 planes)"},
        BadCase{"PositionHuge", [](Configuration& j) { j["detectors"][0]["anodes"][0] = 1e20; },
                "detectors[0].anodes[0]: expected an integer, got 1e+20"},
        BadCase{"FaceIdent", [](Configuration& j) { j["faces"][0]["ident"] = 2; },
                "faces[0].ident: 2 outside [0, 1]"},
        BadCase{"PlaneIdent", [](Configuration& j) { j["planes"][0]["ident"] = 3; },
                "planes[0].ident: 3 outside [0, 2]"},
        BadCase{"AnodeIdent", [](Configuration& j) { j["anodes"][0]["ident"] = -1; },
                "anodes[0].ident: -1 outside [0, 65535]"},
        BadCase{"PlaneTwiceInFace", [](Configuration& j) { j["faces"][0]["planes"].append(0); },
                "faces[0].planes: two planes with ident 0"},
        BadCase{"ShortWireRow", [](Configuration& j) { j["wires"][1].resize(8); },
                "wires[1]: expected 9 values (ident, channel, segment, tail x y z, head x y z), "
                "got 8"},
        BadCase{"CoordinateNotNumber", [](Configuration& j) { j["wires"][0][4] = "a"; },
                "wires[0][4]: expected a finite number, got \"a\""},
        BadCase{"ChannelNotInteger", [](Configuration& j) { j["wires"][0][1] = 1.5; },
                "wires[0][1]: expected an integer, got 1.5"},
        BadCase{"NegativeSegment", [](Configuration& j) { j["wires"][0][2] = -1; },
                "wires[0]: negative segment -1"}),
    [](const auto& info) { return info.param.name; });

TEST(WireSchema, TextThatIsNotJsonIsAValueError) {
    // The text breaks off after a key, so the failure comes from the JSON parser before any schema
    // check runs.
    EXPECT_THAT(message_of<ValueError>([] { WireSchema::parse_text("{\"format\":", "t.json"); }),
                HasSubstr("WireSchema: \"t.json\": not JSON: "));
    // Deep nesting stops in the parser, not on the stack.
    EXPECT_THAT(
        message_of<ValueError>([] { WireSchema::parse_text(std::string(100000, '['), "t.json"); }),
        HasSubstr("not JSON"));
}

TEST(WireSchema, LoadNamesTheFileInErrors) {
    TestFiles::TempDir dir;
    // Points the file lookup at the temporary directory, so the bare names below resolve there.
    // Being declared after dir, it is destroyed before it.
    TestFiles::ScopedEnv env("VELTRANE_PATH", dir.str());
    auto json = Testing::parse_json(kMinimal);
    // Index 8 is the last value of the row, the z of the head.
    json["wires"][1][8] = "z";
    dir.write("bad.json", dump_json(json));
    // The message carries the name as passed to load, not the path where the file was found.
    EXPECT_EQ(message_of<ValueError>([] { WireSchema::load("bad.json"); }),
              "WireSchema: \"bad.json\": wires[1][8]: expected a finite number, got \"z\"");
    // A file that cannot be found is a RuntimeError, while bad content is a ValueError.
    EXPECT_THAT(message_of<RuntimeError>([] { WireSchema::load("missing.json"); }),
                HasSubstr("\"missing.json\""));
    dir.write("good.json", kMinimal);
    EXPECT_EQ(WireSchema::load("good.json").wires().size(), 2u);
}

TEST(WireSchema, ToyDetectorsLoadThroughTheTable) {
    const auto table = Testing::detectors("detectors.jsonnet");
    ASSERT_TRUE(table.isMember("toy-large"));
    ASSERT_TRUE(table.isMember("toy-small"));
    std::map<std::string, size_t> nwires;
    for (const auto& name : table.getMemberNames()) {
        // Each table entry gives the name of its wire file under "wires", and load resolves that
        // name.
        const auto store = WireSchema::load(table[name]["wires"].asString());
        nwires[name] = store.wires().size();
        // Every wire of the file belongs to exactly one plane.
        std::multiset<int> used;
        for (const auto& plane : store.planes())
            used.insert(plane.wires.begin(), plane.wires.end());
        // The two counts work together. With 3 wires, positions 0, 0, 2 would pass this check, but
        // they hold only 2 distinct values and fail the next one.
        EXPECT_EQ(used.size(), store.wires().size()) << name;
        EXPECT_EQ(std::set<int>(used.begin(), used.end()).size(), used.size()) << name;
    }
    // The map gives 0 for a name it does not hold, which would pass this bound; the ASSERT lines
    // above make sure that both detectors are in the table.
    EXPECT_LT(nwires["toy-small"], 100u);
    EXPECT_GT(nwires["toy-large"], 10000u);
}

TEST(Testing, DetectorTableErrors) {
    TestFiles::TempDir dir;
    TestFiles::ScopedEnv env("VELTRANE_PATH", dir.str());
    // Valid JSON of the wrong shape: the file is found and parsed, and only the check for an
    // object rejects it.
    dir.write("list.json", "[1, 2]");
    EXPECT_EQ(message_of<ValueError>([] { Testing::detectors("list.json"); }),
              "detector table \"list.json\" is not an object keyed by detector name");
    EXPECT_THAT(message_of<RuntimeError>([] { Testing::detectors("none.jsonnet"); }),
                HasSubstr("\"none.jsonnet\""));
    // A plugin that cannot be loaded raises RuntimeError with its name, like a table file that is
    // missing.
    EXPECT_THAT(message_of<RuntimeError>([] { Testing::load_plugins({"NoSuchPlugin"}); }),
                HasSubstr("failed to load plugin \"NoSuchPlugin\""));
}
