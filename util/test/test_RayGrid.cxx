// Ray-grid geometry: crossings, pitch locations and blob corners.
#include "VeltraneUtil/Exceptions.h"
#include "VeltraneUtil/RayGrid.h"
#include "VeltraneUtil/Units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace Veltrane;
using namespace Veltrane::RayGrid;

namespace {

    // A face with active area y in [0, kHeight], z in [0, kWidth] at x = kX: layers 0, 1
    // bound it, then one wire layer per angle (of the wires from the y axis), each with the
    // least strips that cover the area.
    constexpr double kHeight = 600 * units::mm, kWidth = 400 * units::mm, kX = 10 * units::mm;
    // Distance between neighbouring rays of a wire layer. The two bounding layers instead have the
    // full height or width as their pitch.
    constexpr double kPitch = 5 * units::mm;

    Coordinates make_face(const std::vector<double>& angles, double pitch = kPitch) {
        // The vector from tail to head of each ray pair is the layer's pitch: the first spans the
        // height along y, the second the width along z. One strip is then enough for each of them.
        std::vector<Ray> rays{Ray(Point(kX, 0, kWidth / 2), Point(kX, kHeight, kWidth / 2)),
                              Ray(Point(kX, kHeight / 2, 0), Point(kX, kHeight / 2, kWidth))};
        std::vector<int> nstrips{1, 1};
        const Point corners[] = {Point(kX, 0, 0), Point(kX, kHeight, 0), Point(kX, 0, kWidth),
                                 Point(kX, kHeight, kWidth)};
        for (double angle : angles) {
            // Unit vector across the wires, within the plane. Wires at angle 0 run along y, which
            // makes it point along z.
            const Vector pdir(0, -std::sin(angle), std::cos(angle));
            double lo = 1e30, hi = -1e30;
            for (const auto& c : corners) {
                // Projecting the corners on the pitch direction gives the range of pitch that the
                // strips have to cover.
                lo = std::min(lo, pdir.dot(c));
                hi = std::max(hi, pdir.dot(c));
            }
            // Ray 0 through the lowest corner; wire planes a little in front of the area.
            const Point tail = Point(kX + 3, 0, 0) + pdir * lo;
            rays.emplace_back(tail, tail + pdir * pitch);
            // Rounded up so that the last strip reaches the far corner. At angle 0 the range is
            // the width, 400 mm, which gives 80 strips of 5 mm.
            nstrips.push_back(static_cast<int>(std::ceil((hi - lo) / pitch)));
        }
        return Coordinates(rays, nstrips);
    }

    // These become layers 2, 3 and 4. The last has its pitch along z like layer 1, which gives the
    // tests a parallel pair.
    const std::vector<double> kAngles{35.7 * units::degree, -35.7 * units::degree, 0.0};

    TEST(RayGrid, LayerGeometry) {
        const auto coords = make_face(kAngles);
        ASSERT_EQ(coords.nlayers(), 5);
        EXPECT_DOUBLE_EQ(coords.pitch_mags()[0], kHeight);
        EXPECT_DOUBLE_EQ(coords.pitch_mags()[1], kWidth);
        for (int L = 2; L < 5; ++L) {
            EXPECT_NEAR(coords.pitch_mags()[L], kPitch, 1e-12);
            EXPECT_NEAR(coords.pitch_dirs()[L].magnitude(), 1.0, 1e-12);
            // Pitch is measured from ray 0, and the layer's centre lies on that ray.
            EXPECT_NEAR(coords.pitch_location(coords.centers()[L], L), 0.0, 1e-9);
        }
        // The centre of wire i, half a pitch above ray i, is in strip i.
        for (int L = 2; L < 5; ++L) {
            const auto& pdir = coords.pitch_dirs()[L];
            // Includes the first and last strip, where an index off by one would leave the valid
            // range.
            for (int i : {0, 1, 17, coords.nstrips()[L] - 1}) {
                const Point centre = coords.centers()[L] + pdir * ((i + 0.5) * kPitch);
                EXPECT_NEAR(pdir.dot(centre), (i + 0.5) * kPitch + pdir.dot(coords.centers()[L]),
                            1e-9);
                // The index is the pitch location in units of the pitch, rounded down: wire 17
                // lies at 87.5 mm, and 17.5 gives strip 17.
                EXPECT_EQ(coords.pitch_index(coords.pitch_location(centre, L), L), i);
            }
        }
    }

    TEST(RayGrid, CrossingLiesOnBothRays) {
        const auto coords = make_face(kAngles);
        // The fixed seed makes each run test the same rays.
        std::mt19937 rng(7);
        int nchecked = 0;
        for (int a = 0; a < coords.nlayers(); ++a) {
            for (int b = 0; b < coords.nlayers(); ++b) {
                // Rays of one layer or of parallel layers have no single crossing point, and
                // asking for it raises.
                if (a == b || coords.parallel(a, b)) continue;
                for (int trial = 0; trial < 50; ++trial) {
                    // A layer with n strips has n + 1 rays, numbered 0 to n, because a strip lies
                    // between two rays.
                    const coordinate_t ca{a, int(rng() % (coords.nstrips()[a] + 1))};
                    const coordinate_t cb{b, int(rng() % (coords.nstrips()[b] + 1))};
                    const Point p = coords.ray_crossing(ca, cb);
                    EXPECT_NEAR(coords.pitch_location(p, a), ca.grid * coords.pitch_mags()[a],
                                1e-9);
                    EXPECT_NEAR(coords.pitch_location(p, b), cb.grid * coords.pitch_mags()[b],
                                1e-9);
                    // The wire layers have their rays at kX + 3, yet the crossing has to lie in
                    // the plane of the active area.
                    EXPECT_NEAR(p.x(), kX, 1e-9);
                    // Symmetric in its arguments.
                    const Point q = coords.ray_crossing(cb, ca);
                    EXPECT_NEAR((p - q).magnitude(), 0.0, 1e-9);
                    ++nchecked;
                }
            }
        }
        // Layer 1 and the collection layer are parallel; every other ordered pair counts.
        EXPECT_EQ(nchecked, (20 - 2) * 50);
    }

    TEST(RayGrid, BadCoordinatesRaise) {
        const auto coords = make_face(kAngles);
        const int nw = coords.nstrips()[4];
        struct Case {
            coordinate_t a, b;
            const char* says;
        };
        // Each row breaks one rule, and its text has to appear in the message. Layer 0 has one
        // strip and so rays 0 and 1, which makes grid 2 the first invalid one.
        const Case cases[] = {
            {{5, 0}, {2, 0}, "layer 5 out of range"},
            {{2, 0}, {-1, 0}, "layer -1 out of range"},
            {{2, 3}, {2, 4}, "same layer 2"},
            {{1, 0}, {4, 0}, "layers 1 and 4 are parallel"},
            {{2, -1}, {3, 0}, "grid -1 of layer 2 out of range"},
            {{0, 2}, {3, 0}, "grid 2 of layer 0 out of range"},
            {{2, 0}, {4, nw + 1}, "of layer 4 out of range"},
        };
        for (const auto& c : cases) {
            try {
                coords.ray_crossing(c.a, c.b);
                // Records the failure without leaving the loop, so the remaining cases still run.
                ADD_FAILURE() << c.says;
            }
            catch (const ValueError& err) {
                EXPECT_NE(error_message(err).find(c.says), std::string::npos) << error_message(err);
            }
        }
        // Ray nw is the upper edge of the last strip and thus valid, while nw + 1 in the table is
        // not.
        EXPECT_NO_THROW(coords.ray_crossing({2, 0}, {4, nw}));
        EXPECT_THROW(coords.pitch_location(Point(), 5), ValueError);
        // The quotient is far beyond the range of an int, so it has to be rejected before the
        // conversion, whose result would be undefined.
        EXPECT_THROW(coords.pitch_index(1e300, 2), ValueError);
    }

    TEST(RayGrid, BadConstructionRaises) {
        const Ray y(Point(0, 0, 0), Point(0, 1, 0)), z(Point(0, 0, 0), Point(0, 0, 1));
        // In turn: a single layer, two parallel layers, a ray of zero length that has no
        // direction, a strip count missing for one layer, and a negative count. The strip counts
        // may be left out altogether.
        EXPECT_THROW(Coordinates({y}), ValueError);
        EXPECT_THROW(Coordinates({y, y}), ValueError);
        EXPECT_THROW(Coordinates({y, Ray(Point(1, 1, 1), Point(1, 1, 1))}), ValueError);
        EXPECT_THROW(Coordinates({y, z}, {1}), ValueError);
        EXPECT_THROW(Coordinates({y, z}, {1, -1}), ValueError);
        EXPECT_NO_THROW(Coordinates({y, z}));
    }

    // The (y, z) of a blob's corners, sorted.
    std::vector<std::pair<double, double>> corner_points(const Coordinates& coords,
                                                         const crossings_t& corners) {
        std::vector<std::pair<double, double>> ret;
        for (const auto& c : corners) {
            const Point p = coords.ray_crossing(c.first, c.second);
            // Rounded because the same corner, computed from its rays in another order, can differ
            // in the last digits, while the callers compare with exact equality.
            ret.emplace_back(std::round(p.y() * 1e6) / 1e6, std::round(p.z() * 1e6) / 1e6);
        }
        std::sort(ret.begin(), ret.end());
        return ret;
    }

    TEST(RayGrid, ActiveAreaBlobHasItsFourCorners) {
        const auto coords = make_face(kAngles);
        Blob blob;
        blob.add(coords, Strip{0, {0, 1}});
        // A single strip has two parallel edges and no crossing, so there are no corners yet.
        EXPECT_FALSE(blob.valid());
        // The two edges of each strip cross those of the other, which gives 2 * 2 = 4 corners.
        blob.add(coords, Strip{1, {0, 1}});
        ASSERT_TRUE(blob.valid());
        using yz = std::pair<double, double>;
        // Written in sorted order, by y and then by z, to match what corner_points returns.
        const std::vector<yz> want{{0, 0}, {0, kWidth}, {kHeight, 0}, {kHeight, kWidth}};
        EXPECT_EQ(corner_points(coords, blob.corners()), want);
        EXPECT_EQ(blob.strips().size(), 2u);
        EXPECT_EQ(blob.strips()[1], (Strip{1, {0, 1}}));
        EXPECT_NE(blob.strips()[0], blob.strips()[1]);
    }

    TEST(RayGrid, BadStripRaises) {
        const auto coords = make_face(kAngles);
        const int nw = coords.nstrips()[2];
        // Two unknown layers, a negative lower ray, reversed bounds, and two upper rays beyond the
        // last one of their layer.
        const Strip bad[] = {{5, {0, 1}}, {-1, {0, 1}},     {2, {-1, 3}},
                             {2, {4, 3}}, {2, {0, nw + 1}}, {0, {0, 2}}};
        for (const auto& s : bad) {
            Blob blob;
            EXPECT_THROW(blob.add(coords, s), ValueError) << s.layer;
            // A rejected strip must not be recorded, so the blob is still empty after the
            // exception.
            EXPECT_TRUE(blob.strips().empty());
        }
    }

    // Every crossing of two strips' bounding rays that lies inside all other strips.
    crossings_t all_corners(const Coordinates& coords, const strips_t& strips, double nudge) {
        // A slow but direct search over pairs of strips, used as the reference for the corners
        // that Blob builds up strip by strip.
        crossings_t ret;
        for (size_t i = 0; i < strips.size(); ++i) {
            for (size_t j = i + 1; j < strips.size(); ++j) {
                const auto &si = strips[i], &sj = strips[j];
                if (si.layer == sj.layer || coords.parallel(si.layer, sj.layer)) continue;
                for (int ri : {si.bounds.first, si.bounds.second}) {
                    for (int rj : {sj.bounds.first, sj.bounds.second}) {
                        const crossing_t c{{si.layer, ri}, {sj.layer, rj}};
                        const Point p = coords.ray_crossing(c.first, c.second);
                        bool in = true;
                        for (size_t k = 0; k < strips.size(); ++k) {
                            // The crossing lies on an edge of both its own strips by construction,
                            // so just the others can exclude it.
                            if (k == i || k == j) continue;
                            const auto& sk = strips[k];
                            // Dividing by the pitch puts the location in the same units as the
                            // strip bounds, which are ray numbers. The extra 1e-9 absorbs rounding
                            // for points that lie right on an edge.
                            const double pk =
                                coords.pitch_location(p, sk.layer) / coords.pitch_mags()[sk.layer];
                            in = in && pk >= sk.bounds.first - nudge - 1e-9 &&
                                 pk <= sk.bounds.second + nudge + 1e-9;
                        }
                        if (in) ret.push_back(c);
                    }
                }
            }
        }
        return ret;
    }

    TEST(RayGrid, RandomBlobsHaveCornersInsideAllStrips) {
        const auto coords = make_face(kAngles);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> uy(0, kHeight), uz(0, kWidth);
        std::uniform_int_distribution<int> width(0, 6);
        // Tolerance in units of the pitch: a crossing this little outside a strip still counts as
        // a corner. The reference search has to be given the same value.
        const double nudge = 1e-3;
        for (int trial = 0; trial < 300; ++trial) {
            // Strips about a point of the area, so the blob is never empty.
            const Point seed(kX, uy(rng), uz(rng));
            strips_t strips{Strip{0, {0, 1}}, Strip{1, {0, 1}}};
            for (int L = 2; L < 5; ++L) {
                const int i = coords.pitch_index(coords.pitch_location(seed, L), L);
                // Strip i lies between rays i and i + 1, and each side is widened by up to 6 rays
                // but kept within the layer. For i = 2 and a width of 5, the lower ray is 0 and
                // not -3.
                const int lo = std::max(0, i - width(rng));
                const int hi = std::min(coords.nstrips()[L], i + 1 + width(rng));
                strips.push_back(Strip{L, {lo, hi}});
            }
            Blob blob;
            for (const auto& s : strips)
                blob.add(coords, s, nudge);
            ASSERT_TRUE(blob.valid());
            ASSERT_EQ(blob.strips(), strips);

            double ylo = 1e30, yhi = -1e30, zlo = 1e30, zhi = -1e30;
            for (const auto& c : blob.corners()) {
                ASSERT_NE(c.first.layer, c.second.layer);
                const Point p = coords.ray_crossing(c.first, c.second);
                for (const auto& s : strips) {
                    const double pitch =
                        coords.pitch_location(p, s.layer) / coords.pitch_mags()[s.layer];
                    EXPECT_GE(pitch, s.bounds.first - nudge);
                    EXPECT_LE(pitch, s.bounds.second + nudge);
                }
                ylo = std::min(ylo, p.y()), yhi = std::max(yhi, p.y());
                zlo = std::min(zlo, p.z()), zhi = std::max(zhi, p.z());
                // A crossing is the same whichever of its two rays comes first, so both orders are
                // counted, and the corner itself has to be the single match.
                EXPECT_EQ(std::count_if(blob.corners().begin(), blob.corners().end(),
                                        [&](const crossing_t& o) {
                                            return (o.first == c.first && o.second == c.second) ||
                                                   (o.first == c.second && o.second == c.first);
                                        }),
                          1);
            }
            // The seed lies in every strip, so the box around the corners has to contain it.
            EXPECT_GE(seed.y(), ylo - 1e-9);
            EXPECT_LE(seed.y(), yhi + 1e-9);
            EXPECT_GE(seed.z(), zlo - 1e-9);
            EXPECT_LE(seed.z(), zhi + 1e-9);

            // The incremental corners are all the corners, whatever the order of adding.
            const auto points = corner_points(coords, blob.corners());
            EXPECT_EQ(points, corner_points(coords, all_corners(coords, strips, nudge)));
            EXPECT_GE(points.size(), 3u);
            // Layers 0 and 1 need not come first any more, so the corners can't depend on the
            // active area being added before the wire layers.
            std::shuffle(strips.begin(), strips.end(), rng);
            Blob shuffled;
            for (const auto& s : strips)
                shuffled.add(coords, s, nudge);
            EXPECT_EQ(corner_points(coords, shuffled.corners()), points);
        }
    }

    TEST(RayGrid, DisjointStripsGiveNoCorners) {
        const auto coords = make_face(kAngles);
        Blob blob;
        blob.add(coords, Strip{0, {0, 1}});
        blob.add(coords, Strip{1, {0, 1}});
        // Two collection strips far apart cannot both hold the blob.
        blob.add(coords, Strip{4, {0, 2}});
        EXPECT_TRUE(blob.valid());
        // This strip covers z from 200 to 210 mm and the earlier one 0 to 10 mm. Old corners fall
        // outside the new strip and new crossings outside the old one, so none is left.
        blob.add(coords, Strip{4, {40, 42}});
        EXPECT_FALSE(blob.valid());
    }

} // namespace
