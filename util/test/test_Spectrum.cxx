/*
 * Tests how a full spectrum is rebuilt from its lower half: the upper bins become complex
 * conjugates of the lower ones in reverse order. The vector form returns a new spectrum, the
 * in-place forms change their argument, and the array form works along a chosen axis and is
 * checked against the vector form.
 */
#include "VeltraneUtil/Spectrum.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

using namespace Veltrane;
using cf = std::complex<float>;

TEST(Spectrum, MirrorEvenLength) {
    const std::vector<cf> spec{{1, 9}, {2, 3}, {4, 5}, {7, 8}};
    // With 4 bins, bins 0 and 2 are their own mirror, so they lose their imaginary part; bin 3
    // becomes the conjugate of bin 1.
    EXPECT_EQ(Spectrum::hermitian_mirror(spec), (std::vector<cf>{{1, 0}, {2, 3}, {4, 0}, {2, -3}}));
}

TEST(Spectrum, MirrorOddLength) {
    const std::vector<cf> spec{{1, 9}, {2, 3}, {4, 5}, {7, 8}, {0, 1}};
    // An odd length has no middle bin to make real: bins 3 and 4 mirror bins 2 and 1.
    EXPECT_EQ(Spectrum::hermitian_mirror(spec),
              (std::vector<cf>{{1, 0}, {2, 3}, {4, 5}, {4, -5}, {2, -3}}));
}

TEST(Spectrum, MirrorShortAndEmpty) {
    EXPECT_TRUE(Spectrum::hermitian_mirror(std::vector<cf>{}).empty());
    EXPECT_EQ(Spectrum::hermitian_mirror(std::vector<cf>{{3, 1}}), (std::vector<cf>{{3, 0}}));
    EXPECT_EQ(Spectrum::hermitian_mirror(std::vector<cf>{{3, 1}, {5, 2}}),
              (std::vector<cf>{{3, 0}, {5, 0}}));
}

TEST(Spectrum, MirrorIsIdempotentAndReadsOnlyLowerHalf) {
    std::vector<cf> spec{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}};
    auto once = Spectrum::hermitian_mirror(spec);
    // Of 7 bins, 0 to 3 are the source, so junk in 5 and 6 must not show.
    spec[5] = spec[6] = {99, 99};
    EXPECT_EQ(Spectrum::hermitian_mirror(spec), once);
    EXPECT_EQ(Spectrum::hermitian_mirror(once), once);
    Spectrum::hermitian_mirror_inplace(spec);
    EXPECT_EQ(spec, once);
}

TEST(Spectrum, ArrayMirrorPerColumnAndPerRow) {
    Eigen::ArrayXXcf arr(4, 3);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            arr(r, c) = cf(r + 10 * c, 1 + r + c);

    auto cols = arr;
    Spectrum::hermitian_mirror_inplace(cols, 0);
    for (int c = 0; c < 3; ++c) {
        std::vector<cf> one(4);
        for (int r = 0; r < 4; ++r)
            one[r] = arr(r, c);
        auto want = Spectrum::hermitian_mirror(one);
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(cols(r, c), want[r]) << r << "," << c;
    }

    // Rows have 3 bins and columns 4, so the two axes cover odd and even lengths.
    auto rows = arr;
    Spectrum::hermitian_mirror_inplace(rows, 1);
    for (int r = 0; r < 4; ++r) {
        std::vector<cf> one(3);
        for (int c = 0; c < 3; ++c)
            one[c] = arr(r, c);
        auto want = Spectrum::hermitian_mirror(one);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(rows(r, c), want[c]) << r << "," << c;
    }
}

TEST(Spectrum, ArrayMirrorIllegalAxis) {
    Eigen::ArrayXXcf arr = Eigen::ArrayXXcf::Zero(2, 2);
    try {
        Spectrum::hermitian_mirror_inplace(arr, 2);
        FAIL() << "no exception";
    }
    catch (const ValueError& err) {
        EXPECT_EQ(error_message(err), "illegal axis");
    }
    EXPECT_THROW(Spectrum::hermitian_mirror_inplace(arr, -1), ValueError);
}
