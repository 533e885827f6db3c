/*
 * Checks a growing axis-aligned box and the coordinate frame of a plane of parallel wires. The
 * frame is built from a drift direction, a wire direction and an origin, and the tests compare its
 * axes, transform and wire lookup with values worked out by hand. Bad input is expected to be
 * refused in the constructor with an exact message.
 */
#include "TestHelpers.h"

#include "VeltraneUtil/BoundingBox.h"
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/Pimpos.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Veltrane;
using Veltrane::Testing::message_of;

namespace {
    void expect_near(const Point& a, const Point& b, double tol = 1e-9) {
        EXPECT_LT((a - b).magnitude(), tol) << a << " vs " << b;
    }
} // namespace

TEST(BoundingBox, EmptyUntilGivenAPointThenGrows) {
    BoundingBox box;
    EXPECT_TRUE(box.empty());
    EXPECT_FALSE(box.inside(Point()));
    box(Point(1, 2, 3));
    EXPECT_FALSE(box.empty());
    EXPECT_TRUE(box.inside(Point(1, 2, 3)));
    // A ray adds both of its ends. With (1, 2, 3) already inside, the lowest and highest values
    // per axis give the corners (-1, 0, 3) and (1, 5, 4).
    box(Ray(Point(-1, 5, 3), Point(0, 0, 4)));
    EXPECT_EQ(box.bounds(), Ray(Point(-1, 0, 3), Point(1, 5, 4)));
    // Faces belong to the box; NaN is never inside.
    EXPECT_TRUE(box.inside(Point(-1, 5, 4)));
    EXPECT_FALSE(box.inside(Point(-1.0001, 2, 3.5)));
    EXPECT_FALSE(box.inside(Point(0, 2, 4.0001)));
    EXPECT_FALSE(box.inside(Point(NAN, 2, 3.5)));
}

TEST(Pimpos, AxesAreOrthonormalAndTransformInvertsThem) {
    // Wires 30 degrees off vertical, given not quite orthogonal to the drift.
    const double ang = 30 * M_PI / 180;
    // The 0.2 along x is the part that lies along the drift. Removing it must leave (0, cos, sin),
    // which already has length one.
    const Vector wire(0.2, std::cos(ang), std::sin(ang));
    const Point origin(80, -3, 12);
    const Pimpos pp(10, 5.0, Vector(-2, 0, 0), wire, origin);
    expect_near(pp.axis(0), Vector(-1, 0, 0));
    expect_near(pp.axis(1), Vector(0, std::cos(ang), std::sin(ang)));
    // The third axis, the pitch, completes a right-handed frame, so swapping the first two would
    // flip its sign.
    expect_near(pp.axis(2), pp.axis(0).cross(pp.axis(1)));
    // The point is composed from known steps along the axes, so the transform has to give those
    // steps back.
    const Point pt = origin + 7 * pp.axis(0) - 2 * pp.axis(1) + 13 * pp.axis(2);
    expect_near(pp.transform(pt), Point(7, -2, 13));
    // Without an axis argument the distance is measured along the pitch.
    EXPECT_NEAR(pp.distance(pt), 13, 1e-12);
    EXPECT_NEAR(pp.distance(pt, 0), 7, 1e-12);
    expect_near(pp.relative(pt), pt - origin);
    // Wire i's strip holds its own pitch coordinate and half a pitch to each side.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(pp.closest(i * 5.0), i);
        // With a pitch of 5 the strip border is 2.5 away; 2.49 stays just inside it and avoids
        // testing the border itself.
        EXPECT_EQ(pp.closest(i * 5.0 - 2.49), i);
        EXPECT_EQ(pp.closest(i * 5.0 + 2.49), i);
    }
    // The result is not clamped to the wires 0 to 9, so a caller that indexes with it must check
    // the range first.
    EXPECT_EQ(pp.closest(-2.51), -1);
    EXPECT_EQ(pp.closest(47.51), 10);
    EXPECT_EQ(pp.region_binning().nbins(), 10);
}

TEST(Pimpos, RejectsDegenerateGeometry) {
    const Vector x(1, 0, 0), y(0, 1, 0);
    EXPECT_EQ(message_of<ValueError>([&] { Pimpos(-1, 5, x, y, Point()); }),
              "Pimpos: negative number of wires: -1");
    EXPECT_EQ(message_of<ValueError>([&] { Pimpos(3, 0, x, y, Point()); }),
              "Pimpos: pitch must be positive and finite, got 0");
    EXPECT_EQ(message_of<ValueError>([&] { Pimpos(3, 5, Vector(), y, Point()); }),
              "Pimpos: zero drift direction");
    // A wire parallel to the drift has nothing left once its drift part is removed, so no second
    // axis exists.
    EXPECT_EQ(message_of<ValueError>([&] { Pimpos(3, 5, x, 2 * x, Point()); }),
              "Pimpos: wire direction zero or along the drift direction");
    const Pimpos pp(3, 5, x, y, Point());
    EXPECT_EQ(message_of<ValueError>([&] { pp.axis(3); }), "Pimpos: no axis 3 (0, 1 or 2)");
}
