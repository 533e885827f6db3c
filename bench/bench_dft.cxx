// DFT service against the same FFTW plans executed directly, side by side.
//
// Each benchmark interleaves ours and the reference in every iteration and times both by
// hand: the benchmark's time is ours, counter "ref_ms" the reference, "ratio" ours/ref of
// the best times, "ratio_mean" of the means.
//
//   A: estimate plans through FftwDFT (out of place) vs the same estimate plan.
//   B: FftwDFT in place with FFTW_MEASURE wisdom in the process vs the measured plan.
//      The reference plans are measured first, which puts their wisdom in the process
//      (fast when BENCH_DFT_WISDOM names a file that holds it from an earlier run).
//   C: every DftTools array call vs a raw measured plan of the same transform (below).
#include "VeltraneAux/DftTools.h"
#include "VeltraneAux/FftwDFT.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Veltrane;
using complex_t = IDFT::complex_t;

namespace {

    constexpr int k_nchan = 2560, k_ntick = 6000;
    constexpr unsigned k_estimate = FFTW_ESTIMATE | FFTW_PRESERVE_INPUT;
    constexpr unsigned k_measure = FFTW_MEASURE | FFTW_PRESERVE_INPUT;

    std::shared_ptr<Aux::FftwDFT> service() {
        static auto dft = std::make_shared<Aux::FftwDFT>();
        return dft;
    }

    // fftwf_malloc'd, 16-byte aligned, never freed before exit.
    struct Buffer {
        complex_t* data;
        size_t size;
        explicit Buffer(size_t n)
            : data(reinterpret_cast<complex_t*>(fftwf_malloc(sizeof(complex_t) * n))), size(n) {}
        ~Buffer() { fftwf_free(data); }
        fftwf_complex* fc() const { return reinterpret_cast<fftwf_complex*>(data); }
    };

    const std::vector<complex_t>& pattern(size_t n) {
        static std::map<size_t, std::vector<complex_t>> cache;
        auto& vec = cache[n];
        if (vec.empty()) {
            std::mt19937 rng(1);
            std::normal_distribution<float> dist;
            vec.resize(n);
            for (auto& c : vec)
                c = {dist(rng), dist(rng)};
        }
        return vec;
    }

    void fill(Buffer& buf) {
        const auto& pat = pattern(buf.size);
        std::memcpy(buf.data, pat.data(), sizeof(complex_t) * buf.size);
    }

    // Planner calls hold the service's planner lock. Before the first measured plan the
    // wisdom file BENCH_DFT_WISDOM names, if any, is imported (and written back at exit),
    // so that later runs plan the references fast.
    fftwf_plan locked(const std::function<fftwf_plan()>& maker, bool measure = false) {
        std::lock_guard<std::mutex> lock(Aux::FftwDFT::planner_mutex());
        static bool imported = false;
        if (measure && !imported) {
            imported = true;
            if (const char* file = std::getenv("BENCH_DFT_WISDOM"))
                fftwf_import_wisdom_from_filename(file);
        }
        return maker();
    }
    fftwf_plan measured(const std::function<fftwf_plan()>& maker) { return locked(maker, true); }

    std::map<std::string, double>& ratios() {
        static std::map<std::string, double> all;
        return all;
    }

    using clock_t_ = std::chrono::steady_clock;
    double seconds(clock_t_::time_point a, clock_t_::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    }

    // Run ours and ref once per iteration; refill() runs untimed before each. The ratio is
    // of the best times of each (the least disturbed by other work on the machine), counter
    // "ratio_mean" that of the means.
    template <typename Ours, typename Ref, typename Refill>
    void side_by_side(benchmark::State& state, const char* name, Ours&& ours, Ref&& ref,
                      Refill&& refill) {
        ours(); // plans made and pages touched outside the timing
        ref();
        double tours = 0, tref = 0, bours = 1e30, bref = 1e30;
        for (auto _ : state) {
            refill();
            auto t0 = clock_t_::now();
            ours();
            auto t1 = clock_t_::now();
            refill();
            auto t2 = clock_t_::now();
            ref();
            auto t3 = clock_t_::now();
            tours += seconds(t0, t1);
            tref += seconds(t2, t3);
            bours = std::min(bours, seconds(t0, t1));
            bref = std::min(bref, seconds(t2, t3));
            state.SetIterationTime(seconds(t0, t1));
        }
        const double n = (double)state.iterations();
        state.counters["ref_ms"] = 1e3 * tref / n;
        state.counters["best_ms"] = 1e3 * bours;
        state.counters["best_ref_ms"] = 1e3 * bref;
        state.counters["ratio_mean"] = tours / tref;
        state.counters["ratio"] = bours / bref;
        ratios()[name] = bours / bref;
    }

    void nothing() {}

    // A: estimate plans.

    void BM_fwd1d_6000(benchmark::State& state) {
        auto dft = service();
        static Buffer in(k_ntick), out(k_ntick);
        fill(in);
        static fftwf_plan plan = locked(
            [] { return fftwf_plan_dft_1d(k_ntick, in.fc(), out.fc(), FFTW_FORWARD, k_estimate); });
        side_by_side(
            state, __func__, [&] { dft->fwd1d(in.data, out.data, k_ntick); },
            [&] { fftwf_execute_dft(plan, in.fc(), out.fc()); }, nothing);
    }

    fftwf_plan plan_rows(Buffer& in, Buffer& out, int nrows, int ncols, unsigned flags) {
        int n = ncols;
        return locked(
            [&] {
                return fftwf_plan_many_dft(1, &n, nrows, in.fc(), &n, 1, ncols, out.fc(), &n, 1,
                                           ncols, FFTW_FORWARD, flags);
            },
            flags != k_estimate);
    }

    void BM_fwd1b_2560x6000_axis1(benchmark::State& state) {
        auto dft = service();
        static Buffer in((size_t)k_nchan * k_ntick), out((size_t)k_nchan * k_ntick);
        fill(in);
        static fftwf_plan plan = plan_rows(in, out, k_nchan, k_ntick, k_estimate);
        side_by_side(
            state, __func__, [&] { dft->fwd1b(in.data, out.data, k_nchan, k_ntick, 1); },
            [&] { fftwf_execute_dft(plan, in.fc(), out.fc()); }, nothing);
    }

    void BM_fwd2d_2560x6000(benchmark::State& state) {
        auto dft = service();
        static Buffer in((size_t)k_nchan * k_ntick), out((size_t)k_nchan * k_ntick);
        fill(in);
        static fftwf_plan plan = locked([] {
            return fftwf_plan_dft_2d(k_ntick, k_nchan, in.fc(), out.fc(), FFTW_FORWARD, k_estimate);
        });
        side_by_side(
            state, __func__, [&] { dft->fwd2d(in.data, out.data, k_nchan, k_ntick); },
            [&] { fftwf_execute_dft(plan, in.fc(), out.fc()); }, nothing);
    }

    // Without wisdom against FFTW's measured plan (goal: 1.3 or less). Ours is planned
    // first, before the measured plan leaves its wisdom in the process.
    template <bool inverse> void BM_2d_vs_measured(benchmark::State& state) {
        auto dft = service();
        const size_t count = (size_t)k_nchan * k_ntick;
        static Buffer in(count), out(count), ref_in(count), ref_out(count);
        fill(in);
        auto ours = [&] {
            if (inverse) {
                dft->inv2d(in.data, out.data, k_nchan, k_ntick);
            }
            else {
                dft->fwd2d(in.data, out.data, k_nchan, k_ntick);
            }
        };
        ours();
        static fftwf_plan plan = measured([] {
            return fftwf_plan_dft_2d(k_ntick, k_nchan, ref_in.fc(), ref_out.fc(),
                                     inverse ? FFTW_BACKWARD : FFTW_FORWARD, k_measure);
        });
        fill(ref_in);
        side_by_side(
            state, inverse ? "inv2d_2560x6000_vs_measured" : "fwd2d_2560x6000_vs_measured", ours,
            [&] { fftwf_execute_dft(plan, ref_in.fc(), ref_out.fc()); }, nothing);
    }
    void BM_fwd2d_vs_measured_2560x6000(benchmark::State& state) {
        BM_2d_vs_measured<false>(state);
    }
    void BM_inv2d_vs_measured_2560x6000(benchmark::State& state) { BM_2d_vs_measured<true>(state); }

    // C: every DftTools array call on a column-major channels x ticks frame (axis 0 along
    // channels, contiguous; axis 1 along ticks, stride 2560) against a raw FFTW_MEASURE |
    // FFTW_PRESERVE_INPUT plan of the same transform on the same layout, executed from the
    // same input into a ready output (goal: 1.2 or less). The full-spectrum fwd_r2c is
    // measured against the raw real-input plan, which writes the lower half only; inv_c2r
    // against the raw real plan reading the lower half of the same full spectrum; the
    // inverses against unnormalised raw plans. Our results are new arrays, taken from a heap
    // kept grown between calls as a job's is (BENCH_DFT_FRESH_HEAP=1: every result fresh
    // from the system). Our plans are all made before any measured plan exists, so that no
    // measured wisdom reaches them. Against scipy: compare_scipy.py.
    namespace DT = Aux::DftTools;

    const DT::real_array_t& real_frame() {
        static const DT::real_array_t wave = DT::real_array_t::Random(k_nchan, k_ntick);
        return wave;
    }
    const DT::complex_array_t& complex_frame() {
        static const DT::complex_array_t arr = [] {
            DT::complex_array_t out(k_nchan, k_ntick);
            const auto& pat = pattern(out.size());
            std::memcpy(out.data(), pat.data(), sizeof(complex_t) * out.size());
            return out;
        }();
        return arr;
    }
    // The full spectrum of the real frame along an axis.
    const DT::complex_array_t& spectrum_frame(int axis) {
        static const DT::complex_array_t spec[2] = {DT::fwd_r2c(service(), real_frame(), 0),
                                                    DT::fwd_r2c(service(), real_frame(), 1)};
        return spec[axis];
    }

    enum class Call { fwd_r2c, inv_c2r, fwd, inv, fwd2d, inv2d };
    struct ToolCase {
        const char* name;
        Call call;
        int axis; // -1 for the 2-D calls
    };
    const ToolCase k_tool_cases[] = {
        {"tools_fwd_r2c_2560x6000_axis0", Call::fwd_r2c, 0},
        {"tools_fwd_r2c_2560x6000_axis1", Call::fwd_r2c, 1},
        {"tools_inv_c2r_2560x6000_axis0", Call::inv_c2r, 0},
        {"tools_inv_c2r_2560x6000_axis1", Call::inv_c2r, 1},
        {"tools_fwd_2560x6000_axis0", Call::fwd, 0},
        {"tools_fwd_2560x6000_axis1", Call::fwd, 1},
        {"tools_inv_2560x6000_axis0", Call::inv, 0},
        {"tools_inv_2560x6000_axis1", Call::inv, 1},
        {"tools_fwd2d_2560x6000", Call::fwd2d, -1},
        {"tools_inv2d_2560x6000", Call::inv2d, -1},
    };

    // The DftTools call of a case; returns the first element so nothing is optimised away.
    complex_t run_tool(const ToolCase& tc) {
        auto dft = service();
        switch (tc.call) {
        case Call::fwd_r2c:
            return DT::fwd_r2c(dft, real_frame(), tc.axis)(1, 1);
        case Call::inv_c2r:
            return DT::inv_c2r(dft, spectrum_frame(tc.axis), tc.axis)(1, 1);
        case Call::fwd:
            return DT::fwd(dft, complex_frame(), tc.axis)(1, 1);
        case Call::inv:
            return DT::inv(dft, complex_frame(), tc.axis)(1, 1);
        case Call::fwd2d:
            return DT::fwd(dft, complex_frame())(1, 1);
        default:
            return DT::inv(dft, complex_frame())(1, 1);
        }
    }

    // One transform of the column-major frame along axis: its length, count, stride and
    // distance.
    struct Along {
        int n, howmany, stride, dist;
    };
    Along along(int axis) {
        if (axis == 0) return {k_nchan, k_ntick, 1, k_nchan};
        return {k_ntick, k_nchan, k_nchan, 1};
    }

    // The raw measured plan of a case, on ready buffers of the frame's layout.
    struct RawTool {
        Buffer in{(size_t)k_nchan * k_ntick}, out{(size_t)k_nchan * k_ntick};
        fftwf_plan plan{nullptr};
        float* rin() const { return reinterpret_cast<float*>(in.data); }
        float* rout() const { return reinterpret_cast<float*>(out.data); }
    };
    fftwf_plan raw_plan(const ToolCase& tc, RawTool& raw) {
        const int sign =
            (tc.call == Call::fwd || tc.call == Call::fwd2d) ? FFTW_FORWARD : FFTW_BACKWARD;
        if (tc.axis < 0) {
            return fftwf_plan_dft_2d(k_ntick, k_nchan, raw.in.fc(), raw.out.fc(), sign, k_measure);
        }
        Along a = along(tc.axis);
        if (tc.call == Call::fwd_r2c) {
            return fftwf_plan_many_dft_r2c(1, &a.n, a.howmany, raw.rin(), nullptr, a.stride, a.dist,
                                           raw.out.fc(), nullptr, a.stride, a.dist, k_measure);
        }
        if (tc.call == Call::inv_c2r) {
            return fftwf_plan_many_dft_c2r(1, &a.n, a.howmany, raw.in.fc(), nullptr, a.stride,
                                           a.dist, raw.rout(), nullptr, a.stride, a.dist,
                                           k_measure);
        }
        return fftwf_plan_many_dft(1, &a.n, a.howmany, raw.in.fc(), nullptr, a.stride, a.dist,
                                   raw.out.fc(), nullptr, a.stride, a.dist, sign, k_measure);
    }
    // Planning may overwrite the buffers: the case's input goes in afterwards.
    void fill_raw(const ToolCase& tc, RawTool& raw) {
        const size_t count = (size_t)k_nchan * k_ntick;
        if (tc.call == Call::fwd_r2c) {
            std::memcpy(raw.rin(), real_frame().data(), sizeof(float) * count);
        }
        else if (tc.call == Call::inv_c2r) {
            std::memcpy(raw.in.data, spectrum_frame(tc.axis).data(), sizeof(complex_t) * count);
        }
        else {
            std::memcpy(raw.in.data, complex_frame().data(), sizeof(complex_t) * count);
        }
        std::fill(raw.out.data, raw.out.data + count, complex_t());
    }

    void BM_tools(benchmark::State& state) {
        const ToolCase& tc = k_tool_cases[state.range(0)];
        static std::map<int, std::unique_ptr<RawTool>> raws;
        auto& raw = raws[(int)state.range(0)];
        if (!raw) {
            raw = std::make_unique<RawTool>();
            raw->plan = measured([&] { return raw_plan(tc, *raw); });
            fill_raw(tc, *raw);
        }
        if (!raw->plan) {
            state.SkipWithError("FFTW cannot plan the reference");
            return;
        }
        state.SetLabel(tc.name);
        side_by_side(
            state, tc.name, [&] { benchmark::DoNotOptimize(run_tool(tc)); },
            [&] { fftwf_execute(raw->plan); }, nothing);
    }

    // Our plans of the tool calls, before any measured one.
    void plan_tools_first() {
        if (!std::getenv("BENCH_DFT_FRESH_HEAP")) {
            mallopt(M_MMAP_MAX, 0);
            mallopt(M_TRIM_THRESHOLD, 1 << 30);
        }
        for (const auto& tc : k_tool_cases)
            benchmark::DoNotOptimize(run_tool(tc));
    }

    // Plan lookup from many threads: 64-point transforms through the service from 4 threads
    // against the same plan executed directly from 4 threads. Counter "throughput" is
    // ours over the raw plans' (goal: 0.8 or more).
    void BM_threaded_fwd1d_64(benchmark::State& state) {
        auto dft = service();
        constexpr int n = 64, nthreads = 4, reps = 20000;
        static Buffer probe_in(n), probe_out(n);
        static fftwf_plan plan = locked([] {
            return fftwf_plan_dft_1d(n, probe_in.fc(), probe_out.fc(), FFTW_FORWARD, k_estimate);
        });
        auto many = [&](auto&& one) {
            std::vector<std::thread> threads;
            for (int ind = 0; ind < nthreads; ++ind) {
                threads.emplace_back([&] {
                    Buffer in(n), out(n);
                    fill(in);
                    for (int rep = 0; rep < reps; ++rep)
                        one(in, out);
                    benchmark::DoNotOptimize(out.data[1]);
                });
            }
            for (auto& th : threads)
                th.join();
        };
        auto ours = [&] {
            many([&](Buffer& in, Buffer& out) { dft->fwd1d(in.data, out.data, n); });
        };
        auto ref = [&] {
            many([&](Buffer& in, Buffer& out) { fftwf_execute_dft(plan, in.fc(), out.fc()); });
        };
        side_by_side(state, "threaded_fwd1d_64 (time)", ours, ref, nothing);
        state.counters["throughput"] = 1.0 / state.counters["ratio"];
    }

    // B: measured plans. The reference plan is made first and leaves its wisdom behind;
    // FftwDFT's estimate plan of the same in-place request then finds it.

    void BM_wisdom_fwd1d_6000(benchmark::State& state) {
        auto dft = service();
        static Buffer work(k_ntick);
        static fftwf_plan plan = measured([] {
            return fftwf_plan_dft_1d(k_ntick, work.fc(), work.fc(), FFTW_FORWARD, k_measure);
        });
        fill(work);
        side_by_side(
            state, __func__, [&] { dft->fwd1d(work.data, work.data, k_ntick); },
            [&] { fftwf_execute_dft(plan, work.fc(), work.fc()); }, [&] { fill(work); });
    }

    void BM_wisdom_fwd1b_2560x6000_axis1(benchmark::State& state) {
        auto dft = service();
        static Buffer work((size_t)k_nchan * k_ntick);
        static fftwf_plan plan = plan_rows(work, work, k_nchan, k_ntick, k_measure);
        fill(work);
        side_by_side(
            state, __func__, [&] { dft->fwd1b(work.data, work.data, k_nchan, k_ntick, 1); },
            [&] { fftwf_execute_dft(plan, work.fc(), work.fc()); }, [&] { fill(work); });
    }

    void BM_wisdom_fwd2d_2560x6000(benchmark::State& state) {
        auto dft = service();
        static Buffer work((size_t)k_nchan * k_ntick);
        static fftwf_plan plan = measured([] {
            return fftwf_plan_dft_2d(k_ntick, k_nchan, work.fc(), work.fc(), FFTW_FORWARD,
                                     k_measure);
        });
        fill(work);
        side_by_side(
            state, __func__, [&] { dft->fwd2d(work.data, work.data, k_nchan, k_ntick); },
            [&] { fftwf_execute_dft(plan, work.fc(), work.fc()); }, [&] { fill(work); });
    }

} // namespace

BENCHMARK(BM_fwd1d_6000)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_fwd1b_2560x6000_axis1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_fwd2d_2560x6000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_fwd2d_vs_measured_2560x6000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inv2d_vs_measured_2560x6000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tools)->DenseRange(0, 9)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_threaded_fwd1d_64)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_wisdom_fwd1d_6000)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_wisdom_fwd1b_2560x6000_axis1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK(BM_wisdom_fwd2d_2560x6000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    plan_tools_first();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (const char* file = std::getenv("BENCH_DFT_WISDOM")) {
        std::lock_guard<std::mutex> lock(Aux::FftwDFT::planner_mutex());
        fftwf_export_wisdom_to_filename(file);
    }
    // Goals: 1.05 for the plan comparisons, 1.2 for the DFT tools.
    std::fprintf(stderr, "\nratio ours/reference (goal):\n");
    for (const auto& [name, ratio] : ratios()) {
        const bool tools = name.find("tools") != std::string::npos;
        const bool threaded = name.find("threaded") != std::string::npos;
        const bool measured = name.find("vs_measured") != std::string::npos;
        const double goal = tools ? 1.2 : threaded ? 1.25 : measured ? 1.3 : 1.05;
        std::fprintf(stderr, "  %-45s %6.3f  (%.2f) %s\n", name.c_str(), ratio, goal,
                     ratio <= goal ? "ok" : "OVER");
    }
    return 0;
}
