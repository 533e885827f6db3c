// RayGrid::Coordinates::ray_crossing against the same closed form written inline over
// precomputed per-pair vectors (no range checks). Goal: at most 3 times the inline form.
#include "VeltraneUtil/RayGrid.h"

#include "BestTimes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Veltrane;

namespace {

    // Times ray_crossing and an inline zero-plus-jumps formula over the same pseudo-random list of
    // wire crossings on one detector face, then prints the ratio of their best times. The face and
    // the list are built once and shared, so both loops see identical input. The inline loop takes
    // its tables from ray_crossing itself before timing starts. The goal only changes the printed
    // verdict: a ratio over 3 still exits with 0.
    constexpr double kPi = 3.14159265358979323846;

    // A face of 2.3 m x 6 m with u, v at +-35.7 degrees and w at 0, 5 mm pitch.
    RayGrid::Coordinates make_face() {
        const double height = 2300, width = 6000, pitch = 5;
        // The first two layers bound the face, with one strip each as wide as the whole height or
        // width, so the wire layers get indices 2, 3 and 4.
        std::vector<Ray> rays{Ray(Point(0, 0, width / 2), Point(0, height, width / 2)),
                              Ray(Point(0, height / 2, 0), Point(0, height / 2, width))};
        std::vector<int> nstrips{1, 1};
        for (double deg : {35.7, -35.7, 0.0}) {
            const double a = deg * kPi / 180;
            const Vector pdir(0, -std::sin(a), std::cos(a));
            // The lowest projection of the four corners on the pitch direction places wire 0 at
            // the edge of the face. At +35.7 degrees the corner (0, height, 0) gives about -1342;
            // at 0 degrees the minimum is 0.
            const double lo =
                std::min({0.0, pdir.dot(Point(0, height, 0)), pdir.dot(Point(0, 0, width)),
                          pdir.dot(Point(0, height, width))});
            const Point tail = pdir * lo;
            rays.emplace_back(tail, tail + pdir * pitch);
            nstrips.push_back(1200);
        }
        return RayGrid::Coordinates(rays, nstrips);
    }

    // Crossings to compute: layer pairs among the wire layers, grids spread over the plane.
    std::vector<RayGrid::crossing_t> make_queries() {
        std::vector<RayGrid::crossing_t> ret;
        unsigned s = 12345;
        for (int i = 0; i < 4096; ++i) {
            s = s * 1664525u + 1013904223u;
            const int a = 2 + (s >> 8) % 3;
            // Steps one or two layers on from a, modulo 3, so b never equals a: a = 3 gives b = 4
            // or 2. A layer has no crossing with itself.
            const int b = 2 + (a - 2 + 1 + (s >> 16) % 2) % 3;
            ret.push_back({{a, int((s >> 4) % 1200)}, {b, int((s >> 12) % 1200)}});
        }
        return ret;
    }

    const RayGrid::Coordinates& coords() {
        static const RayGrid::Coordinates c = make_face();
        return c;
    }
    const std::vector<RayGrid::crossing_t>& queries() {
        static const auto q = make_queries();
        return q;
    }

    void BM_RayCrossing(benchmark::State& state) {
        const auto& c = coords();
        const auto& q = queries();
        size_t i = 0;
        for (auto _ : state) {
            // The mask wraps the index without a division; it needs the query count to stay a
            // power of two, here 4096.
            const auto& x = q[i++ & 4095];
            benchmark::DoNotOptimize(c.ray_crossing(x.first, x.second));
        }
    }

    void BM_InlineClosedForm(benchmark::State& state) {
        // The per-pair zero point and jumps, derived the same way from the same rays.
        const auto& c = coords();
        const int n = c.nlayers();
        std::vector<Point> zero(n * n), ja(n * n), jb(n * n);
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                // Skipped pairs keep default entries, which the timed loop never reads because the
                // queries pair distinct wire layers at different angles.
                if (a == b || c.parallel(a, b)) continue;
                zero[a * n + b] = c.ray_crossing({a, 0}, {b, 0});
                // Crossings move linearly with each grid index, so the step from grid 0 to grid 1
                // serves for every grid.
                ja[a * n + b] = c.ray_crossing({a, 1}, {b, 0}) - zero[a * n + b];
                jb[a * n + b] = c.ray_crossing({a, 0}, {b, 1}) - zero[a * n + b];
            }
        }
        const auto& q = queries();
        size_t i = 0;
        for (auto _ : state) {
            const auto& x = q[i++ & 4095];
            const int ab = x.first.layer * n + x.second.layer;
            const Point p =
                zero[ab] + double(x.first.grid) * ja[ab] + double(x.second.grid) * jb[ab];
            benchmark::DoNotOptimize(p);
        }
    }

    constexpr int rounds = 3;
    void register_all() {
        // Alternating the two benchmarks in each round spreads slow phases of the machine over
        // both.
        for (int round = 0; round < rounds; ++round) {
            benchmark::RegisterBenchmark("InlineClosedForm", BM_InlineClosedForm);
            benchmark::RegisterBenchmark("RayCrossing", BM_RayCrossing);
        }
    }

    // Keeps the fastest time per iteration of each benchmark.
    using Recorder = Veltrane::TestSupport::BestTimes;

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_all();
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    const auto ref = recorder.best.find("InlineClosedForm");
    const auto got = recorder.best.find("RayCrossing");
    // A benchmark filter on the command line can leave either one out, and then there is no ratio
    // to print.
    if (ref == recorder.best.end() || got == recorder.best.end()) return 0;
    const double ratio = got->second / ref->second;
    std::printf("\nray_crossing %.2f ns vs inline closed form %.2f ns, best of %d: ratio %.3f, "
                "goal <= 3.00 %s\n",
                got->second, ref->second, rounds, ratio, ratio <= 3.0 ? "ok" : "OVER");
    return 0;
}
