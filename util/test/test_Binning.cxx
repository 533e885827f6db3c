/*
 * Checks how Binning converts between indexes and coordinates: edges and centres one way, bin()
 * and inside() the other, including values beyond the ends, an empty binning and a negative count.
 */
#include "VeltraneUtil/Binning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

using namespace Veltrane;

TEST(Binning, UniformBins) {
    const Binning bins(4, 0.0, 20.0);
    EXPECT_EQ(bins.nbins(), 4);
    EXPECT_DOUBLE_EQ(bins.min(), 0.0);
    EXPECT_DOUBLE_EQ(bins.max(), 20.0);
    EXPECT_DOUBLE_EQ(bins.binsize(), 5.0);
    EXPECT_DOUBLE_EQ(bins.edge(0), 0.0);
    EXPECT_DOUBLE_EQ(bins.edge(4), 20.0);
    // Bin 1 spans 5 to 10, so its centre is 0 + 1.5 * 5 = 7.5.
    EXPECT_DOUBLE_EQ(bins.center(1), 7.5);
}

TEST(Binning, EdgesAndCentresFallInTheirBins) {
    const Binning bins(1000, -3.25, 7.5);
    for (int i = 0; i < bins.nbins(); ++i) {
        EXPECT_EQ(bins.bin(bins.center(i)), i);
        // The width is 10.75 / 1000 = 0.01075, so computed edges carry rounding; the small step
        // keeps the point clearly inside bin i.
        EXPECT_EQ(bins.bin(bins.edge(i) + 1e-9), i);
        EXPECT_TRUE(bins.inside(bins.center(i)));
    }
}

struct BinCase {
    double x;
    int bin;
};

std::ostream& operator<<(std::ostream& os, const BinCase& c) {
    return os << c.x << " -> " << c.bin;
}

class BinningLookup : public ::testing::TestWithParam<BinCase> {};

TEST_P(BinningLookup, IndexClampedToOneBeyondEachEnd) {
    const Binning bins(4, 0.0, 20.0);
    EXPECT_EQ(bins.bin(GetParam().x), GetParam().bin);
    // inside() must agree with the index: true for 0 to 3, false for the markers -1 and 4.
    EXPECT_EQ(bins.inside(GetParam().x), GetParam().bin >= 0 && GetParam().bin < 4);
}

// The lower edge belongs to bin 0, but the upper edge 20.0 already counts as beyond. NaN is
// expected on the low side.
INSTANTIATE_TEST_SUITE_P(Values, BinningLookup,
                         ::testing::Values(BinCase{0.0, 0}, BinCase{4.999, 0}, BinCase{5.0, 1},
                                           BinCase{19.999, 3}, BinCase{20.0, 4}, BinCase{1e300, 4},
                                           BinCase{-0.001, -1}, BinCase{-1e300, -1},
                                           BinCase{std::numeric_limits<double>::infinity(), 4},
                                           BinCase{std::nan(""), -1}));

TEST(Binning, NoBins) {
    const Binning bins;
    EXPECT_EQ(bins.nbins(), 0);
    EXPECT_DOUBLE_EQ(bins.binsize(), 0.0);
    EXPECT_EQ(bins.bin(0.0), -1);
    EXPECT_FALSE(bins.inside(0.0));
}

TEST(Binning, NegativeCountRaises) {
    try {
        Binning bins(-1, 0.0, 1.0);
        // Reached only if the constructor returns normally.
        FAIL() << "no throw";
    }
    catch (const ValueError& err) {
        EXPECT_EQ(error_message(err), "Binning: negative number of bins: -1");
    }
}
