/*
 * Compares the SIMD and the portable kernel that add the amplitudes and powers of a complex
 * spectrum to running double sums. Each keeps its own sums over three rounds from the same start
 * values, and all comparisons are exact.
 */
#include "dsp/detail/SpectrumSums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Veltrane::Aux::detail;

class SpectrumSums : public ::testing::TestWithParam<size_t> {};

// Both kernels give the same sums bit for bit, accumulated over repeated calls, and the
// portable one the powers and amplitudes of its definition.
TEST_P(SpectrumSums, KernelEqualsPortableLoop) {
    const size_t n = GetParam();
    std::mt19937 rng(n);
    std::normal_distribution<float> dist(0, 100);
    std::vector<std::complex<float>> spec(n);
    std::vector<double> sum(n), sum2(n);
    for (size_t k = 0; k < n; ++k) {
        sum[k] = dist(rng);
        sum2[k] = dist(rng);
    }
    auto want = sum, want2 = sum2;
    for (int rep = 0; rep < 3; ++rep) {
        for (auto& c : spec)
            c = {dist(rng), dist(rng)};
        // A zero element checks that the square root of zero adds nothing. Length 0 has no such
        // element.
        if (n) spec[0] = {0, 0};
        add_amplitudes(spec.data(), n, sum.data(), sum2.data(), SumPath::simd);
        std::vector<double> defined = want, defined2 = want2;
        for (size_t k = 0; k < n; ++k) {
            // The power is formed in float and widened only for the square root and the sum.
            // Another order would round differently and break the exact match.
            const float m2 = spec[k].real() * spec[k].real() + spec[k].imag() * spec[k].imag();
            defined[k] += std::sqrt((double)m2);
            defined2[k] += m2;
        }
        add_amplitudes(spec.data(), n, want.data(), want2.data(), SumPath::portable);
        EXPECT_EQ(want, defined);
        EXPECT_EQ(want2, defined2);
    }
    EXPECT_EQ(sum, want);
    EXPECT_EQ(sum2, want2);
}

// Short lengths exercise the tails around small vector widths, and 3001 a long run with a
// remainder.
INSTANTIATE_TEST_SUITE_P(Lengths, SpectrumSums, ::testing::Values(0, 1, 2, 3, 4, 5, 8, 3001));
