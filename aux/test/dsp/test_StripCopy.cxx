/*
 * Compares the strip copy kernels with plain reference versions, exactly and for float and complex
 * values. Gathering turns interleaved sequences into contiguous rows, scattering goes back while
 * applying a function, and a third kernel expands half spectra to full ones.
 */
#include "dsp/detail/StripCopy.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

using namespace Veltrane::Aux::detail;
using cfloat = std::complex<float>;

namespace {

    // n elements of count sequences, their stride on the interleaved side and the row
    // length on the contiguous side.
    struct StripCase {
        // The stride must be at least count and ld at least n, or sequences would overlap.
        size_t n, count, stride, ld;
    };

    class StripCopy : public ::testing::TestWithParam<StripCase> {};

    template <typename T> std::vector<T> random_values(size_t size, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> uni(-1, 1);
        std::vector<T> out(size);
        for (auto& val : out) {
            if constexpr (std::is_same_v<T, cfloat>) {
                val = {uni(rng), uni(rng)};
            }
            else {
                val = uni(rng);
            }
        }
        return out;
    }

    // Both sides start from the same random contents, so untouched elements compare too.
    template <typename T> void check_gather_scatter(const StripCase& sc) {
        // With n = 33, count = 16, stride = 37 and ld = 41 the sides hold 1221 and 656 values,
        // gaps included.
        const size_t wide = sc.n * sc.stride, narrow = sc.count * sc.ld;
        const auto src = random_values<T>(wide, 1);
        auto got = random_values<T>(narrow, 2), want = got;
        gather_strip(src.data(), sc.stride, sc.n, sc.count, got.data(), sc.ld);
        gather_strip_reference(src.data(), sc.stride, sc.n, sc.count, want.data(), sc.ld);
        EXPECT_EQ(got, want);

        auto back = random_values<T>(wide, 3), back_want = back;
        // Halving these values is exact in binary, so equality does not hinge on rounding, and a
        // kernel that skipped the function would show.
        auto half = [](const T& val) { return val * 0.5f; };
        scatter_strip(got.data(), sc.ld, sc.n, sc.count, back.data(), sc.stride, half);
        scatter_strip_reference(got.data(), sc.ld, sc.n, sc.count, back_want.data(), sc.stride,
                                half);
        EXPECT_EQ(back, back_want);
    }

} // namespace

TEST_P(StripCopy, KernelsEqualReferences) {
    const auto sc = GetParam();
    check_gather_scatter<float>(sc);
    check_gather_scatter<cfloat>(sc);

    // Full spectra of length n from lower halves of n/2 + 1 values per row.
    const size_t nhalf = sc.n / 2 + 1;
    const auto low = random_values<cfloat>(sc.count * sc.ld, 4);
    auto got = random_values<cfloat>(sc.n * sc.stride, 5), want = got;
    scatter_full_spectrum(low.data(), sc.ld, sc.n, sc.count, got.data(), sc.stride);
    scatter_full_spectrum_reference(low.data(), sc.ld, sc.n, sc.count, want.data(), sc.stride);
    EXPECT_EQ(got, want);
    // Checks the layout without the reference. For n = 2 the last element is low[1] itself, not a
    // conjugate, for n = 1 there is no low[1] to mirror, and with a count of 0 the rows are empty.
    if (sc.count && sc.n > 2) {
        EXPECT_EQ(got[(sc.n - 1) * sc.stride], std::conj(low[1]));
        EXPECT_EQ(got[(nhalf - 1) * sc.stride], low[nhalf - 1]);
    }
}

// The shapes cover a single element, tightly packed sides, gaps on one or both sides and no
// sequences at all.
INSTANTIATE_TEST_SUITE_P(Shapes, StripCopy,
                         ::testing::Values(StripCase{1, 1, 1, 1}, StripCase{7, 3, 5, 7},
                                           StripCase{40, 16, 16, 40}, StripCase{33, 16, 37, 41},
                                           StripCase{64, 5, 70, 64}, StripCase{6, 0, 4, 6}));
