/*
 * Checks the lookups by plane and by layer against answers rebuilt directly from the faces, planes
 * and wires of an anode. The parameterized tests run on the toy detectors, while the last test
 * builds its own face so that wire indices can start above zero and a layer can be empty or
 * absent. An unknown plane or layer must give an empty result, but a null anode or face must
 * throw.
 */
#include "PlaneTestHelpers.h"
#include "TestHelpers.h"

#include "VeltraneAux/PlaneTools.h"
#include "VeltraneAux/SimpleWire.h"
#include "VeltraneAux/Testing.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>

using namespace Veltrane;
using namespace Veltrane::Aux;
using PlaneTest::HandFace;
using PlaneTest::HandPlane;

namespace {

    class ToyPlanes : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(ToyPlanes, PlaneChannelsCoverEachChannelOfThePlaneOnce) {
    for (const auto& anode : Testing::anodes(GetParam())) {
        // The plane's channels as its wires name them, over every face.
        std::map<int, std::set<int>> want;
        for (const auto& face : anode->faces()) {
            if (!face) continue;
            for (const auto& plane : face->planes()) {
                for (const auto& wire : plane->wires())
                    want[plane->planeid().index()].insert(wire->channel());
            }
        }
        ASSERT_EQ(want.size(), 3u);
        size_t total = 0;
        for (const auto& [index, chids] : want) {
            // A multiset keeps repeats, so a channel returned twice fails the comparison below,
            // where a plain set would hide it.
            std::multiset<int> got;
            for (const auto& ch : plane_channels(anode, index)) {
                got.insert(ch->ident());
                EXPECT_EQ(ch, anode->channel(ch->ident()));
            }
            EXPECT_EQ(got, std::multiset<int>(chids.begin(), chids.end()))
                << "anode " << anode->ident() << " plane " << index;
            total += got.size();
        }
        // Each plane's list already matches its wires, so a channel left out of every plane or
        // counted in two would shift this sum.
        EXPECT_EQ(total, anode->channels().size());
        EXPECT_TRUE(plane_channels(anode, 3).empty());
        EXPECT_TRUE(plane_channels(anode, -1).empty());
    }
}

TEST_P(ToyPlanes, WirePlaneInfoOfEachLayer) {
    for (const auto& anode : Testing::anodes(GetParam())) {
        for (const auto& face : anode->faces()) {
            for (const auto& plane : face->planes()) {
                const auto info = get_wire_plane_info(face, plane->planeid().layer());
                const int nwires = int(plane->wires().size());
                EXPECT_EQ(info.start_index, 0);
                // The end index is inclusive: a plane of n wires numbered from 0 ends at n - 1.
                EXPECT_EQ(info.end_index, nwires - 1);
                EXPECT_EQ(info.total_wires, nwires);
            }
            // Start 0 and end 0 would also describe a plane with a single wire, so total_wires is
            // what marks a layer that is not there.
            const auto none = get_wire_plane_info(face, kUnknownLayer);
            EXPECT_EQ(none.start_index, 0);
            EXPECT_EQ(none.end_index, 0);
            EXPECT_EQ(none.total_wires, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Detectors, ToyPlanes, ::testing::Values("toy-small", "toy-large"));

TEST(PlaneTools, HandMadeFaces) {
    // Wires 3 to 5 of a u plane; an empty v plane; no w plane.
    const WirePlaneId uid(kUlayer), vid(kVlayer);
    IWire::vector wires;
    for (int ind = 3; ind < 6; ++ind) {
        // Wire 3 carries the numbers 103, 3 and 10, so taking the wrong one for its index cannot
        // pass.
        wires.push_back(std::make_shared<SimpleWire>(uid, 100 + ind, ind, 7 + ind,
                                                     Ray(Point(0, 0, ind), Point(0, 1, ind))));
    }
    const IAnodeFace::pointer face = std::make_shared<HandFace>(
        IWirePlane::vector{std::make_shared<HandPlane>(uid, wires),
                           std::make_shared<HandPlane>(vid, IWire::vector{})});
    // Each triple is start, end and total. In {3, 5, 3} the ends come from the wires' own indices;
    // positions in the vector would give 0 and 2.
    const std::vector<std::pair<WirePlaneLayer_t, std::array<int, 3>>> cases{
        {kUlayer, {3, 5, 3}}, {kVlayer, {0, 0, 0}}, {kWlayer, {0, 0, 0}}};
    for (const auto& [layer, want] : cases) {
        const auto info = get_wire_plane_info(face, layer);
        EXPECT_EQ((std::array<int, 3>{info.start_index, info.end_index, info.total_wires}), want)
            << layer;
    }
    EXPECT_THROW(get_wire_plane_info(nullptr, kUlayer), ValueError);
    EXPECT_THROW(plane_channels(nullptr, 0), ValueError);
}
