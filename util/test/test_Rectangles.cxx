#include "VeltraneUtil/Rectangles.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>
#include <vector>

using namespace Veltrane;

namespace {

    using rects_t = Rectangles<size_t, double, int>;

    struct Rect {
        double x1, x2;
        int y1, y2;
        size_t value;
    };

    /// The set the rectangles give a point, by brute force.
    std::set<size_t> covering(const std::vector<Rect>& rects, double x, int y) {
        std::set<size_t> ret;
        for (const auto& r : rects) {
            if (x >= r.x1 && x < r.x2 && y >= r.y1 && y < r.y2) ret.insert(r.value);
        }
        return ret;
    }

} // namespace

TEST(Rectangles, OverlapCarriesBothValues) {
    rects_t rects;
    rects.add(100, 150, 5, 9, 1);
    rects.add(125, 175, 7, 12, 2);
    using X = rects_t::xinterval_t;
    using Y = rects_t::yinterval_t;
    const std::vector<rects_t::region_t> want{
        {X(100, 125), Y(5, 9), {1}},  {X(125, 150), Y(5, 7), {1}},  {X(125, 150), Y(7, 9), {1, 2}},
        {X(125, 150), Y(9, 12), {2}}, {X(150, 175), Y(7, 12), {2}},
    };
    EXPECT_EQ(rects.regions(), want);
}

TEST(Rectangles, EqualNeighboursJoinAndEmptyAddsNothing) {
    rects_t rects;
    rects.add(0, 10, 0, 5, 1);
    rects.add(10, 20, 0, 5, 1);
    rects.add(0, 20, 5, 8, 1);
    rects.add(3, 3, 0, 5, 2);  // empty in x
    rects.add(0, 20, 4, 4, 2); // empty in y
    ASSERT_EQ(rects.xmap().iterative_size(), 1u);
    const auto regions = rects.regions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(std::get<0>(regions[0]), rects_t::xinterval_t(0, 20));
    EXPECT_EQ(std::get<1>(regions[0]), rects_t::yinterval_t(0, 8));
    EXPECT_TRUE(rects_t().empty());
}

// Random rectangles: the regions are disjoint, cover exactly the union, each carries the
// exact set of the rectangles over it, and no two touching regions carry equal sets.
TEST(Rectangles, RegionsPartitionTheUnionExactly) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(0, 19);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<Rect> rects;
        rects_t map;
        for (size_t ind = 0; ind < 8; ++ind) {
            int x1 = coord(rng), x2 = coord(rng), y1 = coord(rng), y2 = coord(rng);
            if (x1 > x2) std::swap(x1, x2);
            if (y1 > y2) std::swap(y1, y2);
            rects.push_back({double(x1), double(x2 + 1), y1, y2 + 1, ind % 5});
            map.add(rects.back().x1, rects.back().x2, y1, y2 + 1, ind % 5);
        }
        const auto regions = map.regions();
        // Cell (x, y) of the unit grid, sampled at its centre in x.
        for (int x = 0; x < 21; ++x) {
            for (int y = 0; y < 21; ++y) {
                const double xc = x + 0.5;
                const auto want = covering(rects, xc, y);
                int hits = 0;
                for (const auto& [xint, yint, set] : regions) {
                    if (boost::icl::contains(xint, xc) && boost::icl::contains(yint, y)) {
                        ++hits;
                        EXPECT_EQ(set, want) << "trial " << trial << " at " << x << "," << y;
                    }
                }
                EXPECT_EQ(hits, want.empty() ? 0 : 1)
                    << "trial " << trial << " at " << x << "," << y;
            }
        }
        // Maximal: equal sets never touch along y within one x interval, and equal inner
        // maps never touch along x.
        for (const auto& [xint, inner] : map.xmap()) {
            auto it = inner.begin();
            for (auto next = std::next(it); it != inner.end() && next != inner.end();
                 ++it, ++next) {
                if (it->first.upper() == next->first.lower()) {
                    EXPECT_NE(it->second, next->second);
                }
            }
        }
        auto it = map.xmap().begin();
        for (auto next = std::next(it); it != map.xmap().end() && next != map.xmap().end();
             ++it, ++next) {
            if (it->first.upper() == next->first.lower()) {
                EXPECT_FALSE(it->second == next->second);
            }
        }
    }
}
