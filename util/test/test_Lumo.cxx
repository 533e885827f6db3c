/*
 * Fills a point set, reads it back by index and checks that its JSON keeps one parallel array per
 * quantity in the order of insertion.
 */
#include "VeltraneUtil/Lumo.h"

#include <gtest/gtest.h>

using namespace Veltrane;

TEST(Lumo, PointsKeepOrderAndWriteTheirJson) {
    Lumo::Points pts;
    EXPECT_TRUE(pts.empty());
    // An empty set still writes arrays, so readers need no special case.
    EXPECT_TRUE(pts.json()["x"].isArray());
    EXPECT_EQ(pts.json()["x"].size(), 0u);
    pts.append(Point(1, 2, 3), 0.5, 7);
    pts.append(Point(-1, -2, -3), 1.5, 0);
    pts.header().run = 4;
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts.point(1), Point(-1, -2, -3));
    EXPECT_EQ(pts.value(0), 0.5);
    EXPECT_EQ(pts.cluster(0), 7);
    const auto js = pts.json();
    EXPECT_EQ(js["detector"].asString(), "unknown");
    EXPECT_EQ(js["run"].asInt(), 4);
    EXPECT_EQ(js["z"][1].asDouble(), -3.0);
    EXPECT_EQ(js["q"][1].asDouble(), 1.5);
    EXPECT_EQ(js["cluster"][0].asInt(), 7);
    // Two points have indices 0 and 1; index 2 throws.
    EXPECT_THROW(pts.point(2), std::out_of_range);
}
