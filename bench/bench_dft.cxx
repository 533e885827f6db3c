// DFT service against the same FFTW plans executed directly, side by side.
//
// Each benchmark interleaves ours and the reference in every iteration and times both by
// hand: the benchmark's time is ours, counter "ref_ms" the reference, "ratio" ours/ref.
//
//   A: estimate plans through FftwDFT (out of place) vs the same estimate plan;
//      DftTools::fwd_r2c(dft, array, 1) vs the raw in-place batched transform beneath it.
//   B: FftwDFT in place with FFTW_MEASURE wisdom in the process vs the measured plan.
//      The reference plans are measured first, which puts their wisdom in the process
//      (fast when VELTRANE_FFTW_WISDOM already names a file that holds it).
#include "VeltraneAux/DftTools.h"
#include "VeltraneAux/FftwDFT.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cstdio>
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

    fftwf_plan locked(const std::function<fftwf_plan()>& maker) {
        std::lock_guard<std::mutex> lock(Aux::FftwDFT::planner_mutex());
        return maker();
    }

    std::map<std::string, double>& ratios() {
        static std::map<std::string, double> all;
        return all;
    }

    using clock_t_ = std::chrono::steady_clock;
    double seconds(clock_t_::time_point a, clock_t_::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    }

    // Run ours and ref once per iteration; refill() runs untimed before each.
    template <typename Ours, typename Ref, typename Refill>
    void side_by_side(benchmark::State& state, const char* name, Ours&& ours, Ref&& ref,
                      Refill&& refill) {
        ours(); // plans made and pages touched outside the timing
        ref();
        double tours = 0, tref = 0;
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
            state.SetIterationTime(seconds(t0, t1));
        }
        const double n = (double)state.iterations();
        state.counters["ref_ms"] = 1e3 * tref / n;
        state.counters["ratio"] = tours / tref;
        ratios()[name] = tours / tref;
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
        return locked([&] {
            return fftwf_plan_many_dft(1, &n, nrows, in.fc(), &n, 1, ncols, out.fc(), &n, 1, ncols,
                                       FFTW_FORWARD, flags);
        });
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
        static fftwf_plan plan = locked([] {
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

    // DftTools real transforms of a channels x ticks array along either axis, against the
    // raw in-place complex batched transform of a ready complex array along the same axis
    // (what the complex path runs underneath). Against scipy: compare_scipy.py.
    const Aux::DftTools::real_array_t& real_frame() {
        static const Aux::DftTools::real_array_t wave =
            Aux::DftTools::real_array_t::Random(k_nchan, k_ntick);
        return wave;
    }

    // Column-major channels x ticks: axis 0 is contiguous, axis 1 strided.
    fftwf_plan complex_along(Buffer& work, int axis, int sign) {
        return locked([&] {
            int n = axis == 0 ? k_nchan : k_ntick;
            const int howmany = axis == 0 ? k_ntick : k_nchan;
            const int stride = axis == 0 ? 1 : k_nchan, dist = axis == 0 ? k_nchan : 1;
            return fftwf_plan_many_dft(1, &n, howmany, work.fc(), &n, stride, dist, work.fc(), &n,
                                       stride, dist, sign, k_estimate);
        });
    }

    template <int axis> void BM_tools_r2c(benchmark::State& state) {
        auto dft = service();
        const auto& wave = real_frame();
        static Buffer work((size_t)k_nchan * k_ntick);
        static fftwf_plan plan = complex_along(work, axis, FFTW_FORWARD);
        const std::string name = "tools_fwd_r2c_2560x6000_axis" + std::to_string(axis);
        side_by_side(
            state, name.c_str(),
            [&] {
                auto spec = Aux::DftTools::fwd_r2c(dft, wave, axis);
                benchmark::DoNotOptimize(spec.data());
            },
            [&] { fftwf_execute_dft(plan, work.fc(), work.fc()); }, [&] { fill(work); });
    }

    template <int axis> void BM_tools_c2r(benchmark::State& state) {
        auto dft = service();
        static const Aux::DftTools::complex_array_t spec =
            Aux::DftTools::fwd_r2c(dft, real_frame(), axis);
        static Buffer work((size_t)k_nchan * k_ntick);
        static fftwf_plan plan = complex_along(work, axis, FFTW_BACKWARD);
        const std::string name = "tools_inv_c2r_2560x6000_axis" + std::to_string(axis);
        side_by_side(
            state, name.c_str(),
            [&] {
                auto wave = Aux::DftTools::inv_c2r(dft, spec, axis);
                benchmark::DoNotOptimize(wave.data());
            },
            [&] { fftwf_execute_dft(plan, work.fc(), work.fc()); }, [&] { fill(work); });
    }

    void BM_tools_fwd_r2c_2560x6000_axis0(benchmark::State& state) { BM_tools_r2c<0>(state); }
    void BM_tools_fwd_r2c_2560x6000_axis1(benchmark::State& state) { BM_tools_r2c<1>(state); }
    void BM_tools_inv_c2r_2560x6000_axis0(benchmark::State& state) { BM_tools_c2r<0>(state); }
    void BM_tools_inv_c2r_2560x6000_axis1(benchmark::State& state) { BM_tools_c2r<1>(state); }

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
        static fftwf_plan plan = locked([] {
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
        static fftwf_plan plan = locked([] {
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
BENCHMARK(BM_tools_fwd_r2c_2560x6000_axis0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tools_fwd_r2c_2560x6000_axis1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tools_inv_c2r_2560x6000_axis0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tools_inv_c2r_2560x6000_axis1)->UseManualTime()->Unit(benchmark::kMillisecond);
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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Goals: 1.05 for the plan comparisons, 1.5 for the DFT tools.
    std::fprintf(stderr, "\nratio ours/reference (goal):\n");
    for (const auto& [name, ratio] : ratios()) {
        const bool tools = name.find("tools") != std::string::npos;
        const bool threaded = name.find("threaded") != std::string::npos;
        const bool measured = name.find("vs_measured") != std::string::npos;
        const double goal = tools ? 1.5 : threaded ? 1.25 : measured ? 1.3 : 1.05;
        std::fprintf(stderr, "  %-45s %6.3f  (%.2f) %s\n", name.c_str(), ratio, goal,
                     ratio <= goal ? "ok" : "OVER");
    }
    return 0;
}
