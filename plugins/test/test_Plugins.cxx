// The stand-in plug-ins loaded by name, as a host loads them, on the toy detectors.
#include "TempFiles.h"
#include "TestHelpers.h"

#include "VeltraneIface/IAnodePlane.h"
#include "VeltraneIface/IConfigurable.h"
#include "VeltraneIface/IFieldResponse.h"
#include "VeltraneIface/IRandom.h"
#include "VeltraneIface/IWireSchema.h"
#include "VeltraneUtil/BoundingBox.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/Persist.h"
#include "VeltraneUtil/Pimpos.h"
#include "VeltraneUtil/RayGrid.h"
#include "VeltraneUtil/Testing.h"
#include "VeltraneUtil/WireSchema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace Veltrane;
using ::testing::HasSubstr;
using Veltrane::Testing::message_of;
using Veltrane::Testing::parse_json;

namespace {

    /// The instance, configured from its defaults updated with `changes`.
    template <class T>
    std::shared_ptr<T> configured(const std::string& cls, const std::string& inst,
                                  const Configuration& changes) {
        // The plug-ins have to be loaded before the factory can resolve their class names, so this
        // comes ahead of the lookup.
        Testing::load_plugins({"VeltraneGen", "VeltraneSigProc"});
        auto cfg = Factory::lookup<IConfigurable>(cls, inst);
        // Keys not in changes keep the component's own defaults. The same cls and inst name one
        // shared instance, so calling this again reconfigures it in place, and what find returns
        // below is that instance seen through T.
        cfg->configure(update(cfg->default_configuration(), changes));
        return Factory::find<T>(cls, inst);
    }

    /// Every anode of a toy detector, through its own wire schema instance.
    IAnodePlane::vector toy_anodes(const std::string& detector) {
        const auto table = Testing::detectors("detectors.jsonnet");
        Configuration ws;
        ws["filename"] = table[detector]["wires"];
        // The schema must be configured before the anodes, since each of them refers to it by the
        // name "WireSchemaFile:" plus detector while being configured.
        const auto schema = configured<IWireSchema>("WireSchemaFile", detector, ws);
        IAnodePlane::vector ret;
        for (const auto& anode : schema->store().anodes()) {
            Configuration cfg;
            cfg["ident"] = anode.ident;
            cfg["wire_schema"] = "WireSchemaFile:" + detector;
            ret.push_back(
                configured<IAnodePlane>("AnodePlane", detector + std::to_string(anode.ident), cfg));
        }
        return ret;
    }

    class ToyDetector : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(ToyDetector, WireCentresLieAtTheirRayGridPitch) {
    for (const auto& anode : toy_anodes(GetParam())) {
        for (const auto& face : anode->faces()) {
            ASSERT_TRUE(face);
            const auto& coords = face->raygrid();
            ASSERT_EQ(coords.nlayers(), 2 + face->nplanes());
            for (int p = 0; p < face->nplanes(); ++p) {
                const auto& plane = face->planes()[p];
                // Ray grid layers 0 and 1 bound the active area, so wire plane p is layer p + 2.
                // This is also why the grid has two layers more than the face has planes.
                const int layer = p + 2;
                const double pitch = coords.pitch_mags()[layer];
                // Position of the layer's origin along its pitch direction. Wire i sits in the
                // middle of strip i, half a pitch past ray i: with pitch 5 and proj -100, wire 3
                // is expected at 3.5 * 5 - 100 = -82.5.
                const double proj = coords.pitch_dirs()[layer].dot(coords.centers()[layer]);
                const Pimpos* pimpos = plane->pimpos();
                ASSERT_EQ(pimpos->nwires(), int(plane->wires().size()));
                for (size_t i = 0; i < plane->wires().size(); ++i) {
                    const auto& wire = plane->wires()[i];
                    ASSERT_EQ(wire->index(), int(i));
                    ASSERT_EQ(wire->planeid(), plane->planeid());
                    const Point c = wire->center();
                    // The tolerance scales with the pitch. A fatal assertion stops at the first
                    // misplaced wire instead of repeating the failure for the rest of the plane.
                    ASSERT_NEAR(coords.pitch_dirs()[layer].dot(c), (i + 0.5) * pitch + proj,
                                1e-3 * pitch)
                        << plane->planeid() << " wire " << i;
                    // Round trip through the Pimpos: the distance of a wire's centre must map back
                    // to that wire's own index, so both descriptions of the plane number the wires
                    // alike.
                    ASSERT_EQ(pimpos->closest(pimpos->distance(c)), int(i));
                }
                // Drift away from the wires, towards the cathode side of the face.
                EXPECT_EQ(pimpos->axis(0).x(), face->which() == 0 ? 1.0 : -1.0);
            }
        }
    }
}

TEST_P(ToyDetector, ChannelWiresAreSortedBySegmentAndInsideTheirFace) {
    for (const auto& anode : toy_anodes(GetParam())) {
        size_t nwires = 0;
        for (int chid : anode->channels()) {
            const auto ch = anode->channel(chid);
            ASSERT_TRUE(ch);
            ASSERT_FALSE(ch->wires().empty());
            for (size_t seg = 0; seg < ch->wires().size(); ++seg) {
                // Position in the list equals segment number, so the segments start at 0 and run
                // without gaps or repeats.
                ASSERT_EQ(ch->wires()[seg]->segment(), int(seg)) << "channel " << chid;
                ASSERT_EQ(ch->wires()[seg]->channel(), chid);
            }
            // With the order checked above, front() is segment 0, so a wrapped channel resolves to
            // the plane where its first segment lies.
            EXPECT_EQ(anode->resolve(chid), ch->wires().front()->planeid());
            nwires += ch->wires().size();
        }
        // Adding up the wires of the channels must give the anode's total, which catches a wire
        // dropped from its channel or listed twice.
        EXPECT_EQ(nwires, anode->wires().size());
        EXPECT_FALSE(anode->channel(-12345));
        for (const auto& face : anode->faces()) {
            const BoundingBox& box = face->sensitive();
            ASSERT_FALSE(box.empty());
            // Wires need not lie within the box's x range, so their ends are tested at its middle
            // x. That leaves just y and z to decide the result.
            const double xmid = 0.5 * (box.bounds().first.x() + box.bounds().second.x());
            for (const auto& plane : face->planes()) {
                for (const auto& wire : plane->wires()) {
                    for (const Point& end : {wire->ray().first, wire->ray().second}) {
                        ASSERT_TRUE(box.inside(Point(xmid, end.y(), end.z())))
                            << plane->planeid() << " wire " << wire->index() << " " << end;
                    }
                }
            }
            // Layers 0 and 1 span the active area: their strip corners are the box's (y, z).
            const auto& coords = face->raygrid();
            // Each pair is layer and ray number: ray 0 of both layers meets at the low corner of
            // the box, ray 1 of both at the high corner.
            const Point lo = coords.ray_crossing({0, 0}, {1, 0});
            const Point hi = coords.ray_crossing({0, 1}, {1, 1});
            EXPECT_NEAR(lo.y(), box.bounds().first.y(), 1e-9);
            EXPECT_NEAR(lo.z(), box.bounds().first.z(), 1e-9);
            EXPECT_NEAR(hi.y(), box.bounds().second.y(), 1e-9);
            EXPECT_NEAR(hi.z(), box.bounds().second.z(), 1e-9);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Detectors, ToyDetector, ::testing::Values("toy-large", "toy-small"),
                         [](const auto& info) {
                             // GoogleTest does not accept a dash in a parameter name, so the
                             // detector names cannot serve as test suffixes directly.
                             return info.param == "toy-large" ? "Large" : "Small";
                         });

TEST(ToyLarge, LooksLikeAWrappedTwoFacedAnode) {
    const auto anodes = toy_anodes("toy-large");
    ASSERT_GE(anodes.size(), 1u);
    for (const auto& anode : anodes) {
        ASSERT_EQ(anode->nfaces(), 2);
        // This is the sum of the per-plane totals checked further down: 800 + 800 + 960.
        EXPECT_EQ(anode->channels().size(), 2560u);
        // Sets count a channel once even if it has wires on both faces. Plane 2 has 480 channels
        // on each face and 960 in total, so its faces share none.
        std::map<int, std::set<int>> chans_by_layer; // plane index: channels over both faces
        for (const auto& face : anode->faces()) {
            ASSERT_EQ(face->nplanes(), 3);
            EXPECT_EQ(face->planes()[2]->channels().size(), 480u);
            for (const auto& plane : face->planes()) {
                for (const auto& ch : plane->channels())
                    chans_by_layer[plane->planeid().index()].insert(ch->ident());
            }
            // Face 0's planes a few mm behind its response plane at 94 mm; face 1 mirrored.
            const double sign = face->which() == 0 ? 1 : -1;
            for (const auto& plane : face->planes()) {
                // The sign folds face 1 onto face 0, so one pair of limits serves both: a wire at
                // x = -90 on face 1 is compared as 90, between 74 and 94.
                const double x = sign * plane->wires().front()->center().x();
                EXPECT_GT(x, 94.0 - 20.0);
                EXPECT_LT(x, 94.0);
            }
            // The magnitude of the cross product is never negative, so atan2 gives an unsigned
            // angle between 0 and 180 degrees, whichever way the second pitch axis is turned from
            // the first.
            const double ang = std::atan2(
                face->planes()[0]
                    ->pimpos()
                    ->axis(1)
                    .cross(face->planes()[2]->pimpos()->axis(1))
                    .magnitude(),
                face->planes()[0]->pimpos()->axis(1).dot(face->planes()[2]->pimpos()->axis(1)));
            EXPECT_NEAR(ang * 180 / M_PI, 35.7, 0.1);
            EXPECT_NEAR(face->planes()[2]->pimpos()->pitch(), 5.0, 0.3);
        }
        EXPECT_EQ(chans_by_layer[0].size(), 800u);
        EXPECT_EQ(chans_by_layer[1].size(), 800u);
        EXPECT_EQ(chans_by_layer[2].size(), 960u);
        // Wrapped induction wires: some channel has segments 0, 1, 2 on both faces.
        int both = 0, deepest = 0;
        for (int chid : anode->channels()) {
            std::set<int> faces;
            for (const auto& wire : anode->channel(chid)->wires()) {
                faces.insert(wire->planeid().face());
                deepest = std::max(deepest, wire->segment());
            }
            // Adds one for a channel whose wires lie on both faces.
            both += faces.size() == 2;
        }
        EXPECT_GT(both, 0);
        EXPECT_GE(deepest, 2);
    }
}

TEST(AnodePlane, BadConfigurationOrGeometryIsAValueError) {
    Configuration ws;
    ws["filename"] = "toy-small-wires.json";
    configured<IWireSchema>("WireSchemaFile", "bad", ws);
    // Overlays the one setting under test on an otherwise valid base, so that the message can be
    // traced to that setting.
    auto cfg = [](const std::string& extra) {
        auto ret = parse_json(R"({"ident": 10, "wire_schema": "WireSchemaFile:bad"})");
        return update(ret, parse_json(extra));
    };
    auto msg = [&](const std::string& extra) {
        return message_of<ValueError>(
            [&] { configured<IAnodePlane>("AnodePlane", "bad", cfg(extra)); });
    };
    EXPECT_EQ(msg(R"({"ident": 3})"), "WireSchema: no anode with ident 3");
    EXPECT_EQ(msg(R"({"ident": "3"})"), "AnodePlane: \"ident\" must be an integer, got \"3\"");
    EXPECT_EQ(msg(R"({"faces": [{"anode": 94, "response": 94, "cathode": "far"}]})"),
              "AnodePlane: \"faces[0].cathode\" must be a finite number, got \"far\"");
    // With cathode and anode at the same x there is no drift distance and no direction from one to
    // the other.
    EXPECT_EQ(msg(R"({"faces": [{"anode": 94, "response": 94, "cathode": 94}]})"),
              "AnodePlane: faces[0]: cathode and anode both at x = 94");
    EXPECT_EQ(msg(R"({"faces": 3})"), "AnodePlane: \"faces\" must be a list");
    EXPECT_EQ(msg(R"({"faces": [3]})"), "AnodePlane: \"faces[0]\" must be an object of "
                                        "\"anode\", \"response\" and \"cathode\" x "
                                        "positions, got 3");
    // An unknown schema instance is reported by the factory, not by the anode's own checks, so the
    // exception type differs and msg cannot be used.
    EXPECT_THAT(message_of<FactoryException>([&] {
                    configured<IAnodePlane>("AnodePlane", "bad",
                                            cfg(R"({"wire_schema": "WireSchemaFile:none"})"));
                }),
                HasSubstr("none"));

    // A wire moved off its place in the plane.
    TestFiles::TempDir dir;
    const auto raw = Persist::load("toy-small-wires.json");
    auto spoiled = raw;
    // Shifts one coordinate of one wire by 2.0 and leaves the others alone, which breaks the even
    // spacing of its plane.
    spoiled["wires"][3][5] = spoiled["wires"][3][5].asDouble() + 2.0;
    ws["filename"] = dir.write("moved.json", dump_json(spoiled));
    // Reconfigures the instance that the base configuration names, so the next call of msg builds
    // its anode from the spoiled geometry.
    configured<IWireSchema>("WireSchemaFile", "bad", ws);
    EXPECT_THAT(msg("{}"), HasSubstr("AnodePlane: plane u of face 0 of anode 10: wire "));
    EXPECT_THAT(msg("{}"), HasSubstr("off its place in evenly spaced parallel wires"));
    // Starts again from the intact file, otherwise the moved wire could be reported in place of
    // the new fault.
    spoiled = raw;
    // A single wire defines no spacing, hence the minimum of two.
    spoiled["planes"][2]["wires"] = parse_json("[40]");
    ws["filename"] = dir.write("lonely.json", dump_json(spoiled));
    configured<IWireSchema>("WireSchemaFile", "bad", ws);
    EXPECT_EQ(msg("{}"), "AnodePlane: plane w of face 0 of anode 10 has 1 wires, at least 2 are "
                         "needed");
}

TEST(WireSchemaFile, NeedsAFileThatExists) {
    Testing::load_plugins({"VeltraneSigProc"});
    auto cfg = Factory::lookup<IConfigurable>("WireSchemaFile", "missing");
    EXPECT_EQ(message_of<ValueError>([&] { cfg->configure(cfg->default_configuration()); }),
              "WireSchemaFile: no wire geometry \"filename\" given");
    EXPECT_THAT(message_of<RuntimeError>(
                    [&] { cfg->configure(parse_json(R"({"filename": "no-such-wires.json"})")); }),
                HasSubstr("\"no-such-wires.json\""));
    // The store is assigned after a successful load, so neither failed attempt has touched it.
    // This relies on no other test configuring the instance "missing".
    EXPECT_TRUE(Factory::find<IWireSchema>("WireSchemaFile", "missing")->store().wires().empty());
}
