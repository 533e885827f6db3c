/*
 * Checks that mean_rms returns the mean and the root mean square deviation from it, with zeros for
 * no samples.
 */
#include "VeltraneUtil/Waveform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Veltrane::Waveform::mean_rms;

TEST(WaveformMeanRms, Values) {
    auto [m, r] = mean_rms({1, 2, 3, 4});
    EXPECT_DOUBLE_EQ(m, 2.5);
    // The squared deviations sum to 5, over 4 samples.
    EXPECT_DOUBLE_EQ(r, std::sqrt(1.25));
    EXPECT_EQ(mean_rms({}), std::make_pair(0.0, 0.0));
    EXPECT_EQ(mean_rms({3, 3, 3}), std::make_pair(3.0, 0.0));
}

TEST(WaveformMeanRms, LargeOffsetKeepsPrecision) {
    // Near 1e12 a float moves in steps of 65536, so squares summed in float would lose the
    // deviation of 1.
    auto [m, r] = mean_rms({1e6f + 1, 1e6f - 1, 1e6f + 1, 1e6f - 1});
    EXPECT_DOUBLE_EQ(m, 1e6);
    EXPECT_DOUBLE_EQ(r, 1.0);
}

TEST(WaveformMeanRms, NonFiniteSamples) {
    EXPECT_TRUE(std::isnan(mean_rms({1, std::nanf("")}).second));
    EXPECT_TRUE(std::isnan(mean_rms({1, std::numeric_limits<float>::infinity()}).second));
}
