/*
 * Tests linear interpolation over evenly spaced samples, given by a start and a step. Positions
 * outside the sampled range take the nearest end sample, and an empty table gives 0. Besides the
 * table of plain values, the tests look at single-precision rounding near the right edge, NaN
 * positions and steps of zero or NaN.
 */
#include "VeltraneUtil/Interpolate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

using namespace Veltrane;

struct InterpCase {
    std::vector<float> samples;
    float start, step;
    float x, want;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its samples and
// position.
std::ostream& operator<<(std::ostream& os, const InterpCase& c) {
    os << "[";
    for (float s : c.samples)
        os << " " << s;
    return os << " ] start " << c.start << " step " << c.step << " at " << c.x;
}

class Linterp : public ::testing::TestWithParam<InterpCase> {};

TEST_P(Linterp, Value) {
    const auto& c = GetParam();
    const linterp<float, float> lin(c.samples, c.start, c.step);
    EXPECT_FLOAT_EQ(lin(c.x), c.want);
}

const std::vector<float> ramp{0, 10, 20};

// With samples 4 and 2 at positions 100 and 102, position 101 lies halfway and gives 3, while 99
// is left of the start and gives 4. The huge 1e30 must be held to the edge before it becomes an
// index, since it fits no integer type. A single sample is returned everywhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, Linterp,
    ::testing::Values(InterpCase{ramp, 0, 10, 5, 5}, InterpCase{ramp, 0, 10, -3, 0},
                      InterpCase{ramp, 0, 10, 25, 20}, InterpCase{ramp, 0, 10, 20, 20},
                      InterpCase{ramp, 0, 10, 1e30f, 20}, InterpCase{ramp, 0, 10, 0, 0},
                      InterpCase{ramp, 0, 10, 10, 10}, InterpCase{ramp, 0, 10, 17.5, 17.5},
                      InterpCase{{4, 2}, 100, 2, 101, 3}, InterpCase{{4, 2}, 100, 2, 99, 4},
                      InterpCase{{7}, 0, 10, -5, 7}, InterpCase{{7}, 0, 10, 0, 7},
                      InterpCase{{7}, 0, 10, 1e6f, 7}, InterpCase{{}, 0, 10, 5, 0},
                      InterpCase{{}, 0, 10, -5, 0}));

TEST(Linterp, EdgesInSinglePrecision) {
    const linterp<float, float> lin(ramp, 1.5f, 0.25f);
    EXPECT_EQ(lin.left_edge(), 1.5f);
    EXPECT_EQ(lin.step(), 0.25f);
    // Three samples span two steps, so the edge is 1.5 + 2 * 0.25. These values are exact in
    // binary, which permits exact comparison.
    EXPECT_EQ(lin.right_edge(), 2.0f);
    EXPECT_EQ(lin.samples(), ramp);
}

// Between neighbouring samples the value stays between them, also where rounding puts the
// position at the last sample just inside the right edge.
TEST(Linterp, StaysBetweenNeighboursUpToTheRightEdge) {
    std::vector<float> samples;
    for (int i = 0; i < 97; ++i)
        samples.push_back(std::sin(0.3f * i) * 100);
    const float start = 0.1f, step = 0.1f;
    const linterp<float, float> lin(samples, start, step);
    float x = lin.right_edge();
    for (int k = 0; k < 64; ++k) {
        // Steps down through 64 neighbouring floats just below the right edge, where the computed
        // position may round up to index 96 and no sample follows.
        x = std::nextafter(x, 0.0f);
        const float v = lin(x);
        EXPECT_GE(v, std::min(samples[95], samples[96]) - 1e-3f);
        EXPECT_LE(v, std::max(samples[95], samples[96]) + 1e-3f);
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The step 0.1 is inexact in binary, so a position computed for sample i can fall slightly
        // beside it; hence the tolerance.
        EXPECT_NEAR(lin(start + step * i), samples[i], 1e-3f) << i;
    }
}

TEST(Linterp, NanGivesNan) {
    const linterp<float, float> lin(ramp, 0, 10);
    EXPECT_TRUE(std::isnan(lin(std::numeric_limits<float>::quiet_NaN())));
}

TEST(Linterp, DegenerateStepHoldsTheEdges) {
    // With a zero step both edges coincide at 0: positions below take the first sample and
    // positions above the last.
    const linterp<float, float> zero(ramp, 0, 0);
    EXPECT_EQ(zero(-1), 0);
    EXPECT_EQ(zero(1), 20);
    const linterp<float, float> nan(ramp, 0, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan(-1), 0);
    // Right of the start a NaN step has no defined position, so the test asks only for a result
    // that is not NaN.
    EXPECT_FALSE(std::isnan(nan(1)));
}
