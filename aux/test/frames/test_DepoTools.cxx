/*
 * Checks how depositions are binned in time, written to arrays and picked out by detector volume.
 * Time slicing is driven by a table of single depositions, array filling by a short chain of
 * priors worked out by hand, and the volume selection by a brute-force box test over random
 * points. Depositions are shared pointers, and the selection and slicing tests compare those
 * pointers, so they check identity and order as well as content. Null entries are mixed into
 * several inputs and are expected to be skipped.
 */
#include "PlaneTestHelpers.h"
#include "TestHelpers.h"

#include "VeltraneAux/DepoTools.h"
#include "VeltraneAux/SimpleDepo.h"
#include "VeltraneAux/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>

using namespace Veltrane;
using namespace Veltrane::Aux;

namespace {

    // Every deposition made here sits at the origin and has no prior, so only time and
    // longitudinal extent can tell two of them apart.
    IDepo::pointer depo(double t, double extent_long = 0.0) {
        return std::make_shared<SimpleDepo>(t, Point(0, 0, 0), 1.0, nullptr, extent_long);
    }

    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    // One row of the slicing table. The expected bins must be listed in ascending order, because
    // the test collects the non-empty slices by counting upwards.
    struct SliceCase {
        const char* what;
        double time, extent, offset, nsigma;
        std::vector<int> bins;
    };

    // GoogleTest prints a failing parameter through this operator, which it finds by
    // argument-dependent lookup; without it the case would show up as a dump of raw bytes.
    std::ostream& operator<<(std::ostream& os, const SliceCase& c) { return os << c.what; }

    class DepoSlices : public ::testing::TestWithParam<SliceCase> {};

} // namespace

TEST_P(DepoSlices, BinsOfOneDeposition) {
    // Bins of size 1 from 0 to 10.
    const auto& c = GetParam();
    // The deposition covers time + offset, plus and minus nsigma * extent. With time 4.5, extent 1
    // and nsigma 2 that is 2.5 to 6.5, hence bins 2 to 6.
    const auto slices =
        depos_by_slice({depo(c.time, c.extent)}, Binning(10, 0, 10), c.offset, c.nsigma);
    // Fatal on purpose, since the loop below indexes ten slices without a check.
    ASSERT_EQ(slices.size(), 10u);
    std::vector<int> got;
    for (int bin = 0; bin < 10; ++bin) {
        if (!slices[bin].empty()) got.push_back(bin);
    }
    EXPECT_EQ(got, c.bins);
}

// Bins include their lower edge and exclude the upper one: 4.0 falls in bin 4, while 10.0 falls in
// none. A range that hangs over the start is clipped, so 1.0 plus and minus 2 runs from -1 to 3
// and gives bins 0 to 3. The time -0.5 guards the rounding, as truncation toward zero would put it
// in bin 0. NaN or infinite inputs yield no bins, even an infinite extent that would cover them
// all.
INSTANTIATE_TEST_SUITE_P(
    Cases, DepoSlices,
    ::testing::Values(
        SliceCase{"point", 4.5, 0, 0, 2, {4}},
        SliceCase{"two sigma of one", 4.5, 1, 0, 2, {2, 3, 4, 5, 6}},
        SliceCase{"offset", 4.5, 0, 3, 2, {7}}, SliceCase{"on a lower edge", 4.0, 0, 0, 2, {4}},
        SliceCase{"past the start", 1.0, 1, 0, 2, {0, 1, 2, 3}},
        SliceCase{"spans all", 5.0, 100, 0, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        SliceCase{"just below", -0.5, 0, 0, 2, {}}, SliceCase{"below", -5.0, 1, 0, 2, {}},
        SliceCase{"at the end", 10.0, 0, 0, 2, {}}, SliceCase{"last bin", 9.99, 0, 0, 2, {9}},
        SliceCase{"far away", 1e300, 0, 0, 2, {}}, SliceCase{"nan time", kNaN, 0, 0, 2, {}},
        SliceCase{"infinite time", kInf, 0, 0, 2, {}},
        SliceCase{"infinite extent", 5.0, kInf, 0, 2, {}},
        SliceCase{"nan sigma", 5.0, 1, 0, kNaN, {}}, SliceCase{"nan offset", 5.0, 0, kNaN, 2, {}}));

TEST(DepoTools, SlicesKeepInputOrderAndRejectBadBinnings) {
    // Bins are 2 wide here. With nsigma 1 the first deposition covers 1.5 to 3.5 and so lands in
    // bins 0 and 1; 3.5 lies in bin 1, and 2.0 sits on the lower edge of bin 1.
    const IDepo::vector depos{depo(2.5, 1), nullptr, depo(3.5), depo(2.0)};
    const auto slices = depos_by_slice(depos, Binning(5, 0, 10), 0, 1);
    ASSERT_EQ(slices.size(), 5u);
    EXPECT_EQ(slices[0], (IDepo::vector{depos[0]}));
    // Order within a slice is input order, not time order: 2.0 comes last although it is the
    // earliest.
    EXPECT_EQ(slices[1], (IDepo::vector{depos[0], depos[2], depos[3]}));
    EXPECT_TRUE(slices[2].empty());

    // A default binning gives no slices at all and does not throw, unlike the bad ranges below.
    EXPECT_TRUE(depos_by_slice(depos, Binning(), 0, 1).empty());
    // These give a bin size of zero, a negative one (-2 / 5 = -0.4) and an infinite one.
    for (const auto& bins : {Binning(5, 3, 3), Binning(5, 3, 1), Binning(5, 0, kInf)}) {
        EXPECT_NE(Testing::message_of<ValueError>([&] {
                      depos_by_slice(depos, bins, 0, 1);
                  }).find("bin size must be positive and finite"),
                  std::string::npos);
    }
}

TEST(DepoTools, FillWithAndWithoutPriors) {
    // a <- b <- c: c derives from b, b from a. d has no prior.
    auto a = std::make_shared<SimpleDepo>(1.0, Point(1, 2, 3), 10.0, nullptr, 0.5, 0.25, 11, 13);
    auto b = std::make_shared<SimpleDepo>(2.0, Point(4, 5, 6), 20.0, a, 1.5, 1.25, 21, 23);
    auto c = std::make_shared<SimpleDepo>(3.0, Point(7, 8, 9), 30.0, b, 2.5, 2.25, 31, 33);
    auto d = std::make_shared<SimpleDepo>(4.0, Point(0, 1, 0), 40.0, nullptr, 0, 0, 41, 43);
    const IDepo::vector depos{c, nullptr, d};

    Array::array_xxf data;
    Array::array_xxi info;
    // With priors asked for, each deposition is followed at once by its chain of ancestors, so the
    // rows are c, b, a and then d. The null entry takes no row.
    fill(data, info, depos, true);
    Array::array_xxf want_data(4, 7);
    want_data << 3, 30, 7, 8, 9, 2.5, 2.25, //
        2, 20, 4, 5, 6, 1.5, 1.25,          //
        1, 10, 1, 2, 3, 0.5, 0.25,          //
        4, 40, 0, 1, 0, 0, 0;
    Array::array_xxi want_info(4, 4);
    // The last two columns count up along a chain, 0 for c, 1 for b and 2 for a, and start again
    // at 0 for d.
    want_info << 31, 33, 0, 0, //
        21, 23, 1, 1,          //
        11, 13, 2, 2,          //
        41, 43, 0, 0;
    EXPECT_TRUE(data.isApprox(want_data)) << data;
    EXPECT_TRUE((info == want_info).all()) << info;

    // The same arrays are reused while still holding four rows, so this also shows that the fill
    // shrinks them to the two depositions given directly.
    fill(data, info, depos, false);
    ASSERT_EQ(data.rows(), 2);
    ASSERT_EQ(info.rows(), 2);
    EXPECT_TRUE(data.row(0).isApprox(want_data.row(0)));
    EXPECT_TRUE(data.row(1).isApprox(want_data.row(3)));
    EXPECT_TRUE((info.row(0) == want_info.row(0)).all());
    EXPECT_TRUE((info.row(1) == want_info.row(3)).all());

    // Empty input still leaves the column counts at 7 and 4, so callers can rely on the width
    // without checking for rows.
    fill(data, info, {}, true);
    EXPECT_EQ(data.rows(), 0);
    EXPECT_EQ(data.cols(), 7);
    EXPECT_EQ(info.cols(), 4);
}

TEST(DepoTools, SensitiveMatchesABruteForceBoxTest) {
    std::mt19937 rng(7);
    for (const char* detector : {"toy-small", "toy-large"}) {
        const auto anodes = Testing::anodes(detector);
        for (const auto& anode : anodes) {
            // Points around the anode's faces and on the bounds of each face.
            double lo[3] = {-2600, 1e9, 1e9}, hi[3] = {2600, -1e9, -1e9};
            // The y and z limits start inverted so that the first wire end replaces them. The
            // margin of 50 makes some random points miss the wires' extent, which the test needs
            // to see rejections as well.
            for (const auto& wire : anode->wires()) {
                for (const auto& end : {wire->ray().first, wire->ray().second}) {
                    for (int axis = 1; axis < 3; ++axis) {
                        lo[axis] = std::min(lo[axis], end[axis] - 50);
                        hi[axis] = std::max(hi[axis], end[axis] + 50);
                    }
                }
            }
            IDepo::vector depos;
            std::uniform_real_distribution<double> ux(lo[0], hi[0]), uy(lo[1], hi[1]),
                uz(lo[2], hi[2]);
            for (int ind = 0; ind < 20000; ++ind) {
                depos.push_back(
                    std::make_shared<SimpleDepo>(0.0, Point(ux(rng), uy(rng), uz(rng))));
            }

            for (const auto& face : anode->faces()) {
                // The face's box from its own wires and the configured drift range.
                double flo[3] = {1e9, 1e9, 1e9}, fhi[3] = {-1e9, -1e9, -1e9};
                // The two faces mirror each other in x: face 0 looks at positive x and the other
                // at negative x, with a gap between -94 and 94 that belongs to neither.
                flo[0] = face->which() == 0 ? 94.0 : -2560.4;
                fhi[0] = face->which() == 0 ? 2560.4 : -94.0;
                for (const auto& plane : face->planes()) {
                    for (const auto& wire : plane->wires()) {
                        for (const auto& end : {wire->ray().first, wire->ray().second}) {
                            for (int axis = 1; axis < 3; ++axis) {
                                flo[axis] = std::min(flo[axis], end[axis]);
                                fhi[axis] = std::max(fhi[axis], end[axis]);
                            }
                        }
                    }
                }
                // Two opposite corners and a point on an edge of the box must be accepted, because
                // bounds are inclusive. The fourth point lies 1e-6 beyond the upper x bound and
                // must be refused.
                IDepo::vector edges;
                for (const Point& p : {Point(flo[0], flo[1], flo[2]), Point(fhi[0], fhi[1], fhi[2]),
                                       Point(flo[0], fhi[1], 0.5 * (flo[2] + fhi[2])),
                                       Point(fhi[0] + 1e-6, fhi[1], fhi[2])}) {
                    edges.push_back(std::make_shared<SimpleDepo>(0.0, p));
                }
                // The list keeps growing from face to face, so the second face is also tested
                // against the edge points of the first.
                depos.insert(depos.end(), edges.begin(), edges.end());

                IDepo::vector want;
                for (const auto& one : depos) {
                    const Point& p = one->pos();
                    bool in = true;
                    for (int axis = 0; axis < 3; ++axis)
                        in = in && p[axis] >= flo[axis] && p[axis] <= fhi[axis];
                    if (in) want.push_back(one);
                }
                const auto got = sensitive(depos, face);
                EXPECT_EQ(got, want)
                    << detector << " anode " << anode->ident() << " face " << face->which();
                // Guards against a pass in which both selections are empty or nearly so.
                EXPECT_GT(got.size(), 1000u);
                EXPECT_EQ(std::count(got.begin(), got.end(), edges[3]), 0);
            }
            // The anode's: each face's in turn, over the same depositions.
            IDepo::vector again;
            // The anode's result is the faces' results joined in the order of faces(), with
            // nothing sorted or merged, so the order of this loop matters to the comparison.
            for (const auto& face : anode->faces()) {
                auto one = sensitive(depos, face);
                again.insert(again.end(), one.begin(), one.end());
            }
            EXPECT_EQ(sensitive(depos, anode), again);
        }
    }
}

TEST(DepoTools, SensitiveOfAnEmptyBoxIsEmpty) {
    const IDepo::vector depos{depo(0), nullptr, depo(1)};
    // With neither planes nor a box given, the face has an empty sensitive volume, which must not
    // be mistaken for a box around the origin where these depositions sit.
    const IAnodeFace::pointer empty = std::make_shared<PlaneTest::HandFace>(IWirePlane::vector{});
    EXPECT_TRUE(sensitive(depos, empty).empty());
    // The box starts as a single point and grows to take in the second, giving a cube from -1 to 1
    // that contains the origin.
    BoundingBox box(Point(-1, -1, -1));
    box(Point(1, 1, 1));
    const IAnodeFace::pointer unit =
        std::make_shared<PlaneTest::HandFace>(IWirePlane::vector{}, box);
    EXPECT_EQ(sensitive(depos, unit), (IDepo::vector{depos[0], depos[2]}));
    // The null pointers are typed to choose between the two overloads; a bare nullptr would be
    // ambiguous.
    EXPECT_THROW(sensitive(depos, IAnodeFace::pointer()), ValueError);
    EXPECT_THROW(sensitive(depos, IAnodePlane::pointer()), ValueError);
}
