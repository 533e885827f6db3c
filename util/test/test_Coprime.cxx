/*
 * Checks the search for the number nearest to a target that shares no factor with n, first against
 * a table of worked values and then against a brute-force scan over small n. The table fixes which
 * of two equally near answers wins, which the scan leaves open because it compares distances
 * alone.
 */
#include "VeltraneUtil/Coprime.h"

#include <gtest/gtest.h>

#include <numeric>
#include <tuple>

using Veltrane::nearest_coprime;

class Coprime : public ::testing::TestWithParam<std::tuple<size_t, size_t, size_t>> {};

TEST_P(Coprime, Nearest) {
    const auto [n, target, want] = GetParam();
    EXPECT_EQ(nearest_coprime(n, target), want);
}

// A target already coprime to n is returned as it is, as 4 is for 9. Ties go to the smaller
// number: for n = 10 and target 5 both 3 and 7 are two away, and 3 is wanted. Target 0 gives 1,
// and with n = 1 any target qualifies.
INSTANTIATE_TEST_SUITE_P(Table, Coprime,
                         ::testing::Values(std::make_tuple(9, 4, 4), std::make_tuple(9, 3, 2),
                                           std::make_tuple(10, 8, 7), std::make_tuple(10, 5, 3),
                                           std::make_tuple(12, 6, 5), std::make_tuple(7, 1, 1),
                                           std::make_tuple(7, 0, 1), std::make_tuple(2, 1, 1),
                                           std::make_tuple(30, 20, 19), std::make_tuple(1, 5, 5)));

TEST(Coprime, BelowNStaysBelowAndIsNearest) {
    for (size_t n = 2; n < 60; ++n) {
        for (size_t target = 1; target < n; ++target) {
            const size_t got = nearest_coprime(n, target);
            ASSERT_LT(got, n);
            ASSERT_GE(got, 1u);
            ASSERT_EQ(std::gcd(n, got), 1u);
            // The values are unsigned, so the smaller is taken from the larger to keep the
            // difference from wrapping.
            const size_t dist = got > target ? got - target : target - got;
            // The scan runs past n to show that staying below n costs nothing in distance.
            for (size_t other = 1; other < 2 * n; ++other) {
                if (std::gcd(n, other) != 1) continue;
                const size_t od = other > target ? other - target : target - other;
                ASSERT_GE(od, dist) << n << " " << target;
            }
        }
    }
}
