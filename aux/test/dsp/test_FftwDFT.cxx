/*
 * Checks the FFTW-backed service against direct DFT sums, by round trips and by counting its
 * cached plans. The service is one shared instance and its plan counts outlive a single test, so
 * the cache tests read cached_plans first and check the growth, not the total. Tests that expect
 * exactly one new plan therefore need a size, placement and alignment not yet planned for that
 * operation. A plan belongs to a key made from sizes, direction, axis, placement and alignment,
 * and the threaded tests check that racing callers still end up with one plan per key.
 */
#include "DftTestHelpers.h"

#include "VeltraneAux/FftwDFT.h"
#include "VeltraneIface/IRealDFT.h"
#include "VeltraneUtil/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Veltrane;
using namespace Veltrane::DftTest;
using Veltrane::Aux::FftwDFT;

TEST(FftwDFT, RegisteredAsOneSharedInstance) {
    auto one = dft();
    ASSERT_TRUE(one);
    EXPECT_EQ(one, Testing::get_dft());
    EXPECT_TRUE(std::dynamic_pointer_cast<const FftwDFT>(one));
}

// The parameter is (length, whether input and output are the same buffer).
class FftwDFT1d : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(FftwDFT1d, MatchesDirectAndRoundTrips) {
    const auto [n, inplace] = GetParam();
    auto svc = dft();
    const auto x = random_cvec(n, n);
    // Starts as a copy of the input so that the in-place call has its data; the other call
    // overwrites it.
    cvec_t spec = x;
    cvec_t back(n);
    if (inplace) {
        svc->fwd1d(spec.data(), spec.data(), n);
    }
    else {
        svc->fwd1d(x.data(), spec.data(), n);
    }
    EXPECT_TRUE(all_near(spec, direct_dft(x.data(), n)));
    if (inplace) {
        // The inverse runs on a copy in back, so both branches leave their result in the same
        // place for the final check.
        back = spec;
        svc->inv1d(back.data(), back.data(), n);
    }
    else {
        svc->inv1d(spec.data(), back.data(), n);
    }
    EXPECT_TRUE(all_near(back, x));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FftwDFT1d,
                         ::testing::Combine(::testing::Values(1, 2, 5, 8, 30, 97),
                                            ::testing::Bool()));

// (nrows, ncols, axis): row-major batches; any non-zero axis transforms rows.
class FftwDFT1b : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(FftwDFT1b, EachRowOrColumnMatchesDirect) {
    const auto [nrows, ncols, axis] = GetParam();
    auto svc = dft();
    const auto x = random_cvec(nrows * ncols, 7);
    cvec_t spec(x.size()), back(x.size());
    svc->fwd1b(x.data(), spec.data(), nrows, ncols, axis);

    cvec_t want(x.size());
    // Any non-zero axis takes this branch, so the cases with axis 7 and -1 expect the same row
    // transforms as axis 1.
    if (axis) {
        for (int row = 0; row < nrows; ++row) {
            auto one = direct_dft(x.data() + row * ncols, ncols);
            std::copy(one.begin(), one.end(), want.begin() + row * ncols);
        }
    }
    else {
        for (int col = 0; col < ncols; ++col) {
            // A column is read with a stride of one row: for 3 x 4, column 1 takes the values at
            // 1, 5 and 9.
            auto one = direct_dft(x.data() + col, nrows, ncols);
            for (int row = 0; row < nrows; ++row)
                want[row * ncols + col] = one[row];
        }
    }
    EXPECT_TRUE(all_near(spec, want));
    // Holds the in-place result, which the in-place inverse below then takes as its input.
    cvec_t work = x;
    svc->fwd1b(work.data(), work.data(), nrows, ncols, axis);
    EXPECT_TRUE(all_near(work, want)) << "in place";

    // The inverse divides by the length of each transform.
    svc->inv1b(spec.data(), back.data(), nrows, ncols, axis);
    // For 3 x 4 the divisor is 4 along rows and 3 along columns, not 12; a wrong one shows up here
    // as a scaled input.
    EXPECT_TRUE(all_near(back, x));
    svc->inv1b(work.data(), work.data(), nrows, ncols, axis);
    EXPECT_TRUE(all_near(work, x)) << "in place";
}

// Extents around multiples of 16 test the leftovers: 40 leaves 8, 33 and 17 leave 1, and 32 leaves
// none. A single row with axis 0 gives transforms of length 1, which must return the input.
INSTANTIATE_TEST_SUITE_P(Shapes, FftwDFT1b,
                         ::testing::Values(std::make_tuple(3, 4, 1), std::make_tuple(3, 4, 0),
                                           std::make_tuple(4, 3, 0), std::make_tuple(5, 2, 1),
                                           std::make_tuple(3, 4, 7), std::make_tuple(3, 4, -1),
                                           std::make_tuple(1, 6, 0),
                                           // strips and blocks of 16 with a remainder
                                           std::make_tuple(40, 33, 0), std::make_tuple(33, 40, 1),
                                           std::make_tuple(17, 32, 0), std::make_tuple(32, 17, 1),
                                           // long rows, run one by one in place on the output
                                           std::make_tuple(3, 1501, 1),
                                           std::make_tuple(2, 1600, 1)));

TEST(FftwDFT, TwoDimFirstSizeIsFastest) {
    auto svc = dft();
    // The last: two passes, long columns first, row by row in place on the output.
    for (auto [nrows, ncols] :
         {std::pair{2, 3}, std::pair{3, 2}, std::pair{4, 5}, std::pair{1501, 44}}) {
        // The first index is the fast one here, unlike in the batched calls: for 2 x 3 the element
        // (1, 2) lies at 1 + 2 * 2 = 5.
        const auto x = random_cvec(nrows * ncols, 3);
        cvec_t spec(x.size()), back(x.size());
        svc->fwd2d(x.data(), spec.data(), nrows, ncols);
        // (r, c) at r + c * nrows: transform each column of nrows, then each row of ncols.
        cvec_t want(x.size());
        for (int col = 0; col < ncols; ++col) {
            auto one = direct_dft(x.data() + col * nrows, nrows);
            std::copy(one.begin(), one.end(), want.begin() + col * nrows);
        }
        // Must follow the column pass, since it reads want as that pass left it. Each transformed
        // row is complete in its own vector before it is written back, so overwriting want is
        // fine.
        for (int row = 0; row < nrows; ++row) {
            auto one = direct_dft(want.data() + row, ncols, nrows);
            for (int col = 0; col < ncols; ++col)
                want[row + col * nrows] = one[col];
        }
        EXPECT_TRUE(all_near(spec, want)) << nrows << "x" << ncols;
        svc->inv2d(spec.data(), back.data(), nrows, ncols);
        EXPECT_TRUE(all_near(back, x));
    }
}

TEST(FftwDFT, TransposeBothTypes) {
    auto svc = dft();
    // Row-major: element (r, c) moves from r * 3 + c to c * 2 + r, so the 10 at index 3 lands at
    // index 1. Values are only moved, hence the exact comparisons.
    const int nrows = 2, ncols = 3;
    std::vector<float> real{0, 1, 2, 10, 11, 12}, rout(6);
    svc->transpose(real.data(), rout.data(), nrows, ncols);
    EXPECT_EQ(rout, (std::vector<float>{0, 10, 1, 11, 2, 12}));
    cvec_t cplx{{0, 1}, {1, 2}, {2, 3}, {10, 11}, {11, 12}, {12, 13}}, cout(6);
    svc->transpose(cplx.data(), cout.data(), nrows, ncols);
    EXPECT_EQ(cout, (cvec_t{{0, 1}, {10, 11}, {1, 2}, {11, 12}, {2, 3}, {12, 13}}));
    // In place.
    svc->transpose(real.data(), real.data(), nrows, ncols);
    // With unequal extents the elements cannot simply be swapped in pairs as in a square array, so
    // this shape is the harder case for one buffer.
    EXPECT_EQ(real, rout);
}

// One row of the key table: where the two buffers start, the call's properties and the full key
// expected. An axis of -1 stands for a transform without an axis and fills the axis bits with 0.
struct KeyCase {
    const char* name;
    size_t src_off, dst_off; // bytes from a 16-byte aligned base
    int nrows, ncols;
    bool inverse;
    int axis;
    int64_t want;
};

class FftwDFTKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(FftwDFTKey, BitsAsDocumented) {
    const auto& kc = GetParam();
    // The base is 16-byte aligned, so offsets 0 and 64 are aligned while 8 and 72 are not. It is
    // far smaller than the sizes in the table, so make_key may use the addresses but not read the
    // data.
    alignas(16) static char base[256];
    // Traced for the inverse case: 8 << 5 is 256, plus 4 for inverse and 1 for aligned is 261.
    // With one row the key is 2 * (2^32 + 261) + 1 = 8589935115. The aligned bit needs both
    // buffers aligned, and the largest column count, 2^26 - 1, reaches bit 30 and so stays below
    // the row count at bit 32.
    EXPECT_EQ(FftwDFT::make_key(base + kc.src_off, base + kc.dst_off, kc.nrows, kc.ncols,
                                kc.inverse, kc.axis),
              kc.want);
}

// key = 2 * (nrows << 32 | ncols << 5 | (axis + 1) << 3 | inverse << 2 | inplace << 1 |
// aligned) + 1
INSTANTIATE_TEST_SUITE_P(
    Table, FftwDFTKey,
    ::testing::Values(
        KeyCase{"fwd1d_aligned_outofplace", 0, 64, 1, 6000, false, -1,
                2 * ((1LL << 32) | (6000LL << 5) | 1) + 1},
        KeyCase{"inplace", 0, 0, 1, 8, false, -1, 2 * ((1LL << 32) | (8LL << 5) | 2 | 1) + 1},
        KeyCase{"misaligned_src", 8, 64, 1, 8, false, -1, 2 * ((1LL << 32) | (8LL << 5)) + 1},
        KeyCase{"misaligned_dst", 0, 72, 1, 8, false, -1, 2 * ((1LL << 32) | (8LL << 5)) + 1},
        KeyCase{"inverse", 0, 64, 1, 8, true, -1, 2 * ((1LL << 32) | (8LL << 5) | 4 | 1) + 1},
        KeyCase{"axis0", 0, 64, 3, 4, false, 0, 2 * ((3LL << 32) | (4LL << 5) | (1 << 3) | 1) + 1},
        KeyCase{"axis1", 0, 64, 3, 4, true, 1,
                2 * ((3LL << 32) | (4LL << 5) | (2 << 3) | 4 | 1) + 1},
        KeyCase{"frame", 0, 0, 2560, 6000, false, -1,
                2 * ((2560LL << 32) | (6000LL << 5) | 2 | 1) + 1},
        KeyCase{"largest_ncols", 0, 64, 7, (1 << 26) - 1, false, -1,
                2 * ((7LL << 32) | (((1LL << 26) - 1) << 5) | 1) + 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FftwDFT, KeyBitsDistinguishEveryProperty) {
    alignas(16) static char base[64];
    // The reference key: separate, aligned buffers. The calls below differ from it in placement,
    // source alignment, direction, axis and finally the two extents swapped.
    const auto key = FftwDFT::make_key(base, base + 32, 3, 4, false, 1);
    // Doubling and adding one makes a key odd, so it cannot be 0.
    EXPECT_EQ(key & 1, 1);
    EXPECT_NE(key, FftwDFT::make_key(base, base, 3, 4, false, 1));
    EXPECT_NE(key, FftwDFT::make_key(base + 8, base + 32, 3, 4, false, 1));
    EXPECT_NE(key, FftwDFT::make_key(base, base + 32, 3, 4, true, 1));
    EXPECT_NE(key, FftwDFT::make_key(base, base + 32, 3, 4, false, 0));
    EXPECT_NE(key, FftwDFT::make_key(base, base + 32, 4, 3, false, 1));
}

TEST(FftwDFT, InPlaceAndAlignmentUseDistinctPlans) {
    auto svc = dft();
    const int n = 44; // a size no other test uses
    // Read before the first call; the checks below expect one more plan for each new kind of call
    // and none for a repeat.
    const size_t before = FftwDFT::cached_plans("fwd1d");
    // 16-byte aligned storage with one spare element for a misaligned view.
    std::vector<complex_t> a(n + 2), b(n + 2);
    auto* pa = a.data();
    auto* pb = b.data();
    // The rest needs this: if the vector's storage were not 16-byte aligned, the shift by 8 bytes
    // would make the aligned view instead of the misaligned one.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(pa) % 16, 0u);
    auto* pa8 = reinterpret_cast<complex_t*>(reinterpret_cast<char*>(pa) + 8);
    const auto x = random_cvec(n, 11);
    const auto want = direct_dft(x.data(), n);

    std::copy(x.begin(), x.end(), pa);
    svc->fwd1d(pa, pb, n);
    EXPECT_TRUE(all_near(cvec_t(pb, pb + n), want));
    EXPECT_EQ(FftwDFT::cached_plans("fwd1d"), before + 1);
    svc->fwd1d(pa, pb, n); // cached
    EXPECT_EQ(FftwDFT::cached_plans("fwd1d"), before + 1);

    // Still has the input in pa, because the two calls before were out of place and must have left
    // it alone. Only the placement changes, and that alone needs a new plan.
    svc->fwd1d(pa, pa, n);
    EXPECT_TRUE(all_near(cvec_t(pa, pa + n), want));
    EXPECT_EQ(FftwDFT::cached_plans("fwd1d"), before + 2);

    // The input has to be copied again, as pa now holds the spectrum. This call matches the first
    // one except for the source's alignment.
    std::copy(x.begin(), x.end(), pa8);
    svc->fwd1d(pa8, pb, n);
    EXPECT_TRUE(all_near(cvec_t(pb, pb + n), want));
    EXPECT_EQ(FftwDFT::cached_plans("fwd1d"), before + 3);
}

// A call with bad sizes, the operation whose cache it must leave alone, and the whole error text
// expected.
struct BadCall {
    const char* name;
    std::function<void(const IDFT&, complex_t*)> call;
    const char* op;
    std::string message;
};

class FftwDFTBadSizes : public ::testing::TestWithParam<BadCall> {};

TEST_P(FftwDFTBadSizes, RaiseValueErrorAndCacheNothing) {
    const auto& bc = GetParam();
    auto svc = dft();
    // Much smaller than the 1 << 26 elements that one case asks for, so the sizes have to be
    // rejected before the data is touched.
    cvec_t buf(16);
    const size_t before = FftwDFT::cached_plans(bc.op);
    try {
        bc.call(*svc, buf.data());
        FAIL() << "no exception";
    }
    catch (const ValueError& err) {
        EXPECT_EQ(error_message(err), bc.message);
    }
    // A rejected request must not leave an entry behind that a later lookup could find.
    EXPECT_EQ(FftwDFT::cached_plans(bc.op), before);
}

// One-dimensional calls report their length as ncols with nrows=1. The length 1 << 26 = 67108864
// is the first one over the limit. The complex transpose is counted under a name of its own,
// transpose_complex.
INSTANTIATE_TEST_SUITE_P(
    Cases, FftwDFTBadSizes,
    ::testing::Values(
        BadCall{"fwd1d_zero", [](const IDFT& d, complex_t* p) { d.fwd1d(p, p, 0); }, "fwd1d",
                "FftwDFT::fwd1d: sizes must be positive, got nrows=1 ncols=0"},
        BadCall{"inv1d_negative", [](const IDFT& d, complex_t* p) { d.inv1d(p, p, -4); }, "inv1d",
                "FftwDFT::inv1d: sizes must be positive, got nrows=1 ncols=-4"},
        BadCall{"fwd1b_zero_rows", [](const IDFT& d, complex_t* p) { d.fwd1b(p, p, 0, 4, 1); },
                "fwd1b", "FftwDFT::fwd1b: sizes must be positive, got nrows=0 ncols=4"},
        BadCall{"inv2d_zero_cols", [](const IDFT& d, complex_t* p) { d.inv2d(p, p, 3, 0); },
                "inv2d", "FftwDFT::inv2d: sizes must be positive, got nrows=3 ncols=0"},
        BadCall{"transpose_negative", [](const IDFT& d, complex_t* p) { d.transpose(p, p, -1, 2); },
                "transpose_complex",
                "FftwDFT::transpose_complex: sizes must be positive, got nrows=-1 ncols=2"},
        BadCall{"fwd1d_too_long", [](const IDFT& d, complex_t* p) { d.fwd1d(p, p, 1 << 26); },
                "fwd1d", "FftwDFT::fwd1d: ncols=67108864 exceeds the largest supported 67108863"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FftwDFT, UnknownOperationHasNoCache) {
    // An unknown name must raise an error; returning 0 would look like an operation with no plans
    // yet.
    EXPECT_THROW(FftwDFT::cached_plans("fwd3d"), ValueError);
}

// Many threads asking for the same new plan at once.
TEST(FftwDFTThreaded, OnePlanPerKey) {
    auto svc = dft();
    // The in-place plan of this length must not be cached yet, or the count could not grow by one
    // below.
    const int n = 1234, nthreads = 8;
    const size_t before = FftwDFT::cached_plans("fwd1d");
    const auto x = random_cvec(n, 5);
    const auto want = direct_dft(x.data(), n);
    std::atomic<int> ready{0};
    // One copy of the input per thread, since the transforms run in place and would otherwise
    // overwrite each other's data.
    std::vector<cvec_t> results(nthreads, x);
    std::vector<std::thread> threads;
    for (int ind = 0; ind < nthreads; ++ind) {
        threads.emplace_back([&, ind] {
            ++ready;
            // Spins until all threads have arrived, so that they ask for the missing plan as
            // nearly together as possible.
            while (ready.load() < nthreads) {
            }
            auto& buf = results[ind];
            svc->fwd1d(buf.data(), buf.data(), n);
        });
    }
    for (auto& th : threads)
        th.join();
    // The threads pass different buffers, so one plan is enough only because the key holds
    // placement and alignment and not the addresses.
    EXPECT_EQ(FftwDFT::cached_plans("fwd1d"), before + 1);
    for (const auto& res : results)
        EXPECT_TRUE(all_near(res, want));
}

// Plans of different operations made at once go through the one planner lock.
TEST(FftwDFTThreaded, OperationsPlanConcurrently) {
    auto svc = dft();
    const int nrows = 6, ncols = 13;
    const auto x = random_cvec(nrows * ncols, 9);
    std::atomic<int> ready{0};
    // The jobs share x for reading and keep their outputs local, so they need no lock of their
    // own. Each checks itself by a round trip, which also plans the inverse operation while other
    // threads plan theirs.
    std::vector<std::function<void()>> jobs{
        [&] {
            cvec_t out(x.size()), back(x.size());
            svc->fwd2d(x.data(), out.data(), nrows, ncols);
            svc->inv2d(out.data(), back.data(), nrows, ncols);
            EXPECT_TRUE(all_near(back, x));
        },
        [&] {
            cvec_t out(x.size()), back(x.size());
            svc->fwd1b(x.data(), out.data(), nrows, ncols, 0);
            svc->inv1b(out.data(), back.data(), nrows, ncols, 0);
            EXPECT_TRUE(all_near(back, x));
        },
        [&] {
            cvec_t out(x.size()), back(x.size());
            svc->fwd1b(x.data(), out.data(), nrows, ncols, 1);
            svc->inv1b(out.data(), back.data(), nrows, ncols, 1);
            EXPECT_TRUE(all_near(back, x));
        },
        [&] {
            cvec_t out(x.size()), back(x.size());
            svc->transpose(x.data(), out.data(), nrows, ncols);
            // The extents are swapped because out is now ncols x nrows; transposing twice must
            // give back exactly the same values.
            svc->transpose(out.data(), back.data(), ncols, nrows);
            EXPECT_EQ(back, x);
        },
        [&] {
            cvec_t out(ncols * 7), back(ncols * 7);
            // Takes 13 * 5 = 65 of the 78 input values and leaves the end of the larger buffers
            // unused, so only the first 65 are compared.
            svc->fwd1d(x.data(), out.data(), ncols * 5);
            svc->inv1d(out.data(), back.data(), ncols * 5);
            EXPECT_TRUE(all_near(cvec_t(back.begin(), back.begin() + ncols * 5),
                                 cvec_t(x.begin(), x.begin() + ncols * 5)));
        },
    };
    std::vector<std::thread> threads;
    for (int rep = 0; rep < 2; ++rep) {
        for (auto& job : jobs) {
            threads.emplace_back([&] {
                ++ready;
                // Must equal the number of threads started: two rounds of five jobs make ten. With
                // a larger number here the threads would spin forever.
                while (ready.load() < (int)(2 * jobs.size())) {
                }
                job();
            });
        }
    }
    for (auto& th : threads)
        th.join();
}

namespace {

    // A batch of howmany real sequences of n values each, stored one after another or interleaved.
    struct RealCase {
        int n, howmany;
        bool strided; // transforms interleaved (stride howmany, distance 1)
    };

    class FftwDFTReal : public ::testing::TestWithParam<RealCase> {};

} // namespace

// Real-input transforms against the direct DFT, and back.
TEST_P(FftwDFTReal, MatchesDirectAndRoundTrips) {
    const auto [n, howmany, strided] = GetParam();
    auto svc = std::dynamic_pointer_cast<const IRealDFT>(dft());
    ASSERT_TRUE(svc);
    // Value j of sequence i lies at i * dist + j * stride. For n = 9 and four interleaved
    // sequences, sequence 2 takes 2, 6, 10 and so on; for n = 8 stored one after another, sequence
    // 1 starts at 8.
    const int stride = strided ? howmany : 1, dist = strided ? 1 : n;
    const auto cx = random_cvec((size_t)n * howmany, n + howmany);
    std::vector<float> x(cx.size());
    for (size_t ind = 0; ind < x.size(); ++ind)
        x[ind] = cx[ind].real();
    // Filled with a value far from the expected ones, so a bin the transform fails to write is
    // noticed.
    cvec_t spec(x.size(), complex_t(99, 99));
    svc->fwd_r2c(x.data(), spec.data(), n, howmany, stride, dist, stride, dist);
    for (int one = 0; one < howmany; ++one) {
        cvec_t seq(n), got(n / 2 + 1), want;
        for (int j = 0; j < n; ++j)
            seq[j] = x[one * dist + j * stride];
        want = direct_dft(seq.data(), n);
        // A real input needs only bins 0 to n/2, as the others mirror them: 4 bins for n = 7 and 5
        // for n = 8. The slots beyond are not checked.
        want.resize(n / 2 + 1);
        for (int k = 0; k <= n / 2; ++k)
            got[k] = spec[one * dist + k * stride];
        EXPECT_TRUE(all_near(got, want)) << one;
        // Imaginary parts at 0 and n/2 are taken as 0.
        spec[one * dist].imag(7);
        // Only an even length has a bin at n/2 that must be real; for an odd one the bin there
        // carries a true imaginary part, and changing it would change the result.
        if (n % 2 == 0) spec[one * dist + (n / 2) * stride].imag(-7);
    }
    std::vector<float> back(x.size());
    // Reads the spectrum with the spoiled imaginary parts, so x comes back only if they are
    // ignored and the result is divided by n.
    svc->inv_c2r(spec.data(), back.data(), n, howmany, stride, dist, stride, dist);
    EXPECT_TRUE(all_near(back, x));
}

INSTANTIATE_TEST_SUITE_P(Shapes, FftwDFTReal,
                         ::testing::Values(RealCase{1, 1, false}, RealCase{2, 3, true},
                                           RealCase{6, 1, false}, RealCase{7, 1, false},
                                           RealCase{8, 5, false}, RealCase{9, 4, true},
                                           RealCase{64, 3, true}, RealCase{12, 40, true},
                                           RealCase{7, 37, true}));

TEST(FftwDFT, RealTransformsCacheOnePlanPerRequest) {
    auto svc = std::dynamic_pointer_cast<const IRealDFT>(dft());
    const int n = 30;
    std::vector<float> x(n, 1.0f), y(n);
    cvec_t spec(n), scratch(n);
    const size_t fwd0 = FftwDFT::cached_plans("fwd_r2c"), inv0 = FftwDFT::cached_plans("inv_c2r");
    for (int rep = 0; rep < 3; ++rep) {
        svc->fwd_r2c(x.data(), spec.data(), n, 1, 1, n, 1, n);
        // The inverse works on a copy, so spec stays as the forward transform wrote it, whatever
        // the inverse does to its input.
        scratch = spec;
        svc->inv_c2r(scratch.data(), y.data(), n, 1, 1, n, 1, n);
    }
    EXPECT_EQ(FftwDFT::cached_plans("fwd_r2c"), fwd0 + 1);
    EXPECT_EQ(FftwDFT::cached_plans("inv_c2r"), inv0 + 1);
    EXPECT_TRUE(all_near(y, x));
    // A length of 0 and, in the next call, an input stride of 0 are both refused.
    EXPECT_THROW(svc->fwd_r2c(x.data(), spec.data(), 0, 1, 1, n, 1, n), ValueError);
    EXPECT_THROW(svc->inv_c2r(spec.data(), y.data(), n, 1, 0, n, 1, n), ValueError);
}

// Threads that found a plan once keep using it without the cache's lock; the plans stay
// one per key and every result is right.
TEST(FftwDFTThreaded, LookupsFromManyThreads) {
    auto svc = dft();
    auto rsvc = std::dynamic_pointer_cast<const IRealDFT>(svc);
    const int n = 64, nthreads = 4, reps = 2000;
    const auto x = random_cvec(n, 21);
    const auto want = direct_dft(x.data(), n);
    std::vector<float> rx(n);
    for (int j = 0; j < n; ++j)
        rx[j] = x[j].real();
    const size_t before = FftwDFT::cached_plans("fwd1d");
    std::atomic<int> ready{0};
    // One counter per thread, so the threads count mismatches without sharing an element; the main
    // thread reads them after the joins.
    std::vector<int> bad(nthreads, 0);
    std::vector<std::thread> threads;
    for (int ind = 0; ind < nthreads; ++ind) {
        threads.emplace_back([&, ind] {
            ++ready;
            while (ready.load() < nthreads) {
            }
            // One element more than needed, so that the output can start at either of the two
            // positions used below.
            cvec_t out(n + 1), spec(n), back(n);
            std::vector<float> rback(n);
            for (int rep = 0; rep < reps; ++rep) {
                // 16-byte aligned or not: two keys.
                complex_t* dst = out.data() + (rep % 2);
                svc->fwd1d(x.data(), dst, n);
                // A single bin is compared to keep the loop short, so that the threads spend their
                // time on lookups and transforms.
                if (std::abs(dst[5] - want[5]) > 1e-4) ++bad[ind];
                // The spectrum is made afresh in each round before the inverse reads it, so
                // nothing carries over from the round before.
                rsvc->fwd_r2c(rx.data(), spec.data(), n, 1, 1, n, 1, n);
                rsvc->inv_c2r(spec.data(), rback.data(), n, 1, 1, n, 1, n);
                if (std::abs(rback[3] - rx[3]) > 1e-5) ++bad[ind];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad, std::vector<int>(nthreads, 0));
    // At most two, one for each alignment of the output; either plan may already be there from
    // earlier calls, so the count need not grow by exactly two.
    EXPECT_LE(FftwDFT::cached_plans("fwd1d"), before + 2);
}

// Large two-dimensional transforms (run in two passes) equal the transforms along each
// extent in turn, in and out of place, and come back.
TEST(FftwDFT, LargeTwoDimMatchesBatchedPasses) {
    auto svc = dft();
    for (auto [nrows, ncols] : {std::pair{257, 300}, std::pair{256, 260}}) {
        const size_t count = (size_t)nrows * ncols;
        const auto x = random_cvec(count, nrows);
        // nrows fastest: a row-major ncols x nrows array, transformed along both axes.
        cvec_t want(count);
        // Element (r, c) lies at r + c * nrows, so a row of this array runs over r. Axis 1
        // transforms along nrows, and the next call works on that result in place along ncols.
        svc->fwd1b(x.data(), want.data(), ncols, nrows, 1);
        svc->fwd1b(want.data(), want.data(), ncols, nrows, 0);
        const size_t before = FftwDFT::cached_plans("fwd2d");
        cvec_t got(count), back(count);
        svc->fwd2d(x.data(), got.data(), nrows, ncols);
        EXPECT_TRUE(all_near(got, want, 1e-4)) << nrows;
        svc->fwd2d(x.data(), got.data(), nrows, ncols);
        // The second call repeats the first with the same buffers and must reuse its plan. The
        // check comes before the in-place call, which has a key of its own.
        EXPECT_EQ(FftwDFT::cached_plans("fwd2d"), before + 1);
        svc->inv2d(got.data(), back.data(), nrows, ncols);
        EXPECT_TRUE(all_near(back, x, 1e-4)) << nrows;
        // Copied so that x stays intact for the last comparison, after both directions have run in
        // one buffer.
        cvec_t inplace = x;
        svc->fwd2d(inplace.data(), inplace.data(), nrows, ncols);
        EXPECT_TRUE(all_near(inplace, want, 1e-4)) << nrows;
        svc->inv2d(inplace.data(), inplace.data(), nrows, ncols);
        EXPECT_TRUE(all_near(inplace, x, 1e-4)) << nrows;
    }
}
