/*
 * Tests the random generator statistically and as a repeatable sequence. Large samples from fixed
 * seeds are reduced to moments, tail counts and bin counts, and compared with the exact normal or
 * uniform values within about five standard deviations. Because the seeds are fixed, a given build
 * draws the same numbers on each run, so a failure points to changed code and not to chance. The
 * stream tests compare generators built from equal and differing seed and stream pairs.
 */
#include "VeltraneUtil/FastRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Veltrane;

namespace {

    // The last field is excess kurtosis, which is 0 for a normal distribution.
    struct Moments {
        double mean{0}, var{0}, skew{0}, kurt{0};
    };

    // Takes two passes, since the central moments need the finished mean. The input must not be
    // empty, as the sums are divided by its size.
    Moments moments(const std::vector<double>& xs) {
        Moments m;
        for (double x : xs)
            m.mean += x;
        m.mean /= xs.size();
        for (double x : xs) {
            const double d = x - m.mean, d2 = d * d;
            m.var += d2;
            m.skew += d2 * d;
            m.kurt += d2 * d2;
        }
        // The variance must be finished before the next two lines, which divide by its powers.
        m.var /= xs.size();
        m.skew /= xs.size() * std::pow(m.var, 1.5);
        m.kurt = m.kurt / (xs.size() * m.var * m.var) - 3;
        return m;
    }

    std::vector<double> draws(size_t n, uint64_t seed = 7) {
        FastRandom rng(seed);
        std::vector<double> xs(n);
        rng.normal(xs.data(), n);
        return xs;
    }

} // namespace

TEST(FastRandom, NormalMoments) {
    const size_t n = 4000000;
    const auto m = moments(draws(n));
    // Standard errors: mean 1/sqrt(n), variance sqrt(2/n), skewness sqrt(6/n), excess
    // kurtosis sqrt(24/n); five of them each.
    EXPECT_NEAR(m.mean, 0, 5 / std::sqrt(n));
    EXPECT_NEAR(m.var, 1, 5 * std::sqrt(2.0 / n));
    EXPECT_NEAR(m.skew, 0, 5 * std::sqrt(6.0 / n));
    EXPECT_NEAR(m.kurt, 0, 5 * std::sqrt(24.0 / n));
}

TEST(FastRandom, NormalTailsAndShape) {
    const size_t n = 20000000;
    FastRandom rng(11);
    std::vector<float> xs(n);
    rng.normal(xs.data(), n);
    // Beyond each threshold, and within each unit bin: counts against erfc within five
    // binomial standard deviations. The tail beyond 3.654 is the ziggurat's base layer.
    for (double t : {0.5, 1.0, 2.0, 3.0, 3.654, 4.0, 4.5, 5.0}) {
        size_t beyond = 0;
        for (float x : xs)
            beyond += std::abs(x) > t;
        // This is the two-sided probability of |x| > t, about 0.317 for t = 1.
        const double p = std::erfc(t / std::sqrt(2.0));
        // The count is binomial. At t = 5 only about 11 of the 20 million draws are expected, so
        // the extra 1 in the tolerance gives the rare counts a little room.
        const double expect = p * n, sd = std::sqrt(n * p * (1 - p));
        EXPECT_NEAR((double)beyond, expect, 5 * sd + 1) << "beyond " << t;
    }
    std::vector<size_t> bins(16, 0);
    for (float x : xs) {
        // Bins are half a unit wide and cover -4 up to 4. For example -0.3 doubles to -0.6, floors
        // to -1 and lands in bin 7, which spans -0.5 to 0. Draws outside are left out.
        const int bin = (int)std::floor(x * 2) + 8;
        if (bin >= 0 && bin < 16) ++bins[bin];
    }
    for (int bin = 0; bin < 16; ++bin) {
        const double lo = (bin - 8) / 2.0, hi = lo + 0.5;
        const double p = 0.5 * (std::erf(hi / std::sqrt(2.0)) - std::erf(lo / std::sqrt(2.0)));
        EXPECT_NEAR((double)bins[bin], p * n, 5 * std::sqrt(n * p * (1 - p))) << "bin " << lo;
    }
}

TEST(FastRandom, StreamsAreReproducibleAndDistinct) {
    FastRandom a(3, 0), b(3, 0), c(3, 1), d(4, 0);
    const auto va = a.normals(1000);
    EXPECT_EQ(va, b.normals(1000));
    EXPECT_NE(va, c.normals(1000));
    EXPECT_NE(va, d.normals(1000));
    // A filled vector is the sequence of single draws.
    FastRandom e(3, 0);
    // The single draw is narrowed to float before the exact comparison with the filled vector.
    for (size_t ind = 0; ind < va.size(); ++ind)
        ASSERT_EQ(va[ind], (float)e.normal()) << ind;
    // Neighbouring streams are uncorrelated.
    FastRandom s0(5, 0), s1(5, 1);
    const size_t n = 1000000;
    double sum = 0;
    for (size_t ind = 0; ind < n; ++ind)
        sum += s0.normal() * s1.normal();
    // The product of two independent unit normals has mean 0 and variance 1, so the average over a
    // million has a standard error of 0.001.
    EXPECT_NEAR(sum / n, 0, 5 / std::sqrt(n));
}

TEST(FastRandom, UniformInUnitInterval) {
    FastRandom rng(9);
    const size_t n = 1000000;
    std::vector<float> us(n);
    rng.uniform(us.data(), n);
    double sum = 0;
    for (float u : us) {
        // Zero is excluded and one is included, so a logarithm of the result stays finite.
        ASSERT_GT(u, 0.0f);
        ASSERT_LE(u, 1.0f);
        sum += u;
    }
    // A uniform variable on the unit interval has variance 1/12.
    EXPECT_NEAR(sum / n, 0.5, 5 * std::sqrt(1.0 / 12 / n));
    for (int ind = 0; ind < 1000; ++ind) {
        const double u = rng.uniform();
        ASSERT_GT(u, 0.0);
        ASSERT_LE(u, 1.0);
    }
}
