// The tiled fill and its kernels, on both paths, against the plain loops.
#include "frames/detail/FrameFill.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Veltrane;
using namespace Veltrane::Aux::detail;

namespace {

    // Each comparison runs over both paths, so a mismatch names the one that differs from the
    // plain loop.
    const FillPath k_paths[] = {FillPath::portable, FillPath::simd};

    std::string name(FillPath path) { return path == FillPath::simd ? "simd" : "portable"; }

    // Values are written in storage order. With one row the storage is one contiguous run, which
    // is how the tests below use it to make sample vectors.
    Array::array_xxf random_array(Eigen::Index nrows, Eigen::Index ncols, std::mt19937& rng) {
        std::uniform_real_distribution<float> val(-1.0f, 1.0f);
        Array::array_xxf a(nrows, ncols);
        for (Eigen::Index i = 0; i < a.size(); ++i)
            a.data()[i] = val(rng);
        return a;
    }

    struct FillCase {
        std::string what;
        Eigen::Index nrows, ncols;
        bool dense;   // one segment over each whole row, else random ones
        size_t nsegs; // random segments (rows repeat, runs overlap and cross tiles)
    };

    class FrameFill : public testing::TestWithParam<FillCase> {};

} // namespace

TEST_P(FrameFill, BothPathsEqualThePlainLoop) {
    const auto& c = GetParam();
    std::mt19937 rng(42);
    // The segments hold bare pointers into these vectors, so the samples must outlive them and
    // must not be resized once a pointer has been taken.
    std::vector<std::vector<float>> samples;
    std::vector<Segment> segs;
    if (c.dense) {
        for (Eigen::Index r = 0; r < c.nrows; ++r) {
            const auto a = random_array(1, c.ncols, rng);
            samples.emplace_back(a.data(), a.data() + a.size());
        }
        for (Eigen::Index r = 0; r < c.nrows; ++r)
            segs.push_back({r, 0, samples[r].data(), c.ncols});
    }
    else {
        std::uniform_int_distribution<Eigen::Index> row(0, c.nrows - 1), col(0, c.ncols - 1);
        samples.resize(c.nsegs);
        for (size_t k = 0; k < c.nsegs; ++k) {
            // The length is drawn after the start column so that a run never passes the right
            // edge: with 300 columns and a start at 290 it is 1 to 10.
            const Eigen::Index c0 = col(rng);
            std::uniform_int_distribution<Eigen::Index> len(1, c.ncols - c0);
            const auto a = random_array(1, len(rng), rng);
            samples[k].assign(a.data(), a.data() + a.size());
            segs.push_back({row(rng), c0, samples[k].data(), (Eigen::Index)samples[k].size()});
        }
    }
    for (bool zero : {true, false}) {
        // The starting contents are random rather than zero, so that any difference in how old
        // values are treated shows up in the result.
        const auto start = random_array(c.nrows, c.ncols, rng);
        Array::array_xxf want = start;
        add_segments_reference(want, segs, zero);
        for (FillPath path : k_paths) {
            Array::array_xxf got = start;
            add_segments(got, segs, zero, path);
            // The comparison is exact. Float addition depends on order, so where runs overlap a
            // path must add them to a cell in the same order as the reference.
            EXPECT_TRUE((got == want).all()) << c.what << " " << name(path) << " zero " << zero;
        }
    }
}

// Tests are named by index because the descriptions contain spaces and commas, which GoogleTest
// does not accept in test names.
INSTANTIATE_TEST_SUITE_P(Cases, FrameFill,
                         testing::Values(FillCase{"dense, whole tiles", 32, 256, true, 0},
                                         FillCase{"dense, ragged edges", 37, 301, true, 0},
                                         FillCase{"dense, fewer rows than a block", 5, 130, true,
                                                  0},
                                         FillCase{"dense, one column", 20, 1, true, 0},
                                         FillCase{"random runs", 40, 300, false, 120},
                                         FillCase{"many runs per row", 7, 517, false, 200},
                                         FillCase{"one row", 1, 1000, false, 10}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(FrameFill, KernelsOfBothPathsEqualThePlainLoop) {
    std::mt19937 rng(7);
    // The three spare rows below each block are compared too, so a kernel that writes past its
    // rows is caught.
    constexpr Eigen::Index ld = k_row_block + 3;
    // The widths include zero, which must leave the array untouched, and values on and next to
    // multiples of four, which exercise leftover columns. Arrays are still made at least one
    // column wide.
    for (Eigen::Index nc : {0, 1, 3, 4, 5, 8, 17}) {
        std::vector<std::vector<float>> rows;
        std::vector<const float*> src;
        for (Eigen::Index r = 0; r < k_row_block; ++r) {
            const auto a = random_array(1, std::max<Eigen::Index>(nc, 1), rng);
            rows.emplace_back(a.data(), a.data() + a.size());
            // The pointer stays good when the outer vector grows, since moving an inner vector
            // keeps its buffer.
            src.push_back(rows.back().data());
        }
        const auto start = random_array(ld, std::max<Eigen::Index>(nc, 1), rng);
        // Without add the block replaces the old values; with it the block is summed onto them.
        for (bool add : {false, true}) {
            Array::array_xxf want = start;
            for (Eigen::Index c = 0; c < nc; ++c)
                for (Eigen::Index r = 0; r < k_row_block; ++r)
                    want(r, c) = add ? want(r, c) + src[r][c] : src[r][c];
            for (FillPath path : k_paths) {
                Array::array_xxf got = start;
                put_block(path, got.data(), ld, nc, src.data(), add);
                EXPECT_TRUE((got == want).all()) << "put_block " << name(path) << " nc " << nc;
            }
        }
        Array::array_xxf want = start;
        for (Eigen::Index c = 0; c < nc; ++c)
            for (Eigen::Index r = 0; r < 4; ++r)
                want(r + 2, c) += src[r][c];
        for (FillPath path : k_paths) {
            Array::array_xxf got = start;
            // Starting two rows down means the target is not on a four-float boundary, and rows
            // above and below the four must keep their values. Storage is column by column, so
            // adding 2 to the pointer moves down two rows.
            add_four(path, got.data() + 2, ld, nc, src.data());
            EXPECT_TRUE((got == want).all()) << "add_four " << name(path) << " nc " << nc;
        }
    }
}

// The expected path follows the macro set by the compiler for this test, which assumes that the
// fill code is built for the same target.
TEST(FrameFill, SimdPathIsBuiltWhereTheCompilerTargetsSse) {
#if defined(__SSE__)
    EXPECT_TRUE(have_simd());
    EXPECT_EQ(best_path(), FillPath::simd);
#else
    EXPECT_EQ(best_path(), FillPath::portable);
#endif
}
