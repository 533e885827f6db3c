/*
 * Checks the DftTools functions on vectors and Eigen arrays in three ways: against direct sums,
 * against each other and by going forward and back. Vector results are compared with direct_dft
 * first, and the array tests then use either the vector functions or direct_dft as their
 * reference. Real transforms run through the service's real interface and again through
 * ComplexOnly, and the two must agree. The random inputs take fixed seeds, so a failing case can
 * be repeated.
 */
#include "ComplexOnlyDft.h"
#include "DftTestHelpers.h"

#include "VeltraneAux/DftTools.h"
#include "VeltraneIface/IRealDFT.h"
#include "VeltraneUtil/Exceptions.h"

#include <gtest/gtest.h>

using namespace Veltrane;
using namespace Veltrane::DftTest;
namespace DT = Veltrane::Aux::DftTools;

namespace {

    DT::real_vector_t random_rvec(size_t n, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> uni(-1, 1);
        DT::real_vector_t out(n);
        for (auto& v : out)
            v = uni(rng);
        return out;
    }

    // The map only views flat; converting it to the returned array copies the values, so the
    // result does not depend on the local vector.
    DT::complex_array_t random_carr(int rows, int cols, unsigned seed) {
        auto flat = random_cvec(rows * cols, seed);
        return Eigen::Map<DT::complex_array_t>(flat.data(), rows, cols);
    }

    // Plain double sum of full length, the reference for the transform-based convolution: {1, 2}
    // with {3, 4} gives {3, 10, 8}. The inputs must not both be empty, because the unsigned size
    // would wrap.
    DT::real_vector_t direct_convolve(const DT::real_vector_t& a, const DT::real_vector_t& b) {
        DT::real_vector_t out(a.size() + b.size() - 1, 0);
        for (size_t i = 0; i < a.size(); ++i)
            for (size_t j = 0; j < b.size(); ++j)
                out[i + j] += a[i] * b[j];
        return out;
    }

} // namespace

TEST(DftTools, VectorRoundTrips) {
    auto svc = dft();
    for (size_t n : {1, 6, 7, 64}) {
        const auto x = random_cvec(n, n);
        const auto spec = DT::fwd(svc, x);
        EXPECT_TRUE(all_near(spec, direct_dft(x.data(), n)));
        EXPECT_TRUE(all_near(DT::inv(svc, spec), x));

        const auto r = random_rvec(n, n + 1);
        const auto rspec = DT::fwd_r2c(svc, r);
        const cvec_t rc(r.begin(), r.end());
        EXPECT_TRUE(all_near(rspec, direct_dft(rc.data(), n)));
        // Only the lower half is used: spoil the upper half first.
        auto half = rspec;
        // For n = 6 bins 4 and 5 are spoiled and 0 to 3 kept; for n = 7 bins 4 to 6. With n = 1
        // there is nothing to spoil.
        for (size_t k = n / 2 + 1; k < n; ++k)
            half[k] = {123, -45};
        EXPECT_TRUE(all_near(DT::inv_c2r(svc, half), r)) << n;
    }
}

TEST(DftTools, EmptyVectorsGiveEmptyResults) {
    auto svc = dft();
    EXPECT_TRUE(DT::fwd(svc, cvec_t{}).empty());
    EXPECT_TRUE(DT::inv(svc, cvec_t{}).empty());
    EXPECT_TRUE(DT::fwd_r2c(svc, DT::real_vector_t{}).empty());
    EXPECT_TRUE(DT::inv_c2r(svc, cvec_t{}).empty());
    // The usual length a + b - 1 does not apply to two empty inputs; the result must be empty as
    // well.
    EXPECT_TRUE(DT::convolve(svc, {}, {}).empty());
    EXPECT_TRUE(DT::replace(svc, {}, {}, {}).empty());
    // An array with no rows keeps its column count, so callers can still rely on the shape.
    const auto arr = DT::fwd(svc, DT::complex_array_t(0, 3), 1);
    EXPECT_EQ(arr.rows(), 0);
    EXPECT_EQ(arr.cols(), 3);
}

// Axis 0 transforms each column, axis 1 (and any other non-zero axis) each row.
TEST(DftTools, ArrayAlongAxisMatchesVectors) {
    auto svc = dft();
    const int rows = 3, cols = 2;
    const auto arr = random_carr(rows, cols, 4);
    const auto by_col = DT::fwd(svc, arr, 0);
    for (int c = 0; c < cols; ++c) {
        cvec_t col(rows);
        for (int r = 0; r < rows; ++r)
            col[r] = arr(r, c);
        const auto want = DT::fwd(svc, col);
        for (int r = 0; r < rows; ++r)
            EXPECT_NEAR(std::abs(by_col(r, c) - want[r]), 0, 1e-5);
    }
    // Axis 2 has to give the same result as axis 1 here, unlike in the real inverse, which rejects
    // it.
    for (int axis : {1, 2}) {
        const auto by_row = DT::fwd(svc, arr, axis);
        for (int r = 0; r < rows; ++r) {
            cvec_t row(cols);
            for (int c = 0; c < cols; ++c)
                row[c] = arr(r, c);
            const auto want = DT::fwd(svc, row);
            for (int c = 0; c < cols; ++c)
                EXPECT_NEAR(std::abs(by_row(r, c) - want[c]), 0, 1e-5);
        }
    }
}

TEST(DftTools, ArrayRoundTripsAndSeparability) {
    auto svc = dft();
    for (auto [rows, cols] : {std::pair{3, 5}, std::pair{4, 4}, std::pair{1, 7}}) {
        const auto arr = random_carr(rows, cols, rows * cols);
        const DT::complex_array_t full = DT::fwd(svc, arr);
        // Without an axis both directions are transformed, which must equal the columns first and
        // then the rows of that result.
        EXPECT_TRUE(all_near(full, DT::fwd(svc, DT::fwd(svc, arr, 0), 1)));
        EXPECT_TRUE(all_near(DT::inv(svc, full), arr));
        for (int axis : {0, 1}) {
            // The inverse along one axis must scale by that axis's length only, or the input would
            // not come back.
            EXPECT_TRUE(all_near(DT::inv(svc, DT::fwd(svc, arr, axis), axis), arr));
        }
    }
}

TEST(DftTools, RealArrayRoundTripAlongEachAxis) {
    auto svc = dft();
    // One even and one odd extent, so both forms of the half spectrum are met: 6 values have a bin
    // at n/2 that is its own mirror, 7 values do not.
    const int rows = 6, cols = 7;
    DT::real_array_t wave = DT::real_array_t::Random(rows, cols);
    for (int axis : {0, 1}) {
        const auto spec = DT::fwd_r2c(svc, wave, axis);
        // The cast yields an Eigen expression; eval() turns it into a real complex array that fwd
        // can take.
        EXPECT_TRUE(all_near(spec, DT::fwd(svc, wave.cast<complex_t>().eval(), axis)));
        const auto back = DT::inv_c2r(svc, spec, axis);
        EXPECT_TRUE(all_near(back, wave)) << axis;
    }
}

TEST(DftTools, InverseRealIllegalAxis) {
    auto svc = dft();
    DT::complex_array_t spec = DT::complex_array_t::Zero(2, 2);
    try {
        DT::inv_c2r(svc, spec, 2);
        FAIL() << "no exception";
    }
    catch (const ValueError& err) {
        EXPECT_EQ(error_message(err), "illegal axis");
    }
}

TEST(DftTools, ConvolveIsLinearConvolution) {
    auto svc = dft();
    // The expected lengths are 6, 5 and 19. A circular convolution of a shorter length would fold
    // the tail onto the start and fail the comparison.
    for (auto [p, q] : {std::pair{3, 4}, std::pair{1, 5}, std::pair{10, 10}}) {
        const auto a = random_rvec(p, p);
        const auto b = random_rvec(q, 100 + q);
        const auto got = DT::convolve(svc, a, b);
        ASSERT_EQ(got.size(), (size_t)(p + q - 1));
        EXPECT_TRUE(all_near(got, direct_convolve(a, b)));
    }
}

TEST(DftTools, ReplaceExchangesResponse) {
    auto svc = dft();
    // meas = sig * res1; exchanging res1 for res2 gives sig * res2.
    const DT::real_vector_t sig{1, -2, 0.5, 3};
    const DT::real_vector_t res1{1, 0.5}; // minimum phase: no zero in its spectrum
    const DT::real_vector_t res2{0.25, 1, -0.5};
    const auto meas = direct_convolve(sig, res1); // 5 values
    const auto got = DT::replace(svc, meas, res1, res2);
    // 5 + 2 + 3 - 1 - 2 = 7 values: the three sizes, less one, less the shorter response. The last
    // check follows the same rule with 5 + 3 + 4 - 1 - 3 = 8.
    ASSERT_EQ(got.size(), 5u + 2 + 3 - 1 - 2);
    auto want = direct_convolve(sig, res2);
    // The direct result has 4 + 3 - 1 = 6 values, so one zero is added to match the 7 returned;
    // the extra value must come out as about zero.
    want.resize(got.size(), 0);
    EXPECT_TRUE(all_near(got, want, 1e-4));

    EXPECT_EQ(DT::replace(svc, random_rvec(5, 1), random_rvec(3, 2), random_rvec(4, 3)).size(), 8u);
}

namespace {

    // The parameter is (rows, cols) of the real array; cols is also the length of the vector
    // tested at the end.
    class DftToolsRealPaths : public ::testing::TestWithParam<std::pair<int, int>> {};

} // namespace

// The real-input transforms of the service and the complex path give the same results,
// whatever the upper halves of the spectra hold.
TEST_P(DftToolsRealPaths, RealServiceMatchesComplexPath) {
    const auto [rows, cols] = GetParam();
    auto svc = dft();
    // Without the real interface both calls below would take the complex path and their agreement
    // would prove nothing.
    ASSERT_TRUE(dynamic_cast<const IRealDFT*>(svc.get()));
    IDFT::pointer plain = std::make_shared<ComplexOnly>(svc);
    DT::real_array_t wave = DT::real_array_t::Random(rows, cols);
    for (int axis : {0, 1}) {
        const auto spec = DT::fwd_r2c(svc, wave, axis);
        const auto want = DT::fwd_r2c(plain, wave, axis);
        EXPECT_TRUE(all_near(spec, want)) << axis;
        // Spoiling works on a copy along the transformed axis. For 6 x 7 it hits rows 4 and 5 on
        // axis 0 and columns 4 to 6 on axis 1; an extent of 1 or 2 has no upper half to spoil.
        DT::complex_array_t spoiled = spec;
        if (axis == 0) {
            for (int r = rows / 2 + 1; r < rows; ++r)
                spoiled.row(r).setConstant({5, -5});
        }
        else {
            for (int c = cols / 2 + 1; c < cols; ++c)
                spoiled.col(c).setConstant({5, -5});
        }
        const auto back = DT::inv_c2r(svc, spoiled, axis);
        EXPECT_TRUE(all_near(back, DT::inv_c2r(plain, spoiled, axis))) << axis;
        EXPECT_TRUE(all_near(back, wave)) << axis;
    }
    const auto vec = random_rvec(cols, rows);
    EXPECT_TRUE(all_near(DT::fwd_r2c(svc, vec), DT::fwd_r2c(plain, vec)));
    auto vspec = DT::fwd_r2c(plain, vec);
    // The spectrum of a real signal has no imaginary part at bin 0. Both paths must treat this
    // stray value alike, so they are compared with each other and not with vec.
    vspec[0].imag(3);
    EXPECT_TRUE(all_near(DT::inv_c2r(svc, vspec), DT::inv_c2r(plain, vspec)));
}

INSTANTIATE_TEST_SUITE_P(Shapes, DftToolsRealPaths,
                         ::testing::Values(std::pair{1, 1}, std::pair{1, 6}, std::pair{5, 1},
                                           std::pair{6, 7}, std::pair{7, 8}, std::pair{16, 9},
                                           std::pair{37, 50}, std::pair{50, 37}));

namespace {

    class DftToolsArrayAxes : public ::testing::TestWithParam<std::pair<int, int>> {};

} // namespace

// Each column (axis 0) or row (axis 1) of the result is the direct DFT of the input's, also
// over many blocks of rows and columns; the inverse brings the input back and leaves its
// argument as it was.
TEST_P(DftToolsArrayAxes, MatchDirectAndRoundTrip) {
    const auto [rows, cols] = GetParam();
    auto svc = dft();
    const auto arr = random_carr(rows, cols, rows + 3 * cols);
    // Kept for the exact comparison at the end, which shows that neither direction wrote to its
    // argument.
    const DT::complex_array_t copy = arr;
    for (int axis : {0, 1}) {
        const auto spec = DT::fwd(svc, arr, axis);
        // For 37 x 50, axis 0 gives 50 sequences of 37 values and axis 1 gives 37 sequences of 50.
        const int nseq = axis ? rows : cols, len = axis ? cols : rows;
        for (int one = 0; one < nseq; ++one) {
            cvec_t seq(len), got(len);
            for (int k = 0; k < len; ++k) {
                seq[k] = axis ? arr(one, k) : arr(k, one);
                got[k] = axis ? spec(one, k) : spec(k, one);
            }
            EXPECT_TRUE(all_near(got, direct_dft(seq.data(), len), 1e-4)) << axis << " " << one;
        }
        EXPECT_TRUE(all_near(DT::inv(svc, spec, axis), arr, 1e-4)) << axis;
    }
    EXPECT_TRUE((arr == copy).all());
}

INSTANTIATE_TEST_SUITE_P(Shapes, DftToolsArrayAxes,
                         ::testing::Values(std::pair{37, 50}, std::pair{50, 37}, std::pair{16, 32},
                                           std::pair{1, 40}, std::pair{40, 1}));
